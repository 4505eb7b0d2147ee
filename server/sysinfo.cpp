#include "server/sysinfo.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/system.h"
#include "platform/xmltext.h"
#include "server/httprequest.h"
#include "staging/capture_standin.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kSampleMs = 100;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxVendorLength = 19;
constexpr size_t kMaxStylesheetName = 64;
constexpr const char* kReportProgram = "tools/sysinfo";
constexpr const char* kBareDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The counts fq/appinfo.xml reports.
constexpr int kVideoSourceCount = 10;
constexpr int kAudioSourceCount = 14;
constexpr int kVideoEncoderCount = 13;

uint64_t ReadCounterKUnits() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc() >> 10;
#else
  return 0;
#endif
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::mutex g_providerLock;
std::unique_ptr<CSysInfo> g_provider;
bool g_providerTried = false;

std::mutex g_reportLock;
std::string g_report;

// The series rules, first match wins.
struct SeriesRow {
  const char* nameHas;  // tested against the name
  const char* text;
};
const SeriesRow kNamedSeries[] = {
    {"Intel Core 2 Quad", "Intel Core 2 Quad"}, {"Intel Core 2 Duo", "Intel Core 2 Duo"},
    {"Intel Core 2 Extreme", "Intel Core 2 Extreme"}, {"Intel Core Duo", "Intel Core Duo"},
    {"Intel Core Solo", "Intel Core Solo"},
};

// The processor record's numbers, in the record's order, with the query
// that fills each.
const std::pair<int32_t CpuDescription::*, int> kCpuFields[] = {
    {&CpuDescription::family, kSysInfoFamily},     {&CpuDescription::model, kSysInfoModel},
    {&CpuDescription::stepping, kSysInfoStepping}, {&CpuDescription::mmx, kSysInfoMmx},
    {&CpuDescription::mmx2, kSysInfoMmx2},         {&CpuDescription::amd3dnow, kSysInfo3DNow},
    {&CpuDescription::amd3dnowEx, kSysInfo3DNowEx}, {&CpuDescription::sse, kSysInfoSse},
    {&CpuDescription::sse2, kSysInfoSse2},         {&CpuDescription::sse3, kSysInfoSse3},
    {&CpuDescription::ssse3, kSysInfoSsse3},       {&CpuDescription::sse4, kSysInfoSse4},
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void Element(std::string& out, const char* name, const std::string& text) {
  out += "<";
  out += name;
  out += ">";
  out += XmlEscape(text);
  out += "</";
  out += name;
  out += ">";
}

void ElementIf(std::string& out, const char* name, int value, bool shown) {
  if (shown) Element(out, name, std::to_string(value));
}

// Text of the first text query, or "" when the provider has none.
std::string ProcessRule(const std::string& text) {
  if (text.empty()) return {};
  double v = atof(text.c_str());
  if (v < 0.1) {
    char out[32];
    snprintf(out, sizeof out, "%gnm", v * 1000);
    return out;
  }
  return text + "um";
}

void AppendClocks(std::string& out, const CSysInfo& info) {
  out += "<Clocks>";
  Element(out, "Clock", info.Text(kSysInfoClock));
  Element(out, "SystemBus", info.Text(kSysInfoSystemBus));
  Element(out, "SystemClock", info.Text(kSysInfoSystemClock));
  Element(out, "Multiplier", info.Text(kSysInfoMultiplier));
  out += "</Clocks><OriginalClocks>";
  Element(out, "Clock", info.Text(kSysInfoOriginalClock));
  Element(out, "SystemBus", info.Text(kSysInfoOriginalSystemBus));
  Element(out, "SystemClock", info.Text(kSysInfoOriginalSystemClock));
  Element(out, "Multiplier", info.Text(kSysInfoOriginalMultiplier));
  out += "</OriginalClocks>";
  double current = atof(info.Text(kSysInfoClock).c_str());
  double original = atof(info.Text(kSysInfoOriginalClock).c_str());
  // Without an original clock there is nothing to compare with.
  if (original > 0 && current > original) {
    char text[32];
    snprintf(text, sizeof text, "%.0f%%", (current - original) / original * 100);
    Element(out, "Overclock", text);
  }
}

void AppendCache(std::string& out, const CSysInfo& info) {
  out += "<Cache>";
  std::string speed = info.Text(kSysInfoCacheSpeed);
  if (!speed.empty()) {
    char text[32];
    snprintf(text, sizeof text, "%g", atof(speed.c_str()) * atof(info.Text(kSysInfoClock).c_str()));
    Element(out, "Speed", text);
  }
  Element(out, "CacheString", info.Text(kSysInfoCacheText));
  const std::pair<const char*, int> sizes[] = {{"L1Unified", kSysInfoL1Unified}, {"L1I", kSysInfoL1Instruction},
                                               {"L1T", kSysInfoL1Trace},         {"L1D", kSysInfoL1Data},
                                               {"L2", kSysInfoL2},               {"L3", kSysInfoL3}};
  for (const auto& [name, code] : sizes) {
    int kb = info.IntOr0(code);
    ElementIf(out, name, kb, kb > 0);
  }
  out += "</Cache>";
}

void AppendFeatures(std::string& out, const CSysInfo& info) {
  const std::pair<const char*, int> features[] = {
      {"MMX", kSysInfoMmx},         {"MMX2", kSysInfoMmx2},       {"SSE", kSysInfoSse},
      {"SSE2", kSysInfoSse2},       {"SSE3", kSysInfoSse3},       {"SSSE3", kSysInfoSsse3},
      {"SSE4", kSysInfoSse4},       {"SSE4.1", kSysInfoSse41},    {"SSE4.2", kSysInfoSse42},
      {"AMD3DNow", kSysInfo3DNow},  {"AMD3DNowEx", kSysInfo3DNowEx}, {"HyperThread", kSysInfoHyperThreading},
      {"VT", kSysInfoVt},           {"AMDV", kSysInfoAmdV},       {"IA64", kSysInfoIa64},
      {"AA64", kSysInfoAmd64},      {"IA32E", kSysInfoIa32e},     {"NX", kSysInfoNx},
      {"DualCore", kSysInfoMultiCore}, {"HyperThread", kSysInfoHyperThreading},
  };
  out += "<Features>";
  for (const auto& [name, code] : features) {
    if (info.IntOr0(code)) out += std::string("<") + name + "/>";
  }
  out += "</Features>";
}

// The devices of a "|"-joined list as device elements.
void AppendDevices(std::string& out, const char* name, const std::string& list) {
  out += std::string("<") + name + ">";
  size_t start = 0;
  while (start < list.size()) {
    size_t bar = list.find('|', start);
    std::string device = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!device.empty()) Element(out, "device", device);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  out += std::string("</") + name + ">";
}

const char* Stylesheet(HttpRequest* request) {
  httpParseArgs(request);
  return httpGetVar(request->variables, "xsl", 0);
}

// Runs the report program once; its output, or "" when it gave none.
std::string RunReportProgram(const char* stylesheet) {
  std::string program = GetAppPath() + kReportProgram;
  if (access(program.c_str(), X_OK) != 0) return {};
  std::string command = Q(program);
  if (IsPlainStylesheetName(stylesheet)) command += " " + Q(stylesheet);
  CChildProcess child(kCpStdout | kCpStderrToStdout | kCpGrowBuffer);
  if (!child.Create(command.c_str())) return {};
  int n = child.ReadAll();
  std::string out = n > 0 && child.Buffer() ? std::string(child.Buffer(), static_cast<size_t>(n)) : std::string();
  child.Wait(-1);
  return out;
}

}  // namespace

int GetCpuClock(int restart) {
  static std::mutex lock;
  static bool started = false;
  static int64_t startMs = 0;
  static uint64_t startCounter = 0;
  std::lock_guard<std::mutex> guard(lock);
  int64_t nowMs = MonotonicMs();
  uint64_t counter = ReadCounterKUnits();
  bool fresh = false;
  if (restart || !started || counter < startCounter) {
    startMs = nowMs;
    startCounter = counter;
    started = true;
    fresh = true;
  }
  if ((fresh && !restart) || nowMs == startMs) {
    SleepMs(kSampleMs);
    nowMs = MonotonicMs();
    counter = ReadCounterKUnits();
  }
  int64_t elapsed = nowMs - startMs;
  if (elapsed <= 0) return 0;
  return static_cast<int>((counter - startCounter) / static_cast<uint64_t>(elapsed));
}

int LoadSysInfoDll() {
  std::lock_guard<std::mutex> guard(g_providerLock);
  if (!g_providerTried) {
    g_providerTried = true;
    std::unique_ptr<CSysInfo> info = CreateSysInfo(kSysInfoInterfaceVersion);
    constexpr int kStatusReady = 0, kStatusReadyLimited = 4;
    int status = -1;
    if (info && info->Int(kSysInfoStatus, &status) && (status == kStatusReady || status == kStatusReadyLimited)) {
      info->IntOr0(kSysInfoInit);
      g_provider = std::move(info);
    }
  }
  return g_provider ? 0 : -1;
}

const CSysInfo* SysInfoProvider() { return LoadSysInfoDll() == 0 ? g_provider.get() : nullptr; }

int QuerySysInfo(SystemInfo* info) {
  const CSysInfo* p = SysInfoProvider();
  if (!p || !info) return -1;
  CpuDescription& cpu = info->cpu;
  for (const auto& [field, code] : kCpuFields) cpu.*field = p->IntOr0(code);
  if (info->processorCount.load() == 0) info->processorCount = p->IntOr0(kSysInfoCores);
  info->cpuClockMHz = GetCpuClock(0);
  cpu.l1CacheKB = p->IntOr0(kSysInfoL1Unified);
  for (int code : {kSysInfoL1Instruction, kSysInfoL1Trace, kSysInfoL1Data}) {
    if (cpu.l1CacheKB <= 0) cpu.l1CacheKB = p->IntOr0(code);
  }
  cpu.l2CacheKB = p->IntOr0(kSysInfoL2);
  auto bridge = [&](int vendor, int device) {
    return (static_cast<uint32_t>(p->IntOr0(vendor) & 0xffff) << 16) | static_cast<uint32_t>(p->IntOr0(device) & 0xffff);
  };
  cpu.northBridge = bridge(kSysInfoNorthBridgeVendor, kSysInfoNorthBridgeDevice);
  cpu.southBridge = bridge(kSysInfoSouthBridgeVendor, kSysInfoSouthBridgeDevice);
  cpu.thirdBridge = bridge(kSysInfoThirdBridgeVendor, kSysInfoThirdBridgeDevice);
  cpu.vendor = p->Text(kSysInfoVendor).substr(0, kMaxVendorLength);
  info->cpuName = SqueezeBlanks(p->Text(kSysInfoBrandName));
  return 0;
}

std::string SqueezeBlanks(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out += ch;
  }
  return out.substr(0, kMaxNameLength);
}

std::string GetCpuSeries(const std::string& name, const std::string& codeName, bool hyperThreading) {
  for (const SeriesRow& row : kNamedSeries) {
    if (Has(name, row.nameHas)) return row.text;
  }
  if (Has(codeName, "Willamette") || Has(codeName, "Northwood") || Has(codeName, "Cedar Mill"))
    return hyperThreading ? "Intel Pentium 4 HT" : "Intel Pentium 4";
  if (Has(codeName, "XE") && (Has(codeName, "Gallatin") || Has(codeName, "Prescott"))) return "Intel Pentium 4 XE";
  if (Has(codeName, "Banias") || Has(codeName, "Dothan")) return "Intel Pentium M";
  if (Has(name, "Xeon")) return "Intel Xeon";
  if (Has(codeName, "Silverthorne")) return "Intel Atom";
  return name;
}

std::string GetCpuSeries(const std::string& name, const std::string& codeName) {
  const CSysInfo* p = SysInfoProvider();
  return GetCpuSeries(name, codeName, p && p->IntOr0(kSysInfoHyperThreading) != 0);
}

bool IsPlainStylesheetName(const char* name) {
  if (!name) return false;
  size_t n = strlen(name);
  if (n < 5 || n > kMaxStylesheetName || name[0] == '.' || name[0] == '-' || strcmp(name + n - 4, ".xsl") != 0)
    return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

std::string BuildSysXml(const CSysInfo& info, const char* stylesheet) {
  std::string out = XmlDeclaration("UTF-8", stylesheet);
  out += "<SysInfo><CPU>";
  Element(out, "Vendor", info.Text(kSysInfoVendor));
  std::string codeName = info.Text(kSysInfoCodeName);
  std::string name = info.Text(kSysInfoName);
  Element(out, "Name", name);
  Element(out, "Series", GetCpuSeries(name, codeName, info.IntOr0(kSysInfoHyperThreading) != 0));
  Element(out, "CodeName", codeName);
  Element(out, "NameString", info.Text(kSysInfoBrandName));
  int version = info.IntOr0(kSysInfoVersion);
  Element(out, "Version", std::to_string(version));
  if (version) {
    Element(out, "Family", info.Text(kSysInfoFamily));
    Element(out, "Model", info.Text(kSysInfoModel));
    Element(out, "Stepping", info.Text(kSysInfoStepping));
  }
  Element(out, "ProcessRule", ProcessRule(info.Text(kSysInfoProcessRule)));
  int microcode = info.IntOr0(kSysInfoMicrocode);
  ElementIf(out, "MicroCode", microcode, microcode > 0);
  Element(out, "FSBMode", info.Text(kSysInfoFsbMode));
  Element(out, "HyperTransport", atof(info.Text(kSysInfoHtLink).c_str()) > 0 ? "HT Link" : "System Bus");
  Element(out, "Number", std::to_string(info.IntOr0(kSysInfoPackages)));
  Element(out, "Cores", std::to_string(info.IntOr0(kSysInfoCores)));
  Element(out, "PlatformName", info.Text(kSysInfoPlatformName));
  int platformId = info.IntOr0(kSysInfoPlatformId);
  ElementIf(out, "PlatformID", platformId, platformId > 0);
  AppendClocks(out, info);
  AppendCache(out, info);
  int brand = info.IntOr0(kSysInfoBrandId);
  ElementIf(out, "BrandID", brand, brand > 0);
  int apic = -1;
  if (info.Int(kSysInfoApicId, &apic)) ElementIf(out, "APIC", apic, apic >= 0);
  int logical = info.IntOr0(kSysInfoLogicalPerPackage);
  ElementIf(out, "HT", logical, logical > 1);
  AppendFeatures(out, info);
  out += "</CPU><MainBoard>";
  Element(out, "Manufacturer", info.Text(kSysInfoBoardMaker));
  Element(out, "Product", info.Text(kSysInfoBoardProduct));
  Element(out, "Version", info.Text(kSysInfoBoardVersion));
  out += "</MainBoard>";
  AppendDevices(out, "VideoCaptureDevices", standin::GetCapDeviceList(false));
  AppendDevices(out, "AudioCaptureDevices", standin::GetCapDeviceList(true));
  out += "</SysInfo>";
  return out;
}

std::string BuildAppInfoXml(const char* stylesheet) {
  const CoreContext* ctx = g_core ? g_core : &g_coreContext;
  std::string out = XmlDeclaration("utf-8", stylesheet);
  out += "<Root>";
  out += "<VideoSources>" + std::to_string(kVideoSourceCount) + "</VideoSources>\n";
  out += "<AudioSources>" + std::to_string(kAudioSourceCount) + "</AudioSources>\n";
  out += "<VideoEncoders>" + std::to_string(kVideoEncoderCount) + "</VideoEncoders>\n";
  out += "<AudioEncoders>" + std::to_string(ctx->audioEncoderCount.load()) + "</AudioEncoders>\n";
  out += "</Root>";
  return out;
}

HttpFlags OnSysInfoScript(HttpRequest* request) {
  const char* stylesheet = Stylesheet(request);
  std::lock_guard<std::mutex> guard(g_reportLock);
  if (g_report.empty()) g_report = RunReportProgram(stylesheet);
  return httpReplyText(request, g_report.empty() ? kBareDeclaration : g_report, kMimeXml);
}

HttpFlags OnSysXml(HttpRequest* request) {
  const CSysInfo* info = SysInfoProvider();
  if (!info) return 0;
  return httpReplyText(request, BuildSysXml(*info, Stylesheet(request)), kMimeXml);
}

HttpFlags OnAppInfo(HttpRequest* request) { return httpReplyText(request, BuildAppInfoXml(Stylesheet(request)), kMimeXml); }

void ResetSysInfoScriptForTesting() {
  std::lock_guard<std::mutex> guard(g_reportLock);
  g_report.clear();
}

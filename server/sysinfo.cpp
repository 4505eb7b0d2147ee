/*
 * Produces three XML replies: hardware details written element by element from the
 * system-information provider, a short set of source and encoder counts, and the captured output
 * of a separate report program. Each handler gets the requested stylesheet name through
 * Stylesheet, which parses the request first. The hardware and count documents are rebuilt for
 * every request by helpers that append to one string. The report program's output is shared state:
 * it stays in g_report under g_reportLock and later requests are answered from it.
 */
#include "server/sysinfo.h"

#include "core/cpuinfo.h"
#include "core/childprocess.h"
#include "core/context.h"
#include "core/encodertypes.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/system.h"
#include "platform/xmltext.h"
#include "server/httprequest.h"
#include "staging/capture_standin.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The limit counts the whole name, with its ".xsl" ending.
constexpr size_t kMaxStylesheetName = 64;
// Appended to GetAppPath() without a separator, so that path has to end in one.
constexpr const char* kReportProgram = "tools/sysinfo";
constexpr const char* kBareDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The counts fq/appinfo.xml reports.
constexpr int kVideoSourceCount = 10;
constexpr int kAudioSourceCount = 14;

// Held while the report program runs, so requests arriving together wait for one run instead of
// each starting their own.
std::mutex g_reportLock;
// Empty means no report is kept; a run without output leaves it so, and the next request tries
// again.
std::string g_report;

// Only the text is escaped. The name goes out as it stands, so callers pass fixed XML names; an
// empty text still yields an opening and a closing tag.
void Element(std::string& out, const char* name, const std::string& text) {
  out += "<";
  out += name;
  out += ">";
  out += XmlEscape(text);
  out += "</";
  out += name;
  out += ">";
}

// The caller decides what counts as present, because the threshold differs: above 0 for sizes,
// from 0 for the APIC id, above 1 for HT.
void ElementIf(std::string& out, const char* name, int value, bool shown) {
  if (shown) Element(out, name, std::to_string(value));
}

// Text of the first text query, or "" when the provider has none.
std::string ProcessRule(const std::string& text) {
  if (text.empty()) return {};
  // The text is a size in micrometres, and below 0.1 it is shown in nanometres: "0.065" becomes
  // "65nm", while "0.13" stays "0.13um".
  double v = atof(text.c_str());
  if (v < 0.1) {
    char out[32];
    snprintf(out, sizeof out, "%gnm", v * 1000);
    return out;
  }
  return text + "um";
}

// The current and original values use the same element names and differ only by their parent, so a
// reader has to select by parent.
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
    // The gain is relative to the original clock and rounded to a whole percent: 3000 against 2400
    // gives 600 / 2400, shown as "25%".
    char text[32];
    snprintf(text, sizeof text, "%.0f%%", (current - original) / original * 100);
    Element(out, "Overclock", text);
  }
}

void AppendCache(std::string& out, const CSysInfo& info) {
  out += "<Cache>";
  std::string speed = info.Text(kSysInfoCacheSpeed);
  if (!speed.empty()) {
    // The provider's cache speed is a factor of the current clock, so 0.5 at a clock of 2400 is
    // written as 1200.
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

// A feature is reported by the presence of an empty element; one whose value is 0 leaves no trace
// in the document.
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
  // Empty entries are skipped: "cam1||cam2" yields two devices. A trailing bar puts start at the
  // end of the list and stops the loop; an empty list leaves just the outer element.
  while (start < list.size()) {
    size_t bar = list.find('|', start);
    std::string device = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!device.empty()) Element(out, "device", device);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  out += std::string("</") + name + ">";
}

// Parsing has to come first, since httpGetVar searches the variables of the parsed request. The
// result may be null when no stylesheet is named.
const char* Stylesheet(HttpRequest* request) {
  httpParseArgs(request);
  return httpGetVar(request->variables, "xsl", 0);
}

// Runs the report program once; its output, or "" when it gave none.
std::string RunReportProgram(const char* stylesheet) {
  std::string program = GetAppPath() + kReportProgram;
  // A missing or non-executable program counts as no output, and no child is started.
  if (access(program.c_str(), X_OK) != 0) return {};
  std::string command = Q(program);
  // A name that fails the check is dropped and the program still runs, just without an argument.
  if (IsPlainStylesheetName(stylesheet)) command += " " + Q(stylesheet);
  CChildProcess child(kCpStdout | kCpStderrToStdout | kCpGrowBuffer);
  if (!child.Create(command.c_str())) return {};
  // Read before waiting: a child that fills its pipe blocks until somebody reads, so waiting first
  // could hang both sides. The byte count sets the length of the copy, and the exit status plays
  // no part in the result.
  int n = child.ReadAll();
  std::string out = n > 0 && child.Buffer() ? std::string(child.Buffer(), static_cast<size_t>(n)) : std::string();
  child.Wait(-1);
  return out;
}

}  // namespace

bool IsPlainStylesheetName(const char* name) {
  if (!name) return false;
  size_t n = strlen(name);
  // Five characters is one plus ".xsl", so "a.xsl" passes and ".xsl" does not. A leading '-' is
  // refused because the program could take it for an option. The ending is case-sensitive.
  if (n < 5 || n > kMaxStylesheetName || name[0] == '.' || name[0] == '-' || strcmp(name + n - 4, ".xsl") != 0)
    return false;
  for (size_t i = 0; i < n; ++i) {
    // Slashes, spaces and quotes all fail here, so the name can't carry a folder or split the
    // command line. The cast matters because isalnum is undefined for negative char values.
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
  // Family, model and stepping are written only along with a nonzero version.
  if (version) {
    Element(out, "Family", info.Text(kSysInfoFamily));
    Element(out, "Model", info.Text(kSysInfoModel));
    Element(out, "Stepping", info.Text(kSysInfoStepping));
  }
  Element(out, "ProcessRule", ProcessRule(info.Text(kSysInfoProcessRule)));
  int microcode = info.IntOr0(kSysInfoMicrocode);
  ElementIf(out, "MicroCode", microcode, microcode > 0);
  Element(out, "FSBMode", info.Text(kSysInfoFsbMode));
  // Text that doesn't start with a positive number reads as 0 and selects "System Bus".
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
  // An APIC id of 0 is valid, so IntOr0 would not do here: the return value of Int tells a missing
  // id from a zero one.
  int apic = -1;
  if (info.Int(kSysInfoApicId, &apic)) ElementIf(out, "APIC", apic, apic >= 0);
  // One logical processor per package is the plain case and gets no HT element.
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

// Every value is a number, so the elements are joined directly without escaping. The audio encoder
// count is loaded from the context at each call, whereas the others are constants.
std::string BuildAppInfoXml(const char* stylesheet) {
  const CoreContext* ctx = &CurrentCore();
  std::string out = XmlDeclaration("utf-8", stylesheet);
  out += "<Root>";
  out += "<VideoSources>" + std::to_string(kVideoSourceCount) + "</VideoSources>\n";
  out += "<AudioSources>" + std::to_string(kAudioSourceCount) + "</AudioSources>\n";
  out += "<VideoEncoders>" + std::to_string(kVideoEncCount) + "</VideoEncoders>\n";
  out += "<AudioEncoders>" + std::to_string(ctx->audioEncoderCount.load()) + "</AudioEncoders>\n";
  out += "</Root>";
  return out;
}

HttpFlags OnSysInfoScript(HttpRequest* request) {
  const char* stylesheet = Stylesheet(request);
  std::lock_guard<std::mutex> guard(g_reportLock);
  // Only a request that finds no kept report passes its stylesheet to the program; later ones get
  // the kept text whatever name they send.
  if (g_report.empty()) g_report = RunReportProgram(stylesheet);
  return httpReplyText(request, g_report.empty() ? kBareDeclaration : g_report, kMimeXml);
}

HttpFlags OnSysXml(HttpRequest* request) {
  // Without a provider there is nothing to build, so the handler returns 0 and sends no document.
  const CSysInfo* info = SysInfoProvider();
  if (!info) return 0;
  return httpReplyText(request, BuildSysXml(*info, Stylesheet(request)), kMimeXml);
}

HttpFlags OnAppInfo(HttpRequest* request) { return httpReplyText(request, BuildAppInfoXml(Stylesheet(request)), kMimeXml); }

// Takes the same lock, so it waits for a report in progress; the next request then runs the
// program again.
void ResetSysInfoScriptForTesting() {
  std::lock_guard<std::mutex> guard(g_reportLock);
  g_report.clear();
}

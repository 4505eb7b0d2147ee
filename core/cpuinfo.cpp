/*
 * Describes the processor from two sources: the system-information provider and a clock estimate
 * measured here. QuerySysInfo obtains the provider through SysInfoProvider, which loads it on
 * first demand, and copies its answers into the caller's record together with GetCpuClock's
 * result. The provider and the clock sample are process-wide, each behind its own lock. The text
 * helpers tidy the brand name and map processor names to a series.
 */
#include "core/cpuinfo.h"

#include "core/context.h"
#include "platform/sysinfo.h"
#include "platform/system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <time.h>

#include <memory>
#include <mutex>

namespace {

constexpr int kSampleMs = 100;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxVendorLength = 19;

// The shift divides the cycle count by 1024, so a 2400 MHz counter advances about 2343 units per
// millisecond. Without a time-stamp counter the 0 makes GetCpuClock return 0 as well.
uint64_t ReadCounterKUnits() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc() >> 10;
#else
  return 0;
#endif
}

// The monotonic clock does not jump when the system time is set, which would distort the elapsed
// time.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::mutex g_providerLock;
std::unique_ptr<CSysInfo> g_provider;
// Set before the attempt, so a failed load is remembered and not repeated.
bool g_providerTried = false;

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

}  // namespace

int GetCpuClock(int restart) {
  static std::mutex lock;
  static bool started = false;
  static int64_t startMs = 0;
  static uint64_t startCounter = 0;
  // Held through the sleep below as well, so a second caller waits up to that long.
  std::lock_guard<std::mutex> guard(lock);
  int64_t nowMs = MonotonicMs();
  uint64_t counter = ReadCounterKUnits();
  bool fresh = false;
  // A counter below the start value would wrap in the unsigned subtraction, so it begins a new
  // sample.
  if (restart || !started || counter < startCounter) {
    startMs = nowMs;
    startCounter = counter;
    started = true;
    fresh = true;
  }
  // A sample just begun has startMs equal to nowMs, so a restart also waits here before it returns
  // a value.
  if ((fresh && !restart) || nowMs == startMs) {
    SleepMs(kSampleMs);
    nowMs = MonotonicMs();
    counter = ReadCounterKUnits();
  }
  int64_t elapsed = nowMs - startMs;
  if (elapsed <= 0) return 0;
  // For example, 234375 units over 100 ms give 2343.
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
      // Asked for its effect on the provider; the answer is dropped.
      info->IntOr0(kSysInfoInit);
      g_provider = std::move(info);
    }
  }
  return g_provider ? 0 : -1;
}

// The pointer is read outside the lock; that works because g_provider is set at most once and not
// replaced afterwards.
const CSysInfo* SysInfoProvider() { return LoadSysInfoDll() == 0 ? g_provider.get() : nullptr; }

int QuerySysInfo(SystemInfo* info) {
  const CSysInfo* p = SysInfoProvider();
  if (!p || !info) return -1;
  CpuDescription& cpu = info->cpu;
  for (const auto& [field, code] : kCpuFields) cpu.*field = p->IntOr0(code);
  // A count already in the record, such as the one CoreInit stores, takes precedence over the
  // provider's.
  if (info->processorCount.load() == 0) info->processorCount = p->IntOr0(kSysInfoCores);
  // Without a restart this averages over the whole time since the sample began.
  info->cpuClockMHz = GetCpuClock(0);
  cpu.l1CacheKB = p->IntOr0(kSysInfoL1Unified);
  for (int code : {kSysInfoL1Instruction, kSysInfoL1Trace, kSysInfoL1Data}) {
    // The first positive size wins: unified, then instruction, trace and data cache.
    if (cpu.l1CacheKB <= 0) cpu.l1CacheKB = p->IntOr0(code);
  }
  cpu.l2CacheKB = p->IntOr0(kSysInfoL2);
  auto bridge = [&](int vendor, int device) {
    // The masks keep each id in its own half: vendor 0x8086 and device 0x1234 give 0x80861234.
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
    // Only spaces are squeezed, not tabs, and a leading run still leaves one space.
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out += ch;
  }
  return out.substr(0, kMaxNameLength);
}

// The order of the tests decides: the named rows win over any code name, and a text that matches
// no rule comes back as the name unchanged.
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
  // Without a provider the processor counts as having no hyper-threading.
  return GetCpuSeries(name, codeName, p && p->IntOr0(kSysInfoHyperThreading) != 0);
}

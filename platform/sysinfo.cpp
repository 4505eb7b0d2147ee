/*
 * Gathers facts about the processor, caches, clocks, board and PCI bridges into a CSysInfo, each
 * under a numeric code. CreateSysInfo runs the readers one after another; they draw on CPUID,
 * /proc/cpuinfo, sysconf and sysfs. A reader skips what it cannot find instead of failing, so a
 * code without an entry means the value is unknown. Numbers and texts are kept in separate maps,
 * and a code may be in both.
 */
#include "platform/sysinfo.h"

#include <dirent.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace {

// The first processor stands for all of them when caches and clock limits are read.
constexpr const char* kCpuFolder = "/sys/devices/system/cpu/cpu0";
constexpr const char* kDmiFolder = "/sys/devices/virtual/dmi/id";
constexpr const char* kPciFolder = "/sys/bus/pci/devices";

// PCI classes of the bridges the queries name.
constexpr unsigned kHostBridgeClass = 0x0600;
// The high byte is the PCI base class (06, bridge) and the low byte the subclass (01, ISA).
constexpr unsigned kIsaBridgeClass = 0x0601;
constexpr unsigned kPciBridgeClass = 0x0604;

struct Registers {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

// False when the processor does not offer the leaf or is not an x86 one; r is then left as it was.
bool Cpuid(unsigned leaf, unsigned sub, Registers* r) {
#if defined(__x86_64__) || defined(__i386__)
  // The top bit selects the range whose limit is asked for: leaf 0x80000002 is checked against the
  // highest extended leaf, leaf 1 against the highest basic one. Without the check, a leaf past
  // the limit could return unrelated data.
  if (leaf > __get_cpuid_max(leaf & 0x80000000u, nullptr)) return false;
  __cpuid_count(leaf, sub, r->a, r->b, r->c, r->d);
  return true;
#else
  (void)leaf;
  (void)sub;
  (void)r;
  return false;
#endif
}

bool Bit(unsigned value, int bit) { return (value >> bit) & 1u; }

// The first "name : value" line of /proc/cpuinfo with that name.
std::string CpuInfoValue(const char* name) {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  size_t n = strlen(name);
  while (std::getline(f, line)) {
    if (line.compare(0, n, name) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // The prefix test above also lets longer names through: "model" matches "model name". Only the
    // whole key, without its padding, settles it.
    if (key != name) continue;
    size_t v = line.find_first_not_of(" \t", colon + 1);
    return v == std::string::npos ? std::string() : line.substr(v);
  }
  return {};
}

// Distinct "physical id" values: the processor packages.
int CountPackages() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  std::set<std::string> ids;
  while (std::getline(f, line)) {
    if (line.rfind("physical id", 0) == 0) ids.insert(line.substr(line.find(':') + 1));
  }
  // Where /proc/cpuinfo has no such lines the count is 0, and ReadCounts then stores nothing.
  return static_cast<int>(ids.size());
}

std::string Trimmed(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

void ReadIdentification(CSysInfo* info) {
  Registers r;
  if (!Cpuid(0, 0, &r)) return;
  // The vendor's 12 characters come in the order EBX, EDX, ECX ("Genu", "ineI", "ntel"); the 13th
  // byte is for the terminator.
  char vendor[13];
  memcpy(vendor, &r.b, 4);
  memcpy(vendor + 4, &r.d, 4);
  memcpy(vendor + 8, &r.c, 4);
  vendor[12] = 0;
  info->SetText(kSysInfoVendor, vendor);
  Registers one;
  if (Cpuid(1, 0, &one)) {
    // For the signature 0x000906EA the stepping is 10, the base model 0xE and the family 6.
    int stepping = one.a & 0xf, model = (one.a >> 4) & 0xf, family = (one.a >> 8) & 0xf;
    // The extended family counts only when the base field is full: 0x00800F11 gives 15 + 8 = 23.
    if (family == 0xf) family += (one.a >> 20) & 0xff;
    // The extended model forms the upper four bits: 0x000906EA gives 0xE + (9 << 4) = 0x9E, or
    // 158. The test is >= because the family may already have been raised above 15.
    if (family == 0x6 || family >= 0xf) model += ((one.a >> 16) & 0xf) << 4;
    info->SetInt(kSysInfoVersion, static_cast<int>(one.a));
    info->SetInt(kSysInfoFamily, family);
    info->SetInt(kSysInfoModel, model);
    info->SetInt(kSysInfoStepping, stepping);
    // Stored as text as well, so that both Int and Text answer for these codes.
    info->SetText(kSysInfoFamily, std::to_string(family));
    info->SetText(kSysInfoModel, std::to_string(model));
    info->SetText(kSysInfoStepping, std::to_string(stepping));
    // EBX packs several fields: the brand in bits 0-7, the logical processor count in bits 16-23
    // and, in bits 24-31, the APIC id of whichever processor ran the instruction.
    info->SetInt(kSysInfoBrandId, static_cast<int>(one.b & 0xff));
    info->SetInt(kSysInfoLogicalPerPackage, static_cast<int>((one.b >> 16) & 0xff));
    info->SetInt(kSysInfoApicId, static_cast<int>(one.b >> 24));
    info->SetInt(kSysInfoMmx, Bit(one.d, 23));
    info->SetInt(kSysInfoSse, Bit(one.d, 25));
    info->SetInt(kSysInfoSse2, Bit(one.d, 26));
    info->SetInt(kSysInfoHyperThreading, Bit(one.d, 28));
    info->SetInt(kSysInfoSse3, Bit(one.c, 0));
    info->SetInt(kSysInfoVt, Bit(one.c, 5));
    info->SetInt(kSysInfoSsse3, Bit(one.c, 9));
    info->SetInt(kSysInfoSse41, Bit(one.c, 19));
    info->SetInt(kSysInfoSse42, Bit(one.c, 20));
    info->SetInt(kSysInfoSse4, Bit(one.c, 19) || Bit(one.c, 20));
    info->SetInt(kSysInfoMmx2, Bit(one.d, 25));  // the SSE integer instructions
  }
  Registers ext;
  if (Cpuid(0x80000001u, 0, &ext)) {
    info->SetInt(kSysInfo3DNow, Bit(ext.d, 31));
    info->SetInt(kSysInfo3DNowEx, Bit(ext.d, 30));
    // Set only when the bit is there; writing 0 would undo the 1 that SSE support may have stored
    // above.
    if (Bit(ext.d, 22)) info->SetInt(kSysInfoMmx2, 1);
    info->SetInt(kSysInfoNx, Bit(ext.d, 20));
    bool longMode = Bit(ext.d, 29);
    bool amd = strcmp(vendor, "AuthenticAMD") == 0;
    // The long mode bit is the same for all vendors, so the vendor string decides which of the two
    // codes gets it. Any vendor other than AMD counts as the second.
    info->SetInt(kSysInfoAmd64, longMode && amd);
    info->SetInt(kSysInfoIa32e, longMode && !amd);
    info->SetInt(kSysInfoAmdV, Bit(ext.c, 2));
    if (Bit(ext.c, 6)) info->SetInt(kSysInfoSse4, 1);  // SSE4a
  }
  info->SetInt(kSysInfoIa64, 0);
  std::string brand;
  // Three leaves of 16 bytes each make up a brand string of up to 48 characters.
  for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    Registers b;
    if (!Cpuid(leaf, 0, &b)) break;
    brand.append(reinterpret_cast<const char*>(&b.a), 4);
    brand.append(reinterpret_cast<const char*>(&b.b), 4);
    brand.append(reinterpret_cast<const char*>(&b.c), 4);
    brand.append(reinterpret_cast<const char*>(&b.d), 4);
  }
  // Going through c_str() cuts the string at the first zero byte of its padding; Trimmed then
  // takes off the blanks around it.
  brand = Trimmed(brand.c_str());
  if (!brand.empty()) info->SetText(kSysInfoBrandName, brand);
}

// Caches from sysfs, in KB.
void ReadCaches(CSysInfo* info) {
  std::string folder = std::string(kCpuFolder) + "/cache";
  std::vector<std::string> parts;
  for (int i = 0; i < 8; ++i) {
    std::string index = folder + "/index" + std::to_string(i) + "/";
    std::string level = ReadSystemLine(index + "level");
    // The index folders are numbered without gaps from 0, so the first one missing ends the list.
    if (level.empty()) break;
    std::string type = ReadSystemLine(index + "type");
    // The file holds text such as "32K"; atoi stops at the letter and gives 32.
    int kb = atoi(ReadSystemLine(index + "size").c_str());
    if (kb <= 0) continue;
    int code = 0;
    if (level == "1") code = type == "Instruction" ? kSysInfoL1Instruction : type == "Data" ? kSysInfoL1Data : kSysInfoL1Unified;
    else if (level == "2") code = kSysInfoL2;
    else if (level == "3") code = kSysInfoL3;
    // A level other than 1 to 3 has no code and appears only in the text.
    if (code) info->SetInt(code, kb);
    // Gives pieces such as "L1 Data 32 KB" and, for a unified cache, "L2 256 KB".
    parts.push_back("L" + level + (type == "Unified" ? "" : " " + type) + " " + std::to_string(kb) + " KB");
  }
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  if (!text.empty()) info->SetText(kSysInfoCacheText, text);
}

void ReadClocks(CSysInfo* info) {
  std::string mhz = CpuInfoValue("cpu MHz");
  // The fraction is cut off, not rounded: "2893.902" becomes "2893".
  if (!mhz.empty()) info->SetText(kSysInfoClock, std::to_string(static_cast<int>(atof(mhz.c_str()))));
  std::string base = ReadSystemLine(std::string(kCpuFolder) + "/cpufreq/base_frequency");
  // Not every frequency driver offers the base frequency. The maximum used instead may include
  // boost, so it can be higher.
  if (base.empty()) base = ReadSystemLine(std::string(kCpuFolder) + "/cpufreq/cpuinfo_max_freq");
  long khz = atol(base.c_str());
  // sysfs gives kHz and the text is in MHz: 3600000 becomes "3600".
  if (khz > 0) info->SetText(kSysInfoOriginalClock, std::to_string(khz / 1000));
  std::string microcode = CpuInfoValue("microcode");
  // Base 0 lets strtol follow the "0x" prefix of the value.
  if (!microcode.empty()) info->SetInt(kSysInfoMicrocode, static_cast<int>(strtol(microcode.c_str(), nullptr, 0)));
}

void ReadCounts(CSysInfo* info) {
  // Counts the logical processors that are online, so two threads of one core count as two.
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores > 0) {
    info->SetInt(kSysInfoCores, static_cast<int>(cores));
    info->SetInt(kSysInfoMultiCore, cores > 1);
  }
  int packages = CountPackages();
  if (packages > 0) info->SetInt(kSysInfoPackages, packages);
}

void ReadBoard(CSysInfo* info) {
  const std::pair<int, const char*> fields[] = {
      {kSysInfoBoardMaker, "board_vendor"}, {kSysInfoBoardProduct, "board_name"}, {kSysInfoBoardVersion, "board_version"}};
  for (const auto& [code, file] : fields) {
    std::string v = Trimmed(ReadSystemLine(std::string(kDmiFolder) + "/" + file));
    if (!v.empty()) info->SetText(code, v);
  }
}

// The first PCI function of each bridge class: vendor and device ids.
void ReadBridges(CSysInfo* info) {
  struct BridgeRow {
    unsigned pciClass;
    int vendorCode, deviceCode;
  };
  const BridgeRow rows[] = {{kHostBridgeClass, kSysInfoNorthBridgeVendor, kSysInfoNorthBridgeDevice},
                            {kIsaBridgeClass, kSysInfoSouthBridgeVendor, kSysInfoSouthBridgeDevice},
                            {kPciBridgeClass, kSysInfoThirdBridgeVendor, kSysInfoThirdBridgeDevice}};
  DIR* dir = opendir(kPciFolder);
  if (!dir) return;
  // readdir returns names in no fixed order. The sorted set makes "first" mean the lowest PCI
  // address, so the same machine gives the same answer each time.
  std::set<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.insert(e->d_name);
  }
  closedir(dir);
  for (const BridgeRow& row : rows) {
    for (const std::string& name : names) {
      std::string device = std::string(kPciFolder) + "/" + name + "/";
      // The file holds 24 bits, of which the lowest eight are the programming interface: 0x060400
      // >> 8 is 0x0604. An unreadable file gives 0, which matches no row.
      unsigned long pciClass = strtoul(ReadSystemLine(device + "class").c_str(), nullptr, 16) >> 8;
      if (pciClass != row.pciClass) continue;
      info->SetInt(row.vendorCode, static_cast<int>(strtoul(ReadSystemLine(device + "vendor").c_str(), nullptr, 16)));
      info->SetInt(row.deviceCode, static_cast<int>(strtoul(ReadSystemLine(device + "device").c_str(), nullptr, 16)));
      // Later devices of the class are ignored. If none matches, both codes of the row stay unset.
      break;
    }
  }
}

}  // namespace

std::string CSysInfo::Text(int code) const {
  auto it = texts_.find(code);
  return it == texts_.end() ? std::string() : it->second;
}

// value may be null to ask only whether the code is known; it is not written when the result is
// false.
bool CSysInfo::Int(int code, int* value) const {
  auto it = ints_.find(code);
  if (it == ints_.end()) return false;
  if (value) *value = it->second;
  return true;
}

// A stored 0 and an unknown code look the same here; Int tells them apart.
int CSysInfo::IntOr0(int code) const {
  int v = 0;
  return Int(code, &v) ? v : 0;
}

std::unique_ptr<CSysInfo> CreateSysInfo(int version) {
  // Only an exact match of the interface version is served; others get null.
  if (version != kSysInfoInterfaceVersion) return nullptr;
  auto info = std::make_unique<CSysInfo>();
  info->SetInt(kSysInfoStatus, 0);
  info->SetInt(kSysInfoInit, 0);
  ReadIdentification(info.get());
  ReadCaches(info.get());
  ReadClocks(info.get());
  ReadCounts(info.get());
  ReadBoard(info.get());
  ReadBridges(info.get());
  return info;
}

std::string ReadSystemLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  // A missing, unreadable or empty file gives an empty string, which the callers here treat as
  // "not known" or let atoi and strtoul turn into 0.
  if (!std::getline(f, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The system report of the web interface's "fq/sysinfo.xml": the operating
// system, distribution, memory, processor, board and firmware of this
// machine as an XML document on standard output.
//
//   sysinfo [STYLESHEET.xsl]
//
// The stylesheet, when given, is named in an xml-stylesheet instruction.
// Every value comes from the system (uname, /etc/os-release, /proc,
// /sys/devices/virtual/dmi/id); what the system does not tell is left out.
#include "platform/sysinfo.h"
#include "platform/xmltext.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void Element(std::string& out, const char* name, const std::string& value) {
  if (value.empty()) return;
  out += std::string("  <") + name + ">" + XmlEscape(value) + "</" + name + ">\n";
}

// A "KEY=value" of /etc/os-release, without quotes.
std::string OsRelease(const char* key) {
  std::ifstream f("/etc/os-release");
  std::string line, prefix = std::string(key) + "=";
  while (std::getline(f, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// A "Name:  123 kB" line of /proc/meminfo, in KB.
std::string MemInfoKB(const char* name) {
  std::ifstream f("/proc/meminfo");
  std::string line, prefix = std::string(name) + ":";
  while (std::getline(f, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    return std::to_string(std::stoll(line.substr(prefix.size())));
  }
  return {};
}

std::string Dmi(const char* file) { return ReadSystemLine(std::string("/sys/devices/virtual/dmi/id/") + file); }

}  // namespace

int main(int argc, char** argv) {
  std::string out = XmlDeclaration("UTF-8", argc > 1 ? argv[1] : nullptr) + "\n<SystemInformation>\n";
  utsname u{};
  if (uname(&u) == 0) {
    out += " <OperatingSystem>\n";
    Element(out, "Name", u.sysname);
    Element(out, "Release", u.release);
    Element(out, "Version", u.version);
    Element(out, "Machine", u.machine);
    Element(out, "HostName", u.nodename);
    Element(out, "Distribution", OsRelease("PRETTY_NAME"));
    out += " </OperatingSystem>\n";
  }
  out += " <Memory>\n";
  Element(out, "TotalKB", MemInfoKB("MemTotal"));
  Element(out, "AvailableKB", MemInfoKB("MemAvailable"));
  Element(out, "SwapKB", MemInfoKB("SwapTotal"));
  out += " </Memory>\n";
  std::unique_ptr<CSysInfo> info = CreateSysInfo(kSysInfoInterfaceVersion);
  if (info) {
    out += " <Processor>\n";
    Element(out, "Vendor", info->Text(kSysInfoVendor));
    Element(out, "Name", info->Text(kSysInfoBrandName));
    int cores = info->IntOr0(kSysInfoCores);
    if (cores > 0) Element(out, "Cores", std::to_string(cores));
    Element(out, "ClockMHz", info->Text(kSysInfoClock));
    Element(out, "Cache", info->Text(kSysInfoCacheText));
    out += " </Processor>\n";
  }
  out += " <Board>\n";
  Element(out, "Manufacturer", Dmi("board_vendor"));
  Element(out, "Product", Dmi("board_name"));
  Element(out, "Version", Dmi("board_version"));
  out += " </Board>\n <Firmware>\n";
  Element(out, "Vendor", Dmi("bios_vendor"));
  Element(out, "Version", Dmi("bios_version"));
  Element(out, "Date", Dmi("bios_date"));
  out += " </Firmware>\n</SystemInformation>\n";
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

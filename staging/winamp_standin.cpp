#include "staging/winamp_standin.h"

#include "platform/text.h"

#include <dirent.h>

#include <algorithm>

namespace standin {

namespace {
std::vector<WinampPlugin> g_input, g_dsp;

bool Listed(const std::string& list, const std::string& file) {
  for (const std::string& s : SplitText(list, ";"))
    if (!s.empty() && EqualsNoCase(s.c_str(), file.c_str())) return true;
  return false;
}

std::vector<std::string> FilesWithPrefix(const std::string& folder, const char* prefix) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (StartsWithNoCase(n.c_str(), prefix)) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

std::mutex& WinampLock() {
  static std::mutex m;
  return m;
}
std::vector<WinampPlugin>& WinampInputPlugins() { return g_input; }
std::vector<WinampPlugin>& WinampDspPlugins() { return g_dsp; }

void ScanWinampInputPlugins(const std::string& folder, const std::string& disabled) {
  std::lock_guard<std::mutex> g(WinampLock());
  g_input.clear();
  for (const std::string& f : FilesWithPrefix(folder, "in_")) g_input.push_back({f, f, !Listed(disabled, f)});
}

void ScanWinampDspPlugins(const std::string& folder, const std::string& enabled, HWND) {
  std::lock_guard<std::mutex> g(WinampLock());
  g_dsp.clear();
  for (const std::string& f : FilesWithPrefix(folder, "dsp_")) g_dsp.push_back({f, f, Listed(enabled, f)});
}

void FreeWinampPlugins() {
  std::lock_guard<std::mutex> g(WinampLock());
  g_input.clear();
  g_dsp.clear();
}

void ConfigureWinampDsp(int, HWND) {}
bool ConfigureWinampInput(const std::string&, HWND) { return false; }

}  // namespace standin

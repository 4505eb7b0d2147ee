/*
 * Lists Winamp plug-in files by name prefix and hosts input plug-ins. Each scan rebuilds its list
 * under WinampLock. Loading a plug-in connects its module to callbacks that do nothing and to one
 * shared output module, then stores the library in a map with its own lock. The library stays
 * there until FreeWinampInput removes it.
 */
#include "staging/winamp_standin.h"

#include "platform/module.h"
#include "platform/text.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>

namespace standin {

namespace {
std::vector<WinampPlugin> g_input, g_dsp;

// The list is separated by semicolons and compared without regard to case; empty pieces are
// skipped.
bool Listed(const std::string& list, const std::string& file) {
  for (const std::string& s : SplitText(list, ";"))
    if (!s.empty() && EqualsNoCase(s.c_str(), file.c_str())) return true;
  return false;
}

// A folder that can't be opened gives an empty list. Names are matched by prefix alone, whatever
// their extension, and sorted because readdir promises no order.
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
// Hands out the live list, not a copy, so hold WinampLock while using it: a rescan clears it.
std::vector<WinampPlugin>& WinampInputPlugins() { return g_input; }
std::vector<WinampPlugin>& WinampDspPlugins() { return g_dsp; }

void ScanWinampInputPlugins(const std::string& folder, const std::string& disabled) {
  // The mutex isn't recursive, so a caller that already holds WinampLock must release it first.
  std::lock_guard<std::mutex> g(WinampLock());
  g_input.clear();
  // Input plug-ins are on unless listed, whereas the DSP scan below turns on just the listed ones.
  for (const std::string& f : FilesWithPrefix(folder, "in_")) g_input.push_back({f, f, !Listed(disabled, f), ""});
}

void ScanWinampDspPlugins(const std::string& folder, const std::string& enabled, HWND) {
  std::lock_guard<std::mutex> g(WinampLock());
  g_dsp.clear();
  for (const std::string& f : FilesWithPrefix(folder, "dsp_")) g_dsp.push_back({f, f, Listed(enabled, f), ""});
}

void FreeWinampPlugins() {
  std::lock_guard<std::mutex> g(WinampLock());
  g_input.clear();
  g_dsp.clear();
}

void ConfigureWinampDsp(int, HWND) {}
bool ConfigureWinampInput(const std::string&, HWND) { return false; }

}  // namespace standin

namespace {

void NoWindow(HWND) {}
void NoCall() {}
int Zero() { return 0; }
int OpenNothing(int, int, int, int, int) { return 0; }
int WriteNothing(char*, int) { return 0; }
// Reports constant room, so a plug-in that waits for space before writing can go on.
int CanWriteSome() { return 1024; }
int PauseNothing(int) { return 0; }
void NoLevel(int) {}

char g_noText[] = "";

// The initialisers are positional and must stay in the field order of WinampOutModule.
WinampOutModule g_output = {0x10,        g_noText,      0x10001,    0,         nullptr,     NoWindow,
                            NoWindow,    NoCall,        NoCall,     OpenNothing, NoCall,    WriteNothing,
                            CanWriteSome, Zero,         PauseNothing, NoLevel,  NoLevel,    NoLevel,
                            Zero,        Zero};

void NoVisInit(int, int) {}
void NoPcm(void*, int, int, int) {}
int NoAdd(void*, int, int) { return 0; }
int NoVsaMode(int*, int*) { return 0; }
int NoVsaAdd(void*, int) { return 0; }
void NoVsaInfo(int, int) {}
// Returns the sample count unchanged, so the audio passes through as if no DSP were active.
int SamplesAsThey(short*, int count, int, int, int) { return count; }
void NoInfo(int, int, int, int) {}

std::mutex g_loadedLock;
// One entry per load: a library loaded twice hands out the same module.
std::multimap<WinampInModule*, std::unique_ptr<CModule>> g_loaded;

}  // namespace

WinampOutModule* WinampHostOutput() { return &g_output; }

WinampInModule* LoadWinampInput(const char* path, HWND mainWindow) {
  // The unique_ptr destroys the module object on each early return below.
  auto library = std::make_unique<CModule>();
  if (!path || !library->Load(path)) return nullptr;
  auto entry = library->Function<WinampGetInModuleFn>(kWinampInputEntry);
  WinampInModule* m = entry ? entry() : nullptr;
  if (!m) return nullptr;
  // The output module is shared, so it takes the window of the latest load.
  g_output.mainWindow = mainWindow;
  m->mainWindow = mainWindow;
  // Points to the CModule object itself; moving the unique_ptr into the map later doesn't move
  // that object, so the pointer stays valid.
  m->dllInstance = library.get();
  // The plug-in may call through these pointers, so they are all set before the module is handed
  // out.
  m->SAVSAInit = NoVisInit;
  m->SAVSADeInit = NoCall;
  m->SAAddPCMData = NoPcm;
  m->SAGetMode = Zero;
  m->SAAdd = NoAdd;
  m->VSAAddPCMData = NoPcm;
  m->VSAGetMode = NoVsaMode;
  m->VSAAdd = NoVsaAdd;
  m->VSASetInfo = NoVsaInfo;
  m->DspIsActive = Zero;
  m->DspDoSamples = SamplesAsThey;
  m->SetInfo = NoInfo;
  m->outMod = &g_output;
  std::lock_guard<std::mutex> g(g_loadedLock);
  g_loaded.emplace(m, std::move(library));
  return m;
}

// Removes one entry per call, so a module loaded twice needs two frees. An unknown pointer is
// ignored, and the module must not be used after its last free.
void FreeWinampInput(WinampInModule* module) {
  std::lock_guard<std::mutex> g(g_loadedLock);
  auto it = g_loaded.find(module);
  if (it != g_loaded.end()) g_loaded.erase(it);
}

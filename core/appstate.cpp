#include "core/appstate.h"

#include "core/prefs.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/system.h"

#include <mutex>
#include <string>

namespace {
std::mutex g_dataLock;
std::string g_dataFolder;       // empty until settled
bool g_fallbackShown = false;   // the data folder could not be made; said once

// Folders the program makes for the user's data are the user's alone, as
// the XDG rules ask.
constexpr unsigned kUserFolderMode = 0700;

// The per-user data folder, made when it is missing; empty (with notice
// filled in once) when it cannot be made.
std::string UserDataFolderLocked(std::string& notice) {
  std::string root = GetUserDataRoot();
  std::string leaf = "Fennoquill";
  if (!App().editionLabel.empty()) leaf += " " + App().editionLabel;
  std::string folder = root.empty() ? std::string() : JoinPath(JoinPath(root, "Tolvanex"), leaf);
  if (!folder.empty() && MakeDir(folder, kUserFolderMode)) return folder + "/";
  if (!g_fallbackShown) {
    g_fallbackShown = true;
    notice = "The data folder " + (folder.empty() ? std::string("(no HOME)") : folder) +
             " cannot be created; the preferences and the queue are kept in the program folder.";
  }
  return "";
}
}  // namespace

void AppState::Reset() {
  programFolder.clear();
  startFolder.clear();
  codePage = 0;
  editionId.clear();
  editionLabel.clear();
  caption.clear();
  about.clear();
  langSuffix.clear();
  startFlag = exitFlag = false;
  assume = 0;
  extValue.clear();
  pluginValue.clear();
  extSet = pluginSet = false;
  httpRunning = welcomeOpened = false;
  recreateMain = false;
  cachedUiMode = -1;
  resourcesLoaded = false;
}

AppState& App() {
  static AppState state;
  return state;
}

void ResetDataPath() {
  std::lock_guard<std::mutex> g(g_dataLock);
  g_dataFolder.clear();
  g_fallbackShown = false;
}

std::string GetDataPath(const char* name) {
  std::string n = name ? name : "";
  std::string notice;
  {
    std::lock_guard<std::mutex> g(g_dataLock);
    if (!g_dataFolder.empty()) return g_dataFolder + n;
    std::string dir = GetPrefString("overall.ui.dataDir");
    if (dir == ".") return n;  // the program folder is the current folder
    if (!dir.empty()) {
      bool absolute = dir[0] == '/' || (dir.size() > 1 && dir[1] == ':');
      if (!absolute && HasEnv(dir.c_str())) dir = GetEnv(dir.c_str());
      if (dir.empty()) return n;
      if (dir.back() != '/' && dir.back() != '\\') dir += '/';
      g_dataFolder = dir;
      return g_dataFolder + n;
    }
    g_dataFolder = UserDataFolderLocked(notice);
    if (!g_dataFolder.empty()) return g_dataFolder + n;
  }
  // Shown without the lock: whatever answers the box may ask for a path.
  if (!notice.empty()) MessageBoxText(0, notice, "", MB_OK | MB_ICONWARNING);
  return n;
}

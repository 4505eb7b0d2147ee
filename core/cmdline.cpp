// The command line, the data folder and the streaming set-up.
#include "core/app.h"
#include "core/childprocess.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "staging/frontend_standin.h"
#include "server/httpd.h"

#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_dataLock;
std::string g_dataFolder;       // empty until settled
bool g_fallbackShown = false;   // the data folder could not be made; said once

// Folders the program makes for the user's data are the user's alone, as
// the XDG rules ask.
constexpr unsigned kUserFolderMode = 0700;

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

// A file or preset named on the command line: a relative name is a name in
// the folder the program was started from. Addresses ("dvd://1") and
// absolute paths stay as they are.
std::string ResolveArgument(const std::string& arg) {
  const std::string& start = App().startFolder;
  if (start.empty() || arg.empty() || IsAbsolutePath(arg) || IsNetworkPath(arg.c_str())) return arg;
  return JoinPath(start, arg);
}

bool NeedsQuotes(const std::string& arg) { return arg.empty() || arg.find_first_of(" \t\"") != std::string::npos; }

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

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    line += NeedsQuotes(a) ? Q(a) : a;
  }
  return line;
}

int ParseCommandLine(const char* text, int pass) {
  if (!text || !*text) return 0;
  AppState& app = App();
  // The splitter is the inverse of Q, so every argument the program was
  // given comes back as one token. A token that began with a quote is a
  // file or a value, never an option.
  std::vector<bool> quoted;
  std::vector<std::string> tokens = SplitCommandLine(text, &quoted);
  int queued = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (!quoted[i] && !t.empty() && t[0] == '-') {
      std::string name = t.substr(1);
      if (name == "start") {
        app.startFlag = true;
        continue;
      }
      if (name == "exit") {
        app.exitFlag = true;
        continue;
      }
      bool hasValue = i + 1 < tokens.size();
      std::string value = hasValue ? tokens[++i] : std::string();
      if (!hasValue) continue;
      if (name == "preset") {
        if (pass != 1) continue;
        value = ResolveArgument(value);
        // The preset is read before the reset: a preset that is missing,
        // unreadable or not a well-formed values file must not cost the user
        // the values they have.
        CXML probe;
        if (!probe.Open(value)) {
          MessageBoxText(0, "The preset file " + value + " cannot be read; the preferences are kept as they are.", "",
                         MB_OK | MB_ICONWARNING);
          continue;
        }
        ResetAllPrefs();
        LoadPrefsKeeping(value.c_str(), nullptr);
      } else if (name == "assume") {
        if (EqualsNoCase(value.c_str(), "yes")) app.assume = 1;
        else if (EqualsNoCase(value.c_str(), "no")) app.assume = 2;
        else if (EqualsNoCase(value.c_str(), "cancel")) app.assume = 3;
        else if (EqualsNoCase(value.c_str(), "default")) app.assume = 4;
      } else if (name == "ext") {
        if (!app.extSet) app.extValue = value, app.extSet = true;
      } else if (name == "plugin") {
        if (!app.pluginSet) app.pluginValue = value, app.pluginSet = true;
      }
      continue;
    }
    if (pass == 1) {
      CFileList::AddFile(ResolveArgument(t).c_str(), nullptr, 0, 0);
      ++queued;
    }
  }
  return pass == 1 ? queued : 0;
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

int InitStreaming() {
  std::string cache = GetPrefString("overall.streaming.cacheDir");
  if (cache.empty()) cache = GetDataPath("streaming");
  if (!IsDirectory(cache)) MakeDir(cache);
  return StartStreamingServer(GetPrefInt("overall.streaming.port"), cache.c_str());
}

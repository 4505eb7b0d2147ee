// The command line, the data folder and the streaming set-up.
#include "core/app.h"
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
std::string g_dataFolder;  // empty until settled

// A token of the command line; a quoted token is always a file or a value.
struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> Tokens(const std::string& text) {
  std::vector<Token> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) break;
    std::string tok;
    bool quoted = text[i] == '"';
    if (quoted) {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) end = n;
      tok = text.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      size_t end = text.find(' ', i);
      if (end == std::string::npos) end = n;
      tok = text.substr(i, end - i);
      i = end;
    }
    out.push_back({tok, quoted});
  }
  return out;
}
}  // namespace

int ParseCommandLine(const char* text, int pass) {
  if (!text || !*text) return 0;
  AppState& app = App();
  std::vector<Token> tokens = Tokens(text);
  int queued = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].text;
    if (!tokens[i].quoted && !t.empty() && t[0] == '-') {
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
      std::string value = hasValue ? tokens[++i].text : std::string();
      if (!hasValue) continue;
      if (name == "preset") {
        if (pass != 1) continue;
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
      CFileList::AddFile(t.c_str(), nullptr, 0, 0);
      ++queued;
    }
  }
  return pass == 1 ? queued : 0;
}

void ResetDataPath() {
  std::lock_guard<std::mutex> g(g_dataLock);
  g_dataFolder.clear();
}

std::string GetDataPath(const char* name) {
  std::string n = name ? name : "";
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
  std::string root = GetUserDataRoot();
  if (root.empty() || !IsDirectory(root)) return n;
  std::string folder = JoinPath(root, "Tolvanex");
  if (!MakeDir(folder)) return n;
  std::string leaf = "Fennoquill";
  if (!App().editionLabel.empty()) leaf += " " + App().editionLabel;
  folder = JoinPath(folder, leaf);
  if (!MakeDir(folder)) return n;
  g_dataFolder = folder + "/";
  return g_dataFolder + n;
}

int InitStreaming() {
  std::string cache = GetPrefString("overall.streaming.cacheDir");
  if (cache.empty()) cache = GetDataPath("streaming");
  if (!IsDirectory(cache)) MakeDir(cache);
  return StartStreamingServer(GetPrefInt("overall.streaming.port"), cache.c_str());
}

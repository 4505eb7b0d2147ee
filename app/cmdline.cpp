#include "app/cmdline.h"

#include "app/app.h"
#include "core/appstate.h"
#include "core/childprocess.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "staging/frontend_standin.h"

#include <string>
#include <vector>

namespace {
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
        if (EqualsNoCase(value.c_str(), "yes")) app.assume = kAssumeYes;
        else if (EqualsNoCase(value.c_str(), "no")) app.assume = kAssumeNo;
        else if (EqualsNoCase(value.c_str(), "cancel")) app.assume = kAssumeCancel;
        else if (EqualsNoCase(value.c_str(), "default")) app.assume = kAssumeDefault;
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

/*
 * Turns web requests into actions on the desktop program: storing settings, opening addresses and
 * passing command words to the main window. The acting handlers parse the arguments, let
 * httpRefuseChange end the request before anything changes, then act and answer with a short text
 * or a redirect. Launch makes no such check itself and relies on OnPut having done it. Launch and
 * OnUiCommand both send commands through SendRemoteCommand, which applies the word list.
 */
#include "server/uihandlers.h"

#include "core/context.h"
#include "core/preftree.h"
#include "core/prefs.h"
#include "platform/text.h"
#include "platform/ui/shell.h"
#include "server/httpaccess.h"
#include "server/httpreply.h"
#include "server/httprequest.h"
#include "server/webshared.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The WM_APP commands remote callers may send.
const char* const kRemoteCommands[] = {
    "transcode", "start",   "stop_transcode", "stop",    "show_cropper", "show_clipper", "set_time",
    "seek",      "stop_play", "karaoke",      "user_input", "refresh_rss", "add_file",   "add_dir",
    "add_dirs",  "add_track", "add_url",      "add_cap",  "add_rss",      "show_ui",      "show",
};

constexpr const char* kStartPageFolder = "start.7z";
// A port number as "sethost" appends it to the client's address.
bool IsPortText(const char* text) {
  // Digits only, since atoi would also accept signs and leading spaces; the five-character cap
  // keeps the number well inside int. "65535" passes, "65536" fails the range test.
  if (!text || !*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 5) return false;
  int port = atoi(text);
  return port >= 1 && port <= 65535;
}

// "launch": remembers the build when asked, opens the blank page's address
// without taking the focus, and shows the main window.
HttpFlags Launch(HttpRequest* request) {
  if (HasVariable(request, "noshow"))
    SetPrefInt("overall.ui.noWelcome", static_cast<int>(CurrentCore().build));
  const char* blank = httpGetVar(request->variables, "blank", 0);
  if (blank) OpenWebUrl(blank, SW_SHOWNOACTIVATE);
  SendRemoteCommand("show_ui", nullptr);
  const char* url = httpGetVar(request->variables, "url", 0);
  if (url) return ReplyRedirect(request, url);
  return ReplyText(request, "OK");
}

}  // namespace

// The whole word must match, case included, so a word with an argument already attached is
// refused.
bool IsRemoteCommand(const char* word) {
  if (!word) return false;
  for (const char* c : kRemoteCommands)
    if (strcmp(word, c) == 0) return true;
  return false;
}

bool SendRemoteCommand(const char* word, const char* argument) {
  if (!IsRemoteCommand(word)) return false;
  // "seek" with "30" is sent as "seek 30"; an empty argument adds no trailing space.
  std::string command = word;
  if (argument && *argument) command += std::string(" ") + argument;
  return CoreNotify(kNotifyAppCommand, command.c_str(), 0) == 0;
}

HttpFlags OnPut(HttpRequest* request) {
  if (httpParseArgs(request) <= 0) return 0;
  bool ackbuild = HasVariable(request, "ackbuild"), launch = HasVariable(request, "launch");
  // Nothing would change here, so the redirect needs no access check.
  if (!ackbuild && !launch) return ReplyRedirect(request, "");
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  // When both variables are present, ackbuild wins and the launch is not run.
  if (ackbuild) {
    SetPrefInt("overall.generic.ignoredBuild", httpGetVarInt(request->variables, "ackbuild", 0));
    return ReplyRedirect(request, kNoPromptPage);
  }
  return Launch(request);
}

HttpFlags OnOpenUrl(HttpRequest* request) {
  httpParseArgs(request);
  const char* url = httpGetVar(request->variables, "url", 0);
  if (!url) return ReplyText(request, "");
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  if (!IsWebUrl(url)) return httpReplyStatus(request, 400);
  // The page gets the address back on success and an empty text when opening failed.
  if (!OpenWebUrl(url, SW_SHOW)) return ReplyText(request, "");
  return ReplyText(request, url);
}

HttpFlags OnUiCommand(HttpRequest* request) {
  httpParseArgs(request);
  const char* cmd = httpGetVar(request->variables, "cmd", 0);
  if (!cmd) return 0;
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  const char* arg = httpGetVar(request->variables, "arg", 0);
  // Handled here because it is a setting and not a window command. The request supplies just the
  // port; the host is the client's own address.
  if (strcmp(cmd, "sethost") == 0) {
    if (!IsPortText(arg)) return ReplyText(request, "Error");
    std::string host = "http://" + ClientAddress(request) + ":" + arg;
    g_prefTree.SetFromText("overall.task.destdir", host.c_str());
    return ReplyText(request, "OK");
  }
  return ReplyText(request, SendRemoteCommand(cmd, arg) ? "OK" : "Error");
}

HttpFlags OnStartPage(HttpRequest* request) {
  std::string path = std::string(kStartPageFolder) + (request->path ? request->path : "");
  // outputLength comes in as the buffer's capacity and goes out as the path's length. The
  // terminator needs a byte too: a 10-character path requires at least 11.
  if (static_cast<size_t>(request->outputLength) <= path.size()) return 0;
  memcpy(request->output, path.c_str(), path.size() + 1);
  request->outputLength = static_cast<int>(path.size());
  return kHttpFile;
}

HttpFlags OnGlobalVars(HttpRequest* request) { return ReplyText(request, "test"); }

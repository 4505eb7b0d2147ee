/*
 * Carries desktop requests to UiBackend() and keeps the little state they need. Open and save
 * dialogs share RunFileDialog, which builds a request, checks the chosen paths against the flags,
 * packs them into the caller's buffer and leaves a reason for a refusal in g_dialogError. Dropped
 * files are stored in g_drops under a new handle, announced to the window by a posted call, and
 * leave the map through DragFinish. The drop state and the console log each have their own mutex.
 */
#include "platform/ui/shell.h"

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {
// One value for the whole process: every dialog call resets it first, so it has to be read before
// another dialog runs on any thread.
std::atomic<DWORD> g_dialogError{0};
std::mutex g_consoleLock;
std::vector<std::string> g_consoleLog;

void LogConsole(const std::string& what) {
  std::lock_guard<std::mutex> g(g_consoleLock);
  g_consoleLog.push_back(what);
}

// Walks the double-terminated list two texts at a time, stepping over each '\0'.
// "Text\0*.txt\0All\0*\0\0" gives {Text, *.txt} and {All, *}. A last label without a pattern is
// kept with an empty one, and null gives no filters.
std::vector<std::pair<std::string, std::string>> ParseFilter(const char* f) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!f) return out;
  while (*f) {
    std::string label = f;
    f += label.size() + 1;
    if (!*f) {
      out.push_back({label, ""});
      break;
    }
    std::string pattern = f;
    f += pattern.size() + 1;
    out.push_back({label, pattern});
  }
  return out;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// "/home/a.txt" gives "/home", but both "a.txt" and "/a.txt" give "", which the path check in
// RunFileDialog skips.
std::string Folder(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string() : p.substr(0, s);
}

// Every check comes before the first write to ofn, so a call that returns FALSE leaves the
// caller's buffer, offsets and filter index as they were.
BOOL RunFileDialog(OPENFILENAME* ofn, bool save) {
  g_dialogError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    g_dialogError = 0x3002;
    return FALSE;
  }
  FileDialogRequest req;
  req.save = save;
  req.owner = ofn->hwndOwner;
  req.filters = ParseFilter(ofn->lpstrFilter);
  req.filterIndex = static_cast<int>(ofn->nFilterIndex);
  req.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
  req.initialFolder = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
  req.initialName = ofn->lpstrFile;
  req.flags = ofn->Flags;
  // A cancel and an answer without files both return with g_dialogError still 0, which tells them
  // apart from a refused answer.
  if (!UiBackend()->FileDialog(req) || req.files.empty()) return FALSE;
  for (auto& f : req.files) {
    // Works on the path in place and before the existence checks, so those test the final name. A
    // dot counts only after the last slash: with "txt" as default, "/a.b/notes" becomes
    // "/a.b/notes.txt" and "/a.b/notes.c" stays.
    if (save && ofn->lpstrDefExt && *ofn->lpstrDefExt) {
      size_t slash = f.find_last_of('/');
      size_t dot = f.find_last_of('.');
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) f += std::string(".") + ofn->lpstrDefExt;
    }
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && !Exists(f)) {
      g_dialogError = 0x3002;
      return FALSE;
    }
    if ((ofn->Flags & OFN_PATHMUSTEXIST) && !Folder(f).empty() && !Exists(Folder(f))) {
      g_dialogError = 0x3002;
      return FALSE;
    }
  }
  std::string out;
  WORD offset = 0;
  // The folder comes from the first file alone, so the selection has to lie in one folder.
  // "/d/a.txt" and "/d/b.txt" are packed as "/d\0a.txt\0b.txt\0\0" with offset 3, the start of the
  // first name.
  if (req.files.size() > 1 && (ofn->Flags & OFN_ALLOWMULTISELECT)) {
    std::string folder = Folder(req.files[0]);
    out = folder;
    out.push_back('\0');
    offset = static_cast<WORD>(folder.size() + 1);
    for (auto& f : req.files) {
      out += f.substr(f.find_last_of('/') + 1);
      out.push_back('\0');
    }
  } else {
    out = req.files[0];
    out.push_back('\0');
    size_t s = req.files[0].find_last_of('/');
    offset = static_cast<WORD>(s == std::string::npos ? 0 : s + 1);
  }
  out.push_back('\0');
  // The size includes both terminators: the eight characters of "/d/a.txt" need a buffer of at
  // least 10.
  if (out.size() > ofn->nMaxFile) {
    g_dialogError = 0x3003;
    return FALSE;
  }
  memcpy(ofn->lpstrFile, out.data(), out.size());
  ofn->nFileOffset = offset;
  // A dot before the name belongs to a folder and counts as no extension, reported as 0. For
  // "/d/a.txt" the result is 5, the index just after the dot.
  size_t dot = req.files[0].find_last_of('.');
  ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < offset ? 0 : dot + 1);
  ofn->nFilterIndex = static_cast<DWORD>(req.filterIndex);
  return TRUE;
}
}  // namespace

int MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  return UiBackend()->MessageBox(owner, text ? text : "", caption ? caption : "Error", style);
}

BOOL GetOpenFileName(OPENFILENAME* ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME* ofn) { return RunFileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return g_dialogError; }

std::string BrowseForFolder(HWND owner, const char* title, const char* initialFolder) {
  return UiBackend()->BrowseForFolder(owner, title ? title : "", initialFolder ? initialFolder : "");
}

// Works on a copy because the caller's record is const. A tip that fills all 128 bytes loses its
// last one to the terminator.
BOOL Shell_NotifyIcon(DWORD action, const NOTIFYICONDATA* data) {
  if (!data) return FALSE;
  NOTIFYICONDATA d = *data;
  // Texts are always terminated inside their fields.
  d.szTip[sizeof(d.szTip) - 1] = 0;
  d.szInfo[sizeof(d.szInfo) - 1] = 0;
  d.szInfoTitle[sizeof(d.szInfoTitle) - 1] = 0;
  return UiBackend()->TrayIcon(action, d) ? TRUE : FALSE;
}

// Answers 31 for another verb, 2 for an empty name or a failed open, and 42 for success.
// Parameters, folder and show command are ignored.
intptr_t ShellExecute(HWND, const char* verb, const char* file, const char*, const char*, int) {
  if (verb && *verb && !EqualsNoCase(verb, "open")) return 31;
  if (!file || !*file) return 2;
  return UiBackend()->ShellOpen(file) ? 42 : 2;
}

namespace {
struct DropRec {
  std::vector<std::string> names;
  POINT point;
};
// Guards the drop records, the set of accepting windows and the next handle.
std::mutex g_dropLock;
std::map<HDROP, DropRec> g_drops;
std::set<HWND> g_dropWindows;
HDROP g_nextDrop = 0x60000000;
}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  std::lock_guard<std::mutex> g(g_dropLock);
  if (accept) g_dropWindows.insert(hwnd);
  else g_dropWindows.erase(hwnd);
}

// The window is checked first, so a handle left in g_dropWindows after its window has gone no
// longer counts.
bool AcceptsDroppedFiles(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  if (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) return true;
  std::lock_guard<std::mutex> g(g_dropLock);
  return g_dropWindows.count(hwnd) != 0;
}

// A finished handle and an index past the end both give 0. The lock is held through the copy, so
// DragFinish on another thread cannot free the name while it is read.
UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size) {
  std::lock_guard<std::mutex> g(g_dropLock);
  auto it = g_drops.find(drop);
  if (it == g_drops.end()) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(it->second.names.size());
  if (index >= it->second.names.size()) return 0;
  const std::string& n = it->second.names[index];
  if (!buffer || size == 0) return static_cast<UINT>(n.size());
  return static_cast<UINT>(CopyBounded(buffer, n.c_str(), size));
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  std::lock_guard<std::mutex> g(g_dropLock);
  auto it = g_drops.find(drop);
  if (it == g_drops.end() || !point) return FALSE;
  *point = it->second.point;
  return TRUE;
}

void DragFinish(HDROP drop) {
  std::lock_guard<std::mutex> g(g_dropLock);
  g_drops.erase(drop);
}

bool UiUserDropFiles(HWND hwnd, const std::vector<std::string>& names, POINT point) {
  if (names.empty() || !AcceptsDroppedFiles(hwnd)) return false;
  HDROP h;
  {
    std::lock_guard<std::mutex> g(g_dropLock);
    h = g_nextDrop;
    g_nextDrop += 4;
    g_drops[h] = DropRec{names, point};
  }
  // The drop is handed over as a posted call, so that it is freed when the
  // window's thread never gets to it.
  auto finish = std::make_shared<HDROP>(h);
  // A shared_ptr runs its deleter even for a null pointer. The posted call holds a copy of the
  // guard, so when the call is discarded unrun the last copy goes and the drop is freed.
  std::shared_ptr<void> guard(nullptr, [finish](void*) {
    if (*finish) DragFinish(*finish);
  });
  // Setting the handle to 0 before the message passes ownership to the receiver, who must call
  // DragFinish; the guard then does nothing.
  return PostWindowCall(hwnd, [hwnd, h, finish, guard] {
    *finish = 0;
    SendMessage(hwnd, WM_DROPFILES, static_cast<WPARAM>(h), 0);
  });
}

BOOL AllocConsole() {
  LogConsole("AllocConsole");
  return TRUE;
}
BOOL FreeConsole() {
  LogConsole("FreeConsole");
  return TRUE;
}
HWND GetConsoleWindow() { return 0; }
BOOL SetConsoleTitle(const char* title) {
  LogConsole(std::string("SetConsoleTitle ") + (title ? title : ""));
  return TRUE;
}
BOOL SetConsoleCtrlHandler(ConsoleCtrlHandler, BOOL add) {
  LogConsole(add ? "SetConsoleCtrlHandler add" : "SetConsoleCtrlHandler remove");
  return TRUE;
}
BOOL SetConsoleMode(uintptr_t, DWORD mode) {
  LogConsole(StrPrintf("SetConsoleMode %u", mode));
  return TRUE;
}
std::vector<std::string> ConsoleCallLog() {
  std::lock_guard<std::mutex> g(g_consoleLock);
  return g_consoleLog;
}
void ClearConsoleCallLog() {
  std::lock_guard<std::mutex> g(g_consoleLock);
  g_consoleLog.clear();
}

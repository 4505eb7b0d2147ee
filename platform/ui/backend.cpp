/*
 * Keeps the backend in use and carries out the headless one, which answers user-interface requests
 * without a person. Its calls copy the matching script under the instance's mutex and run it after
 * unlocking, so a script may call back into the backend. A modal dialog takes two steps:
 * ModalDialogStarted stores a pending answer and ModalDialogIdle uses it up to end the dialog.
 */
#include "platform/ui/backend.h"

#include "platform/process.h"

#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {
std::mutex g_backendLock;
std::shared_ptr<IUiBackend> g_backend;
// The headless backend lives for the whole run; shares of it own nothing.
CHeadlessBackend g_headless;
// The empty deleter lets a static object be handed out as a shared_ptr without being deleted when
// the last share goes.
const std::shared_ptr<IUiBackend> g_headlessShare(&g_headless, [](IUiBackend*) {});

// A tray icon is identified by its window and uID together; the other fields may differ.
bool SameIcon(const NOTIFYICONDATA& a, const NOTIFYICONDATA& b) { return a.hWnd == b.hWnd && a.uID == b.uID; }
}  // namespace

std::shared_ptr<IUiBackend> UiBackend() {
  std::lock_guard<std::mutex> g(g_backendLock);
  if (g_backend) return g_backend;
  return g_headlessShare;
}

void SetUiBackend(std::shared_ptr<IUiBackend> backend) {
  std::shared_ptr<IUiBackend> old;
  {
    std::lock_guard<std::mutex> g(g_backendLock);
    old = std::move(g_backend);
    g_backend = std::move(backend);
  }
  // The old one goes when its last caller lets go, outside the lock.
}

CHeadlessBackend& HeadlessBackend() { return g_headless; }

// There is one headless instance for the whole run, so scripts, logs and pending answers carry
// over until this clears them.
void CHeadlessBackend::ResetScripts() {
  std::lock_guard<std::mutex> g(mu_);
  fileScript = nullptr;
  folderScript = nullptr;
  popupScript = nullptr;
  modalScript = nullptr;
  openScript = nullptr;
  trayLog.clear();
  trayIcons.clear();
  openLog.clear();
  modalLog.clear();
  pendingAnswer_.clear();
}

int CHeadlessBackend::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT style) {
  return MessageBoxText(static_cast<unsigned long>(owner), text, caption, style);
}

bool CHeadlessBackend::FileDialog(FileDialogRequest& request) {
  std::function<bool(FileDialogRequest&)> f;
  {
    std::lock_guard<std::mutex> g(mu_);
    f = fileScript;
  }
  return f ? f(request) : false;
}

std::string CHeadlessBackend::BrowseForFolder(HWND owner, const std::string& title, const std::string& initial) {
  std::function<std::string(HWND, const std::string&, const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(mu_);
    f = folderScript;
  }
  return f ? f(owner, title, initial) : std::string();
}

int CHeadlessBackend::TrackPopupMenu(HMENU menu, int, int, HWND owner) {
  std::function<int(HMENU, HWND)> f;
  {
    std::lock_guard<std::mutex> g(mu_);
    f = popupScript;
  }
  return f ? f(menu, owner) : 0;
}

void CHeadlessBackend::ModalDialogStarted(HWND dialog, int templateId) {
  std::function<void(HWND, int)> f;
  {
    std::lock_guard<std::mutex> g(mu_);
    f = modalScript;
    modalLog.push_back(templateId);
  }
  if (f) {
    {
      std::lock_guard<std::mutex> g(mu_);
      // Stored before the script runs, so that ModalDialogIdle finds Cancel if the script returns
      // with the dialog still open.
      pendingAnswer_[dialog] = IDCANCEL_BUTTON;
    }
    f(dialog, templateId);
    return;
  }
  int assume = GetAssumeAnswer();
  int id = (assume == 2 || assume == 3) ? IDCANCEL_BUTTON : GetDefaultButtonId(dialog);
  {
    std::lock_guard<std::mutex> g(mu_);
    pendingAnswer_[dialog] = id;
  }
  // The click is posted, not sent, so the dialog handles it from its message loop after this call
  // has returned. The same id is already stored in case the click does not end the dialog.
  PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
              static_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool CHeadlessBackend::ModalDialogIdle(HWND dialog) {
  int answer;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = pendingAnswer_.find(dialog);
    answer = it == pendingAnswer_.end() ? IDCANCEL_BUTTON : it->second;
    // The answer is used once; removing it keeps a later dialog with the same handle from
    // inheriting it. Without an entry the dialog ends with Cancel.
    if (it != pendingAnswer_.end()) pendingAnswer_.erase(it);
  }
  EndDialog(dialog, answer);
  return true;
}

// Follows the add, modify and delete rules on a recorded list: adding an icon that is already
// there fails, as does changing or deleting an absent one. Failed calls are logged too, with their
// result.
bool CHeadlessBackend::TrayIcon(DWORD action, const NOTIFYICONDATA& data) {
  std::lock_guard<std::mutex> g(mu_);
  TrayRecord rec;
  rec.action = action;
  rec.data = data;
  auto it = std::find_if(trayIcons.begin(), trayIcons.end(), [&](const NOTIFYICONDATA& d) { return SameIcon(d, data); });
  switch (action) {
    case NIM_ADD:
      rec.result = it == trayIcons.end();
      if (rec.result) trayIcons.push_back(data);
      break;
    case NIM_MODIFY:
      rec.result = it != trayIcons.end();
      if (rec.result) *it = data;
      break;
    case NIM_DELETE:
      rec.result = it != trayIcons.end();
      if (rec.result) trayIcons.erase(it);
      break;
    default:
      rec.result = false;
  }
  trayLog.push_back(rec);
  return rec.result;
}

bool CHeadlessBackend::ShellOpen(const std::string& target) {
  std::function<bool(const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(mu_);
    f = openScript;
    // Logged before anything is tried, so the log also holds targets that failed to open.
    openLog.push_back(target);
  }
  if (f) return f(target);
  // The desktop's handler, started directly: the target is one argument,
  // never an option, and the child holds none of the program's descriptors.
  SpawnRequest req;
  req.program = FindOnPath("xdg-open");
  if (req.program.empty()) return false;
  // A leading dash would be read as an option, so "-a.txt" is passed as "./-a.txt".
  req.argv = {"xdg-open", (!target.empty() && target[0] == '-') ? "./" + target : target};
  std::string error;
  pid_t pid = SpawnProgram(req, &error);
  if (pid < 0) return false;
  // A detached thread waits for the child, so it does not stay a zombie and the caller is not held
  // up. The true returned below therefore means that the handler was started, not that it opened
  // the target.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

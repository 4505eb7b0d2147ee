/*
 * Runs a main window that records most calls made on it instead of drawing them, and the message
 * loop that drives it. CreateMain enters the window in the core context and the notifier, and
 * DestroyMain takes it out again. PostAppCommand sends a text as a WM_APP message to OnApp, which
 * logs it and hands it to OnStringCommand. RunMessageLoop goes on until a quit message or a
 * signal, or until no message is left if asked to stop when idle.
 */
#include "staging/mainwindow_standin.h"

#include "core/appstate.h"
#include "core/context.h"
#include "gui/frontstate.h"
#include "gui/notify.h"
#include "gui/session.h"
#include "platform/text.h"
#include "platform/ui/ui.h"

#include <csignal>
#include <set>

namespace {

// A signal handler may do very little, so it only sets this flag and the message loop acts on it
// between messages.
volatile std::sig_atomic_t g_signalled = 0;
std::mutex g_commandLogLock;
std::vector<std::string> g_commandLog;
void OnSignal(int) { g_signalled = 1; }

// Posted command texts live for the whole run (there are only a few).
const char* Intern(const char* text) {
  // A set does not move its elements when it grows, so the returned pointer stays valid while the
  // message waits in the queue. Equal texts share one entry, and null becomes the empty text.
  static std::mutex lock;
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> g(lock);
  return texts.insert(text ? text : "").first->c_str();
}

class CDlgMainStandin : public CDlgMainBase {
 public:
  const char* Kind() const override { return "classic"; }
};
class CDlgMainSkinStandin : public CDlgMainBase {
 public:
  CDlgMainSkinStandin() { m_spare = 1; }
  const char* Kind() const override { return "skinned"; }
};

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

CDlgMainBase::~CDlgMainBase() {
  // Only the window still registered is taken out, so deleting an old window does not unregister
  // its successor.
  if (NotifyMainWindow() == this) Notify(kNotifyMainWindow, nullptr, 0);
}

int CDlgMainBase::CreateMain() {
  if (!CreateDialog(0, kMainWindowTemplate, 0)) return -1;
  // Registered only after the dialog exists; a failed creation returns -1 and leaves both
  // registrations untouched.
  g_coreContext.mainWindow = m_hWnd;
  Notify(kNotifyMainWindow, this, 0);
  return 0;
}

void CDlgMainBase::Note(const std::string& call) {
  std::lock_guard<std::mutex> g(noteLock_);
  calls_.push_back(call);
  // A call made while there is no window counts as off the thread too.
  if (!m_hWnd || !IsWindowOfCurrentThread(m_hWnd)) ++offThread_;
}

std::vector<std::string> CDlgMainBase::Calls() {
  std::lock_guard<std::mutex> g(noteLock_);
  return calls_;
}

int CDlgMainBase::CallsOffThread() {
  std::lock_guard<std::mutex> g(noteLock_);
  return offThread_;
}

void CDlgMainBase::ClearCalls() {
  std::lock_guard<std::mutex> g(noteLock_);
  calls_.clear();
  offThread_ = 0;
}

void CDlgMainBase::SetCaption(const char* text) {
  const std::string& caption = App().caption;
  SetPendingCaption(text ? StrPrintf("%s - %s", caption.c_str(), text) : caption);
}

void CDlgMainBase::SetStatusText(const char* text, int part, int) {
  // Note takes noteLock_ itself and the mutex is not recursive, so this call must come before the
  // guard below.
  Note("SetStatusText " + std::to_string(part) + " " + Text(text));
  std::lock_guard<std::mutex> g(noteLock_);
  status_ = Text(text);
}

std::string CDlgMainBase::StatusText() {
  std::lock_guard<std::mutex> g(noteLock_);
  return status_;
}

void CDlgMainBase::ShowState(int state) { Note("ShowState " + std::to_string(state)); }
void CDlgMainBase::ShowProgress(TaskItem* task) { Note(task ? "ShowProgress task" : "ShowProgress none"); }
void CDlgMainBase::UpdateStats() { Note("UpdateStats"); }
void CDlgMainBase::OnSessionStart(int flag) { Note("OnSessionStart " + std::to_string(flag)); }
void CDlgMainBase::OnSessionEnd() { Note("OnSessionEnd"); }
void CDlgMainBase::SetLogText(const char* text) { Note("SetLogText " + Text(text)); }
void CDlgMainBase::SetExpertStatus(const char* text) { Note("SetExpertStatus " + Text(text)); }

bool CDlgMainBase::IsPlacementNormal() {
  return m_hWnd && IsWindowVisible(m_hWnd) && GetShowState() != SW_SHOWMINIMIZED;
}

void CDlgMainBase::Show() { ShowWindow(m_hWnd, SW_SHOW); }
void CDlgMainBase::Minimize() { ShowWindow(m_hWnd, SW_MINIMIZE); }

// The commands the stand-in knows: starting (or, while a session runs,
// stopping) and stopping the queue, and showing or minimising the window.
void CDlgMainBase::OnStringCommand(const char* command) {
  if (!command) return;
  std::string word = command, argument;
  // Splits at the first blank only: "show_ui 0" gives the word show_ui and the argument 0, which
  // minimises the window; without an argument show_ui shows it.
  size_t blank = word.find(' ');
  if (blank != std::string::npos) {
    argument = word.substr(blank + 1);
    word.resize(blank);
  }
  if (word == "transcode" || word == "start") {
    Raise();
    // The same command toggles: it stops a running session, else starts one. If the start fails
    // while the program is set to exit after the queue, it quits with -1, as no session will
    // follow to end it.
    if (IsSessionRunning()) StopTranscoding();
    else if (StartTranscoding() != 0 && ExitAfterQueueSet()) PostQuit(-1);
  } else if (word == "stop" || word == "stop_transcode") {
    Raise();
    StopTranscoding();
  } else if (word == "show_ui" || word == "show") {
    if (word == "show_ui" && !argument.empty() && argument[0] == '0') {
      Minimize();
    } else {
      ShowWindow(m_hWnd, SW_RESTORE);
      Show();
      SetForegroundWindow(m_hWnd);
    }
  }
}

// The message carries only a pointer, so the sender's text must outlive the wait in the queue, as
// Intern's texts do. The log lock is released before the command runs.
bool CDlgMainBase::OnApp(WPARAM, LPARAM lp) {
  const char* command = reinterpret_cast<const char*>(lp);
  {
    std::lock_guard<std::mutex> g(g_commandLogLock);
    g_commandLog.push_back(command ? command : "");
  }
  OnStringCommand(command);
  return true;
}

std::vector<std::string> AppCommandLog() {
  std::lock_guard<std::mutex> g(g_commandLogLock);
  return g_commandLog;
}

void ClearAppCommandLog() {
  std::lock_guard<std::mutex> g(g_commandLogLock);
  g_commandLog.clear();
}

// Closing the main window destroys it and ends the message loop.
bool CDlgMainBase::OnClose(LPARAM) {
  DestroyMain();
  PostQuitMessage(0);
  return true;
}

void CDlgMainBase::DestroyMain() {
  // Both registrations are withdrawn before Destroy, while m_hWnd can still be compared, and only
  // if they name this window.
  if (g_coreContext.mainWindow == m_hWnd) g_coreContext.mainWindow = 0;
  if (NotifyMainWindow() == this) Notify(kNotifyMainWindow, nullptr, 0);
  Destroy();
}

CDlgMainBase* NewMainWindow(int uiMode) {
  if (uiMode == kUiModeSkinned) return new CDlgMainSkinStandin();
  return new CDlgMainStandin();
}

void PostAppCommand(HWND window, const char* command) {
  PostMessage(window, WM_APP, 0, reinterpret_cast<LPARAM>(Intern(command)));
}

void PostQuit(int code) {
  HWND main = g_coreContext.mainWindow;
  // The quit goes to the main window's queue; PostQuitMessage steps in when there is no window or
  // the post fails.
  if (!main || !PostMessage(main, WM_QUIT, static_cast<WPARAM>(code), 0)) PostQuitMessage(code);
}

void ResetMessageLoop() {
  MSG m;
  // Discards whatever is pending, including a leftover WM_QUIT that would end the next
  // RunMessageLoop at once.
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
  }
}

int RunMessageLoop(CDlgMainBase* main, bool exitWhenIdle) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  static HACCEL accel = LoadAccelerators(GetResourceInstance(), 112);
  for (;;) {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
      // Read again for each message, since the one before may have destroyed the window.
      HWND target = main ? main->Handle() : 0;
      // A key press taken as an accelerator is used up here and must not be dispatched as well.
      if (target && accel && TranslateAccelerator(target, accel, &m)) continue;
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    if (g_signalled) return 0;
    // Reached only once the queue is empty, so pending messages are handled before an idle exit.
    if (exitWhenIdle) return 0;
    WaitMessage(200);
  }
}

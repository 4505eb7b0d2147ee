#include "staging/mainwindow_standin.h"

#include "core/appstate.h"
#include "core/context.h"
#include "core/engine/taskcontrol.h"
#include "core/services.h"
#include "gui/frontstate.h"
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace {

volatile std::sig_atomic_t g_signalled = 0;
std::mutex g_commandLogLock;
std::vector<std::string> g_commandLog;
void OnSignal(int) { g_signalled = 1; }

// Posted command texts live for the whole run (there are only a few).
const char* Intern(const char* text) {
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

}  // namespace

int CDlgMainBase::CreateMain() {
  if (!CreateDialog(0, kMainWindowTemplate, 0)) return -1;
  g_coreContext.mainWindow = m_hWnd;
  return 0;
}

void CDlgMainBase::SetStatusText(const char* text, int, int) { status_ = text ? text : ""; }

bool CDlgMainBase::IsPlacementNormal() {
  return m_hWnd && IsWindowVisible(m_hWnd) && GetShowState() != SW_SHOWMINIMIZED;
}

void CDlgMainBase::Show() { ShowWindow(m_hWnd, SW_SHOW); }
void CDlgMainBase::Minimize() { ShowWindow(m_hWnd, SW_MINIMIZE); }

// The commands the stand-in knows: starting and stopping the queue and
// showing or minimising the window.
void CDlgMainBase::OnStringCommand(const char* command) {
  if (!command) return;
  std::string word = command, argument;
  size_t blank = word.find(' ');
  if (blank != std::string::npos) {
    argument = word.substr(blank + 1);
    word.resize(blank);
  }
  if (word == "transcode" || word == "start") {
    StartTranscoding();
  } else if (word == "stop" || word == "stop_transcode") {
    StopTask(nullptr);
    WaitWorkers(10000);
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
  if (g_coreContext.mainWindow == m_hWnd) g_coreContext.mainWindow = 0;
  Destroy();
}

CDlgMainBase* NewMainWindow(int uiMode) {
  if (uiMode == kUiModeSkinned) return new CDlgMainSkinStandin();
  return new CDlgMainStandin();
}

void PostAppCommand(HWND window, const char* command) {
  PostMessage(window, WM_APP, 0, reinterpret_cast<LPARAM>(Intern(command)));
}

void SendAppCommand(const char* command, intptr_t word) {
  HWND main = g_coreContext.mainWindow;
  if (main && command) SendMessage(main, WM_APP, static_cast<WPARAM>(word), reinterpret_cast<LPARAM>(command));
}

void PostQuit(int code) {
  HWND main = g_coreContext.mainWindow;
  if (!main || !PostMessage(main, WM_QUIT, static_cast<WPARAM>(code), 0)) PostQuitMessage(code);
}

void ResetMessageLoop() {
  MSG m;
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
      HWND target = main ? main->Handle() : 0;
      if (target && accel && TranslateAccelerator(target, accel, &m)) continue;
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    if (g_signalled) return 0;
    if (exitWhenIdle) return 0;
    WaitMessage(200);
  }
}

namespace {
std::atomic<int> g_shownState{-1};
}  // namespace

int ShownTaskState() { return g_shownState.load(); }

int Notify(int code, const void* data, intptr_t extra) {
  const char* text = static_cast<const char*>(data);
  switch (code) {
    case kNotifyState:
      g_shownState = NotifyStateOf(data);
      return 0;
    case kNotifyLog:
      return 0;
    case kNotifyConsole:
      fputs(text ? text : "", stdout);
      return 0;
    case kNotifyCommandLine:
      printf("\n# %s\n\n", text ? text : "");
      return 0;
    case kNotifyAlert:
    case kNotifyPopup:
      MessageBox(0, text ? text : "", "", MB_OK);
      return 0;
    case kNotifyYesNo:
    case kNotifyYesNoRemember:
    case kNotifyCountdown:
      return MessageBox(0, text ? text : "", "", MB_YESNO) == IDYES ? 1 : 0;
    case kNotifyOkCancel:
      return MessageBox(0, text ? text : "", "", MB_OKCANCEL) == IDOK ? 1 : 0;
    case kNotifyYesNoCancel:
      return MessageBox(0, text ? text : "", "", MB_YESNOCANCEL);
    case kNotifyRefresh:
      SetPendingRefresh(static_cast<int>(reinterpret_cast<intptr_t>(data)), static_cast<int>(extra));
      return 0;
    case kNotifyTaskList: {
      // The list belongs to the GUI thread: other threads have it rebuilt there.
      HWND main = g_coreContext.mainWindow;
      if (main) RunOnWindowThread(main, [] { CFileList::Refresh(); });
      return 0;
    }
    case kNotifyAppCommand:
      SendAppCommand(text, extra);
      return 0;
    case kNotifyAutoRevert:
      CheckAutoRevert();
      return 0;
    default:
      return ConsoleNotify(code, data, extra);
  }
}

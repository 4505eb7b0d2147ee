#include "staging/mainwindow_standin.h"

#include "core/context.h"
#include "core/services.h"
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>

namespace {

volatile std::sig_atomic_t g_signalled = 0;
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

void CDlgMainBase::OnStringCommand(const char* command) {
  if (command && std::string(command) == "transcode") StartTranscoding();
}

bool CDlgMainBase::OnApp(WPARAM, LPARAM lp) {
  OnStringCommand(reinterpret_cast<const char*>(lp));
  return true;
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
  if (uiMode == 3) return new CDlgMainSkinStandin();
  return new CDlgMainStandin();
}

void PostAppCommand(HWND window, const char* command) {
  PostMessage(window, WM_APP, 0, reinterpret_cast<LPARAM>(Intern(command)));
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
    default:
      return ConsoleNotify(code, data, extra);
  }
}

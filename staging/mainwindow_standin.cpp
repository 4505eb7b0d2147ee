#include "staging/mainwindow_standin.h"

#include "core/context.h"
#include "platform/msgbox.h"
#include "staging/frontend_standin.h"
#include "core/services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {
struct Message {
  HWND window;
  std::string command;
  bool quit;
  int code;
};

std::mutex g_loopLock;
std::condition_variable g_loopCv;
std::deque<Message> g_queue;
std::atomic<HWND> g_nextHandle{0x10000};
volatile std::sig_atomic_t g_signalled = 0;

void OnSignal(int) { g_signalled = 1; }

class CDlgMainStandin : public CDlgMainBase {
 public:
  const char* Kind() const override { return "classic"; }
};
class CDlgMainSkinStandin : public CDlgMainBase {
 public:
  const char* Kind() const override { return "skinned"; }
};
}  // namespace

int CDlgMainBase::CreateMain() {
  hwnd_ = ++g_nextHandle;
  g_coreContext.mainWindow = hwnd_;
  return 0;
}

void CDlgMainBase::SetStatusText(const char* text, int, int) { status_ = text ? text : ""; }

void CDlgMainBase::OnStringCommand(const char* command) {
  if (command && std::string(command) == "transcode") StartTranscoding();
}

void CDlgMainBase::DestroyMain() {
  if (g_coreContext.mainWindow == hwnd_) g_coreContext.mainWindow = 0;
  hwnd_ = 0;
}

CDlgMainBase* NewMainWindow(int uiMode) {
  if (uiMode == 3) return new CDlgMainSkinStandin();
  return new CDlgMainStandin();
}

void PostAppCommand(HWND window, const char* command) {
  std::lock_guard<std::mutex> g(g_loopLock);
  g_queue.push_back({window, command ? command : "", false, 0});
  g_loopCv.notify_all();
}

void PostQuit(int code) {
  std::lock_guard<std::mutex> g(g_loopLock);
  g_queue.push_back({0, "", true, code});
  g_loopCv.notify_all();
}

void ResetMessageLoop() {
  std::lock_guard<std::mutex> g(g_loopLock);
  g_queue.clear();
}

int RunMessageLoop(CDlgMainBase* main, bool exitWhenIdle) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> g(g_loopLock);
      while (g_queue.empty()) {
        if (g_signalled) return 0;
        if (exitWhenIdle) return 0;
        g_loopCv.wait_for(g, std::chrono::milliseconds(200));
      }
      m = g_queue.front();
      g_queue.pop_front();
    }
    if (m.quit) return m.code;
    if (main && m.window == main->Handle()) main->OnStringCommand(m.command.c_str());
  }
}

void DestroyAllDialogs() {}

int Notify(int code, const void* data, intptr_t extra) {
  const char* text = static_cast<const char*>(data);
  switch (code) {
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
      MessageBoxText(0, text ? text : "", "", MB_OK);
      return 0;
    case kNotifyYesNo:
    case kNotifyYesNoRemember:
    case kNotifyCountdown:
      return MessageBoxText(0, text ? text : "", "", MB_YESNO) == IDYES ? 1 : 0;
    case kNotifyOkCancel:
      return MessageBoxText(0, text ? text : "", "", MB_OKCANCEL) == IDOK ? 1 : 0;
    case kNotifyYesNoCancel:
      return MessageBoxText(0, text ? text : "", "", MB_YESNOCANCEL);
    default:
      return ConsoleNotify(code, data, extra);
  }
}

#include "gui/notify.h"

#include "core/appstate.h"
#include "core/context.h"
#include "core/framecache.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/queuefile.h"
#include "core/engine/coreservices.h"
#include "core/services.h"
#include "core/task.h"
#include "gui/frontstate.h"
#include "gui/guistrings.h"
#include "gui/prompt.h"
#include "gui/session.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"
#include "staging/mainwindow_standin.h"
#include "staging/plugin_standin.h"
#include "staging/preview_standin.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Device plug-in messages the hub forwards.
enum PluginNotice { kPluginRunStart = 3, kPluginTaskStart = 5, kPluginTaskEnd = 6, kPluginRunEnd = 7 };

// overall.task.saveQueue: 1 after each task's start and end, 2 also before
// the end is shown.
constexpr int kSaveQueueBeforeEnd = 2;
// overall.ui.expertView: the encoder status line.
constexpr int kExpertViewStatus = 4;
// The status bar part that shows the running task's source.
constexpr int kStatusPartSource = 2;
// The list scrolls a row on at each task end past its third row.
constexpr int kScrollFromPosition = 2;
constexpr int kScrollPixels = 12;
constexpr int kRefreshAfterTaskStart = 2;

constexpr int kAnswerUnknownCode = 1;

std::mutex g_mainLock;
CDlgMainBase* g_main = nullptr;

std::mutex g_logLock;
std::string g_logText;
std::atomic<bool> g_logShowPosted{false};

std::atomic<int> g_shownState{-1};
std::atomic<int> g_listPosition{0};

CLogger& HubLog() {
  static CLogger log("ui");
  return log;
}

// The UI mutex, taken while serving sent messages. A thread that already
// holds it (a log line written while a task start is handled) goes on.
thread_local int t_uiLockDepth = 0;
class UiLock {
 public:
  UiLock() {
    if (t_uiLockDepth++ == 0) LockServingMessages(App().uiMutex);
  }
  ~UiLock() {
    if (--t_uiLockDepth == 0) {
      App().uiMutex.unlock();
      NotifyUiWaiters();
    }
  }
  UiLock(const UiLock&) = delete;
  UiLock& operator=(const UiLock&) = delete;
};

std::string TextOf(const void* data) { return data ? static_cast<const char*>(data) : ""; }

bool ActionPending() { return GetAfterQueueAction() != kAfterQueueNothing; }

int FullCountdown() { return std::max(0, GetPrefInt("overall.ui.promptCountDown")); }

// The parent of a prompt: the main window when the prompt runs on its
// thread; prompts of other threads have none, so that nothing waits for
// the GUI thread while a worker asks.
HWND PromptParent() {
  HWND main = g_coreContext.mainWindow;
  return main && IsWindowOfCurrentThread(main) ? main : 0;
}

// The layer's message box in place of a prompt that cannot be made: the
// same buttons, with the default answer's button as the default one.
UINT MessageBoxStyleOf(const CDlgPrompt& prompt) {
  UINT second = prompt.defaultAnswer ? 0u : static_cast<UINT>(MB_DEFBUTTON2);
  switch (prompt.Mode()) {
    case kPromptConfirm: return MB_OKCANCEL | MB_ICONQUESTION | second;
    case kPromptQuestion: return MB_YESNO | MB_ICONQUESTION | second;
    default: return MB_OK | MB_ICONINFORMATION;
  }
}

struct PromptRequest {
  int mode = kPromptMessage;
  std::string text;
  std::string title;
  int countdown = 0;
  bool remember = false;
};

// 1 or 0, plus kRememberedAnswer for a ticked box.
int Ask(const PromptRequest& r) {
  CDlgPrompt prompt(r.mode);
  prompt.text = r.text;
  prompt.title = r.title;
  prompt.countdown = r.countdown;
  prompt.showRemember = r.remember;
  int answer = ShowPrompt(prompt);
  return answer | (prompt.ticked ? kRememberedAnswer : 0);
}

int YesNoCancel(const std::string& text) {
  switch (GetAssumeAnswer()) {
    case kAssumeYes: return IDYES;
    case kAssumeNo: return IDNO;
    case kAssumeCancel: return IDCANCEL;
    default: break;
  }
  UiLock lock;
  return MessageBox(GetFocus(), text.c_str(), "Confirm", MB_YESNOCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL);
}

void WriteConsole(const std::string& text) {
  UiLock lock;
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

// The log text keeps growing until it passes the limit; then the text
// before the first line break past kLogTrimFrom goes.
void AppendLog(const std::string& line) {
  {
    UiLock lock;
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_logText.size() > kLogTextLimit) {
      size_t cut = g_logText.find('\r', kLogTrimFrom);
      if (cut != std::string::npos) g_logText.erase(0, cut);
    }
    if (!g_logText.empty()) g_logText += "\r\n";
    g_logText += line;
  }
  // One pending update shows every line added before it runs.
  if (g_logShowPosted.exchange(true)) return;
  RunOnMainWindow([](CDlgMainBase& m) {
    g_logShowPosted = false;
    std::string text = NotifyLogText();
    m.SetLogText(text.c_str());
  });
}

void SaveQueueFile() {
  std::string file = GetDataPath("queue.xml");
  if (SaveQueueXml(file.c_str()) < 0) HubLog().LogString("The queue could not be saved to " + file);
}

// A task with its own preset sets every preference for the run. With more
// than one worker the tree is shared by tasks running at once, so session
// control runs such a queue with one worker; a preset met with more
// workers anyway (a task changed during the run) is not applied.
void ApplyTaskPreset(TaskItem* task, std::string* refused) {
  if (!task->preset || !*task->preset) return;
  if (g_coreContext.workersStarted.load() > 1) {
    *refused = std::string("The preset of a task is not applied while several tasks run at once: ") + task->preset;
    return;
  }
  ResetAllPrefs();
  if (LoadPrefsKeeping(task->preset, kResetKeepKeys) != 0)
    *refused = std::string("The preset of a task could not be loaded: ") + task->preset;
}

void OnTaskStart(TaskItem* task, int position) {
  std::string refused;
  {
    UiLock lock;
    g_listPosition = position;
    std::string source = task->source ? task->source : "";
    RunOnMainWindow([position, source](CDlgMainBase& m) {
      if (position == 0) CFileList::ScrollToTop();
      SelectTaskRow(true, position);
      CFileList::RefreshRow(position);
      m.SetStatusText(source.c_str(), kStatusPartSource, 0);
    });
    ApplyTaskPreset(task, &refused);
    SendPluginMessage(kPluginTaskStart, task);
  }
  if (!refused.empty()) HubLog().LogString(refused, true);
  SetPendingRefresh(kRefreshAfterTaskStart, 0);
  if (GetPrefInt("overall.task.saveQueue")) SaveQueueFile();
}

// The balloon title for a task that ended in a state; "" for none.
std::string BalloonTitle(int state) {
  switch (state) {
    case kTaskDone:
    case kTaskEncoding: return StrPrintf("%s #%d", GuiText("job_done"), g_coreContext.doneCount.load());
    case kTaskStopping: return GuiText("job_stopped");
    case kTaskSkipping: return GuiText("job_skipped");
    default: return "";
  }
}

int FollowersInGroup(TaskItem* task) {
  if (!task->group) return 0;
  QueueLock q = LockQueue();
  int n = 0;
  for (TaskItem* t = task->next; t && t->group == task->group; t = t->next) ++n;
  return n;
}

void OnTaskEnd(TaskItem* task, int position) {
  UiLock lock;
  g_listPosition = position;
  const int saveQueue = GetPrefInt("overall.task.saveQueue");
  if (saveQueue == kSaveQueueBeforeEnd) SaveQueueFile();
  std::string balloon = GetPrefInt("overall.ui.balloonTips") ? BalloonTitle(task->state.load()) : "";
  std::string source = task->source ? task->source : "";
  int followers = FollowersInGroup(task);
  RunOnMainWindow([position, source, balloon, followers](CDlgMainBase& m) {
    if (!balloon.empty()) m.TrayIcon(NIM_MODIFY, nullptr, balloon.c_str(), source.c_str());
    for (int row = position; row <= position + followers; ++row) CFileList::RefreshRow(row);
    if (position > kScrollFromPosition) CFileList::Scroll(kScrollPixels);
    m.UpdateStats();
  });
  SendPluginMessage(kPluginTaskEnd, task);
  if (saveQueue) SaveQueueFile();
}

void OnPreviewFrame(const PreviewFrame* frame, TaskItem* task) {
  if (!frame) return;
  if (g_coreContext.workersStarted.load() == 1 || task == CFileList::CurrentTask()) PutPreviewFrame(frame);
}

}  // namespace

int ShowPrompt(CDlgPrompt& prompt) {
  UiLock lock;
  int answer = prompt.Show(PromptParent());
  if (answer >= 0) {
    // Without a display nobody saw the dialog: its text goes where the
    // layer's message boxes go.
    if (UiBackend()->IsHeadless()) {
      if (prompt.title.empty()) fprintf(stderr, "%s\n", prompt.text.c_str());
      else fprintf(stderr, "%s: %s\n", prompt.title.c_str(), prompt.text.c_str());
    }
    return answer;
  }
  int box = MessageBox(PromptParent(), prompt.text.c_str(), prompt.title.c_str(), MessageBoxStyleOf(prompt));
  return box == IDOK || box == IDYES ? 1 : 0;
}

CDlgMainBase* NotifyMainWindow() {
  std::lock_guard<std::mutex> g(g_mainLock);
  return g_main;
}

void RunOnMainWindow(std::function<void(CDlgMainBase&)> fn) {
  HWND main = g_coreContext.mainWindow;
  if (!main) return;
  auto call = [fn = std::move(fn)] {
    CDlgMainBase* m = NotifyMainWindow();
    if (m) fn(*m);
  };
  if (IsWindowOfCurrentThread(main)) call();
  else PostWindowCall(main, call);
}

int PromptCountdown(int code) {
  const int full = FullCountdown();
  switch (code) {
    case kNotifyAlert:
    case kNotifyPopup:
      if (ActionPending() || ExitAfterQueueSet()) return full / 2;
      return GetTaskState(nullptr) == kTaskEncoding ? full : 0;
    case kNotifyYesNo:
    case kNotifyYesNoRemember:
    case kNotifyOkCancel: return ActionPending() ? full / 2 : full;
    default: return 0;
  }
}

std::string NotifyLogText() {
  std::lock_guard<std::mutex> g(g_logLock);
  return g_logText;
}

void ClearNotifyLogText() {
  std::lock_guard<std::mutex> g(g_logLock);
  g_logText.clear();
}

int ShownTaskState() { return g_shownState; }
int NotifiedListPosition() { return g_listPosition; }
void ResetNotifiedListPosition() { g_listPosition = 0; }

std::string SiteAddress() {
  std::string site = GetPrefString("overall.generic.siteUrl");
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::string InfoPageUrl() {
  std::string url = StrPrintf("%s/info/?t=%s", SiteAddress().c_str(), GetCoreUrlString(10, nullptr).c_str());
  return url.size() > kInfoPageUrlLimit ? url.substr(0, kInfoPageUrlLimit) : url;
}

void OpenInfoPage() { OpenURL(InfoPageUrl().c_str()); }

void SendAppCommand(const char* command, intptr_t word) {
  HWND main = g_coreContext.mainWindow;
  if (main && command) SendMessage(main, WM_APP, static_cast<WPARAM>(word), reinterpret_cast<LPARAM>(command));
}

int Notify(int code, const void* data, intptr_t word) {
  const int assume = GetAssumeAnswer();
  switch (code) {
    case kNotifyConsole: WriteConsole(TextOf(data)); return 0;
    case kNotifyCommandLine: WriteConsole("\n# " + TextOf(data) + "\n\n"); return 0;
    case kNotifyAlert:
    case kNotifyPopup:
      Ask({kPromptMessage, TextOf(data), TextOf(reinterpret_cast<const void*>(word)), PromptCountdown(code)});
      return 0;
    case kNotifyYesNoCancel: return YesNoCancel(TextOf(data));
    case kNotifyYesNo:
      if (assume == kAssumeYes) return 1;
      if (assume == kAssumeNo) return 0;
      return Ask({kPromptQuestion, TextOf(data), TextOf(reinterpret_cast<const void*>(word)),
                        PromptCountdown(code)}) & 1;
    case kNotifyYesNoRemember:
      return Ask({kPromptQuestion, TextOf(data), "", PromptCountdown(code), true});
    case kNotifyOkCancel:
      if (assume == kAssumeYes) return 1;
      if (assume == kAssumeNo || assume == kAssumeCancel) return 0;
      return Ask({kPromptConfirm, TextOf(data), "", PromptCountdown(code)}) & 1;
    case kNotifyCountdown:
      return Ask({kPromptQuestion, TextOf(data), "", static_cast<int>(word)}) & 1;
    case kNotifyLog: AppendLog(TextOf(data)); return 0;
    case kNotifyStatus: {
      const bool none = data == nullptr;
      std::string text = TextOf(data);
      RunOnMainWindow([none, text](CDlgMainBase& m) { m.SetCaption(none ? nullptr : text.c_str()); });
      return 0;
    }
    case kNotifyState: {
      const int state = NotifyStateOf(data);
      g_shownState = state;
      RunOnMainWindow([state](CDlgMainBase& m) { m.ShowState(state); });
      return 0;
    }
    case kNotifyRefresh:
      SetPendingRefresh(static_cast<int>(reinterpret_cast<intptr_t>(data)), static_cast<int>(word));
      return 0;
    case kNotifyTaskList: {
      // The list belongs to the GUI thread: other threads have it rebuilt there.
      HWND main = g_coreContext.mainWindow;
      if (main) RunOnWindowThread(main, [] { CFileList::Refresh(); });
      return 0;
    }
    case kNotifyExpertStatus: {
      if (GetPrefInt("overall.ui.expertView") != kExpertViewStatus) return 0;
      std::string text = TextOf(data);
      RunOnMainWindow([text](CDlgMainBase& m) { m.SetExpertStatus(text.c_str()); });
      return 0;
    }
    case kNotifyTaskStart:
      if (data) OnTaskStart(const_cast<TaskItem*>(static_cast<const TaskItem*>(data)), static_cast<int>(word));
      return 0;
    case kNotifyTaskEnd:
      if (data) OnTaskEnd(const_cast<TaskItem*>(static_cast<const TaskItem*>(data)), static_cast<int>(word));
      return 0;
    case kNotifyRunStart: SendPluginMessage(kPluginRunStart, nullptr); return 0;
    case kNotifyRunEnd:
      SendPluginMessage(kPluginRunEnd, nullptr);
      StopPreviewThread();
      return 0;
    case kNotifyAppCommand: SendAppCommand(static_cast<const char*>(data), word); return 0;
    case kNotifyPreviewFrame:
      OnPreviewFrame(static_cast<const PreviewFrame*>(data), reinterpret_cast<TaskItem*>(word));
      return 0;
    case kNotifyAutoRevert: CheckAutoRevert(); return 0;
    case kNotifyMainWindow: {
      std::lock_guard<std::mutex> g(g_mainLock);
      g_main = static_cast<CDlgMainBase*>(const_cast<void*>(data));
      return 0;
    }
    default: return kAnswerUnknownCode;
  }
}

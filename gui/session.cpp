/*
 * Takes a run of the queue from its start checks to what follows it. StartTranscoding waits for
 * earlier workers, asks its questions, counts the pending tasks and starts one thread per worker
 * slot. The thread whose exit brings activeWorkers to 0 runs EndSession, so the after-queue prompt
 * and the quit request come from a worker thread, while window work goes through RunOnMainWindow.
 * WaitWorkers is where threads are joined and the slots given back, which is why a new session
 * passes through it first.
 */
#include "gui/session.h"

#include "core/appstate.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/queuerunner.h"
#include "core/engine/taskcontrol.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "gui/frontstate.h"
#include "gui/guistrings.h"
#include "gui/notify.h"
#include "gui/prompt.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"
#include "staging/mainwindow_standin.h"
#include "staging/player_standin.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kPreviousSessionText = "Previous transcoding session not completed";
constexpr int kRefreshAfterSession = 2;
constexpr int kRefreshAfterModeChange = 1;
constexpr int kAnswerYes = 1;
// overall.generic.autoRevert.
constexpr int kAutoRevertNever = 0;
constexpr int kAutoRevertAlways = 1;
constexpr int kAutoRevertAsk = 2;
constexpr int kKBPerMB = 1024;
constexpr unsigned kMsPerSecond = 1000;

// Whether each power action is forced (does not wait for programs that
// hold the system up): all but hibernating.
constexpr bool kForcedAction[kPowerActionCount] = {true, false, true, true, true};

struct WorkerSlot {
  std::thread thread;
  // Starts true, so a slot without a thread does not count as running.
  std::atomic<bool> ended{true};
};

// The workers of the latest session. A program that ends while a worker
// still runs (the shutdown wait ran out) lets the thread go.
struct SessionWorkers {
  std::mutex lock;
  WorkerSlot slots[kMaxSessionWorkers];
  int count = 0;
  // Goes up when a wait has joined the workers. It lets an outer WaitWorkers see that a nested
  // one, run from a message it served, has already done the work.
  unsigned generation = 0;

  ~SessionWorkers() {
    // Destroying a std::thread that is still joinable ends the program through std::terminate, so
    // leftover threads are detached.
    for (WorkerSlot& s : slots)
      if (s.thread.joinable()) s.thread.detach();
  }
};

SessionWorkers& Workers() {
  static SessionWorkers workers;
  return workers;
}

CLogger& SessionLog() {
  static CLogger log("session");
  return log;
}

int CurrentTaskMode() { return GetPrefInt("overall.task.mode"); }

// The output folder passes: empty, existing, or created when needed;
// otherwise the user picks another one. False when refused.
bool CheckOutputFolder() {
  // A folder picked by the user is stored in the preference and checked again by the next round.
  // The loop ends when a folder passes, its drive is missing or the user cancels the picker.
  for (;;) {
    std::string folder = GetPrefString("overall.task.destdir");
    if (folder.empty()) return true;
    if (!IsDriveValid(folder)) {
      Notify(kNotifyPopup, GuiText("DRIVE_ABSENT"), 0);
      return false;
    }
    if (IsDirectory(folder) || GetPrefInt("overall.task.autoCreateDir")) return true;
    Notify(kNotifyPopup, GuiText("CHANGE_DEST_DIR"), 0);
    std::string chosen = BrowseForFolder(g_coreContext.mainWindow, GuiText("CHANGE_DEST_DIR"), folder.c_str());
    if (chosen.empty()) return false;
    SetPrefString("overall.task.destdir", chosen.c_str());
  }
}

struct PendingWork {
  int pending = 0;
  bool presets = false;  // a pending task has a preset of its own
};

void DeselectAllRows() {
  for (int row = 0, rows = CFileList::Count(); row < rows; ++row) SelectTaskRow(false, row);
}

// Benchmark runs start every task again; every row is deselected.
PendingWork CountPending(bool benchmark) {
  PendingWork w;
  {
    QueueLock q = LockQueue();
    for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) {
      // Set before the test below, so finished tasks count too: of three tasks with two done, a
      // normal run finds one pending and a benchmark three.
      if (benchmark) SetTaskState(t, kTaskReady);
      if (t->state.load() == kTaskDone) continue;
      ++w.pending;
      if (t->preset && *t->preset) w.presets = true;
    }
  }
  DeselectAllRows();
  return w;
}

// Waits on the GUI thread without stalling the threads that send to it.
void PauseServingMessages(unsigned ms) {
  // The condition is never met, so the wait lasts its whole time.
  WaitServingMessages([] { return false; }, static_cast<int>(ms));
}

void SavePreferences() {
  std::string file = GetDataPath("prefs.xml");
  if (SavePrefsXml(file.c_str()) != 0) SessionLog().LogString("The preferences could not be saved to " + file);
}

// Ends the program with the number of output files as its exit code.
void QuitWithOutputCount() {
  SavePreferences();
  PostQuit(g_coreContext.outputFiles.load());
}

// The after-queue action, once the user (or the count-down) agrees.
void RunAfterQueueAction(int action) {
  CDlgPrompt prompt(kPromptQuestion);
  prompt.text = GuiText("shutdown_notice");
  // Half the preference, with negative values taken as 0: 30 gives 15 seconds, while 1 gives 0 and
  // so no count-down. As the default answer is yes, a count-down that runs out carries the action
  // out.
  prompt.countdown = std::max(0, GetPrefInt("overall.ui.promptCountDown")) / 2;
  prompt.defaultAnswer = kAnswerYes;
  if (ShowPrompt(prompt) != kAnswerYes) return;
  QuitWithOutputCount();
  // Action 0 means none, so the setting is one above the PowerAction number. The preferences are
  // already saved and the quit requested at this point.
  if (DoPowerAction(action - 1) != 0)
    SessionLog().LogString(std::string("The system refused to ") + PowerActionName(action - 1));
}

void EndSession(int result) {
  RunOnMainWindow([](CDlgMainBase& m) {
    m.UpdateStats();
    m.ShowProgress(nullptr);
    m.OnSessionEnd();
  });
  Notify(kNotifyExpertStatus, nullptr, 0);
  SetPendingRefresh(kRefreshAfterSession, 0);
  // The result is that of the last worker to leave. A stopped run still refreshes the display but
  // triggers neither the after-queue action nor the quit.
  if (result == kRunStopped) return;
  if (CurrentTaskMode() == kTaskModeBenchmark) {
    std::string url = SiteAddress() + "/benchmark/result.html?p=" + std::to_string(BenchmarkFigure());
    OpenWebUI(url.c_str(), nullptr, false);
  } else if (int action = GetAfterQueueAction()) {
    RunAfterQueueAction(action);
  }
  if (ExitAfterQueueSet()) QuitWithOutputCount();
}

void RunWorker(WorkerSlot* slot, int index) {
  SessionWorkerThread(index);
  // Set after the session's end work, so a session whose last worker still shows the after-queue
  // prompt counts as running. The waiters are woken after the flag, or they could test it too
  // early.
  slot->ended = true;
  NotifyUiWaiters();
}

bool AllEnded(SessionWorkers& w, int count) {
  for (int i = 0; i < count; ++i)
    if (!w.slots[i].ended.load()) return false;
  return true;
}

}  // namespace

int SessionWorkerCount(int parallelize, int pending) {
  // Parallelize 4 with 2 pending tasks gives 2 workers; 0 pending, as in streaming mode, gives 1.
  return std::max(1, std::min({parallelize, kMaxSessionWorkers, pending}));
}

bool ExitAfterQueueSet() { return GetExitAfterQueue() || App().exitFlag; }

int BenchmarkFigure() {
  const unsigned seconds = (GetTickCount32() - g_coreContext.queueStartTick.load()) / kMsPerSecond;
  // 90 MB in 30 seconds gives 90 * 1024 / 30 = 3072. Runs under a second count as one second,
  // which avoids a division by zero, and the 64-bit product keeps large sizes from overflowing.
  return static_cast<int>(static_cast<int64_t>(g_coreContext.sourceMB.load()) * kKBPerMB / std::max(1u, seconds));
}

bool IsSessionRunning() {
  SessionWorkers& w = Workers();
  std::lock_guard<std::mutex> g(w.lock);
  return !AllEnded(w, w.count);
}

int WaitWorkers(int ms) {
  SessionWorkers& w = Workers();
  int count;
  unsigned generation;
  {
    std::lock_guard<std::mutex> g(w.lock);
    if (w.count == 0) return -1;
    // Count and generation are copied so that the lock can be released for the wait.
    count = w.count;
    generation = w.generation;
  }
  bool ended = WaitServingMessages(
      [&] {
        std::lock_guard<std::mutex> g(w.lock);
        return w.generation != generation || AllEnded(w, count);
      },
      ms);
  if (!ended) return 0;
  std::lock_guard<std::mutex> g(w.lock);
  if (w.generation != generation) return 1;  // another wait closed them
  for (int i = 0; i < count; ++i)
    if (w.slots[i].thread.joinable()) w.slots[i].thread.join();
  // A count of 0 makes the next call answer -1 until a new session starts.
  w.count = 0;
  ++w.generation;
  g_coreContext.workersStarted = 0;
  return 1;
}

void SessionWorkerThread(int index) {
  CoreContext& core = g_coreContext;
  core.activeWorkers.fetch_add(1);
  const int result = RunQueue(index);
  // fetch_sub returns the count before the subtraction: of two workers the first to leave gets 1
  // and returns, the second gets 0 and ends the session.
  const int stillRunning = core.activeWorkers.fetch_sub(1) - 1;
  if (stillRunning > 0) return;
  EndSession(result);
}

int StartTranscoding() {
  // Only a time-out refuses the start; both 1 (joined) and -1 (no workers) go on.
  if (WaitWorkers(kPreviousSessionWaitMs) == 0) {
    Notify(kNotifyAlert, kPreviousSessionText, 0);
    return -1;
  }
  CloseSplash();
  PlayerStop();
  if (CFileList::Count() == 0) {
    Notify(kNotifyPopup, GuiText("NO_FILE"), 0);
    return -1;
  }
  if (GetPrefInt("overall.task.deleteOriginal") && Notify(kNotifyYesNo, GuiText("delete_notice"), 0) != kAnswerYes)
    return -1;
  PendingWork work;
  if (CurrentTaskMode() != kTaskModeStreaming) {
    if (!CheckOutputFolder()) return -1;
    work = CountPending(CurrentTaskMode() == kTaskModeBenchmark);
    if (work.pending == 0) {
      if (Notify(kNotifyYesNo, GuiText("NO_READY_ITEM"), 0) != kAnswerYes) {
        Notify(kNotifyPopup, GuiText("NO_ITEM"), 0);
        return -1;
      }
      // After a yes the tasks are counted again, because the number of workers depends on the new
      // count.
      CFileList::SetItemsState(kTaskReady, true);
      work = CountPending(false);
    }
  }
  Notify(kNotifyExpertStatus, nullptr, 0);
  g_coreContext.sessionRows = CFileList::Count();
  ResetNotifiedListPosition();
  DeselectAllRows();
  RunOnMainWindow([](CDlgMainBase& m) {
    m.OnSessionStart(0);
    m.CreateConsole();
  });

  int count = SessionWorkerCount(GetPrefInt("overall.task.parallelize"), work.pending);
  if (work.presets && count > 1) {
    // Every task shares one preference tree: a task's own preset must not
    // change the settings of another task running beside it.
    SessionLog().LogString("A task of the queue has a preset of its own: the queue runs one task at a time");
    count = 1;
  }
  RunOnMainWindow([](CDlgMainBase& m) { m.SetCaption(CoreText("preprocessing")); });

  SessionWorkers& w = Workers();
  {
    std::lock_guard<std::mutex> g(w.lock);
    // The count and all flags are set before the first thread starts. Messages served during the
    // start gaps may ask whether a session runs, and must see the workers still to come as
    // running.
    w.count = count;
    g_coreContext.workersStarted = count;
    for (int i = 0; i < count; ++i) w.slots[i].ended = false;
  }
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> g(w.lock);
      w.slots[i].thread = std::thread(RunWorker, &w.slots[i], i);
    }
    PauseServingMessages(kWorkerStartGapMs);
  }
  return 0;
}

int StopTranscoding() {
  StopTask(nullptr);
  return WaitWorkers(kStopWaitMs);
}

int StartBenchmark() {
  if (CFileList::Count() == 0) {
    Notify(kNotifyPopup, GuiText("NO_FILE"), 0);
    return 0;
  }
  if (CurrentTaskMode() != kTaskModeBenchmark) {
    // StartTranscoding reads the mode from the preference, so it is switched first; it stays
    // switched when the start is then refused.
    SetPrefInt("overall.task.mode", kTaskModeBenchmark);
    g_coreContext.taskMode = kTaskModeBenchmark;
    SetPendingRefresh(kRefreshAfterModeChange, 0);
    Notify(kNotifyPopup, GuiText("switch_benchmark"), 0);
  }
  return StartTranscoding();
}

int DoPowerAction(int action) {
  // The range test also guards the index into kForcedAction.
  if (action < 0 || action >= kPowerActionCount) return -1;
  std::shared_ptr<IPowerBackend> backend = PowerBackend();
  if (!backend->CanAct()) return -1;
  return backend->Act(static_cast<PowerAction>(action), kForcedAction[action]) == 0 ? 0 : -1;
}

void CheckAutoRevert() {
  static std::mutex lock;
  static bool called = false;
  static uint32_t last = 0;
  const uint32_t now = UiNow();
  {
    std::lock_guard<std::mutex> g(lock);
    const bool due = !called || now - last > kAutoRevertGapMs;
    called = true;
    // Updated by skipped calls as well, so a burst acts once: with calls at 1000, 1150 and 1300 ms
    // only the first is due. The unsigned difference stays right when the clock wraps.
    last = now;
    if (!due) return;
  }
  switch (GetPrefInt("overall.generic.autoRevert")) {
    case kAutoRevertAlways: ResetAllPrefs(); break;
    case kAutoRevertAsk: {
      const int answer = Notify(kNotifyYesNoRemember, GuiText("revert_notice"), 0);
      const bool yes = (answer & 1) != 0;
      // The low bit is the answer, the other the ticked box: 0x11 stores 1 and reverts, 0x10
      // stores 0, after which the question is not asked again.
      if (answer & kRememberedAnswer) SetPrefInt("overall.generic.autoRevert", yes ? kAutoRevertAlways : kAutoRevertNever);
      if (yes) ResetAllPrefs();
      break;
    }
    default: break;
  }
}

// Session control: what refuses a start, how many workers start, waiting
// and stopping while workers need the GUI thread, and the end of a session
// (benchmark page, after-queue action, quitting with the output count).
// The tasks name sources that do not exist, so each fails at once; a hook
// in front of the hub holds or steers the workers where a test needs it.
#include "hubfixture.h"

#include "core/appstate.h"
#include "core/context.h"
#include "core/engine/taskcontrol.h"
#include "core/prefs.h"
#include "core/task.h"
#include "gui/frontstate.h"
#include "gui/prompt.h"
#include "gui/session.h"
#include "platform/power.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs in front of the hub on the worker's thread; true when it answered.
std::function<bool(int code, const void* data, intptr_t word, int* answer)> g_hook;
// Guards g_hook, which the test thread replaces through Hook() while worker threads read it.
std::mutex g_hookLock;

// Installed as the core's callback, so the notifications of the workers pass here before they
// reach Notify(). A hook that returns true has answered, and its answer is returned, 0 if it set
// none. With no hook, or one that returns false, the hub handles the notification as usual.
int HookedNotify(int code, const void* data, intptr_t word) {
  std::function<bool(int, const void*, intptr_t, int*)> hook;
  {
    // Only the copy is made under the lock. A hook may block at a Gate, and if it ran with the
    // lock held, Hook() and the other workers would block with it.
    std::lock_guard<std::mutex> g(g_hookLock);
    hook = g_hook;
  }
  int answer = 0;
  if (hook && hook(code, data, word, &answer)) return answer;
  return Notify(code, data, word);
}

// A gate a worker waits at until the test opens it.
class Gate {
 public:
  // Reports the arrival and then sleeps until Open(). The wait releases the mutex, so
  // WaitReached() and Open() can get in meanwhile. The gate never closes again, so a later caller
  // passes at once.
  void Wait() {
    std::unique_lock<std::mutex> g(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(g, [this] { return open_; });
  }
  // Gives false when nobody has arrived within ms milliseconds. The condition is tested before
  // sleeping, so an arrival that came earlier than this call is not missed.
  bool WaitReached(int ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return reached_; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    // Both waits share one condition variable, so everyone is woken and each waiter checks its own
    // flag.
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// Runs real sessions with worker threads against recorded power actions and scripted prompts.
// SetUp() puts the settings into a known state, and a test then changes only what it is about.
class SessionTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    g_coreContext.callback = &HookedNotify;
    // The fixture keeps its own reference to the recorder it hands over, so tests can read the
    // requests and switch canAct while the session code uses the same object.
    power = std::make_shared<CRecordingPowerBackend>();
    SetPowerBackend(power);
    DataInTestFolder();
    SetPrefString("overall.task.destdir", "");
    SetPrefString("overall.task.tempdir", dir.path().c_str());
    // One worker by default. Tests whose hooks write plain vectors or compare the order of tasks
    // depend on this.
    SetPrefInt("overall.task.parallelize", 1);
    SetPrefInt("overall.task.saveQueue", 0);
    AnswerPrompts({});
  }
  // The order matters. The hook goes first because hooks refer to local variables of the test
  // body. Then the workers are stopped and waited for, and only after that are the power backend
  // and the base fixture taken away from under them.
  void TearDown() override {
    Hook(nullptr);
    StopTask(nullptr);
    WaitWorkers(kStopWaitMs);
    SetPowerBackend(std::make_shared<CRecordingPowerBackend>());
    HubTest::TearDown();
  }
  void Hook(std::function<bool(int, const void*, intptr_t, int*)> hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_hook = std::move(hook);
  }
  // Worker 0 holds at the start of the queue run until the gate opens, then
  // cancels the run.
  void HoldRunStart(Gate& gate) {
    // The gate is captured by reference, so it must outlive the run: a test has to open it and
    // wait for the workers before the gate goes out of scope. Notifications other than the run
    // start go on to the hub.
    Hook([&gate](int code, const void*, intptr_t, int* answer) {
      if (code != kNotifyRunStart) return false;
      gate.Wait();
      *answer = kNotifyCancel;
      return true;
    });
  }
  // Starts a session and waits for its workers; the start's result.
  int RunSession() {
    int started = StartTranscoding();
    // WaitWorkers() gives 1 when the workers ended and -1 when there are none, and both are fine
    // here. Only 0, workers still there after the wait, is a failure.
    EXPECT_NE(WaitWorkers(20000), 0) << "the workers ended";
    return started;
  }
  // The exit code of a WM_QUIT waiting for this thread, INT_MIN for none.
  static int TakeQuit() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
      if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
    return INT_MIN;
  }
  // The texts in the order shown, so that a comparison also catches a missing, additional or
  // misplaced prompt.
  std::vector<std::string> PromptTexts() {
    std::vector<std::string> texts;
    for (const ShownPrompt& p : prompts) texts.push_back(p.text);
    return texts;
  }
  // Looks for one whole text among the prompts and ignores the rest, for tests where other prompts
  // may appear too.
  bool Shown(const std::string& text) {
    for (const ShownPrompt& p : prompts)
      if (p.text == text) return true;
    return false;
  }
  std::shared_ptr<CRecordingPowerBackend> power;
};

// The count is the smaller of the setting and the pending tasks, but at least 1. A setting of 8
// with 3 pending gives 3, while 4 with 0 pending and -2 with 0 pending both give 1.
TEST(SessionWorkers, CountFollowsTheSettingAndThePendingTasks) {
  struct Row {
    int parallelize, pending, workers;
  } rows[] = {{8, 3, 3}, {0, 3, 1}, {1, 5, 1}, {2, 5, 2}, {4, 9, 4}, {4, 0, 1}, {-2, 0, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(SessionWorkerCount(r.parallelize, r.pending), r.workers) << r.parallelize << " " << r.pending;
}

// Done tasks do not count as pending: 6 tasks with 4 done leave 2, so 2 workers start although 4
// are allowed. One preset among the tasks brings the count down to 1 whatever the setting says.
TEST_F(SessionTest, WorkersStartedForThePendingTasks) {
  struct Row {
    int parallelize, tasks, done;
    bool preset;
    int workers;
  } rows[] = {
      {4, 3, 0, false, 3},
      {4, 6, 4, false, 2},
      {2, 6, 0, false, 2},
      {4, 3, 0, true, 1},  // a task's preset must not change another running task's settings
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.parallelize << " " << r.tasks << " " << r.done << " " << r.preset);
    CFileList::Clear();
    for (int i = 0; i < r.tasks; ++i) {
      TaskItem* t = Queue(dir.file("missing" + std::to_string(i) + ".wav"));
      if (i < r.done) t->state = kTaskDone;
      // The preset goes to the last task, so a check that looked only at the first one would start
      // too many workers.
      if (r.preset && i == r.tasks - 1) ReplaceString(&t->preset, dir.file("p.xml").c_str());
    }
    SetPrefInt("overall.task.parallelize", r.parallelize);
    Gate gate;
    // Held at the gate, worker 0 cannot finish the run, so the counters can be read while the
    // session is certainly alive.
    HoldRunStart(gate);
    ASSERT_EQ(StartTranscoding(), 0);
    ASSERT_TRUE(gate.WaitReached(10000));
    EXPECT_EQ(g_coreContext.workersStarted.load(), r.workers);
    // The number started is fixed once StartTranscoding() returns, but each thread reports itself
    // active in its own time. That count is therefore waited for, with messages served meanwhile.
    EXPECT_TRUE(WaitServingMessages([&] { return g_coreContext.activeWorkers.load() == r.workers; }, 10000));
    EXPECT_TRUE(IsSessionRunning());
    gate.Open();
    // The first wait sees the workers end and gives 1, and it also puts both counters back to 0. A
    // second wait finds nothing to wait for and gives -1.
    EXPECT_EQ(WaitWorkers(10000), 1);
    EXPECT_FALSE(IsSessionRunning());
    EXPECT_EQ(g_coreContext.workersStarted.load(), 0);
    EXPECT_EQ(g_coreContext.activeWorkers.load(), 0);
    EXPECT_EQ(WaitWorkers(0), -1) << "none left";
    // The hook refers to this round's gate, which is destroyed at the end of the loop body.
    Hook(nullptr);
  }
}

// Each row prepares one reason to refuse and lists the prompts expected, in order. A refusal gives
// -1, leaves no session running and starts no worker.
TEST_F(SessionTest, RefusedStartsStartNothing) {
  const std::string missingFolder = dir.file("no/such/folder");
  struct Row {
    const char* what;
    // Called after the common settings have been put back, so a row sets only what differs.
    std::function<void()> prepare;
    std::vector<std::string> texts;
  } rows[] = {
      {"empty list", [] {}, {"No file is selected."}},
      {"originals would be deleted",
       [this] {
         Queue("/m/a.wav");
         SetPrefInt("overall.task.deleteOriginal", 1);
       },
       {"The source files will be deleted after they have been transcoded. Go on?"}},
      {"a drive letter",
       [this] {
         Queue("/m/a.wav");
         SetPrefString("overall.task.destdir", "D:\\out");
       },
       {"The drive of the output folder does not exist."}},
      {"a missing folder, not made and none chosen",
       [&] {
         Queue("/m/a.wav");
         SetPrefString("overall.task.destdir", missingFolder.c_str());
         SetPrefInt("overall.task.autoCreateDir", 0);
       },
       {"The output folder does not exist. Choose another one."}},
      {"everything done, not again",
       [this] { Queue("/m/a.wav")->state = kTaskDone; },
       {"Every task has been transcoded. Transcode them all again?", "There is no task to transcode."}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CFileList::Clear();
    // Rows change these settings, and they would carry over: a deleteOriginal left at 1 would
    // bring its question into the rows that follow.
    SetPrefInt("overall.task.deleteOriginal", 0);
    SetPrefInt("overall.task.autoCreateDir", 1);
    SetPrefString("overall.task.destdir", "");
    r.prepare();
    prompts.clear();
    // Questions are answered no.
    AnswerPrompts({kPromptButtonNo});
    EXPECT_EQ(StartTranscoding(), -1);
    EXPECT_EQ(PromptTexts(), r.texts);
    EXPECT_FALSE(IsSessionRunning());
    EXPECT_EQ(g_coreContext.workersStarted.load(), 0);
  }
  EXPECT_EQ(GetPrefString("overall.task.destdir"), "");
}

// When the folder may not be created, the start asks for another one. The browser opens at the
// missing folder, the choice is stored as the new output folder, and the same start goes on
// instead of being refused.
TEST_F(SessionTest, AMissingOutputFolderIsChosenInTheBrowser) {
  Queue(dir.file("missing.wav"));
  SetPrefString("overall.task.destdir", dir.file("gone").c_str());
  SetPrefInt("overall.task.autoCreateDir", 0);
  std::filesystem::create_directory(dir.file("chosen"));
  std::string offered;
  HeadlessBackend().folderScript = [&](HWND, const std::string&, const std::string& initial) {
    offered = initial;
    return dir.file("chosen");
  };
  EXPECT_EQ(RunSession(), 0);
  EXPECT_EQ(offered, dir.file("gone"));
  EXPECT_EQ(GetPrefString("overall.task.destdir"), dir.file("chosen"));
}

TEST_F(SessionTest, EverythingDoneAndYesRunsEveryTaskAgain) {
  TaskItem* a = Queue(dir.file("a.wav"));
  TaskItem* b = Queue(dir.file("b.wav"));
  // With both tasks done nothing is pending, which is what brings up the question.
  a->state = b->state = kTaskDone;
  std::vector<TaskItem*> started;
  // The vector is filled on the worker's thread without a lock. That holds because there is one
  // worker and the vector is read only after RunSession() has waited for it. Returning false
  // leaves the hub to do its normal work.
  Hook([&](int code, const void* data, intptr_t, int*) {
    if (code == kNotifyTaskStart) started.push_back(const_cast<TaskItem*>(static_cast<const TaskItem*>(data)));
    return false;
  });
  AnswerPrompts({kPromptButtonYes});
  EXPECT_EQ(RunSession(), 0);
  EXPECT_TRUE(Shown("Every task has been transcoded. Transcode them all again?"));
  EXPECT_EQ(started, (std::vector<TaskItem*>{a, b}));
  // The state was done before the start, so an error now proves that the task was really run
  // again.
  EXPECT_EQ(a->state.load(), kTaskError) << "missing sources fail";
}

TEST_F(SessionTest, BenchmarkRunsDoneTasksAgainAndOpensTheResultPage) {
  SetPrefString("overall.generic.siteUrl", "https://site.example");
  SetPrefInt("overall.task.mode", 0);
  Queue(dir.file("a.wav"))->state = kTaskDone;
  EXPECT_EQ(StartBenchmark(), 0);
  EXPECT_NE(WaitWorkers(20000), 0);
  // The mode is kept twice, in the preferences and in the core context, and StartBenchmark() has
  // to change both.
  EXPECT_EQ(GetPrefInt("overall.task.mode"), 1);
  EXPECT_EQ(g_coreContext.taskMode.load(), 1);
  EXPECT_TRUE(Shown("Switched to benchmark mode."));
  EXPECT_FALSE(Shown("Every task has been transcoded. Transcode them all again?")) << "benchmarks run done tasks";
  // rfind with position 0 matches only at the beginning, so this is a prefix test. The result data
  // after p= is left open.
  EXPECT_EQ(OpenedAddresses().rfind("https://site.example/benchmark/result.html?p=", 0), 0u) << OpenedAddresses();
  SetPrefInt("overall.task.mode", 0);

  CFileList::Clear();
  prompts.clear();
  // StartTranscoding() gives -1 for an empty list, but StartBenchmark() gives 0. The mode was put
  // back to 0 above, yet the exact list of prompts allows no message about a switch of mode
  // either.
  EXPECT_EQ(StartBenchmark(), 0) << "an empty list gives no session and no refusal";
  EXPECT_EQ(PromptTexts(), std::vector<std::string>{"No file is selected."});
  EXPECT_FALSE(IsSessionRunning());
}

TEST_F(SessionTest, PreviousSessionStillRunningRefusesANewOne) {
  Queue(dir.file("a.wav"));
  Gate gate;
  // The gate keeps the first session alive for the whole of the second start. Without it the
  // missing source would fail at once and the second start would be accepted.
  HoldRunStart(gate);
  ASSERT_EQ(StartTranscoding(), 0);
  ASSERT_TRUE(gate.WaitReached(10000));
  prompts.clear();
  auto start = Clock::now();
  EXPECT_EQ(StartTranscoding(), -1);
  // The second start first gives the old session time to end and refuses only after that. The 100
  // ms taken off allow for small differences between the timer and this clock.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kPreviousSessionWaitMs - 100));
  EXPECT_EQ(PromptTexts(), std::vector<std::string>{"Previous transcoding session not completed"});
  gate.Open();
  EXPECT_EQ(WaitWorkers(10000), 1);
}

// While the GUI thread waits for the workers, it runs what they send it:
// a worker that needs the GUI thread to go on ends at once.
TEST_F(SessionTest, StopEndsWorkersThatNeedTheGuiThreadWithoutTheFullWait) {
  Queue(dir.file("a.wav"));
  Gate gate;
  std::atomic<bool> sent{false};
  Hook([&](int code, const void*, intptr_t, int* answer) {
    if (code != kNotifyRunStart) return false;
    gate.Wait();
    // Calls Notify() directly, so these two do not come back into the hook. Both need the GUI
    // thread, which by then sits in StopTranscoding(): if it did not serve messages there, the
    // worker would hang until the wait ran out.
    Notify(kNotifyTaskList, nullptr, 0);  // sent to the GUI thread
    Notify(kNotifyAppCommand, "show_ui", 0);
    sent = true;
    *answer = kNotifyCancel;
    return true;
  });
  ASSERT_EQ(StartTranscoding(), 0);
  ASSERT_TRUE(gate.WaitReached(10000));
  // Taken while the worker is held at the gate, so the one refresh counted below is the one from
  // kNotifyTaskList.
  int refreshes = CFileList::RefreshCount();
  // Opened before the stop, because StopTranscoding() keeps this thread until the workers have
  // ended.
  gate.Open();
  auto start = Clock::now();
  EXPECT_EQ(StopTranscoding(), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(CFileList::RefreshCount(), refreshes + 1);
}

TEST_F(SessionTest, AfterQueueActionAsksThenQuitsAndActs) {
  // The setting is 30 but the caption checked below says 15, so a question that took this setting
  // as it is would fail.
  SetPrefInt("overall.ui.promptCountDown", 30);
  struct Row {
    int afterQueue;
    PowerAction action;
    bool forced;
  } rows[] = {
      {kAfterQueuePowerOff, kPowerOff, true},     {kAfterQueueHibernate, kPowerHibernate, false},
      {kAfterQueueStandBy, kPowerSuspend, true},  {kAfterQueueReboot, kPowerReboot, true},
      {kAfterQueueLogOff, kPowerLogOff, true},
  };
  // The same task serves every round. Its source is missing, so it ends with an error and not as
  // done, and the next round can start it again without a question.
  Queue(dir.file("a.wav"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.afterQueue);
    SetAfterQueueAction(r.afterQueue);
    power->Clear();
    prompts.clear();
    // Removed so that finding the file after the run shows that this round wrote it.
    std::filesystem::remove(dir.file("prefs.xml"));
    AnswerPrompts({});  // the count-down's default: yes
    EXPECT_EQ(RunSession(), 0);
    ASSERT_EQ(power->Requests().size(), 1u);
    EXPECT_EQ(power->Requests()[0].action, r.action);
    EXPECT_EQ(power->Requests()[0].forced, r.forced);
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back().text, "The queue is done. Carry out the chosen action (shut down, sleep ...) now?");
    EXPECT_EQ(prompts.back().caption, "15 seconds left");
    EXPECT_EQ(prompts.back().defaultButton, kPromptButtonYes);
    // This also takes the quit message off the queue, so that the next round cannot mistake it for
    // its own.
    EXPECT_EQ(TakeQuit(), 0) << "the program ends first";
    EXPECT_TRUE(std::filesystem::exists(dir.file("prefs.xml")));
  }

  // No: nothing happens, and the program goes on.
  AnswerPrompts({kPromptButtonNo});
  // The action of the last row, log off, is still chosen. Only the answer No keeps the request
  // from being made.
  power->Clear();
  EXPECT_EQ(RunSession(), 0);
  EXPECT_TRUE(power->Requests().empty());
  EXPECT_EQ(TakeQuit(), INT_MIN);

  // A system that refuses leaves the program ending all the same.
  AnswerPrompts({});
  // The recorder now refuses, so no request is noted. The quit must still come, with exit code 0.
  power->canAct = false;
  EXPECT_EQ(RunSession(), 0);
  EXPECT_TRUE(power->Requests().empty());
  EXPECT_EQ(TakeQuit(), 0);
}

TEST_F(SessionTest, ExitAfterTheQueueQuitsWithTheNumberOfOutputs) {
  Queue(dir.file("a.wav"));
  App().exitFlag = true;
  Hook([](int code, const void*, intptr_t, int*) {
    // The missing source produces no output, so the count is planted at the end of the run. The
    // hook runs before the hub, which therefore already sees 3 when it ends the session.
    if (code == kNotifyRunEnd) g_coreContext.outputFiles = 3;
    return false;
  });
  EXPECT_EQ(RunSession(), 0);
  EXPECT_EQ(TakeQuit(), 3);
  EXPECT_TRUE(std::filesystem::exists(dir.file("prefs.xml")));
}

// A task stopped by the user ends the run as stopped (6): no action after
// the queue and no quitting, whatever was chosen.
TEST_F(SessionTest, AStoppedSessionNeverActsOrQuits) {
  TaskItem* t = Queue(dir.file("a.wav"));
  Queue(dir.file("b.wav"));
  SetAfterQueueAction(kAfterQueuePowerOff);
  // Both ways of ending the program are armed, so an empty power list and no quit message can only
  // be due to the stop.
  App().exitFlag = true;
  std::atomic<int> ends{0};
  Hook([&](int code, const void* data, intptr_t, int*) {
    // The hook runs ahead of the hub, so the hub finds the task already stopping when it handles
    // the end of the task. Later ends leave the state alone.
    if (code == kNotifyTaskEnd && data == t && ends++ == 0) SetTaskState(t, kTaskStopping);
    return false;
  });
  EXPECT_EQ(RunSession(), 0);
  EXPECT_EQ(ends.load(), 1) << "the run ended at the stopped task";
  EXPECT_EQ(t->state.load(), kTaskReady) << "ready to run again";
  EXPECT_TRUE(power->Requests().empty());
  EXPECT_EQ(TakeQuit(), INT_MIN);
  EXPECT_FALSE(Shown("The queue is done. Carry out the chosen action (shut down, sleep ...) now?"));
}

TEST_F(SessionTest, TheEndOfASessionReachesTheMainWindowOnItsThread) {
  Queue(dir.file("a.wav"));
  EXPECT_EQ(RunSession(), 0);
  // Serves what the workers left for the GUI thread. The last calls to the main window are
  // compared only after that.
  Pump();
  std::vector<std::string> calls = main->Calls();
  // Guards the reads below: one entry at the front and three at the back need at least four.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "OnSessionStart 0");
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"UpdateStats", "ShowProgress none", "OnSessionEnd"}));
  EXPECT_EQ(main->CallsOffThread(), 0);
  EXPECT_EQ(GetPendingRefresh().level, 2);
  EXPECT_EQ(g_coreContext.sessionRows.load(), 1);
}

// Numbers 0 to 4 are valid, and of these only 1 is not forced. The numbers just outside, 5 and -1,
// give -1 and must leave no request behind.
TEST_F(SessionTest, PowerActionsByNumber) {
  struct Row {
    int action, result;
    bool forced;
  } rows[] = {{0, 0, true}, {1, 0, false}, {2, 0, true}, {3, 0, true}, {4, 0, true}, {5, -1, false}, {-1, -1, false}};
  for (const Row& r : rows) {
    power->Clear();
    EXPECT_EQ(DoPowerAction(r.action), r.result) << r.action;
    // Asserted, not just expected, because the first element is read next.
    ASSERT_EQ(power->Requests().size(), r.result == 0 ? 1u : 0u) << r.action;
    if (r.result == 0) {
      EXPECT_EQ(power->Requests()[0].action, r.action);
      EXPECT_EQ(power->Requests()[0].forced, r.forced) << r.action;
    }
  }
  power->canAct = false;
  EXPECT_EQ(DoPowerAction(kPowerReboot), -1);
  EXPECT_TRUE(power->Requests().empty());
}

TEST_F(SessionTest, AutoRevertAsksAndKeepsARememberedAnswer) {
  uint32_t now = 100000;
  // The clock is a local variable, so the test decides how much time passes. It is captured by
  // reference and has to be removed before the test returns.
  SetUiClock([&] { return now; });
  // Moves the clock just past the gap, so that the next check is not held back by the one before
  // it.
  auto nextCall = [&] { now += kAutoRevertGapMs + 1; };

  // In this setting 2 means ask, 1 means always and 0 means never, as the three parts of the test
  // show.
  SetPrefInt("overall.generic.autoRevert", 2);
  SetPrefInt("overall.task.loops", 5);
  // Two clicks in one prompt: the box is ticked first, then No ends the dialog. A remembered No is
  // stored as 0, and the changed loops value of 5 stays.
  AnswerPrompts({kPromptRememberBox, kPromptButtonNo});
  nextCall();
  CheckAutoRevert();
  EXPECT_EQ(PromptTexts(), std::vector<std::string>{"Put the settings back to their defaults after this change?"});
  EXPECT_TRUE(prompts[0].rememberShown);
  EXPECT_EQ(GetPrefInt("overall.generic.autoRevert"), 0) << "never asked again";
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 5);
  nextCall();
  CheckAutoRevert();
  // Still one prompt after a second check with the gap passed, so the stored answer was used and
  // nothing was asked.
  EXPECT_EQ(prompts.size(), 1u);

  // Yes without the box: reset, and asked again next time.
  SetPrefInt("overall.generic.autoRevert", 2);
  AnswerPrompts({kPromptButtonYes});
  nextCall();
  CheckAutoRevert();
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 1);
  // Without the tick the setting stays at 2, although the answer was Yes and the other settings
  // were reset.
  EXPECT_EQ(GetPrefInt("overall.generic.autoRevert"), 2);

  // Always: reset without a question, but not twice within the gap.
  SetPrefInt("overall.generic.autoRevert", 1);
  prompts.clear();
  SetPrefInt("overall.task.loops", 5);
  nextCall();
  CheckAutoRevert();
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 1);
  SetPrefInt("overall.task.loops", 5);
  // Half a gap after the last reset is too soon, so the 5 set just before must survive this check.
  now += kAutoRevertGapMs / 2;
  CheckAutoRevert();
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 5);
  EXPECT_TRUE(prompts.empty());
  SetUiClock(nullptr);
}

}  // namespace

// The notification hub: answers and the -assume short-cuts, count-downs,
// the log text, what reaches the main window and the task list (always on
// their own thread), task starts and ends, plug-in and preview forwarding.
#include "hubfixture.h"

#include "core/appstate.h"
#include "core/context.h"
#include "core/framecache.h"
#include "core/prefs.h"
#include "core/task.h"
#include "gui/frontstate.h"
#include "gui/prompt.h"
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"
#include "staging/plugin_standin.h"
#include "staging/preview_standin.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// A made-up address that makes a task count as running by being non-null. There is no object
// behind it, so it must not be dereferenced.
CTranscodeContext* const kFakeContext = reinterpret_cast<CTranscodeContext*>(0x10);

struct BoxCall {
  std::string text, caption;
  unsigned style;
};

// Adds a message box handler that records its arguments and answers No, so a question that goes to
// a system box instead of a prompt dialog shows up in boxes and does not block. The tasks given
// the made-up context are kept in running so that they can be released at the end.
class NotifyTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    SetMessageBoxHandler([this](unsigned long, const std::string& text, const std::string& caption, unsigned style) {
      boxes.push_back({text, caption, style});
      return IDNO;
    });
  }
  void TearDown() override {
    // The handler captures this fixture and must not outlive it.
    SetMessageBoxHandler(nullptr);
    // Has to come before the base TearDown, whose CFileList::Clear would otherwise meet tasks that
    // still hold a pointer to no object.
    for (TaskItem* t : running) t->contexts[0] = nullptr;
    HubTest::TearDown();
  }
  // A queued task that counts as running (it has a context) in a state.
  TaskItem* Running(const std::string& source, int state) {
    TaskItem* t = Queue(source);
    t->contexts[0] = kFakeContext;
    t->state = state;
    running.push_back(t);
    return t;
  }
  std::vector<BoxCall> boxes;
  std::vector<TaskItem*> running;
};

TEST_F(NotifyTest, AssumedAnswersShortCutOnlyTheQuestionsTheyCover) {
  // An assume value of 1 stands for yes, 2 for no and 3 for cancel; 4 and 0 leave the question
  // open. A yes/no/cancel question answers with the Windows button ids (6 yes, 7 no, 2 cancel) and
  // asks through a message box, while the others answer 1 or 0 and ask through a prompt dialog. So
  // assume 1 gives 6 for the first kind but 1 for a plain yes/no.
  struct Row {
    int assume, code, answer;
    bool dialog, box;
  } rows[] = {
      {1, kNotifyYesNoCancel, 6, false, false},
      {2, kNotifyYesNoCancel, 7, false, false},
      {3, kNotifyYesNoCancel, 2, false, false},
      {4, kNotifyYesNoCancel, 7, false, true},  // "default": the box asks (and is answered no)
      {0, kNotifyYesNoCancel, 7, false, true},
      {1, kNotifyYesNo, 1, false, false},
      {2, kNotifyYesNo, 0, false, false},
      {3, kNotifyYesNo, 0, true, false},  // cancel is no answer to a yes/no question
      {1, kNotifyOkCancel, 1, false, false},
      {2, kNotifyOkCancel, 0, false, false},
      {3, kNotifyOkCancel, 0, false, false},
      {4, kNotifyOkCancel, 0, true, false},
      // Never short-cut: the dialog answers with its default (no).
      {1, kNotifyYesNoRemember, 0, true, false},
      {1, kNotifyCountdown, 0, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "assume " << r.assume << " code " << r.code);
    SetAssumeAnswer(r.assume);
    boxes.clear();
    // The dialog log grows over the whole table, so each row compares its size before and after.
    size_t dialogs = HeadlessBackend().modalLog.size();
    EXPECT_EQ(Notify(r.code, "Go on?", r.code == kNotifyCountdown ? 5 : 0), r.answer);
    EXPECT_EQ(HeadlessBackend().modalLog.size() - dialogs, r.dialog ? 1u : 0u);
    ASSERT_EQ(boxes.size(), r.box ? 1u : 0u);
    if (r.box) {
      EXPECT_EQ(boxes[0].caption, "Confirm");
      // The low four bits of a message box style hold the button set and the higher ones hold
      // flags such as MB_SYSTEMMODAL, hence the mask before comparing.
      EXPECT_EQ(boxes[0].style & 0xF, static_cast<unsigned>(MB_YESNOCANCEL));
      EXPECT_TRUE(boxes[0].style & MB_SYSTEMMODAL);
    }
  }
}

TEST_F(NotifyTest, AnswersOfTheDialogsByButton) {
  // The buttons of a row are clicked in order within one dialog. Ticking the remember box before
  // No gives kRememberedAnswer instead of 0, and an alert answers 0 even when its Yes button is
  // clicked.
  struct Row {
    int code;
    std::vector<int> buttons;
    int answer;
  } rows[] = {
      {kNotifyYesNo, {kPromptButtonYes}, 1},
      {kNotifyYesNo, {kPromptButtonNo}, 0},
      {kNotifyOkCancel, {kPromptButtonYes}, 1},
      {kNotifyCountdown, {kPromptButtonYes}, 1},
      {kNotifyYesNoRemember, {kPromptButtonYes}, 1},
      {kNotifyYesNoRemember, {kPromptRememberBox, kPromptButtonNo}, kRememberedAnswer},
      {kNotifyAlert, {kPromptButtonYes}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "code " << r.code);
    // The remember box is clicked first when the row says so.
    std::vector<int> clicks = r.buttons;
    // Set directly, since AnswerPrompts clicks one button per dialog and could not tick the box
    // and then close the same dialog.
    HeadlessBackend().modalScript = [clicks](HWND d, int) {
      for (int id : clicks) UiUserClick(GetDlgItem(d, id));
    };
    EXPECT_EQ(Notify(r.code, "Question", 0), r.answer);
  }
}

TEST_F(NotifyTest, CodesWithoutMeaningAnswerOneAndDoNothing) {
  for (int code : {0, 11, 25, -1, 1000}) {
    size_t dialogs = HeadlessBackend().modalLog.size();
    EXPECT_EQ(Notify(code, "text", 1), 1) << code;
    EXPECT_EQ(HeadlessBackend().modalLog.size(), dialogs) << code;
  }
  // Posted work shows up only once messages are dispatched; without this the window check below
  // would pass even if a code had posted something.
  Pump();
  EXPECT_TRUE(main->Calls().empty());
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(PluginCalls().empty());
}

// The count-down shows in the title from the dialog's first moment.
TEST_F(NotifyTest, CountDownsByWhatIsPending) {
  // The rows follow one pattern. A pending after-queue action gives 15 seconds to all four kinds
  // tried with it. The exit flag alone shortens the popup but leaves a yes/no question at the 30
  // seconds of the preference. Otherwise the questions, and an alert while a task is encoding,
  // count from 30, and a popup with nothing pending has no count-down.
  struct Row {
    int code;
    int afterQueue;
    bool exitAfter, encoding;
    const char* title;
    const char* caption;
  } rows[] = {
      {kNotifyPopup, kAfterQueueNothing, false, false, nullptr, "Message"},
      {kNotifyPopup, kAfterQueuePowerOff, false, false, nullptr, "15 seconds left"},
      {kNotifyPopup, kAfterQueueNothing, true, false, nullptr, "15 seconds left"},
      {kNotifyAlert, kAfterQueueNothing, false, true, nullptr, "30 seconds left"},
      {kNotifyAlert, kAfterQueueReboot, false, true, "Note", "Note - 15 seconds left"},
      {kNotifyYesNo, kAfterQueueNothing, false, false, nullptr, "30 seconds left"},
      {kNotifyYesNo, kAfterQueueNothing, true, false, nullptr, "30 seconds left"},
      {kNotifyYesNo, kAfterQueueHibernate, false, false, "Delete?", "Delete? - 15 seconds left"},
      {kNotifyOkCancel, kAfterQueueLogOff, false, false, nullptr, "15 seconds left"},
      {kNotifyYesNoRemember, kAfterQueueNothing, false, false, nullptr, "30 seconds left"},
  };
  SetPrefInt("overall.ui.promptCountDown", 30);
  // With no buttons given, each prompt is read and closed by its default button at once, so no
  // count-down has to run out.
  AnswerPrompts({});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.caption);
    SetAfterQueueAction(r.afterQueue);
    App().exitFlag = r.exitAfter;
    TaskItem* t = r.encoding ? Running("/m/running.wav", kTaskEncoding) : nullptr;
    prompts.clear();
    // The title travels as a pointer in the third argument. With one, the count-down is appended,
    // as in "Note - 15 seconds left"; without one it stands alone.
    Notify(r.code, "text", reinterpret_cast<intptr_t>(r.title));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].caption, r.caption);
    if (t) {
      // Without its context the task no longer counts as running, so it cannot affect the next
      // rows although it stays in the list as kTaskEncoding.
      t->contexts[0] = nullptr;
      running.clear();
    }
  }
}

TEST_F(NotifyTest, CountDownQuestionCountsTheSecondsItIsGiven) {
  AnswerPrompts({});
  SetAfterQueueAction(kAfterQueuePowerOff);  // the given seconds hold all the same
  // For this code the third argument is the number of seconds, not a title.
  Notify(kNotifyCountdown, "Skip?", 7);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].caption, "7 seconds left");
  EXPECT_EQ(prompts[0].text, "Skip?");
}

// A log of 20000 characters, then one more line.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "\r\n") + l;
  return text;
}

TEST_F(NotifyTest, LogTextLosesItsOldestLinesPastTheLimit) {
  struct Row {
    const char* what;
    std::vector<std::string> lines;
    std::string expected;
  } rows[] = {
      {"a short log keeps everything", {"one", "two", "three"}, "one\r\ntwo\r\nthree"},
      {"an empty line still separates", {"one", "", "two"}, "one\r\n\r\ntwo"},
  };
  for (const Row& r : rows) {
    ClearNotifyLogText();
    for (const std::string& l : r.lines) Notify(kNotifyLog, l.c_str(), 0);
    EXPECT_EQ(NotifyLogText(), r.expected) << r.what;
  }

  const std::string line(99, 'b');
  // The log is cut at the first line break past 256 characters. A first line of 300 is cut at 300.
  // Lines of 99 characters take 101 with their break, so breaks stand at 99, 200 and 301, and 3 *
  // 101 - 2 = 301 is the first one past 256. The kept text begins with that break.
  struct Big {
    const char* what;
    std::vector<std::string> lines;
    size_t cut;  // where the kept text starts
  } bigs[] = {
      {"the first line ends past 256", {std::string(300, 'a')}, 300},
      {"short lines go up to the line break past 256", {}, 3 * 101 - 2},
  };
  for (Big& b : bigs) {
    while (JoinLines(b.lines).size() < 20000) b.lines.push_back(line);
    // The last line is cut short so that the log has exactly 20000 characters.
    const std::string big = JoinLines(b.lines).substr(0, 20000);
    ClearNotifyLogText();
    Notify(kNotifyLog, big.c_str(), 0);
    // A log of exactly 20000 is still kept whole; the next line is what makes the hub drop the
    // start.
    ASSERT_EQ(NotifyLogText(), big) << b.what;
    Notify(kNotifyLog, "new", 0);
    EXPECT_EQ(NotifyLogText(), big.substr(b.cut) + "\r\nnew") << b.what;
    EXPECT_EQ(big[b.cut], '\r') << b.what;
  }
}

// What a worker tells the hub reaches the main window and the task list on
// the window's own thread, and the worker never waits for that thread
// (here it does not run at all until the worker has finished).
TEST_F(NotifyTest, WindowCallsFromAWorkerRunOnTheWindowsThread) {
  TaskItem* a = Queue("/m/a.wav");
  Queue("/m/b.wav");
  // View 4 lets the expert status through. Queue saving and balloons are off, so the task's start
  // and end touch just the window and the list here.
  SetPrefInt("overall.ui.expertView", 4);
  SetPrefInt("overall.task.saveQueue", 0);
  SetPrefInt("overall.ui.balloonTips", 0);
  std::thread worker([a] {
    Notify(kNotifyLog, "first line", 0);
    Notify(kNotifyLog, "second line", 0);
    Notify(kNotifyStatus, "Pass 1", 0);
    Notify(kNotifyState, NotifyStateData(kTaskEncoding), 0);
    Notify(kNotifyExpertStatus, "frame 10", 0);
    Notify(kNotifyTaskStart, a, 0);
    Notify(kNotifyTaskEnd, a, 0);
  });
  worker.join();
  EXPECT_TRUE(main->Calls().empty()) << "nothing ran on the worker";
  // Checked before Pump: the worker itself records the state, and only showing it waits for the
  // window's thread.
  EXPECT_EQ(ShownTaskState(), kTaskEncoding);
  Pump();
  // The two log lines arrive as one SetLogText holding both. The status "Pass 1" makes no call of
  // its own and is found in the pending caption below.
  EXPECT_EQ(main->Calls(), (std::vector<std::string>{"SetLogText first line\r\nsecond line", "ShowState 3",
                                                     "SetExpertStatus frame 10", "SetStatusText 2 /m/a.wav",
                                                     "UpdateStats"}));
  EXPECT_EQ(main->CallsOffThread(), 0);
  EXPECT_EQ(GetPendingCaption(false), "Fennoquill - Pass 1");
  EXPECT_EQ(CFileList::RowLog(), "top\nrow 0\nrow 0\n");
  EXPECT_EQ(CFileList::CurrentTask(), a) << "the started task's row is selected";

  // The task-list rebuild is sent: the worker waits until it has run here.
  std::atomic<bool> done{false};
  int before = CFileList::RefreshCount();
  std::thread server([&] {
    Notify(kNotifyTaskList, nullptr, 0);
    done = true;
    // The flag is set before the wake-up, so the waiting thread finds it true when it tests again.
    NotifyUiWaiters();
  });
  // This thread has to serve messages while it waits. A plain join would hang, as the worker is
  // itself waiting for the rebuild to run here. The limit turns a hang into a failure.
  EXPECT_TRUE(WaitServingMessages([&] { return done.load(); }, 10000));
  server.join();
  EXPECT_EQ(CFileList::RefreshCount(), before + 1);
  EXPECT_EQ(CFileList::LastRefreshThread(), std::this_thread::get_id());
}

TEST_F(NotifyTest, ExpertStatusOnlyInTheStatusView) {
  for (int view : {0, 3, 4}) {
    SetPrefInt("overall.ui.expertView", view);
    main->ClearCalls();
    Notify(kNotifyExpertStatus, "frame 10", 0);
    Pump();
    EXPECT_EQ(main->Calls().size(), view == 4 ? 1u : 0u) << view;
  }
}

TEST_F(NotifyTest, CommandsSentFromAWorkerRunOnTheGuiThreadBeforeItGoesOn) {
  // SetUp does not clear this log, so commands of earlier tests could still be in it.
  ClearAppCommandLog();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The call comes back after the GUI thread has run the command, so done also tells that the
    // command is finished.
    Notify(kNotifyAppCommand, "show_ui 0", 0);
    done = true;
    NotifyUiWaiters();
  });
  EXPECT_TRUE(WaitServingMessages([&] { return done.load(); }, 10000));
  worker.join();
  EXPECT_EQ(AppCommandLog(), std::vector<std::string>{"show_ui 0"});
  EXPECT_FALSE(main->IsPlacementNormal()) << "the command ran";
}

TEST_F(NotifyTest, TaskStartAppliesTheTasksPresetOnlyWhenItRunsAlone) {
  DataInTestFolder();
  AnswerPrompts({});
  // Each value tests a different rule: loops is in the preset and should change from 2 to 7,
  // video.enabled is not in it and should fall back to its default of 1, and destdir is in it but
  // belongs to the keys that a preset may not change.
  SetPrefInt("overall.task.saveQueue", 1);
  SetPrefInt("overall.task.loops", 2);
  SetPrefInt("overall.video.enabled", 0);
  SetPrefString("overall.task.destdir", "/out");
  std::string preset = dir.write("p.xml",
                                 "<FennoquillPrefs><node key=\"overall.task.loops\">7</node>"
                                 "<node key=\"overall.task.destdir\">/elsewhere</node></FennoquillPrefs>");
  TaskItem* t = Queue("/m/a.wav");
  ReplaceString(&t->preset, preset.c_str());

  // With two workers started the preferences are shared with another task, so the preset is
  // refused with a prompt and loops stays at 2.
  g_coreContext.workersStarted = 2;
  Notify(kNotifyTaskStart, t, 0);
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 2) << "another task may be running";
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].text.find("not applied"), std::string::npos) << prompts[0].text;

  // The same task is started again as the sole worker, and now the preset is taken.
  g_coreContext.workersStarted = 1;
  Notify(kNotifyTaskStart, t, 0);
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 7);
  EXPECT_EQ(GetPrefInt("overall.video.enabled"), 1) << "every other value was reset";
  EXPECT_EQ(GetPrefString("overall.task.destdir"), "/out") << "the kept keys stay";
  EXPECT_EQ(GetPendingRefresh().level, 2);
  // With saveQueue at 1 the queue is written to the test folder chosen at the top.
  EXPECT_NE(ReadFile(dir.file("queue.xml")).find("/m/a.wav"), std::string::npos);
}

TEST_F(NotifyTest, TaskEndRefreshesItsGroupAndTellsTheTray) {
  SetPrefInt("overall.ui.balloonTips", 1);
  SetPrefInt("overall.task.saveQueue", 0);
  std::vector<TaskItem*> tasks;
  for (const char* s : {"/m/0.wav", "/m/1.wav", "/m/2.wav", "/m/3.wav", "/m/4.wav", "/m/5.wav", "/m/6.wav"})
    tasks.push_back(Queue(s));
  // Three neighbours share group 2, so the end of task 3 has to redraw rows 3, 4 and 5, while the
  // tasks outside the group redraw just their own row.
  tasks[3]->group = tasks[4]->group = tasks[5]->group = 2;
  // The number in the balloon comes from this count and not from the position: task 1 is also
  // announced as "Done #3".
  g_coreContext.doneCount = 3;
  // The balloon depends on the state at the end: a task still marked kTaskEncoding is announced as
  // done, stopping and skipping have their own titles, and an error shows no balloon.
  struct Row {
    int position, state;
    const char* balloon;  // null: none
    const char* rows;
  } rows[] = {
      {3, kTaskDone, "Done #3", "row 3\nrow 4\nrow 5\nscroll 12\n"},
      {1, kTaskEncoding, "Done #3", "row 1\n"},
      {6, kTaskStopping, "Stopped", "row 6\nscroll 12\n"},
      {2, kTaskSkipping, "Skipped", "row 2\n"},
      {0, kTaskError, nullptr, "row 0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.position);
    TaskItem* t = tasks[static_cast<size_t>(r.position)];
    t->state = r.state;
    // The tray log is not cleared between rows, so its growth is compared, unlike the logs emptied
    // below.
    size_t trayCalls = HeadlessBackend().trayLog.size();
    CFileList::ClearRowLog();
    ClearPluginCalls();
    main->ClearCalls();
    Notify(kNotifyTaskEnd, t, r.position);
    Pump();
    EXPECT_EQ(CFileList::RowLog(), r.rows);
    EXPECT_EQ(main->Calls(), std::vector<std::string>{"UpdateStats"});
    ASSERT_EQ(PluginCalls().size(), 1u);
    // The plug-in hears of a task's end as message 6 with the task itself as argument, whatever
    // its state.
    EXPECT_EQ(PluginCalls()[0].message, 6);
    EXPECT_EQ(PluginCalls()[0].argument, t);
    ASSERT_EQ(HeadlessBackend().trayLog.size() - trayCalls, r.balloon ? 1u : 0u);
    if (r.balloon) {
      const NOTIFYICONDATA& d = HeadlessBackend().trayLog.back().data;
      EXPECT_STREQ(d.szInfoTitle, r.balloon);
      EXPECT_STREQ(d.szInfo, t->source);
    }
  }
  // The same kind of end with balloons switched off must leave the tray log as it was.
  SetPrefInt("overall.ui.balloonTips", 0);
  size_t trayCalls = HeadlessBackend().trayLog.size();
  Notify(kNotifyTaskEnd, tasks[1], 1);
  Pump();
  EXPECT_EQ(HeadlessBackend().trayLog.size(), trayCalls);
}

TEST_F(NotifyTest, QueueSavedAtTaskEndBeforeAndAfterAsChosen) {
  DataInTestFolder();
  TaskItem* t = Queue("/m/a.wav");
  t->state = kTaskDone;
  for (int save : {0, 1, 2}) {
    // The file of the previous pass is removed, so one found afterwards was written by this pass.
    std::remove(dir.file("queue.xml").c_str());
    SetPrefInt("overall.task.saveQueue", save);
    Notify(kNotifyTaskEnd, t, 0);
    EXPECT_EQ(std::filesystem::exists(dir.file("queue.xml")), save != 0) << save;
  }
  EXPECT_EQ(NotifyLogText().find("could not be saved"), std::string::npos) << NotifyLogText();
  // A save that fails is logged; what is in the way stays as it was.
  std::remove(dir.file("queue.xml").c_str());
  // A directory with something in it, at the very path of the file, can be neither opened for
  // writing nor replaced. The save setting is still 2 from the last pass of the loop.
  std::filesystem::create_directories(dir.file("queue.xml/in-the-way"));
  Notify(kNotifyTaskEnd, t, 0);
  // No Pump is needed, as the log text is updated within the Notify call.
  EXPECT_NE(NotifyLogText().find("The queue could not be saved to " + dir.file("queue.xml")), std::string::npos)
      << NotifyLogText();
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("queue.xml/in-the-way")));
}

TEST_F(NotifyTest, RunStartAndEndReachThePluginAndTheEndStopsThePreview) {
  EXPECT_EQ(Notify(kNotifyRunStart, nullptr, 0), 0);
  // Checked between the two calls, so that the one stop counted at the end belongs to the run's
  // end.
  EXPECT_EQ(PreviewStops(), 0);
  EXPECT_EQ(Notify(kNotifyRunEnd, nullptr, 0), 0);
  ASSERT_EQ(PluginCalls().size(), 2u);
  EXPECT_EQ(PluginCalls()[0].message, 3);
  EXPECT_EQ(PluginCalls()[1].message, 7);
  EXPECT_EQ(PreviewStops(), 1);
}

TEST_F(NotifyTest, PreviewFramesOfOneWorkerOrOfTheSelectedTask) {
  TaskItem* a = Queue("/m/a.wav");
  TaskItem* b = Queue("/m/b.wav");
  // Row 0 is task a, which makes it the selected task for the table below.
  SelectTaskRow(true, 0);
  PreviewFrame frame;
  // With one worker the frame is shown even though it comes from b, which is not selected. With
  // two, a is shown and b is not, and a frame without a task is not shown when several workers
  // run.
  struct Row {
    int workers;
    TaskItem* task;
    bool shown;
  } rows[] = {{1, b, true}, {2, a, true}, {2, b, false}, {4, nullptr, false}};
  for (const Row& r : rows) {
    ClearPreviewCounts();
    g_coreContext.workersStarted = r.workers;
    // The frame's task travels as a pointer in the third argument.
    Notify(kNotifyPreviewFrame, &frame, reinterpret_cast<intptr_t>(r.task));
    EXPECT_EQ(PreviewFramesPut(), r.shown ? 1 : 0) << r.workers;
  }
}

TEST_F(NotifyTest, ConsoleTextAndCommandLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  Notify(kNotifyConsole, "plain ", 0);
  Notify(kNotifyCommandLine, "lame -b 128 - out.mp3", 0);
  // Console text gets one line end and keeps its trailing space. A command line is set off by "# "
  // in front and an empty line after it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain \n# lame -b 128 - out.mp3\n\n");
}

TEST_F(NotifyTest, RefreshRequestsAndTheMainWindowPointer) {
  // The level is passed as a number in the pointer argument and the delay in the third; neither is
  // an address.
  EXPECT_EQ(Notify(kNotifyRefresh, reinterpret_cast<const void*>(3), 4), 0);
  EXPECT_EQ(GetPendingRefresh().level, 3);
  EXPECT_EQ(GetPendingRefresh().delay, 4);
  EXPECT_EQ(NotifyMainWindow(), main.get());
  // The window goes but its object stays until TearDown, which calls DestroyMain a second time, so
  // a repeated call has to be harmless.
  main->DestroyMain();
  EXPECT_EQ(NotifyMainWindow(), nullptr);
  Notify(kNotifyState, NotifyStateData(kTaskDone), 0);  // nothing to show it on
  EXPECT_EQ(ShownTaskState(), kTaskDone);
}

TEST_F(NotifyTest, InfoPageOfThisMachineOnTheSite) {
  SetPrefString("overall.generic.siteUrl", "https://site.example/");
  const std::string url = InfoPageUrl();
  // Finding the text at position 0 means that the address starts with it.
  EXPECT_EQ(url.rfind("https://site.example/info/?t=", 0), 0u) << url;
  EXPECT_GT(url.size(), strlen("https://site.example/info/?t=")) << "the machine identifier follows";
  // A site address of 208 characters pushes the whole past the limit, and the result is cut to
  // exactly that length.
  SetPrefString("overall.generic.siteUrl", ("https://" + std::string(200, 'x')).c_str());
  EXPECT_EQ(InfoPageUrl().size(), kInfoPageUrlLimit);
  OpenInfoPage();
  // SetUp emptied this record, so the page was opened once, with the same shortened address.
  EXPECT_EQ(OpenedAddresses(), InfoPageUrl() + "\n");
}

}  // namespace

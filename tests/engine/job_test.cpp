// The per-task job and the queue runner end to end: the fake decoder feeds
// real encoders, the outputs are checked with ffprobe. Existing outputs
// under every policy, failures and their codes, the test phase, the end
// report, deleting the original, several workers, and pausing a running
// encoder.
#include "jobfixture.h"

#include "core/engine/job.h"
#include "core/engine/outputfile.h"
#include "core/engine/queuerunner.h"
#include "core/engine/taskcontrol.h"
#include "core/prefs.h"
#include "core/encodertypes.h"
#include "platform/files.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// The clock is steady, so a change of the system time during a test can neither shorten nor
// stretch the time-outs built on this.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The files in the folder, sorted.
std::string Listing(const std::string& dir) {
  // Each name ends with a newline and an empty folder gives an empty string, so tests compare the
  // whole text. -A also lists dot files, which makes hidden leftovers show up as a mismatch.
  std::string out;
  RunShell("ls -A " + ShellQuote(dir), &out);
  return out;
}

// The pid of the first child of this process running the program; 0 when
// none is found within the time-out.
pid_t WaitForChild(const char* program, double timeoutS) {
  const auto start = Clock::now();
  while (Seconds(start) < timeoutS) {
    std::string pid;
    // -P limits the search to children of this test process, so an unrelated program of the same
    // name is not picked up. -x wants the exact name, and -n takes the newest match if there are
    // several. No match prints nothing and the loop tries again.
    RunShell("pgrep -n -P " + std::to_string(getpid()) + " -x " + program, &pid);
    if (!pid.empty()) return static_cast<pid_t>(std::atoi(pid.c_str()));
    SleepMs(20);
  }
  return 0;
}

// The state letter of a process in /proc.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or a ')', so the search
  // is for the last one. In "123 (lame) T 1" it is at index 9 and the letter at 11. A process that
  // is gone leaves the text empty and gives '?'.
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

// Whether the process is stopped ('T') once a signal sent to it has been
// taken (on a loaded machine that can take a moment).
bool IsStopped(pid_t pid, bool stopped) {
  // The parameter is the state to wait for, not the answer. After at most five seconds the state
  // then found is returned, so a caller waiting for "running" expects false, and a time-out shows
  // as the wrong value.
  const auto start = Clock::now();
  while ((ProcessState(pid) == 'T') != stopped && Seconds(start) < 5) SleepMs(10);
  return ProcessState(pid) == 'T';
}

// Fixture for the tests that run whole jobs. Each starts with one-second MP3 jobs writing into
// out/ below the test's folder; a test that needs longer audio, a gate or video replaces that
// setup in its own body before it queues tasks.
class JobRunTest : public JobTest {
 protected:
  std::string Mp3Of(const char* base) const { return dir_.file(std::string("out/") + base + ".mp3"); }
  // The muxer joins what the encoders wrote.
  static void MuxWith(int muxer) {
    // Both preferences are needed: the muxer number has no effect while the external muxer is off.
    SetPrefInt("overall.container.external", 1);
    SetPrefInt("overall.container.muxer", muxer);
  }
  void SetUp() override {
    JobTest::SetUp();
    MakeMp3Jobs();
  }
  void MakeMp3Jobs() {
    SetPrefString("overall.task.destdir", (dir_.path() + "/out/").c_str());
    Mp3Jobs(1000);
  }
  // Starts a row afresh: MP3 jobs under the policy, and an older file
  // ("OLD") at the output name of song.wav.
  void FreshWithOlderOutput(int policy) {
    // The policy is set after Fresh(), so a reset there cannot undo it. The output folder is
    // emptied before the older file is written, or a song_old.mp3 from the previous row would
    // appear in this row's listing.
    Fresh();
    SetPrefInt("overall.task.overwrite", policy);
    RunShell("rm -rf " + ShellQuote(dir_.file("out")));
    dir_.write("out/song.mp3", "OLD");
  }
};

TEST_F(JobRunTest, ATaskIsTranscodedVerifiedAndBooked) {
  TaskItem* t = QueueAudio("song.wav", 1000);
  // RunTask reports success as kTaskEncoding. The tests look for kTaskDone only after RunQueue,
  // which closes the task.
  EXPECT_EQ(RunTask(t), kTaskEncoding);
  EXPECT_EQ(Probe(Mp3Of("song"), "a", "codec_name"), "mp3");
  ASSERT_NE(t->destination, nullptr);
  EXPECT_EQ(std::string(t->destination), Mp3Of("song"));
  EXPECT_EQ(t->error.load(), kErrNone);
  EXPECT_EQ(t->contexts[0], nullptr) << "the context is gone with the job";
  EXPECT_EQ(g_coreContext.outputFiles.load(), 1);
  EXPECT_GT(g_coreContext.outputKB.load(), 0);
  // Comparing the whole listing also shows that no temporary file was left beside the output.
  EXPECT_EQ(Listing(dir_.file("out")), "song.mp3\n");
  EXPECT_NE(host::Texts(kNotifyLog).find("Transcoding started: " + std::string(t->source)), std::string::npos);
}

TEST_F(JobRunTest, EarlyFailuresGiveTheirCodes) {
  struct Row {
    const char* name;
    int error;
  } rows[] = {{"missing source", kErrSourceMissing},
              {"no stream", kErrNoStream},
              {"nothing enabled", kErrNothingToDo},
              {"capture device", kErrNone}};
  // The rows are told apart by name, and each spoils one thing in an otherwise good job. Fresh()
  // comes first so that the removed source or disabled audio of one row does not reach the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    TaskItem* t = QueueAudio("song.wav", 1000);
    const std::string name = row.name;
    if (name == "missing source") RemoveFile(t->source);
    if (name == "no stream") {
      // This task replaces the queued one and gets no audio stream, so the source exists but has
      // nothing to encode.
      t = Task(dir_.write("empty.wav", "x").c_str());
    }
    if (name == "nothing enabled") SetPrefInt("overall.audio.enabled", 0);
    if (name == "capture device") {
      // A device path that is no file is not a missing source.
      t = Task("dshow://video=none");
      AddAudio(t)->sampleBits = 16;
      t->durationMs = 1000;
    }
    const int result = RunTask(t);
    EXPECT_EQ(t->error.load(), row.error);
    // The capture row checks only that no error code is set. What the job returns for a device
    // that does not exist is left open.
    if (row.error != kErrNone) {
      EXPECT_EQ(result, kTaskError);
    }
    EXPECT_EQ(t->contexts[0], nullptr);
  }
}

TEST_F(JobRunTest, AMissingMuxerProgramFailsBeforeAnythingIsWritten) {
  VideoPrefs(kVideoEncXvid, kContainerMatroska);
  MuxWith(kMuxerMatroska);
  // The path lies in the test's own folder, where nothing creates such a file, so the result does
  // not depend on whether the real program is installed.
  SetPrefString("muxer.matroska.path", dir_.file("no-such-mkvmerge").c_str());
  UseVideoDecoder("--frames 10 --width 160 --height 120");
  TaskItem* t = QueueVideo("clip.avi", 10);
  EXPECT_EQ(RunTask(t), kTaskError);
  EXPECT_NE(host::Texts(kNotifyAlert).find("not installed"), std::string::npos) << host::Texts(kNotifyAlert);
  EXPECT_EQ(Listing(dir_.file("out")), "");
}

TEST_F(JobRunTest, VideoIsMuxedIntoItsContainerTaggedAndVerified) {
  VideoPrefs(kVideoEncXvid, kContainerMP4);
  MuxWith(kMuxerMp4box);
  UseVideoDecoder("--frames 25 --width 160 --height 120");
  TaskItem* t = QueueVideo("clip.avi", 25);
  // Quotes and a closing backslash are the characters most likely to break a quoted command-line
  // argument. The title must come back from the file unchanged, followed only by the newline
  // ffprobe prints.
  ReplaceString(&t->title, "A \"quoted\" title\\");
  t->SetFlag(kTaskHasTags);
  ASSERT_EQ(RunTask(t), kTaskEncoding) << host::Texts(kNotifyLog);
  const std::string out = dir_.file("out/clip.mp4");
  // The frames are counted by reading the finished file and must match the 25 the decoder was told
  // to deliver, so one lost in encoding or muxing is noticed.
  EXPECT_EQ(Probe(out, "v", "nb_read_frames"), "25");
  std::string tags;
  RunShell("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + ShellQuote(out), &tags);
  EXPECT_EQ(tags, "A \"quoted\" title\\\n");
  EXPECT_EQ(Listing(dir_.file("out")), "clip.mp4\n");
  EXPECT_EQ(Listing(GetPrefString("overall.task.tempdir")).find("fqtemp"), std::string::npos)
      << "the muxer's inputs are removed";
}

// An existing output under each policy; the older file is kept or replaced
// only by a finished, verified output.
TEST_F(JobRunTest, ExistingOutputsUnderEveryPolicy) {
  struct Row {
    const char* name;
    int policy;
    int answer;  // of the prompt, for the ask policy
    int result;
    const char* listing;
  } rows[] = {
      {"overwrite", kPolicyReplace, 0, kTaskEncoding, "song.mp3\n"},
      {"rename", kPolicyRename, 0, kTaskEncoding, "song.mp3\nsong_old.mp3\n"},
      {"skip", kPolicySkip, 0, kTaskSkipping, "song.mp3\n"},
      {"ask answered no", kPolicyAsk, kAnswerNo, kTaskEncoding, "song.mp3\nsong_old.mp3\n"},
      {"ask answered yes", kPolicyAsk, kAnswerYes, kTaskEncoding, "song.mp3\n"},
  };
  // Answering no to the prompt has the same outcome as the rename policy, with the older file
  // moved to song_old.mp3, and answering yes the same as overwriting.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshWithOlderOutput(row.policy);
    // The answer is set in every row, but it matters only under the ask policy; the 0 of the other
    // rows is a filler.
    host::Answer(kNotifyYesNoCancel, {row.answer});
    TaskItem* t = QueueAudio("song.wav", 1000);
    EXPECT_EQ(RunTask(t), row.result);
    EXPECT_EQ(Listing(dir_.file("out")), row.listing);
    // A skipped task leaves "OLD" at the output name. That is no MP3, so the probe below would
    // fail and the row ends here.
    if (row.result == kTaskSkipping) {
      EXPECT_EQ(ReadFile(Mp3Of("song")), "OLD");
      continue;
    }
    EXPECT_EQ(Probe(Mp3Of("song"), "a", "codec_name"), "mp3");
    if (std::string(row.listing).find("old") != std::string::npos) {
      EXPECT_EQ(ReadFile(Mp3Of("song_old")), "OLD");
    }
  }
}

TEST_F(JobRunTest, RenamingTwiceInARowKeepsBothOlderOutputs) {
  SetPrefInt("overall.task.overwrite", kPolicyRename);
  dir_.write("out/song.mp3", "OLD");
  TaskItem* t = QueueAudio("song.wav", 1000);
  ASSERT_EQ(RunTask(t), kTaskEncoding);
  // The first output is kept as bytes because both runs produce an MP3; probing the codec could
  // not tell which of the two files was moved aside.
  const std::string first = ReadFile(Mp3Of("song"));
  // Clears the output name stored by the first run, so that the second one starts without it. It
  // then finds both song.mp3 and song_old.mp3 taken, and the first output moves to song_old-2.mp3.
  FreeAndNull(&t->destination);
  ASSERT_EQ(RunTask(t), kTaskEncoding);
  EXPECT_EQ(Listing(dir_.file("out")), "song.mp3\nsong_old-2.mp3\nsong_old.mp3\n");
  EXPECT_EQ(ReadFile(Mp3Of("song_old")), "OLD");
  EXPECT_EQ(ReadFile(Mp3Of("song_old-2")), first);
}

TEST_F(JobRunTest, AFailedTaskLeavesTheOlderOutputUnderItsOwnName) {
  struct Row {
    const char* name;
    int policy;
  } rows[] = {{"overwrite", kPolicyReplace}, {"rename", kPolicyRename}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshWithOlderOutput(row.policy);
    // /bin/false exits with an error without reading its input or writing a file, so the job fails
    // in the encoder. Under the rename policy the older file must still be found as song.mp3
    // afterwards, not as song_old.mp3.
    SetPrefString("audioenc.lame.path", "/bin/false");
    TaskItem* t = QueueAudio("song.wav", 1000);
    EXPECT_EQ(RunTask(t), kTaskError);
    EXPECT_EQ(ReadFile(Mp3Of("song")), "OLD");
    EXPECT_EQ(Listing(dir_.file("out")), "song.mp3\n") << "no partial output is left beside it";
  }
}

TEST_F(JobRunTest, AnOutputThatFailsItsCheckIsNotReportedAsTranscoded) {
  TaskItem* t = QueueAudio("song.wav", 1000);
  // The decoder still delivers one second, so the encoder itself succeeds and only the check of
  // the finished file can fail the task.
  t->durationMs = 30000;  // the output will be 29 s short
  EXPECT_EQ(RunTask(t), kTaskError);
  EXPECT_EQ(t->error.load(), kErrShortOutput);
  EXPECT_EQ(g_coreContext.outputFiles.load(), 0);
  EXPECT_EQ(Listing(dir_.file("out")), "") << "the unverified output is removed";
}

// The queue runner on three tasks: the test phase before each, the
// host told of every start and end, the end report.
TEST_F(JobRunTest, AQueueRunsToTheEndWithTheTestPhaseAndTheReport) {
  SetPrefInt("overall.task.testPhase", 2);
  SetPrefInt("overall.task.testPhaseDuration", 1000);
  TaskItem* tasks[] = {QueueAudio("one.wav", 1000), QueueAudio("two.wav", 1000), QueueAudio("three.wav", 1000)};
  // 3072 KB counts as 3 MB and the other two tasks as 1 MB each. That makes the sum of 5 expected
  // in sourceMB and in the report.
  tasks[1]->sizeKB = 3072;
  EXPECT_EQ(RunQueue(0), kTaskEncoding);
  for (TaskItem* t : tasks) EXPECT_EQ(t->state.load(), kTaskDone);
  EXPECT_EQ(Listing(dir_.file("out")), "one.mp3\nthree.mp3\ntwo.mp3\n") << "the test outputs are gone";
  EXPECT_EQ(g_coreContext.doneCount.load(), 3);
  EXPECT_EQ(g_coreContext.outputFiles.load(), 3);
  EXPECT_EQ(g_coreContext.sourceMB.load(), 1 + 3 + 1);
  const std::vector<HostCall> starts = host::Calls(kNotifyTaskStart);
  ASSERT_EQ(starts.size(), 3u);
  // Each start call carries the task as data and its position in the queue as extra. With a single
  // worker the calls must come in queue order.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i].data, tasks[i]);
    EXPECT_EQ(starts[i].extra, i);
  }
  EXPECT_EQ(host::Calls(kNotifyTaskEnd).size(), 3u);
  EXPECT_EQ(host::Calls(kNotifyRunStart).size(), 1u);
  EXPECT_EQ(host::Calls(kNotifyRunEnd).size(), 1u);
  const std::string status = host::Texts(kNotifyStatus);
  EXPECT_NE(status.find("Test run"), std::string::npos) << status;
  const std::string report = host::Texts(kNotifyPopup);
  EXPECT_NE(report.find("Transcoding is done."), std::string::npos) << report;
  EXPECT_NE(report.find("Files written: 3\nSource processed: 5 MB"), std::string::npos) << report;
}

TEST_F(JobRunTest, ADoneTaskIsPassedOverExceptInBenchmarkMode) {
  TaskItem* t = QueueAudio("done.wav", 1000);
  t->state = kTaskDone;
  // With nothing left to run the result is kTaskDone instead of kTaskEncoding, and the host still
  // gets an end report, which says that no file was written.
  EXPECT_EQ(RunQueue(0), kTaskDone);
  EXPECT_TRUE(host::Calls(kNotifyTaskStart).empty());
  EXPECT_NE(host::Texts(kNotifyPopup).find("No output file was written"), std::string::npos);

  // Mode 1 runs the same task again although its state is already kTaskDone.
  SetPrefInt("overall.task.mode", 1);
  EXPECT_EQ(RunQueue(0), kTaskEncoding);
  EXPECT_EQ(host::Calls(kNotifyTaskStart).size(), 1u);
  EXPECT_EQ(t->state.load(), kTaskDone);
  EXPECT_EQ(g_coreContext.sourceMB.load(), 1);
  EXPECT_FALSE(FileExist(Mp3Of("done"))) << "a benchmark writes nothing";
  struct stat st;
  // The output name of a benchmark must not be treated like a file. Had the job deleted or
  // replaced /dev/null, it would be missing or no longer a character device.
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the benchmark's output is never removed";
}

TEST_F(JobRunTest, AKilledEncoderFailsItsTaskAndTheNextTaskRuns) {
  // Ten seconds of audio whose second half waits behind a gate, so that
  // the encoder is still at work when it is killed.
  Mp3Jobs(10000, "--gate " + dir_.file("gate"));
  TaskItem* first = QueueAudio("first.wav", 10000);
  TaskItem* second = QueueAudio("second.wav", 10000);
  // The gate is opened whether or not an encoder was found, and only after the kill. Opened
  // earlier, the first task might finish; never opened, the second would wait for the rest of its
  // audio.
  std::thread killer([this] {
    const pid_t lame = WaitForChild("lame", 20);
    if (lame > 0) kill(lame, SIGKILL);
    dir_.write("gate", "");
  });
  const int result = RunQueue(0);
  killer.join();
  EXPECT_EQ(first->state.load(), kTaskError);
  EXPECT_EQ(second->state.load(), kTaskDone);
  // One failed task does not fail the run: the result is that of a normal run, and the failure
  // shows only in the task's state and in failedCount.
  EXPECT_EQ(result, kTaskEncoding);
  EXPECT_EQ(g_coreContext.failedCount.load(), 1);
  EXPECT_EQ(g_coreContext.outputFiles.load(), 1);
  EXPECT_EQ(Listing(dir_.file("out")), "second.mp3\n");
}

TEST_F(JobRunTest, TheOriginalGoesOnlyAfterAVerifiedOutput) {
  SetPrefInt("overall.task.deleteOriginal", 1);
  TaskItem* good = QueueAudio("good.wav", 1000);
  TaskItem* shortOne = QueueAudio("short.wav", 1000);
  // The claimed 30 seconds make the one-second output fail its check, so this task has an encoder
  // that succeeded but no verified output. Its source has to survive.
  shortOne->durationMs = 30000;
  RunQueue(0);
  EXPECT_EQ(good->state.load(), kTaskDone);
  EXPECT_FALSE(FileExist(dir_.file("good.wav")));
  EXPECT_EQ(shortOne->state.load(), kTaskError);
  EXPECT_TRUE(FileExist(dir_.file("short.wav")));
}

TEST_F(JobRunTest, ATaskFinishedEarlyKeepsItsOriginalAndTheOlderOutput) {
  SetPrefInt("overall.task.deleteOriginal", 1);
  // The second half of the audio waits behind a gate: the encoder cannot
  // finish before the task is told to.
  Mp3Jobs(20000, "--gate " + dir_.file("gate"));
  dir_.write("out/long.mp3", "OLD");
  TaskItem* t = QueueAudio("long.wav", 20000);
  // The state is set before the gate opens. The other way round, the encoder could receive the
  // rest of the audio and end normally, and the task would count as complete and lose its
  // original.
  std::thread finisher([this, t] {
    if (WaitForChild("lame", 20) > 0) SleepMs(300);
    SetTaskState(t, kTaskFinishing);
    dir_.write("gate", "");
  });
  RunQueue(0);
  finisher.join();
  // A task finished early still ends as kTaskDone, so the state alone does not allow deleting the
  // source or replacing the older output.
  EXPECT_EQ(t->state.load(), kTaskDone);
  EXPECT_TRUE(FileExist(dir_.file("long.wav")));
  EXPECT_EQ(ReadFile(Mp3Of("long")), "OLD");
}

TEST_F(JobRunTest, TwoWorkersShareTheQueueAndACancelStopsBoth) {
  // The argument of RunQueue is the worker's number, and workersStarted tells the run how many
  // take part, so it is set before either of them starts.
  g_coreContext.workersStarted = 2;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) QueueAudio(name, 1000);
  int results[2] = {0, 0};
  {
    std::thread w1([&] { results[1] = RunQueue(1); });
    results[0] = RunQueue(0);
    w1.join();
  }
  std::set<const void*> started;
  // insert() returns false in second when the task is already in the set, which catches two
  // workers claiming the same one. The size check below then catches a task nobody ran.
  for (const HostCall& c : host::Calls(kNotifyTaskStart)) EXPECT_TRUE(started.insert(c.data).second) << "a task ran twice";
  EXPECT_EQ(started.size(), 4u);
  EXPECT_EQ(g_coreContext.outputFiles.load(), 4);

  // Installing the host again drops the calls recorded so far; otherwise the four starts of the
  // first run would fail the last check.
  host::Install();
  // Cancelling at the start of the run must reach both workers: each returns -1 and no task is
  // started.
  host::Answer(kNotifyRunStart, {kNotifyCancel});
  std::thread w1([&] { results[1] = RunQueue(1); });
  results[0] = RunQueue(0);
  w1.join();
  EXPECT_EQ(results[0], -1);
  EXPECT_EQ(results[1], -1);
  EXPECT_TRUE(host::Calls(kNotifyTaskStart).empty());
}

// Worker 0 may start later than the other workers' head start (a loaded
// machine): they wait until it has prepared the run, so no task is
// claimed before its flag is cleared, and none runs twice.
TEST_F(JobRunTest, OtherWorkersWaitUntilWorkerZeroHasPreparedTheRun) {
  g_coreContext.workersStarted = 2;
  TaskItem* a = QueueAudio("a.wav", 1000);
  TaskItem* b = QueueAudio("b.wav", 1000);
  std::thread w1([] { RunQueue(1); });
  // Worker 1 gets a head start of 1.5 seconds, long enough to claim a task if it did not wait for
  // worker 0.
  SleepMs(1500);
  RunQueue(0);
  w1.join();
  EXPECT_EQ(host::Calls(kNotifyTaskStart).size(), 2u);
  EXPECT_EQ(a->state.load(), kTaskDone);
  EXPECT_EQ(b->state.load(), kTaskDone);
  EXPECT_EQ(g_coreContext.doneCount.load(), 2);
  EXPECT_EQ(g_coreContext.outputFiles.load(), 2);
}

TEST_F(JobRunTest, TheTemporaryFolderFallsBackToTheSystemsOne) {
  const std::string system = dir_.file("systemp");
  MakeDir(system);
  const char* before = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = before ? before : "";
  setenv("TMPDIR", system.c_str(), 1);
  struct Row {
    const char* name;
    std::string tempdir;
    std::string stored;
  } rows[] = {
      {"writable, without a closing separator", dir_.path(), dir_.path()},
      {"missing", dir_.file("gone"), system + "/"},
      {"a file", dir_.write("plainfile", "x"), system + "/"},
  };
  // A usable folder keeps its stored text exactly, even without a closing separator. A missing
  // folder or a plain file is replaced in the preference by the one from TMPDIR, with a slash
  // added.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetPrefString("overall.task.tempdir", row.tempdir.c_str());
    EXPECT_TRUE(CheckTempDir());
    EXPECT_EQ(GetPrefString("overall.task.tempdir"), row.stored);
    EXPECT_EQ(Listing(system), "") << "the test file is gone";
  }
  // The environment belongs to the whole process, so later tests would see the changed value. A
  // variable that was not set before is removed, not set to an empty string.
  if (before) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(JobRunTest, TasksThatCannotBeJoinedEndTheRun) {
  VideoPrefs(kVideoEncXvid, kContainerNone);
  TaskItem* a = QueueVideo("a.avi", 10);
  TaskItem* b = QueueVideo("b.avi", 10);
  // Both tasks are in group 1 and so meant to be joined, but their frame widths differ. The run is
  // refused as a whole, before the host is told of any task.
  b->videoStreams->width = 320;
  a->group = b->group = 1;
  EXPECT_EQ(RunQueue(0), kTaskError);
  EXPECT_EQ(a->state.load(), kTaskError);
  EXPECT_NE(host::Texts(kNotifyAlert).find("cannot be joined"), std::string::npos);
  EXPECT_TRUE(host::Calls(kNotifyTaskStart).empty());
}

TEST_F(JobRunTest, PauseStopsTheEncoderProcessAndResumeContinuesIt) {
  // The second half of the audio never comes: the encoder is at work until
  // the task is stopped.
  Mp3Jobs(60000, "--gate " + dir_.file("gate"));
  TaskItem* t = QueueAudio("long.wav", 60000);
  t->state = kTaskEncoding;
  int result = 0;
  std::thread job([&] { result = RunTask(t); });
  const pid_t lame = WaitForChild("lame", 20);
  // The checks below read /proc for this pid, so there is no point in going on with the 0 that
  // stands for "not found".
  ASSERT_GT(lame, 0);
  // The encoder starts just before the task shows as Encoding.
  const auto start = Clock::now();
  while (t->state.load() != kTaskEncoding && Seconds(start) < 10) SleepMs(10);
  SleepMs(200);
  // The same call pauses and resumes, depending on the task's state. After each one both the state
  // and the process itself are checked, since a task could show as paused while its encoder kept
  // running.
  EXPECT_EQ(PauseResumeTask(t), 0);
  EXPECT_EQ(t->state.load(), kTaskPaused);
  EXPECT_TRUE(IsStopped(lame, true));
  EXPECT_EQ(PauseResumeTask(t), 0);
  EXPECT_EQ(t->state.load(), kTaskEncoding);
  EXPECT_FALSE(IsStopped(lame, false));
  const std::string status = host::Texts(kNotifyStatus);
  EXPECT_NE(status.find("Paused"), std::string::npos) << status;
  EXPECT_NE(status.find("Resuming"), std::string::npos) << status;
  // The gate never opens, so the job cannot end by itself and join() would wait for it. The result
  // is read after the join, when the job's thread has finished writing it.
  StopTask(t);
  job.join();
  EXPECT_EQ(result, kTaskStopping);
}

}  // namespace

/*
 * Walks the queue for one worker: RunQueue passes the gate, claims free tasks and hands each to
 * RunClaimedTask, which runs the job and has its result booked as a task state and counters.
 * Results travel as task-state numbers, so a success, a stop and a failure are told apart by the
 * same constants. The walk relies on PrepareRun having finished, which RunGate enforces between
 * workers. The gate, g_queue and the CoreContext counters are shared; the position and the last
 * result belong to one worker.
 */
#include "core/engine/queuerunner.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/analyze.h"
#include "core/engine/job.h"
#include "core/engine/outputfile.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "staging/demux_standin.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

// overall.task.testPhase: never, only for one-pass video from a file,
// always.
constexpr int kTestNever = 0;
constexpr int kTestOnePassOnly = 1;
constexpr int kLastOnePassMode = 1;
// Longest texts of the end report and the join tips.
constexpr size_t kReportLimit = 512;
constexpr size_t kTipLimit = 256;
constexpr int kKBPerMB = 1024;
// The host's "no" to a yes/no question.
constexpr int kAnswerDeclined = 0;

// Where the workers of a run meet before they claim tasks.
class RunGate {
 public:
  // Worker 0, once the run is prepared (or cancelled).
  void Open(bool cancelled, int workers) {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cancelled_ = cancelled;
    expected_ = std::max(1, workers);
    cv_.notify_all();
  }
  // Worker 0 at its start: a gate left open by a run whose workers did not
  // all come is closed.
  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    open_ = cancelled_ = false;
    left_ = 0;
  }
  // The other workers; false when the run was cancelled.
  bool Wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return open_; });
    return !cancelled_;
  }
  // Every worker on its way out.
  void Leave() {
    std::lock_guard<std::mutex> g(m_);
    // With three workers expected, the first two only count; the third closes the gate and zeroes
    // the count for the next run.
    if (++left_ < expected_) return;
    open_ = cancelled_ = false;
    left_ = 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  bool cancelled_ = false;
  int expected_ = 1;
  int left_ = 0;
};

RunGate g_gate;

// Leaves the gate on every way out of RunQueue.
struct GateLeaver {
  ~GateLeaver() { g_gate.Leave(); }
};

void ClearRunCounters(CoreContext& core) {
  core.queueStartTick = 0;
  core.taskStartTick = 0;
  core.elapsedMs = 0;
  core.remainingS = 0;
  core.sourceMB = 0;
  core.outputKB = 0;
  core.bitrate = 0;
  core.doneCount = 0;
  core.outputFiles = 0;
  core.skippedCount = 0;
  core.failedCount = 0;
  core.sessionTotals.mediaMs = 0;
  core.sessionTotals.frames = 0;
  core.sessionTotals.encodeMs = 0;
  core.sessionTotals.fpsSum = 0;
}

// Copies the names under the queue lock, so CommonFolderLength works without it. A task with no
// source gives an empty string, which brings the common length to 0.
std::vector<std::string> QueuedSources() {
  std::vector<std::string> sources;
  QueueLock g = LockQueue();
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) sources.push_back(t->source ? t->source : "");
  return sources;
}

// Worker 0's preparation; false when the host cancels the run.
bool PrepareRun() {
  CoreContext& core = CurrentCore();
  {
    // The lock ends with this block, before the host is notified and before QueuedSources takes it
    // again.
    QueueLock g = LockQueue();
    for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) t->ClearFlag(kTaskTaken);
  }
  ClearRunCounters(core);
  g_queue.overwriteAnswer = 0;
  g_queue.commonFolderLen = 0;
  if (CoreNotify(kNotifyRunStart, nullptr) == kNotifyCancel) {
    SetTaskState(nullptr, kTaskReady);  // every task that has a context
    return false;
  }
  if (GetPrefInt("overall.task.dupDir")) g_queue.commonFolderLen = CommonFolderLength(QueuedSources());
  // Taken after the host's answer, so time spent in the start notification is not counted in the
  // end report.
  core.queueStartTick = GetTickCount32();
  return true;
}

// A setting other than 0 or 1 asks for the test in every case. With 1, video must be enabled,
// encoded in one pass rather than copied, and come from an existing file.
bool WantsTestPhase(const TaskItem* t) {
  const int testPhase = GetPrefInt("overall.task.testPhase");
  if (testPhase == kTestNever) return false;
  if (testPhase != kTestOnePassOnly) return true;
  return GetPrefInt("overall.video.mode") <= kLastOnePassMode && GetPrefInt("overall.video.enabled") &&
         !GetPrefInt("overall.video.copy") && t->source && FileExist(t->source);
}

// The followers of a grouped task: the directly following tasks of its
// group.
std::vector<TaskItem*> GroupFollowers(TaskItem* task) {
  // Collecting stops at the first task of another group: with groups 5, 5, 7, 5 the first task has
  // one follower, not two.
  std::vector<TaskItem*> followers;
  if (!task->group) return followers;
  QueueLock g = LockQueue();
  for (TaskItem* n = task->next; n && n->group == task->group; n = n->next) followers.push_back(n);
  return followers;
}

void AddSourceMB(TaskItem* t) { CurrentCore().sourceMB.fetch_add(SourceMB(t->sizeKB)); }

// Books a job's result that needs no mode of its own.
void BookResult(TaskItem* t, int result) {
  CoreContext& core = CurrentCore();
  switch (result) {
    case kTaskStopping:
      core.skippedCount.fetch_add(1);
      SetTaskState(t, kTaskReady);
      break;
    case kTaskSkipping:
      core.skippedCount.fetch_add(1);
      SetTaskState(t, kTaskSkipped);
      break;
    case kTaskFinishing: SetTaskState(t, kTaskDone); break;
    case kTaskError: core.failedCount.fetch_add(1); break;
    default: break;
  }
}

void MarkDone(TaskItem* t) {
  SetTaskState(t, kTaskDone);
  CurrentCore().doneCount.fetch_add(1);
}

// The end of the last run of a task, by task mode.
void BookLastRun(TaskItem* t, int mode, int result) {
  t->progress = 100;
  JobLog().LogIdFormat("FINISH_JOB", t->source ? t->source : "", false);
  switch (mode) {
    case kTaskModeBenchmark:
      if (result == kTaskError) {
        BookResult(t, result);
      } else {
        AddSourceMB(t);
        MarkDone(t);
      }
      break;
    case kTaskModeDemux:
    case kTaskModeRenameByTags:
      if (result != kTaskError) SetTaskState(t, kTaskDone);
      else BookResult(t, result);
      CurrentCore().doneCount.fetch_add(1);
      break;
    case kTaskModeStreaming: BookResult(t, result); break;
    default:
      if (result == kTaskEncoding || result == kTaskFinishing) {
        AddSourceMB(t);
        // Only a complete output that passed its check (the job's 3) lets
        // the source go; a task finished early never does.
        if (result == kTaskEncoding && GetPrefInt("overall.task.deleteOriginal") && t->source &&
            !RemoveFileRetrying(t->source, kDeleteOriginalRetryMs))
          JobLog().LogString(std::string("Cannot delete the source ") + t->source, true);
        MarkDone(t);
      } else {
        BookResult(t, result);
      }
      break;
  }
}

// Maps the 0 or -1 of the demux and rename jobs to Encoding or Error, so that BookLastRun gets a
// task-state number in these modes too.
int RunJobOfMode(TaskItem* t, int mode) {
  switch (mode) {
    case kTaskModeDemux: return DemuxTask(t) == 0 ? kTaskEncoding : kTaskError;
    case kTaskModeRenameByTags: return RenameByTags(t) == 0 ? kTaskEncoding : kTaskError;
    default: return RunTask(t);
  }
}

// Runs one claimed task with its loops; the result of its last run.
int RunClaimedTask(TaskItem* t, int position, int mode) {
  // Only benchmark and streaming repeat. With 3 loops, the first two runs are booked at the bottom
  // of the loop and the third by BookLastRun, once loops is down to 1. A setting of 0 or less
  // gives one run.
  int loops = mode == kTaskModeBenchmark || mode == kTaskModeStreaming ? std::max(1, GetPrefInt("overall.task.loops")) : 1;
  int result = kTaskEncoding;
  for (;;) {
    // A finished task is not run again. Benchmark and streaming are exempt because MarkDone leaves
    // the task Done between their loops.
    if (t->state.load() == kTaskDone && mode != kTaskModeBenchmark && mode != kTaskModeStreaming) return kTaskDone;
    SetTaskState(t, kTaskEncoding);
    // Set when the test phase fails without an error code and the host does not decline: the job
    // below is then skipped and the test's Error is booked.
    bool testFailed = false;
    if (mode == kTaskModeTranscode && WantsTestPhase(t)) {
      CoreNotify(kNotifyStatus, CoreText("test_phase"));
      t->testRun = 1;
      result = RunTask(t);
      t->testRun = 0;
      if (result == kTaskError) {
        if (t->error != kErrNone) return result;
        if (CoreNotify(kNotifyYesNo, CoreText("test_failure")) == kAnswerDeclined) return result;
        testFailed = true;
      }
    }
    SetTaskState(t, kTaskEncoding);
    CoreNotify(kNotifyTaskStart, t, position);
    if (!testFailed) result = RunJobOfMode(t, mode);
    if (loops == 1) {
      BookLastRun(t, mode, result);
      CoreNotify(kNotifyTaskEnd, t, position);
      return result;
    }
    // Another loop follows only a run that left the task Finishing; any other state ends the
    // repeats without booking here.
    if (t->state.load() != kTaskFinishing) {
      CoreNotify(kNotifyTaskEnd, t, position);
      return result;
    }
    AddSourceMB(t);
    MarkDone(t);
    CoreNotify(kNotifyTaskEnd, t, position);
    --loops;
  }
}

// A failed task that the user is stopping ends the loop as a stop.
int SettleFailure(TaskItem* t, int result) {
  if (result != kTaskError) return result;
  // The stop may show in the state a little after the job has returned Error. Ten looks 100 ms
  // apart allow about a second for it; a Stopping seen in that time makes RunQueue end its loop
  // instead of going on to the next task.
  for (int i = 0; i < kStopSettleTries; ++i) {
    if (t->state.load() == kTaskStopping) return kTaskStopping;
    SleepMs(kStopSettleStepMs);
  }
  return result;
}

std::string EndReport(const CoreContext& core) {
  std::string text = CoreText("TRANSCODE_DONE");
  const int outputKB = core.outputKB.load();
  // With no output there are no figures to report, and the ratio below would divide by zero.
  if (outputKB <= 0) return text;
  const int sourceMB = core.sourceMB.load();
  const unsigned seconds = (GetTickCount32() - core.queueStartTick.load()) / 1000;
  // Source size over output size, both in KB: 700 MB against 358400 KB gives 2.0. The cast comes
  // before the multiplication, so a large source cannot overflow an int.
  const float ratio = static_cast<float>(static_cast<double>(sourceMB) * kKBPerMB / outputKB);
  text += "\n\n" + TruncateUtf8(FormatOr(CoreText("TRANSCODE_REPORT"),
                                         {core.outputFiles.load(), sourceMB, outputKB / 1024.0, seconds,
                                          static_cast<double>(ratio)}),
                                kReportLimit);
  return text;
}

void ShowCoreMessage(const std::string& text) { CoreNotify(kNotifyPopup, text.c_str()); }

}  // namespace

int SourceMB(int sizeKB) {
  if (sizeKB < 0) return 0;
  return sizeKB < kKBPerMB ? 1 : sizeKB / kKBPerMB;
}

// Shortens the first source's folder length by each later source, then cuts back to a whole folder
// name. Comparing with the previous source is enough, since its first len characters already match
// the first source. For /media/tv/a.mp4 and /media/tv2/b.mp4, len goes from 10 to 9 (/media/tv),
// and the cut brings it to 7 (/media/).
int CommonFolderLength(const std::vector<std::string>& sources) {
  if (sources.empty()) return 0;
  const std::string& first = sources[0];
  if (first.find("://") != std::string::npos) return 0;
  const char sep = first.find('\\') != std::string::npos ? '\\' : '/';
  const size_t last = first.rfind(sep);
  size_t len = last == std::string::npos ? 0 : last + 1;
  for (size_t k = 1; k < sources.size(); ++k) {
    const std::string& src = sources[k];
    if (src.find("://") != std::string::npos) return 0;
    const std::string& prev = sources[k - 1];
    size_t same = 0;
    while (same < len && same < src.size() && same < prev.size() && src[same] == prev[same]) ++same;
    len = same;
  }
  if (len > 3) {
    const size_t cut = first.rfind(sep, len - 1);
    len = std::max<size_t>(cut == std::string::npos ? 0 : cut + 1, 3);
  }
  return static_cast<int>(len);
}

bool CheckJoinable(TaskItem* task) {
  if (!task) return false;
  AnalyzeTask(task, false);
  const std::vector<TaskItem*> followers = GroupFollowers(task);
  auto tip = [task](const char* id, TaskItem* other) {
    const std::string text =
        TruncateUtf8(FormatOr(CoreText(id), {task->source ? task->source : "", other->source ? other->source : ""}),
                     kTipLimit);
    CoreNotify(kNotifyAlert, text.c_str());
    return false;
  };
  if (GetPrefInt("overall.video.enabled")) {
    const VideoStreamInfo* v = task->videoStreams;
    for (TaskItem* n : followers) {
      AnalyzeTask(n, false);
      const VideoStreamInfo* w = n->videoStreams;
      // A task without video information cannot be compared and does not block the join.
      if (!v || !w) continue;
      if (!GetPrefInt("videofilter.scale.enabled") && (v->width != w->width || v->height != w->height))
        return tip("JOIN_TIP1", n);
      // Rates are compared term by term, so 50/2 and 25/1 count as different.
      if (!GetPrefInt("videofilter.frame.fps") && (v->fpsNum != w->fpsNum || v->fpsDen != w->fpsDen))
        return tip("JOIN_TIP1", n);
    }
  }
  if (GetPrefInt("overall.audio.copy") || GetPrefInt("audiofilter.resample.samplerate")) return true;
  const AudioStreamInfo* a = task->audioStreams;
  for (TaskItem* n : followers) {
    const AudioStreamInfo* b = n->audioStreams;
    if (a && b && a->sampleRate != b->sampleRate) return tip("JOIN_TIP2", n);
  }
  return true;
}

int RunQueue(int worker) {
  CoreContext& core = CurrentCore();
  const int mode = GetPrefInt("overall.task.mode");
  core.taskMode = mode;
  // Built before the gate is passed, so the exits of a cancelled run are counted as well.
  GateLeaver leaver;
  if (worker == 0) {
    g_gate.Reset();
    const bool go = PrepareRun();
    // Opened on a cancel too; otherwise the other workers would stay in Wait.
    g_gate.Open(!go, core.workersStarted.load());
    if (!go) return -1;
  } else if (!g_gate.Wait()) {
    return -1;
  }
  SleepMs(static_cast<unsigned>(worker) * kWorkerStaggerMs);

  // This value stands when the worker finds nothing left to claim, so an idle worker reports a
  // normal end.
  int result = kTaskEncoding;
  TaskItem* stoppedAt = nullptr;
  int position = 0;
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t), ++position) {
    // A task taken by another worker is passed over, but position still advances and so stays the
    // task's place in the queue.
    if (!ClaimTask(t)) continue;
    const std::vector<TaskItem*> followers = GroupFollowers(t);
    for (TaskItem* f : followers) ClaimTask(f);
    t->error = kErrNone;
    if (worker == 0) SetCurrentTask(t);
    if (t->group && !CheckJoinable(t)) {
      SetTaskState(t, kTaskError);
      result = kTaskError;
      break;
    }
    // An Error does not leave the loop: the next claimed task still runs, and its result replaces
    // this one.
    result = SettleFailure(t, RunClaimedTask(t, position, mode));
    if (result == kTaskStopping) {
      stoppedAt = t;
      break;
    }
    // The tasks joined into this one count as done with it.
    for (TaskItem* f : followers) {
      if (f->sizeKB > 0) core.sourceMB.fetch_add(f->sizeKB / kKBPerMB);
      core.doneCount.fetch_add(1);
      // Moves the walk on to the last follower, so that the loop continues behind the group with a
      // matching position.
      t = f;
      ++position;
    }
  }

  CoreNotify(kNotifyRunEnd, nullptr);
  const bool alone = core.activeWorkers.load() == 1;
  if (result == kTaskStopping) {
    // Needed here because a stop that SettleFailure recognised was booked as an error, if at all,
    // and not set back to Ready.
    if (stoppedAt) SetTaskState(stoppedAt, kTaskReady);
    if (mode != kTaskModeStreaming && alone) ShowCoreMessage(CoreText("TRANSCODE_INTERRUPTED"));
    JobLog().LogId("TRANSCODE_INTERRUPTED");
    return kTaskStopping;
  }
  CoreNotify(kNotifyStatus, nullptr);
  if ((result == kTaskDone || result == kTaskEncoding) && mode != kTaskModeBenchmark && mode != kTaskModeStreaming && alone)
    ShowCoreMessage(core.outputFiles.load() == 0 ? std::string(CoreText("NO_FILE_OUTPUTED")) : EndReport(core));
  if (result == kTaskError && alone) ShowCoreMessage(CoreText("TRANSCODE_FAIL"));
  return result;
}

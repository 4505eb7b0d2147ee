/*
 * Runs one task from its source check to its final file. Run calls the steps in a fixed order:
 * prepare, name the output, transcode by the audio or video path, post-process, clean up and
 * dispose. The steps talk mainly through the task's atomic state, which a user's stop may change
 * at any moment, so each one reads it afresh instead of relying on an earlier value. An output may
 * be written under a staged name and takes its final name only after it has been verified. The
 * small functions at the end serve this job and other callers.
 */
#include "core/engine/job.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/analyze.h"
#include "core/engine/contextrun.h"
#include "core/engine/contextsetup.h"
#include "core/engine/muxing.h"
#include "core/engine/outputfile.h"
#include "core/engine/taskcontrol.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/preftree.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "core/encodertypes.h"
#include "core/filetypes.h"
#include "core/muxer.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/workerthread.h"
#include "staging/demux_standin.h"
#include "staging/player_standin.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

// The GUI refresh level asked for once the video run starts.
constexpr intptr_t kRefreshTaskList = 2;
// overall.subtitle.mode: the subtitle file goes into the container.
constexpr int kSubtitleMuxed = 2;
// overall.demux.audio: the demuxer's flags with and without the audio.
constexpr int kDemuxAudioAndVideo = 3;
constexpr int kDemuxVideo = 2;
// Where the transport-stream muxer's Blu-ray and AVCHD outputs keep the
// stream, below their folder.
constexpr const char* kBluRayStream = "BDMV/STREAM/00000.m2ts";
// A thumbnail every this many seconds when the range gives no step.
constexpr float kThumbDefaultStep = 10.0f;

// Kinds that have no file on disk to test, so Prepare skips its existence check for them. An
// unknown (null) kind is treated as a file.
bool IsFileLessKind(const FileTypeRow* kind) {
  if (!kind) return false;
  switch (kind->kind) {
    case kKindNetworkStream:
    case kKindAudioCdTrack:
    case kKindDvdTrack:
    case kKindVcdTrack:
    case kKindCaptureDevice: return true;
    default: return false;
  }
}

// The two states whose output is still wanted: a run that went through, and one the user ended
// early. Post-processing and the stored destination depend on this test.
bool IsTranscoded(int state) { return state == kTaskEncoding || state == kTaskFinishing; }

// Error for a task a run failed (notified), unless the user is stopping
// it: a stop stays a stop.
void FailUnlessStopping(TaskItem* task) {
  // A failed exchange reloads s, so a stop that arrives between the load and the exchange is seen
  // by the loop condition and wins. A task already in error is not notified a second time.
  int s = task->state.load();
  while (s != kTaskStopping && s != kTaskError) {
    if (task->state.compare_exchange_weak(s, kTaskError)) {
      CoreNotify(kNotifyState, NotifyStateData(kTaskError));
      return;
    }
  }
}

bool IsNullDevice(const std::string& path) { return path == "NUL" || path == "/dev/null"; }

// Removes an output file of the job; never the null device or a stream
// address the job wrote to.
void RemoveOutput(const std::string& path, unsigned retryMs = 0) {
  if (path.empty() || IsNullDevice(path) || IsNetworkPath(path.c_str())) return;
  RemoveFileRetrying(path, retryMs);
}

// The figures one job leaves behind, booked once its output passed.
struct JobFigures {
  // Negative until measured, and still negative when the size could not be read.
  int64_t outputKB = -1;
};

// One object serves one run. The task is borrowed; the context is reached through task_->contexts
// and released by Dispose, so ctx_ must not be used after that.
class Job {
 public:
  explicit Job(TaskItem* task) : task_(task), mode_(CurrentCore().taskMode.load()) {}
  int Run();

 private:
  bool Prepare();
  bool NameOutput();
  void RunAudioPath();
  void RunVideoPath();
  bool RunAudioJobs(bool encode);
  bool PostSteps();
  void MakeThumbnailSeries();
  void MeasureOutput();
  void CleanUp();
  void BookStatistics();
  void Dispose();

  int State() const { return task_->state.load(); }
  bool TestRun() const { return task_->testRun != 0; }

  TaskItem* task_;
  int mode_;
  // Null until Prepare has made it. Run goes to CleanUp, which uses it unchecked, only after
  // Prepare succeeded.
  CTranscodeContext* ctx_ = nullptr;
  OutputPlan plan_;
  std::string output_;  // the file the job writes; empty when there is none
  // Set only when PostSteps got to its end. Verification, and with it the commit, needs it, so an
  // output whose muxing or tagging failed is not committed.
  bool postStepsDone_ = false;
  JobFigures figures_;
};

bool Job::Prepare() {
  TaskItem* t = task_;
  // A folder is refused as well as a missing file, since both would otherwise reach the analysis.
  if (!IsFileLessKind(t->kind) && (!t->source || !FileExist(t->source) || IsDirectory(t->source))) {
    SetTaskError(kErrSourceMissing, t);
    return false;
  }
  if (!CheckTempDir()) {
    SetTaskError(kErrTempDir, t);
    CoreNotify(kNotifyAlert, CoreText("INVALID_TEMP_DIR"));
    return false;
  }
  // Has to come before the stream test below, which reads what the analysis found.
  AnalyzeTask(t, false);
  if (!t->audioStreams && !t->videoStreams) {
    SetTaskError(kErrNoStream, t);
    return false;
  }
  t->contextCount = 1;
  ctx_ = new CTranscodeContext(0);
  // Stored in the task before the set-up runs, so that Dispose can release the context when the
  // set-up fails.
  t->contexts[0] = ctx_;
  if (SetupContextForTask(ctx_, t, false) != kErrNone) return false;
  if (!ctx_->audioEnabled && !ctx_->videoEnabled) {
    t->error = kErrNothingToDo;
    SetTaskState(t, kTaskError);
    return false;
  }
  t->outputKB = 0;
  t->elapsedMs = 0;
  t->progress = 0;
  g_queue.splitMode = GetPrefInt("overall.task.splitMode");
  g_queue.splitParam = GetPrefInt("overall.task.splitParam") * 1000;
  // Replaces the mode taken in the constructor and publishes it, so that this job and the rest of
  // the core go by the same preference.
  mode_ = GetPrefInt("overall.task.mode");
  CurrentCore().taskMode = mode_;
  // A destination left by an earlier run is dropped unless the task is flagged to keep it; CleanUp
  // stores the new one.
  if (!t->HasFlag(kTaskKeepDest)) FreeAndNull(&t->destination);
  g_queue.quiet = GetPrefInt("overall.ui.quiet");
  return true;
}

// A streaming job gets no plan and leaves output_ empty, which later makes CleanUp stop before its
// file handling. Returning false makes Run clear output_ for the same effect.
bool Job::NameOutput() {
  if (mode_ != kTaskModeStreaming) {
    const std::string name = GetDestFile(task_, true);
    if (CheckOutputFile(task_, name.c_str(), IsLastTask(task_), &plan_) != 0) return false;
    ctx_->finalOutput = plan_.path;
    ctx_->stagedOutput = plan_.staged;
    output_ = plan_.WriteName();
    if (ctx_->muxer) {
      MuxCommand probe;
      // The command is built only to be thrown away; the muxer is asked about its tool after that,
      // before any time is spent on encoding.
      ctx_->muxer->BuildCommandLine(ctx_, output_.c_str(), &probe);
      if (!ctx_->muxer->IsToolPresent()) {
        SetTaskState(task_, kTaskError);
        CoreNotify(kNotifyAlert, CoreText("muxer_absent"));
        return false;
      }
    }
  }
  // What the video encoder writes: the muxer's intermediate, or the output.
  ctx_->outputName = GetTaskVariable(task_, ctx_, "DestFile");
  return true;
}

// Up to two runs: one with true, only when normalization is set above the pre-pass level, and then
// the encode itself. The video path passes false to get just the first. A state at or past
// kTaskStopping skips the encode.
bool Job::RunAudioJobs(bool encode) {
  bool ok = true;
  if (GetPrefInt("audiofilter.volume.normalization") > kNormalizationPrePass && !ctx_->RunAudioJob(true)) {
    JobLog().LogId("ERROR_AUDIO", true);
    FailUnlessStopping(task_);
    ok = false;
  }
  if (encode && State() < kTaskStopping && !ctx_->RunAudioJob(false)) {
    JobLog().LogId("ERROR_AUDIO", true);
    FailUnlessStopping(task_);
    ok = false;
  }
  return ok;
}

void Job::RunAudioPath() {
  task_->SetFlag(kTaskAudioOnlyRun);
  std::unique_ptr<CDemuxer> demuxer;
  // Run sends a task with video here only when the video is to be copied through the demuxer, so
  // the stream is extracted and queued for the muxer, not encoded. A failed extraction is logged
  // and the audio still runs.
  if (ctx_->videoEnabled) {
    demuxer.reset(CreateDemuxer(GetPrefInt("overall.demux.demuxer")));
    const int flags = GetPrefInt("overall.demux.audio") ? kDemuxAudioAndVideo : kDemuxVideo;
    // The order of the conditions matters: Demux must run before the stream's trackFile is read.
    if (demuxer && demuxer->Demux(task_, GetPrefString("overall.task.tempdir").c_str(), flags) >= 0 &&
        task_->videoStreams && task_->videoStreams->trackFile)
      ScheduleMux(task_, kCatVideo, task_->videoStreams->trackFile, 0);
    else
      JobLog().LogString("The video stream could not be extracted", true);
  }
  if (ctx_->audioCopiedByMuxer) {
    // No audio run is started in this branch, so the state is set by hand; PostSteps would
    // otherwise do nothing and the muxer would not be called.
    SetTaskState(task_, kTaskEncoding);
    ScheduleMux(task_, kCatAudio, task_->source, 0);
  } else {
    RunAudioJobs(true);
  }
  // A failed audio run stays failed: the task is never reported as
  // transcoded on the strength of whatever file is at the output name.
}

void Job::RunVideoPath() {
  task_->ClearFlag(kTaskAudioOnlyRun);
  // The source itself goes to the muxer as the video part, so no pipeline thread is needed and the
  // audio is encoded on its own.
  if (ctx_->videoCopiedByMuxer) {
    ScheduleMux(task_, kCatVideo, task_->source, 0);
    if (ctx_->audioEnabled) RunAudioJobs(true);
    return;
  }
  // Only the normalization run is made here. If it fails, no thread is started.
  if (ctx_->audioEnabled && !RunAudioJobs(false)) return;
  if (State() >= kTaskStopping) return;
  CWorkerThread threads[kMaxTaskContexts];
  for (int i = 0; i < task_->contextCount && i < kMaxTaskContexts; ++i) {
    CTranscodeContext* c = task_->contexts[i];
    // The context pointer is captured by value, because the loop's variables are gone or changed
    // by the time the thread runs.
    threads[i].Start([c](CStopRequest&) { return TranscodeThreadProc(c); });
  }
  CoreNotify(kNotifyRefresh, reinterpret_cast<const void*>(kRefreshTaskList));
  for (int i = 0; i < task_->contextCount && i < kMaxTaskContexts; ++i) {
    // Every thread is joined even after one has failed, since Dispose later frees the contexts
    // they work on. An exit code of 0 means failure here.
    threads[i].Join(kWaitInfinite);
    if (threads[i].ExitCode() == 0) {
      JobLog().LogId("ERROR_VIDEO", true);
      FailUnlessStopping(task_);
    }
  }
}


void Job::MakeThumbnailSeries() {
  CoreNotify(kNotifyStatus, CoreText("gen_thumb"));
  float start = GetPrefFloat("videofilter.thumb.start");
  float end = GetPrefFloat("videofilter.thumb.end");
  // An end of 0 stands for the whole length. With start 0, a length of 60000 ms and a count of 4,
  // the step is 15 and the pictures are taken at 0, 15, 30 and 45 seconds; the end itself is not
  // used. A range that is empty or reversed falls back to the default step.
  if (end == 0) end = static_cast<float>(ctx_->length) / 1000.0f;
  const int count = GetPrefInt("videofilter.thumb.count");
  float step = kThumbDefaultStep;
  if (end > start && count > 0) step = (end - start) / static_cast<float>(count);
  for (int j = 1; j <= count; ++j) {
    // A single picture gets no suffix; a series is numbered from "-1".
    const std::string suffix = count > 1 ? "-" + std::to_string(j) : std::string();
    MakeThumbnails(output_.c_str(), start, count > 1 ? suffix.c_str() : nullptr);
    start += step;
  }
  CoreNotify(kNotifyStatus, nullptr);
}

// One retry after a pause, for a file whose size cannot be read yet. A second failure leaves the
// figure negative, which keeps the job out of the statistics.
void Job::MeasureOutput() {
  figures_.outputKB = GetFileKB(output_);
  if (figures_.outputKB < 0) {
    SleepMs(kOutputSizeRetryMs);
    figures_.outputKB = GetFileKB(output_);
  }
}

bool Job::PostSteps() {
  // Nothing to do counts as success, but postStepsDone_ stays false, so such a job is not verified
  // either.
  if (mode_ == kTaskModeBenchmark || mode_ == kTaskModeStreaming || !IsTranscoded(State())) return true;
  // Queued before MuxOutput, which is the call that joins the scheduled streams.
  if (GetPrefInt("overall.subtitle.mode") == kSubtitleMuxed && task_->subtitle && *task_->subtitle)
    ScheduleMux(task_, kCatSubtitle, task_->subtitle, 0);
  if (ctx_->muxer && ctx_->containerIndex != kContainerNone) {
    // The state must change before DestFile is asked for again: during encoding that name was the
    // muxer's intermediate, and now the file the muxer writes is wanted.
    ctx_->state = kCtxFinal;
    if (!TestRun()) CoreNotify(kNotifyStatus, CoreText("muxing"));
    output_ = GetTaskVariable(task_, ctx_, "DestFile");
    ctx_->outputName = output_;
    if (MuxOutput(task_, output_.c_str()) != 0) return false;
    if (GetPrefInt("overall.container.remux")) RemuxOutput(task_, output_.c_str());
    // The muxer's output carries no tags of the streams it joined.
    if (GetPrefInt("overall.tagging.tag") && WriteTags(output_.c_str(), task_) != 0) return false;
  }
  if (ctx_->containerIndex == kContainerFLV && GetPrefInt("muxer.flvmdi.enabled")) InjectFlvMetadata(output_.c_str());
  if (GetPrefInt("muxer.atom.enabled")) RunAtomTool(output_.c_str(), nullptr);
  if (!TestRun() && GetPrefInt("videofilter.thumb.enabled") && ctx_->videoEnabled) MakeThumbnailSeries();
  // The output is then a folder tree, so the name moves to the stream inside it: "/out/film.m2ts"
  // becomes "/out/BDMV/STREAM/00000.m2ts". This has to precede MeasureOutput, which reads the size
  // by that name.
  if (ctx_->muxerIndex == kMuxerTS && GetPrefInt("muxer.tsmuxer.output") > 0) {
    output_ = JoinPath(FolderOf(output_), kBluRayStream);
    ctx_->outputName = output_;
  }
  MeasureOutput();
  postStepsDone_ = true;
  return true;
}

void Job::BookStatistics() {
  // Test runs are never counted. A benchmark is counted without an output; any other job needs
  // finished post-steps and a size above zero.
  if (TestRun() || (mode_ != kTaskModeBenchmark && (!postStepsDone_ || figures_.outputKB <= 0))) return;
  CoreContext& core = CurrentCore();
  UpdateTaskStats(task_, false);
  if (mode_ != kTaskModeBenchmark) {
    const int64_t kb = figures_.outputKB > 0 ? figures_.outputKB : 0;
    // The size is held to the 32-bit maximum before it is narrowed, so a huge file cannot turn
    // negative.
    task_->outputKB = static_cast<int32_t>(std::min<int64_t>(kb, INT32_MAX));
    core.outputKB.fetch_add(static_cast<int32_t>(std::min<int64_t>(kb, INT32_MAX)));
    core.outputFiles.fetch_add(1);
  }
  // The context's length is preferred; when it is zero or less, the task's duration is used.
  core.sessionTotals.mediaMs.fetch_add(ctx_->length > 0 ? ctx_->length : task_->durationMs);
  core.sessionTotals.frames.fetch_add(ctx_->stats.framesEncoded.load());
  core.sessionTotals.encodeMs.fetch_add(core.elapsedMs.load());
  float sum = core.sessionTotals.fpsSum.load();
  // Adds to the shared sum by compare and exchange: a failed attempt reloads sum, so an addition
  // made by another thread meanwhile is not lost.
  while (!core.sessionTotals.fpsSum.compare_exchange_weak(sum, sum + ctx_->stats.fps.load())) {
  }
}

void Job::CleanUp() {
  CoreContext& core = CurrentCore();
  ctx_->state = kCtxFinished;
  task_->elapsedMs = static_cast<int32_t>(GetTickCount32() - core.taskStartTick.load());
  StopPreviewPlayer();
  CleanTempFiles(task_, !GetPrefInt("overall.task.keepTemp") && ctx_->muxer);
  // Empty for streaming and when NameOutput failed. There is then no file to check, remove or
  // count.
  if (output_.empty()) return;
  ctx_->outputName = output_;

  // The output is checked before anything else is decided about it.
  bool verified = false;
  // Only a run still in the encoding state is verified; one the user ended early is left out and
  // kept under its staged name below.
  if (State() == kTaskEncoding && mode_ != kTaskModeStreaming && mode_ != kTaskModeBenchmark && postStepsDone_)
    verified = VerifyOutput(ctx_, task_);
  // A benchmark's file is always thrown away, a test run's unless the preference saves it.
  const bool discard = mode_ == kTaskModeBenchmark || (TestRun() && !GetPrefInt("overall.task.testFileSaved"));
  const bool keepUnfinished = GetPrefInt("overall.task.keepUnfinished") != 0;

  if (State() == kTaskError && mode_ == kTaskModeTranscode && !keepUnfinished) RemoveOutput(output_, kUnfinishedRemoveMs);
  // A staged file survives here only if it was verified, the user ended the run early, or
  // unfinished files are kept.
  if (!plan_.staged.empty() && !verified && !keepUnfinished && State() != kTaskFinishing)
    RemoveOutput(plan_.staged);

  // A discarded output is not committed even when verified, so a test run does not replace an
  // older file of the same name.
  if (verified && !discard) {
    if (!CommitOutput(plan_)) {
      RemoveOutput(plan_.staged);
      // A failed commit ends the clean-up here: the destination is not updated and nothing is
      // booked.
      SetTaskState(task_, kTaskSkipping);
      return;
    }
    output_ = plan_.path;
  } else if (State() == kTaskFinishing && !plan_.staged.empty()) {
    // Ended early: the older file stays, the partial output keeps its own
    // name.
    JobLog().LogString("The output ended early is kept as " + plan_.staged + "; " + plan_.path + " stays as it was");
  }
  if (IsTranscoded(State())) ReplaceString(&task_->destination, output_.c_str());
  g_queue.partCounter = 0;
  if (discard) RemoveOutput(output_);
  // Counted: an output that passed its check, one the user ended early, and
  // every benchmark run that got through.
  if (verified || State() == kTaskFinishing || (mode_ == kTaskModeBenchmark && IsTranscoded(State()))) BookStatistics();
}

void Job::Dispose() {
  // The current-task word is cleared before the contexts are released, so that it no longer leads
  // to them.
  SetCurrentTask(nullptr);
  ReleaseTaskContexts(task_);
}

int Job::Run() {
  TaskItem* t = task_;
  t->error = kErrNone;
  t->outputKB = 0;
  t->elapsedMs = 0;
  t->progress = 0;
  EnsureHiddenConsole();
  if (!Prepare()) {
    // Read before Dispose, as the state is what the caller gets back.
    const int result = State();
    Dispose();
    return result;
  }
  if (NameOutput()) {
    ctx_->state = kCtxIdle;
    JobLog().LogIdFormat("START_JOB", t->source, false);
    // Taken just before the work starts; CleanUp subtracts it to get the elapsed time.
    CurrentCore().taskStartTick = GetTickCount32();
    // Video that is copied by way of the demuxer counts as audio only, because only the audio
    // needs a run of its own.
    const bool audioOnly =
        !ctx_->videoEnabled || (GetPrefInt("overall.video.copy") && GetPrefInt("overall.demux.enabled"));
    if (audioOnly) RunAudioPath();
    else RunVideoPath();
    // The result is not needed here: success is carried to CleanUp by postStepsDone_.
    PostSteps();
  } else {
    // output_ may already be set when the muxer's tool turns out to be absent. Clearing it keeps
    // CleanUp away from a file this job has not written.
    output_.clear();
  }
  CleanUp();
  const int result = State();
  Dispose();
  return result;
}

}  // namespace

CLogger& JobLog() {
  static CLogger log("Job");
  return log;
}

int RunTask(TaskItem* task) {
  if (!task) return kTaskError;
  return Job(task).Run();
}

// Tries the configured folder, then the system's temporary folder, then the application's. A
// fallback is stored in the preference, which is where later steps such as the demuxing read the
// folder from.
bool CheckTempDir() {
  auto writable = [](const std::string& folder) {
    if (folder.empty()) return false;
    // A name of its own: a file planted at a fixed name in a shared folder
    // is never opened.
    std::string name = JoinPath(folder, "fqstream.tmpXXXXXX");
    // mkstemp writes the chosen name over the six X's, so it needs the string's own buffer, and
    // the same string then names the file to remove.
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    RemoveFile(name);
    return true;
  };
  if (writable(GetPrefString("overall.task.tempdir"))) return true;
  for (const std::string& folder : {GetTempFolder(), GetAppPath()}) {
    SetPrefString("overall.task.tempdir", folder.c_str());
    if (writable(folder)) return true;
  }
  return false;
}

void EnsureHiddenConsole() {}

void SetCurrentTask(TaskItem* task) {
  // The queue record's word that holds it.
  constexpr int kControlCurrentTask = 0;
  // The word is a plain integer in the queue record; the atomic view makes the store indivisible
  // for threads that read it in the same way.
  std::atomic_ref<intptr_t>(g_queue.control[kControlCurrentTask]).store(reinterpret_cast<intptr_t>(task));
}

// Stores the code before the state, and sends no notification. kErrNone clears the code but leaves
// the state as it is.
void SetTaskError(int code, TaskItem* task) {
  if (!task) return;
  task->error = code;
  if (code != kErrNone) task->state = kTaskError;
}

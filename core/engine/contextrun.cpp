/*
 * Runs one transcode context from start to end: a video run, a streaming run to standard output or
 * an audio-only run. Each sets up sources and encoders, starts worker threads that move data
 * through the video and audio rings, polls them until the task is stopping or the threads end, and
 * then tears the run down. The watching loops and the threads share the rings' done flags, the
 * threads' running state and the task's state and error. Source headers must be read before the
 * encoders get a format, and a ring is made ready before its threads start.
 */
#include "core/engine/contextrun.h"

#include "core/audiopool.h"
#include "core/childprocess.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/audiothreads.h"
#include "core/engine/job.h"
#include "core/engine/muxing.h"
#include "core/engine/pipeline.h"
#include "core/engine/videothreads.h"
#include "core/framecache.h"
#include "core/jobhelpers.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "encoders/audioencoder.h"
#include "core/encodertypes.h"
#include "core/muxer.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/system.h"
#include "core/source.h"
#include "sources/audiosources.h"
#include "sources/sourcetypes.h"
#include "sources/videosources.h"
#include "staging/demux_standin.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

// Guards g_makers. Readers copy a maker out under the lock and call it after the release, so a
// slow maker holds nobody up.
std::mutex g_makersLock;
RunSourceMakers g_makers;

// High priority class of the separate audio encoders' programs.
constexpr int kAudioEncoderPriorityClass = 0x80;
constexpr unsigned kSettleMs = 100;
constexpr int kTempRemoveRetryMs = 500;

// A null text logs nothing and only records the code on the task.
void Fail(TaskItem* task, int code, CLogger& log, const char* text, bool alert = true) {
  if (text) log.LogString(text, alert);
  SetTaskError(code, task);
}

void FailId(TaskItem* task, int code, CLogger& log, const char* id) {
  log.LogId(id, true);
  SetTaskError(code, task);
}

bool Running(const CWorkerThread& t) { return t.IsRunning(); }

// The first audio stream of the task whose position is n.
AudioStreamInfo* AudioStream(TaskItem* task, int n) {
  AudioStreamInfo* s = task ? task->audioStreams : nullptr;
  // Stops early at the end of the list, so a position past the last stream gives null.
  for (int i = 0; s && i < n; ++i) s = s->next;
  return s;
}

}  // namespace

// Twice the longer of the two timeouts, so one wait of a full timeout is not yet a stall: 30000
// and 20000 give a limit of 60000 ms.
unsigned StallLimitMs() {
  return 2 * std::max(PipelineTimeoutMs("overall.video.timeout"), PipelineTimeoutMs("overall.audio.timeout"));
}

// Replaces both makers at once. An empty function brings the normal factory back for that kind of
// source.
void SetRunSourceMakersForTesting(const RunSourceMakers& makers) {
  std::lock_guard<std::mutex> g(g_makersLock);
  g_makers = makers;
}

std::unique_ptr<CVideoSource> MakeRunVideoSource(int type) {
  std::function<std::unique_ptr<CVideoSource>(int)> f;
  {
    std::lock_guard<std::mutex> g(g_makersLock);
    f = g_makers.video;
  }
  return f ? f(type) : CreateVideoSource(type);
}

std::unique_ptr<CAudioSource> MakeRunAudioSource(int type) {
  std::function<std::unique_ptr<CAudioSource>(int)> f;
  {
    std::lock_guard<std::mutex> g(g_makersLock);
    f = g_makers.audio;
  }
  return f ? f(type) : CreateAudioSource(type);
}

// The exit code is 1 when Run returned true, and 0 for a null context or a run that returned
// false.
int TranscodeThreadProc(CTranscodeContext* ctx) { return ctx && ctx->Run() ? 1 : 0; }

// Opens one producer per input track and leaves their number in ctx->inputTracks. ctx->audioTrack
// serves as a cursor: it holds the track's number while that source is prepared and opened, and is
// 0 again on each way out. After a failed open the sources made so far stay in the context for the
// caller's teardown.
int MakeInputAudioSources(CTranscodeContext* ctx, int type, CLogger& log) {
  TaskItem* task = ctx->owner;
  const bool extAudio = task && task->HasFlag(kTaskExtAudio) && task->audioFile && *task->audioFile;
  // An external audio file counts as one track. Otherwise the tracks asked for are capped by the
  // task's streams, with an empty stream list counted as one: 2 tracks asked for and 1 stream
  // present give 1.
  const int wanted = extAudio ? 1 : std::min(ctx->inputTracks, std::max(1, CountAudioStreams(task)));
  int made = 0;
  for (int i = 0; i < wanted && i < kMaxAudioTracks; ++i) {
    ctx->audioTrack = i;
    std::unique_ptr<CAudioSource> s = MakeRunAudioSource(type);
    // A missing producer ends the loop but is an error only for the first track; with one track
    // already open the run goes on with fewer.
    if (!s) break;
    s->feedInput = GetPrefInt("overall.decoding.feed") != 0;
    s->Prepare(task);
    const bool opened = s->Open(ctx);
    // Stored before the result is looked at, because the failure is logged through the slot and
    // the teardown shuts down what the slots hold.
    ctx->audioSources[i] = std::move(s);
    if (!opened) {
      ctx->audioSources[i]->logger.LogId("SOURCE_FAIL", true);
      SetTaskError(kErrAudioSource, task);
      ctx->audioTrack = 0;
      return kErrAudioSource;
    }
    ctx->audioSources[i]->Reset(ctx);
    ctx->audioSources[i]->SetDecoderPriority();
    ++made;
  }
  ctx->audioTrack = 0;
  if (made == 0) {
    FailId(task, kErrAudioSource, log, "SOURCE_FAIL");
    return kErrAudioSource;
  }
  ctx->inputTracks = made;
  return kErrNone;
}

// Empties all encoder slots and fills the first outputTracks of them, at least one, without
// starting any program. StartOutputAudioEncoders does that later, once a source header has given
// the format.
int MakeOutputAudioEncoders(CTranscodeContext* ctx, CLogger& log) {
  for (auto& e : ctx->audioEncoders) e = nullptr;
  const int count = std::clamp(ctx->outputTracks, 1, kMaxAudioTracks);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<CAudioEncoder> made = CreateAudioEncoder(ctx->audioEncoderIndex);
    if (!made) {
      FailId(ctx->owner, kErrBackEnd, log, "ERROR_LOADING");
      return kErrBackEnd;
    }
    CAudioEncoder* e = made.get();
    ctx->audioEncoders[i] = std::move(made);
    // The result is not used here; the Prepare that decides comes after SetFormat in
    // StartOutputAudioEncoders.
    e->Prepare(ctx->owner);
    e->logger.LogId("LOADED");
  }
  // From here audioTrack holds the number of output tracks, not the index of one.
  ctx->audioTrack = count;
  return kErrNone;
}

// Picks whoever delivers the PCM: the audio producers, else the video source, else the video
// encoder's audio output. StartAudioThreads chooses the ring's sourceKind in the same order, and
// the two must agree, or the encoders would be set to the format of another stream.
const CSource* SeparateAudioFormat(const CTranscodeContext* ctx) {
  if (ctx->audioSourceType != kAudioSrcDefault) return ctx->audioSources[0].get();
  if (ctx->videoSourceType != kVideoSrcDefault) return ctx->videoSource.get();
  return ctx->videoEncoder.get();
}

// Starts the encoders in track order and returns at the first failure, leaving those already
// started to the caller's teardown. A null format is refused in the same way as a sample rate the
// encoder cannot take.
int StartOutputAudioEncoders(CTranscodeContext* ctx, const CSource* format, bool schedule, int priorityClass) {
  TaskItem* task = ctx->owner;
  for (int i = 0; i < kMaxAudioTracks; ++i) {
    CAudioEncoder* e = ctx->audioEncoders[i];
    if (!e) continue;
    if (!format || !e->IsSampleRateSupported(format->sampleRate)) {
      e->logger.LogId("INVALID_SAMPLE_RATE", true);
      SetTaskError(kErrAudioFormat, task);
      return kErrAudioFormat;
    }
    e->SetFormat(format);
    // Has to follow SetFormat, so that the settings are judged with the stream's format in place.
    if (!e->Prepare(task)) {
      e->logger.LogId("INCORRECT_SETTINGS", true);
      SetTaskError(kErrAudioFormat, task);
      return kErrAudioFormat;
    }
    e->logger.LogId("LOAD_ENCODER");
    // Set before the file name and the command line are expanded from ctx, so that both can depend
    // on the track.
    ctx->audioTrack = i;
    ctx->audioOutputNames[i] = GetTaskVariable(task, ctx, "DestFileAudio");
    const std::string command =
        e->commandLine.empty() ? std::string() : ExpandTaskMacros(ctx, e->commandLine.c_str(), task);
    if (!e->Start(ctx->audioOutputNames[i].c_str(), task, command.empty() ? nullptr : command.c_str())) {
      e->logger.LogId("ERROR_LOADING", true);
      SetTaskError(kErrBackEnd, task);
      return kErrBackEnd;
    }
    // An analysis run passes false here, since its output is not meant for the muxer.
    if (schedule) ScheduleMux(task, 1, ctx->audioOutputNames[i].c_str(), 0);
    e->SetPriority(priorityClass);
  }
  // Puts the track count back, as MakeOutputAudioEncoders left it, after the loop used the field
  // as an index.
  ctx->audioTrack = std::clamp(ctx->outputTracks, 1, kMaxAudioTracks);
  return kErrNone;
}

// The same thread object serves pass after pass, so its last run is joined before it starts again.
// The routine gets the bare ctx pointer, and the context must therefore outlive the thread.
bool StartPipelineThread(CWorkerThread& t, CTranscodeContext* ctx, int (*routine)(CTranscodeContext*, CStopRequest&)) {
  t.Join(kWaitInfinite);
  return t.Start([ctx, routine](CStopRequest& stop) { return routine(ctx, stop); });
}

// Asks the thread to stop and then waits without a limit. A thread blocked in a pipe read or write
// cannot see the request, so the program at the other end is terminated to make that call return.
// Without such a program the thread has to answer the request by itself, or the join never ends.
void EndPipelineThread(CWorkerThread& t, CEncoder* blockingOn) {
  if (t.IsRunning()) {
    t.RequestStop();
    if (blockingOn && blockingOn->process) blockingOn->process->Terminate();
  }
  t.Join(kWaitInfinite);
}

// Modes 1 and 5 show their own text even for a test run; in the other modes a test run leaves the
// status as it is.
void ShowRunStatus(const TaskItem* task, const char* normal) {
  const char* id = normal;
  switch (CurrentCore().taskMode.load()) {
    case 1: id = "benchmarking"; break;
    case 5: id = "streaming"; break;
    default:
      if (task && task->testRun) return;
      break;
  }
  CoreNotify(kNotifyStatus, id ? CoreText(id) : nullptr);
}

// Removes the files whose name is the log's name alone or goes on with '.' or '-'. For "job1" that
// takes "job1.log" and "job1-0.log" but leaves "job10.log", whose next character is '0'. A folder
// that cannot be listed ends the scan without an error.
void RemovePassLogFiles(const std::string& passLog) {
  const std::string name = FileNameOf(passLog);
  // An empty name is a prefix of every entry, and without this return each file starting with '.'
  // or '-' would be removed.
  if (name.empty()) return;
  const std::string folder = FolderOf(passLog);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.compare(0, name.size(), name) != 0) continue;
    if (entry.size() == name.size() || entry[name.size()] == '.' || entry[name.size()] == '-')
      RemoveFile(it->path().string());
  }
}

namespace {

// The pipeline's own watchdog: fails the task when neither ring moved for
// the stall limit (time in a sync wait or paused does not count).
class StallWatch {
 public:
  explicit StallWatch(CTranscodeContext* ctx) : ctx_(ctx), limit_(StallLimitMs()), mark_(GetTickCount32()) {}
  // False (after logging) once the pipeline stood still too long.
  bool Check(CLogger& log) {
    const uint32_t now = GetTickCount32();
    CFrameCache* ring = ctx_->frameCache.get();
    CAudioBufferPool* pool = ctx_->audioPool.get();
    // Only the sum of the counters is compared, so movement in one ring keeps the watch satisfied
    // while the other stands still.
    const uint64_t moved = static_cast<uint64_t>(ctx_->stats.framesEncoded.load()) +
                           ctx_->stats.audioBytesWritten.load() +
                           (ring ? static_cast<uint64_t>(ring->writeIndex.load()) : 0) +
                           (pool ? static_cast<uint64_t>(pool->writeIndex.load()) : 0);
    const bool waiting = TaskStateOf(ctx_->owner) == kTaskPaused || (ring && ring->decoderInSyncWait.IsSet()) ||
                         (pool && pool->encoderInSyncWait.IsSet());
    // The mark moves on during a wait too, so the full limit starts afresh when a pause or a sync
    // wait ends.
    if (moved != moved_ || waiting) {
      moved_ = moved;
      mark_ = now;
      return true;
    }
    // The unsigned difference stays right when the tick counter wraps: a mark of 0xFFFFFF00 and a
    // now of 0x100 are 512 ms apart.
    if (now - mark_ < limit_) return true;
    log.LogString("Nothing has moved through the pipeline; the task is stopped.", true);
    if (ctx_->owner) ctx_->owner->state = kTaskError;
    return false;
  }

 private:
  CTranscodeContext* ctx_;
  const unsigned limit_;
  uint32_t mark_;
  // The sum at the last check. It starts at 0, so the first check that sees any movement restarts
  // the clock.
  uint64_t moved_ = 0;
};

// The checks before a video run: the encoder must take the formats and
// container, or the muxer must. The task error code of the first refusal
// (with its text), or kErrNone.
int CheckRunFormats(CTranscodeContext* ctx, const char** text) {
  CVideoEncoder* enc = ctx->videoEncoder;
  const bool demux = GetPrefInt("overall.demux.enabled") != 0;
  if (!enc->HasListEntry(ctx->videoFormatName.c_str())) {
    *text = "Video format not supported by video encoder";
    return kErrVideoFormat;
  }
  if (ctx->videoCopy && !demux && !(enc->flags & kVefStreamCopy)) {
    *text = "The video encoder does not support stream copy mode";
    return kErrVideoFormat;
  }
  // Without a muxer the encoder has to write the container itself, so the name is looked up in the
  // encoder's list. Index 0 and kContainerNone name no container to check.
  if (!ctx->muxer) {
    if (ctx->containerIndex != 0 && ctx->containerIndex != kContainerNone &&
        !enc->HasListEntry(ctx->containerName.c_str())) {
      *text = "Container format not supported by video encoder";
      return kErrVideoFormat;
    }
    return kErrNone;
  }
  // A muxer must list the container, the video format and, when there is audio, the audio format;
  // the encoder then answers for the video format alone.
  if (!ctx->muxer->HasListEntry(ctx->containerName.c_str())) {
    *text = "Container format not supported by multiplexer";
    return kErrVideoFormat;
  }
  if (ctx->audioEnabled && !ctx->muxer->HasListEntry(ctx->audioFormatName.c_str())) {
    *text = "Audio format not supported by multiplexer";
    return kErrAudioFormat;
  }
  if (!ctx->muxer->HasListEntry(ctx->videoFormatName.c_str())) {
    *text = "Video format not supported by multiplexer";
    return kErrVideoFormat;
  }
  return kErrNone;
}

// One video run: the passes and what they share.
class VideoRun {
 public:
  // The references are bound for the object's whole life to one of the context's two sets of four
  // threads, so the steps below need not know which kind of run they serve. ctx must not be null.
  VideoRun(CTranscodeContext* ctx, bool streaming)
      : ctx_(ctx),
        task_(ctx->owner),
        log_("TranscodeContext"),
        vdec_(streaming ? ctx->streamVideoDecodeThread : ctx->videoDecodeThread),
        venc_(streaming ? ctx->streamVideoEncodeThread : ctx->videoEncodeThread),
        adec_(streaming ? ctx->streamAudioDecodeThread : ctx->audioDecodeThread),
        aenc_(streaming ? ctx->streamAudioEncodeThread : ctx->audioEncodeThread) {}
  bool Execute();
  // The media server's pass: to standard output, ended by StopVideo.
  bool ExecuteStreaming();

 private:
  bool DecideAudio();
  bool RunPass(int pass, int passes);
  bool SetUpPassFlags(bool audioThisPass);
  bool OpenVideoSource();
  bool ReadHeaders();
  bool StartVideoEncoder();
  bool StartAudioThreads();
  bool StartVideoDecoding();
  bool StartVideoEncoding();
  bool ConfirmEncoderStarted();
  bool ConfirmSourceStarted();
  void Monitor();
  void Finish();
  void ShutDownVideoEncoder();
  void ScheduleOutputs();
  const CSource* AudioFormatSource() const;
  void StopTask(int code, const char* text);

  CTranscodeContext* ctx_;
  TaskItem* task_;
  CLogger log_;
  CWorkerThread& vdec_;
  CWorkerThread& venc_;
  CWorkerThread& adec_;
  CWorkerThread& aenc_;
  // Belongs to this object, unlike the four threads above, which are the context's. It runs
  // EncoderMonitorThread, and only while the encoder's console is captured.
  CWorkerThread monitor_;
  // True for a pass whose audio is encoded here; in a run of several passes that is the last one,
  // and never with audioCopy.
  bool audioThisPass_ = false;
  int pass_ = 1;
  int passes_ = 1;
  bool started_ = false;  // the last pass's open and start succeeded
  bool sourceOpen_ = false;
  std::unique_ptr<CDemuxer> demuxer_;
};

void VideoRun::StopTask(int code, const char* text) { Fail(task_, code, log_, text); }

// Settles whether the audio gets encoders of its own (separateAudio) or goes through the video
// encoder. In streaming mode the protocol decides. When encoding, a muxer means separate audio,
// and without one it is separate only if the video encoder does not list the format. When copying,
// only audioCopiedByMuxer can change. A refusal is reported on the task, not by the return value,
// which is always true.
bool VideoRun::DecideAudio() {
  CVideoEncoder* enc = ctx_->videoEncoder;
  if (!ctx_->audioEnabled) return true;
  if (CurrentCore().taskMode == kTaskModeStreaming) {
    ctx_->separateAudio = GetPrefInt("overall.streaming.protocol") == 0;
  } else if (!ctx_->audioCopy) {
    if (!ctx_->muxer) {
      ctx_->separateAudio = !enc->HasListEntry(ctx_->audioFormatName.c_str());
    } else {
      ctx_->separateAudio = true;
      if (!ctx_->muxer->HasListEntry(ctx_->audioFormatName.c_str()))
        StopTask(kErrAudioFormat, "Audio format not supported by multiplexer");
    }
  } else if (!ctx_->audioCopiedByMuxer && !enc->HasListEntry(ctx_->audioFormatName.c_str())) {
    log_.LogString("Audio stream cannot be copied by the video encoder");
    ctx_->audioCopiedByMuxer = true;
  }
  return true;
}

// Checks the formats, demuxes if asked, runs the passes, then schedules the muxing and removes the
// pass logs. The result says whether the last pass got its programs started; an encode that failed
// later still returns true and shows in the task's error.
bool VideoRun::Execute() {
  ctx_->state = kCtxRunning;
  // Cleared first, because DecideAudio leaves it alone when there is no audio or the audio is
  // copied.
  ctx_->separateAudio = false;
  CVideoEncoder* enc = ctx_->videoEncoder;
  if (!enc || !ctx_->frameCache) {
    StopTask(kErrVideoFormat, "No video encoder was set up for this task");
    return false;
  }
  // An encoder that cannot take audio is accepted only when the task has no audio, a muxer will
  // join the streams or no container is wanted.
  if ((enc->flags & kVefNoAudio) && ctx_->audioEnabled && !ctx_->muxer && ctx_->containerIndex != kContainerNone) {
    log_.LogIdFormat("video_enc_no_audio", enc->GetName(), true);
    return false;
  }
  DecideAudio();
  if (TaskStateOf(task_) != kTaskError) {
    const char* text = nullptr;
    const int code = CheckRunFormats(ctx_, &text);
    if (code != kErrNone) StopTask(code, text);
  }
  if (TaskStateOf(task_) == kTaskError) return false;

  if (GetPrefInt("overall.demux.enabled")) {
    demuxer_.reset(CreateDemuxer(GetPrefInt("overall.demux.demuxer")));
    // The value 1 asks for the audio and 2 for the video, so both preferences together give 3.
    const int flags = (GetPrefInt("overall.demux.audio") ? 1 : 0) | (GetPrefInt("overall.demux.video") ? 2 : 0);
    if (demuxer_) demuxer_->Demux(task_, GetPrefString("overall.task.tempdir").c_str(), flags);
    else log_.LogString("No demuxer is available; the source is decoded as it is");
  }

  const int mode = GetPrefInt("overall.video.mode");
  const int passes = mode == 3 ? 2 : mode == 4 ? 3 : 1;
  if (task_) task_->passes = passes;
  // The state is tested before each pass, so a task stopped during one pass does not begin the
  // next.
  for (int p = 1; p <= passes && TaskStateOf(task_) < kTaskStopping; ++p)
    if (!RunPass(p, passes)) break;

  ScheduleOutputs();
  // Has to wait for the last pass, since a later pass reads the analysis an earlier one wrote.
  RemovePassLogFiles(GetPassLogFileName(task_));
  if (demuxer_) {
    demuxer_->Cleanup(task_, !GetPrefInt("overall.demux.keep"));
    demuxer_.reset();
  }
  return started_;
}

// Schedules the video output as kind 2 and the file holding the audio as kind 1. Separately
// encoded tracks are left out here, because StartOutputAudioEncoders scheduled each of them when
// it started.
void VideoRun::ScheduleOutputs() {
  ScheduleMux(task_, 2, ctx_->outputName.c_str(), 0);
  if (!ctx_->audioEnabled) return;
  if (ctx_->audioCopiedByMuxer) {
    std::string file = ctx_->outputName;
    // With a video producer the encoder gets bare frames and its output holds no copied audio, so
    // the first stream's track file is taken or, without one, the task's source.
    if (ctx_->videoSourceType != kVideoSrcDefault) {
      AudioStreamInfo* a = AudioStream(task_, 0);
      file = a && a->trackFile && *a->trackFile ? a->trackFile : (task_ && task_->source ? task_->source : "");
    }
    ScheduleMux(task_, 1, file.c_str(), 0);
  } else if (!ctx_->separateAudio) {
    ScheduleMux(task_, 1, ctx_->outputName.c_str(), 0);
  }
}

// Takes one pass from making the source to Finish, which runs on every way out except when no
// video source could be made. True means that the threads ran and both programs were confirmed as
// started, not that the encode succeeded; Finish records that on the task.
bool VideoRun::RunPass(int pass, int passes) {
  if (task_) task_->pass = pass;
  pass_ = pass;
  passes_ = passes;
  // Audio is encoded once, in the last pass: of three passes, the first two carry video only.
  audioThisPass_ = ctx_->audioEnabled && pass == passes && !ctx_->audioCopy;
  ctx_->replayGain = GetPrefInt("overall.audio.replayGain") != 0;
  ctx_->state = kCtxRunning;
  started_ = false;

  // Finish keeps the source when a part ended at a split, and then neither it nor the statistics
  // begin anew.
  if (!ctx_->videoSource) {
    ctx_->stats.Clear();
    // A length set on the context goes before the task's full duration.
    ctx_->stats.videoExpectedMs = ctx_->length > 0 ? ctx_->length : (task_ ? task_->durationMs : 0);
    ctx_->videoSource = MakeRunVideoSource(ctx_->videoSourceType);
    if (!ctx_->videoSource) {
      FailId(task_, kErrVideoSource, log_, "SOURCE_FAIL");
      return false;
    }
  }
  ctx_->videoEncoder->progressFromEncoder = !ctx_->videoSource->slaveMode;
  // The decoder starts filling the ring while the encoder starts.
  if (!SetUpPassFlags(audioThisPass_) || !OpenVideoSource() || !ReadHeaders() || !StartVideoDecoding() ||
      !StartVideoEncoder()) {
    Finish();
    return false;
  }
  const bool threads =
      StartAudioThreads() && StartVideoEncoding() && ConfirmEncoderStarted() && ConfirmSourceStarted();
  if (threads) Monitor();
  Finish();
  return threads;
}

// Sets on the source and the encoder how this pass's streams travel, and makes the audio producers
// and encoders it needs. There are three cases: no audio to encode, audio from the video side and
// audio from producers of its own. The later steps choose their threads and formats by these
// flags, so this must run first.
bool VideoRun::SetUpPassFlags(bool audio) {
  CVideoEncoder* enc = ctx_->videoEncoder;
  CVideoSource* src = ctx_->videoSource;
  const bool videoPipe = ctx_->videoSourceType != kVideoSrcDefault;
  const bool extAudio = task_ && task_->HasFlag(kTaskExtAudio) && task_->audioFile && *task_->audioFile;
  enc->audioOutPipe = false;
  enc->consoleCaptured = !GetPrefInt("overall.ui.console");
  enc->pass = pass_;
  if (!audio) {
    src->hasAudio = false;
    enc->audioIn = false;
    enc->videoPipe = videoPipe;
    // With audioCopy the encoder keeps the audio although none is decoded here; without it, an
    // early pass leaves the audio out.
    enc->noAudio = !ctx_->audioCopy;
    return true;
  }
  enc->noAudio = false;
  if (ctx_->audioSourceType == kAudioSrcDefault) {
    // The video source delivers the audio.
    src->hasAudio = true;
    // Without a video producer the encoder reads the source itself, and separate audio has to come
    // back out of it through a pipe. StartAudioThreads then reads from kAudioFromVideoEncoder.
    if (!videoPipe) {
      enc->videoPipe = false;
      if (ctx_->separateAudio) enc->audioOutPipe = true;
      else enc->audioIn = false;
    } else {
      enc->videoPipe = true;
      enc->audioIn = !extAudio;
      // The muxer takes the audio as a file of its own, so separate encoders are made below and
      // the video output carries none.
      if (ctx_->muxer) {
        enc->noAudio = true;
        ctx_->separateAudio = true;
      }
    }
  } else {
    src->hasAudio = false;
    enc->noAudio = ctx_->separateAudio;
    enc->audioIn = !ctx_->separateAudio;
    enc->videoPipe = videoPipe;
    const int type = ctx_->audioSourceType == kAudioSrcDefault ? kAudioSrcMPlayer : ctx_->audioSourceType;
    if (MakeInputAudioSources(ctx_, type, log_) != kErrNone) return false;
  }
  if (!ctx_->separateAudio) return true;
  return MakeOutputAudioEncoders(ctx_, log_) == kErrNone;
}

// Fills in the picture format before the source opens. Size and rate are chosen apart, the task's
// target before the first video stream: a target of 640x360 without a rate keeps the stream's
// rate. With neither target nor stream the source's own values stand.
bool VideoRun::OpenVideoSource() {
  CVideoSource* src = ctx_->videoSource;
  const VideoStreamInfo* v = task_ ? task_->videoStreams : nullptr;
  // Both sides must be above 0; a target of 640 by 0 falls back to the stream's size.
  const bool ownSize = task_ && task_->targetWidth > 0 && task_->targetHeight > 0;
  const bool ownRate = task_ && task_->targetFpsNum > 0 && task_->targetFpsDen > 0;
  if (ownSize || v) {
    src->videoFormat.width = ownSize ? task_->targetWidth : v->width;
    src->videoFormat.height = ownSize ? task_->targetHeight : v->height;
  }
  if (ownRate || v) {
    src->videoFormat.fpsNum = ownRate ? task_->targetFpsNum : v->fpsNum;
    src->videoFormat.fpsDen = ownRate ? task_->targetFpsDen : v->fpsDen;
  }
  src->feedInput = GetPrefInt("overall.decoding.feed") != 0;
  // The decoder is read from its first moment; whether it came up is asked
  // once the threads run (ConfirmSourceStarted).
  src->overlapStartCheck = true;
  if (TaskStateOf(task_) == kTaskError || !src->Open(ctx_)) {
    // An error that was already on the task, or that Open set itself, is not overwritten by the
    // general one.
    if (TaskStateOf(task_) != kTaskError) FailId(task_, kErrVideoSource, log_, "SOURCE_FAIL");
    return false;
  }
  sourceOpen_ = true;
  if (GetPrefInt("overall.video.interlace")) {
    // 1 forces 't' and 2 forces 'b'; another value keeps the order the source has.
    const int field = GetPrefInt("overall.video.field");
    if (field == 1) src->videoFormat.fieldOrder = 't';
    else if (field == 2) src->videoFormat.fieldOrder = 'b';
  }
  src->SetDecoderPriority();
  return true;
}

// Reads the headers of all producers before capture starts on any of them, then puts the formats
// they gave into the context, where the encoders' setup and the ring's frame size take them from.
bool VideoRun::ReadHeaders() {
  CVideoSource* src = ctx_->videoSource;
  SetTaskState(task_, kTaskEncoding);
  for (auto& a : ctx_->audioSources)
    if (a && !a->ReadHeader(ctx_)) SetTaskError(kErrAudioSource, task_);
  // Asked after the loop, so each audio source gets its header read even when an earlier one
  // failed.
  if (task_ && task_->error != kErrNone) return false;
  if (!src->ReadHeader(ctx_)) {
    src->StopCapture();
    src->ConfirmStarted();  // logs a decoder that failed at once
    FailId(task_, kErrVideoSource, log_, "SOURCE_FAIL");
    return false;
  }
  // With videoApplicator 2 the context's videoInfo is kept, and the encoder and the frame ring are
  // sized by it instead of the decoder's format.
  if (ctx_->videoApplicator != 2) ctx_->videoInfo = src->videoFormat;
  src->StartCapture();
  for (auto& a : ctx_->audioSources)
    if (a) a->StartCapture();
  // With audioOutPipe the format is known only from the encoder, and StartVideoEncoder fills it in
  // after the start.
  if (audioThisPass_ && !ctx_->videoEncoder->audioOutPipe) {
    const CSource* f = AudioFormatSource();
    if (f)
      ctx_->audioFormat = {f->sampleRate, f->channels, f->bitsPerSample, f->sampleCount, f->blockAlign,
                           f->bytesPerSecond};
  }
  return true;
}

// Can return null when no audio producer was made, which ReadHeaders tests for.
const CSource* VideoRun::AudioFormatSource() const {
  if (ctx_->audioSourceType != kAudioSrcDefault || !ctx_->videoSource) return ctx_->audioSources[0].get();
  return ctx_->videoSource.get();
}

// Gives the encoder its formats, opens it, builds the command line and starts it. The order
// matters, since the command line is built from an encoder that already knows its formats. An
// empty command line is refused as incorrect settings.
bool VideoRun::StartVideoEncoder() {
  CVideoEncoder* enc = ctx_->videoEncoder;
  CVideoSource* src = ctx_->videoSource;
  // With both types at 0 the encoder reads the source by itself and needs no format. A null audio
  // format stands for audio that is encoded apart or not in this pass.
  if ((ctx_->audioSourceType != 0 || ctx_->videoSourceType != 0) &&
      !enc->SetFormat(&ctx_->videoInfo, ctx_->separateAudio || !audioThisPass_ ? nullptr : AudioFormatSource())) {
    enc->logger.LogId("INCORRECT_SETTINGS", true);
    SetTaskError(kErrEncoder, task_);
    return false;
  }
  // The encoder filters unless the source can and its frames go through the pipe; videoApplicator
  // 1 puts the filtering in the encoder in either case.
  enc->filterInEncoder = !(src->CanFilterVideo() && enc->videoPipe) || ctx_->videoApplicator == 1;
  enc->audioFilterInEncoder = !(src->CanFilterAudio() && enc->audioIn);
  if (!enc->Open(ctx_)) {
    enc->logger.LogId("ENCODER_FAIL", true);
    SetTaskError(kErrEncoder, task_);
    return false;
  }
  enc->logger.LogId("LOADED");
  std::string command;
  if (enc->Prepare(task_)) command = ExpandTaskMacros(ctx_, enc->GetCommandLine().c_str(), task_);
  if (command.empty()) {
    enc->logger.LogId("INCORRECT_SETTINGS", true);
    SetTaskError(kErrEncoder, task_);
    return false;
  }
  ShowRunStatus(task_, "transcoding");
  enc->logger.LogId("LOAD_ENCODER");
  // The encoder is fed from its first moment; whether it came up is asked
  // once the threads run (ConfirmEncoderStarted).
  enc->overlapStartCheck = true;
  if (!enc->Start(command.c_str())) {
    enc->logger.LogId("UNLOADED");
    SetTaskError(kErrEncoder, task_);
    return false;
  }
  // Finish now judges the encoder's result; the two Confirm steps take this back when a program
  // turns out to have failed at once.
  started_ = true;
  if (enc->audioOutPipe)
    ctx_->audioFormat = {enc->sampleRate, enc->channels, enc->bitsPerSample, enc->sampleCount, enc->blockAlign,
                         enc->bytesPerSecond};
  return true;
}

// Tells the ring where the PCM comes from and where it goes, then starts its reader and writer. It
// returns true without a thread when no audio passes through the ring, so true does not mean that
// the audio threads run.
bool VideoRun::StartAudioThreads() {
  if (!audioThisPass_ || ctx_->audioCopy) return true;
  CAudioBufferPool* pool = ctx_->audioPool.get();
  if (!pool) {
    StopTask(kErrAudioFormat, "The audio ring could not be made");
    return false;
  }
  CVideoEncoder* enc = ctx_->videoEncoder;
  if (!ctx_->separateAudio) {
    if (!enc->audioIn) return true;
    pool->sourceKind = ctx_->audioSourceType == kAudioSrcDefault ? kAudioFromVideoSource : kAudioFromSources;
    pool->targetKind = kAudioToVideoEncoder;
  } else {
    // The encoders must be running before the encode thread starts writing to them.
    if (StartOutputAudioEncoders(ctx_, SeparateAudioFormat(ctx_), true, kAudioEncoderPriorityClass) != kErrNone)
      return false;
    pool->sourceKind = ctx_->audioSourceType != kAudioSrcDefault ? kAudioFromSources
                       : ctx_->videoSourceType != kVideoSrcDefault ? kAudioFromVideoSource
                                                                  : kAudioFromVideoEncoder;
    pool->targetKind = kAudioToAudioEncoders;
  }
  // Done while neither thread runs; a later reset would pull the ring from under them.
  pool->Reset();
  return StartPipelineThread(adec_, ctx_, AudioDecodeThread) &&
         StartPipelineThread(aenc_, ctx_, AudioEncodeThread);
}

// Sizes the ring by videoInfo and must therefore follow ReadHeaders. There is nothing to do when
// the encoder reads the video itself.
bool VideoRun::StartVideoDecoding() {
  if (!ctx_->videoEncoder->videoPipe) return true;
  const int frameSize = GetFrameSize(ctx_->videoInfo.width, ctx_->videoInfo.height, ctx_->videoInfo.colorKind);
  if (frameSize <= 0 || !ctx_->frameCache->Allocate(frameSize)) {
    StopTask(kErrVideoSource, "The video ring cannot hold a frame of this size");
    return false;
  }
  ctx_->frameCache->ClearForPass();
  return StartPipelineThread(vdec_, ctx_, VideoDecodeThread);
}

bool VideoRun::StartVideoEncoding() {
  CVideoEncoder* enc = ctx_->videoEncoder;
  if (!enc->videoPipe) return true;
  if (!StartPipelineThread(venc_, ctx_, VideoEncodeThread)) return false;
  // The result is not asked for, so a console thread that does not start leaves the pass running.
  if (enc->consoleCaptured) StartPipelineThread(monitor_, ctx_, EncoderMonitorThread);
  return true;
}

bool VideoRun::ConfirmEncoderStarted() {
  CVideoEncoder* enc = ctx_->videoEncoder;
  if (enc->ConfirmStarted()) return true;
  started_ = false;
  enc->logger.LogId("UNLOADED");
  SetTaskError(kErrEncoder, task_);
  return false;
}

bool VideoRun::ConfirmSourceStarted() {
  if (ctx_->videoSource->ConfirmStarted()) return true;
  started_ = false;
  FailId(task_, kErrVideoSource, log_, "SOURCE_FAIL");
  return false;
}

// Watches the pass until the task is stopping or the threads are done. It decides when to end and
// records errors, while joining threads and closing programs is left to Finish. The exception is
// the video source, which it shuts down as soon as nothing reads from it.
void VideoRun::Monitor() {
  CFrameCache& ring = *ctx_->frameCache;
  CVideoEncoder* enc = ctx_->videoEncoder;
  CAudioBufferPool* pool = ctx_->audioPool.get();
  // Lets the threads come up before they are asked whether they run.
  SleepMs(kSettleMs);
  ctx_->state = kCtxRunning;
  // Later parts of a split task keep the first part's start tick.
  if (g_queue.partCounter <= 1) CurrentCore().taskStartTick = GetTickCount32();

  // Taken once, so that threads which end later are not mistaken for a pass that never had any.
  const bool anyThread = Running(venc_) || Running(aenc_) ||
                         Running(vdec_) || Running(adec_);
  // Progress is compared when the period number changes, not on each turn. With a period of 60000
  // ms, ticks 119000 and 121000 fall into periods 1 and 2, and the turn at 121000 makes the check.
  uint32_t period = GetTickCount32() / kStallPeriodMs;
  uint32_t progressAtCheck = 0;
  StallWatch stall(ctx_);
  // Keeps the shutdown and the early-end test from being repeated on later turns.
  bool videoSourceDown = false;

  while (TaskStateOf(task_) < kTaskStopping) {
    // A turn ends after the step, or as soon as the thread that paces the
    // pass ends.
    CWorkerThread& pacer = venc_.IsRunning() ? venc_ : aenc_;
    if (pacer.IsRunning()) pacer.Join(kMonitorStepMs);
    else SleepMs(kMonitorStepMs);
    if (TaskStateOf(task_) >= kTaskStopping) break;
    const uint32_t now = GetTickCount32();
    if (TaskStateOf(task_) == kTaskPaused) {
      // A paused task counts as waiting, so this call only restarts the stall clock; its result is
      // not needed.
      stall.Check(log_);
      continue;
    }
    if (enc->consoleCaptured && Running(monitor_) && now / kStallPeriodMs != period) {
      const uint32_t progress = ring.encoderProgress;
      if (progress == progressAtCheck) {
        log_.LogString("The encoder has shown no progress; the task is stopped.", true);
        task_->state = kTaskError;
        break;
      }
      progressAtCheck = progress;
      period = now / kStallPeriodMs;
    }
    if (anyThread && !stall.Check(log_)) break;

    const bool videoEncoding = Running(venc_);
    const bool audioEncoding = Running(aenc_);
    if (!anyThread) {
      // The encoder reads and writes by itself: it is done when it ends.
      if (!enc->process || !enc->process->IsRunning()) break;
      continue;
    }
    // The end of the console thread ends the pass only together with that of an encode thread; the
    // audio thread is asked only when there is audio.
    if (enc->consoleCaptured && !Running(monitor_) && ((ctx_->audioEnabled && !audioEncoding) || !videoEncoding))
      break;
    if (!Running(vdec_) && enc->videoPipe && !videoSourceDown) {
      // Not while the audio is still read from the same decoder.
      if (!(pool && pool->sourceKind == kAudioFromVideoSource && Running(adec_))) {
        ctx_->videoSource->Shutdown();
        videoSourceDown = true;
      }
      // A decode thread that ended without setting decoderDone broke off early, so the task is
      // failed instead of passing a short file as complete.
      if (!ring.decoderDone.IsSet()) {
        FailIfEncoding(task_);
        log_.LogString("The video decoder ended before the end of its stream.", true);
        break;
      }
    }
    if (!videoEncoding && enc->videoPipe) {
      if (Running(vdec_) && !ring.decoderDone.IsSet())
        log_.LogString("Encoder terminated unexpectedly.");
      if (!audioEncoding) break;
    }
    // With the video done, an ended audio decoder is enough to leave. Finish still gives the audio
    // encode thread time to write what is in the ring.
    if ((!Running(adec_) || !audioEncoding) && !videoEncoding) break;
  }
}

// Tears the pass down after success and failure alike: it ends the sync waits and the decoders'
// programs, lets the encode threads run out, shuts the video encoder, then the sources, and last
// judges the audio encoders. At a split the sources and their threads stay as they are for the
// next part.
void VideoRun::Finish() {
  CVideoEncoder* enc = ctx_->videoEncoder;
  CFrameCache* ring = ctx_->frameCache.get();
  CAudioBufferPool* pool = ctx_->audioPool.get();
  const bool splitting = TaskStateOf(task_) == kTaskSplitting;
  // Neither stream may wait for the other any more, or an ended one could hold up the joins below.
  if (ring) ring->syncActive.Clear();
  if (pool) pool->syncActive.Clear();
  ctx_->state = kCtxFinished;

  // The decoders are ended (unless the next part reads on) so that their
  // threads see the end of their pipes.
  if (!splitting) {
    if (ctx_->videoSource && ctx_->videoSource->process) ctx_->videoSource->process->Terminate();
    for (auto& a : ctx_->audioSources)
      if (a && a->process) a->process->Terminate();
  }

  const bool videoDone = ring && ring->decoderDone.IsSet();
  if (venc_.IsRunning() && videoDone) {
    // A program's input is closed under the thread, whose write then
    // returns; an encoder inside this program is the thread's until it
    // returns, so the thread is asked to stop and closes it itself.
    if (enc->process) enc->Close(0);
    else venc_.RequestStop();
  }
  // When the decoder reached its end the thread gets kFinishWaitMs to wind up, otherwise
  // kAbortWaitMs. After that it is asked to stop and the encoder's program is terminated.
  if (!venc_.Join(videoDone ? kFinishWaitMs : kAbortWaitMs)) EndPipelineThread(venc_, enc);

  const bool audioDone = pool && pool->decoderDone.IsSet();
  // Closes the input the audio encode thread writes to. On the video encoder, Close(1) is the
  // audio input and Close(0) the video input.
  auto closeAudioInputs = [&] {
    if (ctx_->separateAudio) {
      for (auto& e : ctx_->audioEncoders)
        if (e) e->Close(1);
    } else {
      enc->Close(1);
    }
  };
  if (aenc_.IsRunning() && audioDone) closeAudioInputs();
  // The same two steps as for the video thread, written out because several encoder programs may
  // have to be terminated before the thread can return.
  if (!aenc_.Join(audioDone ? kFinishWaitMs : kAbortWaitMs)) {
    closeAudioInputs();
    aenc_.RequestStop();
    for (auto& e : ctx_->audioEncoders)
      if (e && e->process) e->process->Terminate();
    if (!ctx_->separateAudio && enc->process) enc->process->Terminate();
    aenc_.Join(kWaitInfinite);
  }
  EndPipelineThread(monitor_, enc);

  // Waits until here because the encode and console threads, all joined by now, use the encoder.
  ShutDownVideoEncoder();
  if (!splitting) {
    // The decode threads still use their sources, so they are ended before the sources are shut
    // down and dropped.
    EndPipelineThread(vdec_, ctx_->videoSource.root());
    EndPipelineThread(adec_, ctx_->audioSources[0].root());
    if (ctx_->videoSource) ctx_->videoSource->Shutdown();
    ctx_->videoSource = nullptr;
    for (auto& a : ctx_->audioSources) {
      if (a) a->Shutdown();
      a = nullptr;
    }
    sourceOpen_ = false;
  }
  for (int i = 0; i < kMaxAudioTracks; ++i) {
    CAudioEncoder* e = ctx_->audioEncoders[i];
    if (!e) continue;
    e->Close(1);
    // The output is judged only while the task still counts as encoding, so a stop or an earlier
    // error is not reported as a failure of this encoder.
    if (TaskStateOf(task_) == kTaskEncoding && started_ && !e->Succeeded(ctx_->audioOutputNames[i].c_str())) {
      e->logger.LogString("The audio encoder failed.", true);
      SetTaskError(kErrBackEnd, task_);
    }
    e->Finish();
    e->logger.LogId("UNLOADED");
    ctx_->audioEncoders[i] = nullptr;
  }
  if (!(task_ && task_->testRun)) CoreNotify(kNotifyStatus, nullptr);
}

// Closes the inputs first, so that the encoder sees the end of its streams, then asks whether it
// succeeded and shuts it down.
void VideoRun::ShutDownVideoEncoder() {
  CVideoEncoder* enc = ctx_->videoEncoder;
  enc->Close(0);
  if (enc->audioIn) enc->Close(1);
  const int state = TaskStateOf(task_);
  // The passes before the last write their analysis only, no output file.
  const std::string written = pass_ >= passes_ ? GetTaskVariable(task_, ctx_, "DestFile") : std::string();
  // A split ends a part with a file of its own, so that state is judged as well as a normal end.
  if (started_ && (state == kTaskEncoding || state == kTaskSplitting) && !enc->Succeeded(written.c_str())) {
    enc->logger.LogId("ENCODER_FAIL", true);
    SetTaskError(kErrEncoder, task_);
  }
  enc->Shutdown();
  enc->logger.LogId("UNLOADED");
}

// Goes through the same setup steps as RunPass but makes a single pass, without console thread,
// stall watch or scheduled muxing, and StopVideo does the teardown in place of Finish. The result
// says whether the programs started.
bool VideoRun::ExecuteStreaming() {
  ctx_->state = kCtxRunning;
  ctx_->separateAudio = false;
  CVideoEncoder* enc = ctx_->videoEncoder;
  if (!enc || !ctx_->frameCache) {
    if (task_) task_->error = kErrVideoFormat;
    return false;
  }
  const char* text = nullptr;
  int code = (enc->flags & kVefNoAudio) && ctx_->audioEnabled && !ctx_->muxer && ctx_->containerIndex != kContainerNone
                 ? kErrAudioFormat
                 : CheckRunFormats(ctx_, &text);
  if (code != kErrNone) {
    if (text) log_.LogString(text, true);
    if (task_) task_->error = code;
    return false;
  }
  DecideAudio();
  audioThisPass_ = ctx_->audioEnabled && CountAudioStreams(task_) > 0 && !ctx_->audioCopy;
  ctx_->writesStdout = true;
  if (task_) task_->pass = 1;
  ctx_->stats.Clear();
  ctx_->videoSource = MakeRunVideoSource(ctx_->videoSourceType);
  if (!ctx_->videoSource) {
    FailId(task_, kErrVideoSource, log_, "SOURCE_FAIL");
    return false;
  }
  // Once ok is false the remaining steps are skipped, but StopVideo below still runs.
  bool ok = SetUpPassFlags(audioThisPass_);
  // Has to come after SetUpPassFlags, which sets it from the preference. With it off,
  // StartVideoEncoding starts no console thread.
  enc->consoleCaptured = false;
  enc->flags |= kVefOutputOnStdout | (enc->videoPipe ? static_cast<uint32_t>(kVefNeverCaptured) : 0u);
  ok = ok && OpenVideoSource() && ReadHeaders() && StartVideoDecoding() && StartVideoEncoder();
  if (ok && audioThisPass_ && !ctx_->separateAudio && enc->audioIn) ok = StartAudioThreads();
  ok = ok && StartVideoEncoding() && ConfirmEncoderStarted() && ConfirmSourceStarted();
  if (ok) {
    ctx_->state = kCtxRunning;
    // Set only when the encoder and the source are both confirmed, so a failed start does not
    // signal it.
    if (ctx_->startEvent) ctx_->startEvent->Set();
    CFrameCache& ring = *ctx_->frameCache;
    while (TaskStateOf(task_) < kTaskStopping) {
      SleepMs(kMonitorStepMs);
      if (!vdec_.IsRunning() && !ring.decoderDone.IsSet()) {
        FailIfEncoding(task_);
        break;
      }
      if (!venc_.IsRunning() && !aenc_.IsRunning()) break;
      if ((!adec_.IsRunning() || !aenc_.IsRunning()) && !venc_.IsRunning()) break;
    }
  }
  ctx_->StopVideo(TaskStateOf(task_) == kTaskStopping);
  enc->logger.LogId("UNLOADED");
  return started_;
}

}  // namespace

// The VideoRun lives only for the call; what has to last longer, such as the sources kept at a
// split, is held by the context.
bool CTranscodeContext::Run() { return VideoRun(this, false).Execute(); }
bool CTranscodeContext::RunVideo() { return VideoRun(this, true).ExecuteStreaming(); }

namespace {

// Ends the audio-only run's threads and stages.
void FinishAudioJob(CTranscodeContext* ctx, bool analysis) {
  TaskItem* task = ctx->owner;
  CAudioBufferPool* pool = ctx->audioPool.get();
  // Taken before the waits below, so that the teardown does not count as working time.
  if (task) task->elapsedMs = static_cast<int32_t>(GetTickCount32() - CurrentCore().taskStartTick);
  ctx->state = kCtxFinished;
  const bool decoded = pool && pool->decoderDone.IsSet();
  // At a split the decoders go on for the next part, unless they have already reached the end of
  // the stream.
  if (decoded || TaskStateOf(task) != kTaskSplitting) {
    for (auto& a : ctx->audioSources)
      if (a && a->process) a->process->Terminate();
    EndPipelineThread(ctx->audioDecodeThread, ctx->audioSources[0].root());
    for (auto& a : ctx->audioSources) {
      if (!a) continue;
      a->Shutdown();
      a->logger.LogId("UNLOADED");
    }
  }
  if (decoded)
    for (auto& e : ctx->audioEncoders)
      if (e) e->Close(1);
  // Set when the encode thread had to be forced out. The encoders' programs were terminated then,
  // and their inputs are not closed in the loop below.
  bool abandoned = false;
  if (!ctx->audioEncodeThread.Join(decoded ? kFinishWaitMs : kAbortWaitMs)) {
    FailIfEncoding(task);
    abandoned = true;
    ctx->audioEncodeThread.RequestStop();
    for (auto& e : ctx->audioEncoders)
      if (e && e->process) e->process->Terminate();
    ctx->audioEncodeThread.Join(kWaitInfinite);
  }
  for (int i = 0; i < kMaxAudioTracks; ++i) {
    CAudioEncoder* e = ctx->audioEncoders[i];
    if (!e) continue;
    if (!abandoned) e->Close(1);
    if (TaskStateOf(task) == kTaskEncoding && !e->Succeeded(ctx->audioOutputNames[i].c_str())) {
      e->logger.LogString("The audio encoder failed.", true);
      SetTaskError(kErrBackEnd, task);
    }
    e->Finish();
    e->logger.LogId("UNLOADED");
    // Tags are written into the finished file, hence after Finish. An analysis has no file to tag,
    // and with a muxer this file is not the final one.
    if (!analysis && !(e->flags & kAefNoTagging) && GetPrefInt("overall.tagging.tag") && !ctx->muxer)
      WriteTags(ctx->audioOutputNames[i].c_str(), task);
  }
  if (!GetPrefInt("overall.task.keepTemp")) {
    const std::string wav = GetTaskVariable(task, ctx, "TempFile") + ".wav";
    // A program that has just ended may hold the file for a moment longer, so a failed removal is
    // tried once more after a pause; a second failure is let go.
    if (FileExist(wav) && !RemoveFile(wav)) {
      SleepMs(kTempRemoveRetryMs);
      RemoveFile(wav);
    }
  }
  for (int i = 0; i < kMaxAudioTracks; ++i) {
    ctx->audioSources[i] = nullptr;
    ctx->audioEncoders[i] = nullptr;
  }
}

}  // namespace

// Runs an audio-only task or, with analysis set, a pass with ReplayGain on whose output is neither
// muxed nor tagged. False means that the job was refused up front, for want of audio or of
// anything to split. Every later failure returns true, so the outcome has to be read from the
// task's error.
bool CTranscodeContext::RunAudioJob(bool analysis) {
  CLogger log("TranscodeContext");
  TaskItem* task = owner;
  replayGain = analysis || GetPrefInt("overall.audio.replayGain") != 0;
  if (!task || (CountAudioStreams(task) == 0 && !task->HasFlag(kTaskExtAudio))) {
    SetTaskError(kErrAudioFormat, task);
    return false;
  }
  // Such an encoder reads its input file by itself: no PCM passes through the ring, and there is
  // no stream to cut at a split.
  const bool fileInput = (audioEncoderFlags & kAefFileInput) != 0;
  if (CurrentCore().taskMode == kTaskModeSplit && fileInput) {
    SetTaskError(kErrNothingToDo, task);
    CoreNotify(kNotifyAlert, CoreText("split_error"));
    return false;
  }
  if (MakeOutputAudioEncoders(this, log) != kErrNone) return true;
  // The state is kCtxFinal only while the output name is expanded from this context, and running
  // again right after; expanded outside this pair, the name could differ.
  state = kCtxFinal;
  outputName = GetTaskVariable(task, this, "DestFileAudio");
  state = kCtxRunning;
  stats.Clear();
  ShowRunStatus(task, analysis ? "preprocessing" : "transcoding_audio");

  if (!fileInput) {
    // An analysis does not run on the default type but takes the MPlayer producer instead; a
    // conversion keeps its type.
    const int type = analysis && audioSourceType == kAudioSrcDefault ? kAudioSrcMPlayer : audioSourceType;
    if (MakeInputAudioSources(this, type, log) != kErrNone) {
      FinishAudioJob(this, analysis);
      return true;
    }
  } else {
    std::unique_ptr<CAudioSource> file = MakeRunAudioSource(kAudioSrcDefault);
    // A plain CAudioSource fills the slot when no producer is made, so reading the format from
    // slot 0 below does not meet a null.
    audioSources[0] = file ? std::move(file) : std::make_unique<CAudioSource>();
    inputTracks = 1;
  }
  stats.audioExpectedMs = length > 0 ? length : task->durationMs;

  for (auto& a : audioSources) {
    if (!a) continue;
    if (!a->ReadHeader(this)) SetTaskError(kErrAudioSource, task);
    a->StartCapture();
  }
  const CSource* f = audioSources[0].get();
  audioFormat = {f->sampleRate, f->channels, f->bitsPerSample, f->sampleCount, f->blockAlign, f->bytesPerSecond};
  // Header errors recorded in the loop above are caught here, before any encoder starts; either
  // failure goes straight on to FinishAudioJob.
  if (task->error == kErrNone && StartOutputAudioEncoders(this, f, !analysis, 0) == kErrNone) {
    // A stop that came during the setup must not be overwritten by the encoding state.
    if (TaskStateOf(task) < kTaskStopping) SetTaskState(task, kTaskEncoding);
    if (!fileInput && audioPool) {
      audioPool->targetKind = kAudioToAudioEncoders;
      audioPool->sourceKind = kAudioFromSources;
      audioPool->Reset();
      StartPipelineThread(audioEncodeThread, this, AudioEncodeThread);
      StartPipelineThread(audioDecodeThread, this, AudioDecodeThread);
      SleepMs(kSettleMs);
      StallWatch stall(this);
      while (TaskStateOf(task) < kTaskStopping) {
        // A decoder that ended without decoderDone broke off early and fails the task. With the
        // flag set, the loop goes on until the encode thread has written the rest.
        if (!audioDecodeThread.IsRunning() && !audioPool->decoderDone.IsSet()) {
          FailIfEncoding(task);
          break;
        }
        if (!audioEncodeThread.IsRunning() || !stall.Check(log)) break;
        // A turn ends after the step, or as soon as the encoder is done.
        audioEncodeThread.Join(kMonitorStepMs);
      }
    } else if (fileInput) {
      EncoderProgress progress;
      // The body is empty because PollProgress alone tells when the encoder is done; the values it
      // fills in are not used here.
      while (TaskStateOf(task) < kTaskStopping && audioEncoders[0]->PollProgress(&progress)) {
      }
    } else {
      // Reached when the context has no audio ring, without which decoded audio cannot get to the
      // encoders.
      SetTaskError(kErrAudioFormat, task);
    }
  }
  FinishAudioJob(this, analysis);
  return true;
}


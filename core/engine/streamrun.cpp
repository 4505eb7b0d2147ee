/*
 * Runs an audio-only stream and takes down the threads, programs and codecs of audio and video
 * streams. RunAudio opens the source, fits the encoder to it, starts the encode and decode threads
 * and polls until the task stops or a thread ends; it then calls StopAudio, also after a failed
 * start. Both stop methods give the threads a bounded time, end those still running, let the
 * output reader finish, and only then shut the encoder down. stopMutex guards the shutdown steps
 * but is released while waiting for the reader.
 */
#include "core/engine/streamrun.h"

#include "core/audiopool.h"
#include "core/childprocess.h"
#include "core/context.h"
#include "core/engine/audiothreads.h"
#include "core/engine/contextrun.h"
#include "core/engine/pipeline.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "encoders/audioencoder.h"
#include "encoders/videoencoder.h"
#include "platform/event.h"
#include "platform/system.h"
#include "core/source.h"

#include <mutex>

namespace {

using StopLock = std::lock_guard<std::recursive_timed_mutex>;

void EndProgramOf(CEncoder* e) {
  if (e && e->process) e->process->Terminate();
}

// Waits for both threads together, then ends each one still running.
void EndPair(CWorkerThread& a, CEncoder* aOn, CWorkerThread& b, CEncoder* bOn) {
  // Both joins share one deadline: what the first uses up is missing from the second. The signed
  // difference gives 0 once the deadline has passed and holds when the tick counter wraps: until
  // 0x10 and now 0xFFFFFFF0 leave 32 ms.
  const uint32_t until = GetTickCount32() + kStreamStopWaitMs;
  a.Join(kStreamStopWaitMs);
  const uint32_t now = GetTickCount32();
  b.Join(static_cast<int32_t>(until - now) > 0 ? until - now : 0);
  EndPipelineThread(a, aOn);
  EndPipelineThread(b, bOn);
}

// Lets the media server's reader take the rest of the encoder's output
// before the encoder is finished: it waits until the reader has left, and
// once the task is stopping (the client went away) at most
// kStreamStopWaitMs more, since an in-process encoder's output ends only
// when the encoder is finished.
void WaitForOutputReader(CTranscodeContext* ctx) {
  if (!ctx->outputReadDone) return;
  bool stopping = false;
  uint32_t stoppingSince = 0;
  while (!ctx->outputReadDone->Wait(kOutputReaderPollMs)) {
    // Until the task is stopping there is no time limit; the countdown starts at the first poll
    // that sees the stop.
    if (TaskStateOf(ctx->owner) < kTaskStopping) continue;
    if (!stopping) {
      stopping = true;
      stoppingSince = GetTickCount32();
    } else if (GetTickCount32() - stoppingSince >= kStreamStopWaitMs) {
      return;
    }
  }
}

}  // namespace

void CTranscodeContext::StopVideo(bool abort) {
  CVideoEncoder* enc = videoEncoder;
  if (!enc) return;
  streamVideoDecodeThread.Join(kStreamStopWaitMs);
  streamVideoEncodeThread.Join(kStreamStopWaitMs);
  {
    StopLock g(stopMutex);
    if (abort) {
      EndProgramOf(enc);
      for (auto& a : audioSources) EndProgramOf(a.root());
    } else {
      enc->Close(1);
      enc->Close(0);
    }
    // Done with or without abort, and before the decode thread is ended, as that thread may still
    // be reading from the source's program.
    EndProgramOf(videoSource.root());
    EndPipelineThread(streamVideoDecodeThread, videoSource.root());
    EndPipelineThread(streamVideoEncodeThread, enc);
  }
  // Without the stop mutex: the reader's owner takes it to start the reader.
  WaitForOutputReader(this);
  {
    StopLock g(stopMutex);
    enc->Shutdown();
    if (videoSource) videoSource->Shutdown();
  }
  if (audioSources[0] || streamAudioDecodeThread.IsRunning()) {
    streamAudioDecodeThread.Join(kStreamStopWaitMs);
    EndPipelineThread(streamAudioDecodeThread, audioSources[0].root());
    StopLock g(stopMutex);
    if (audioSources[0]) audioSources[0]->Shutdown();
  }
  // Follows the end of the audio decode thread. An abort skips this Close, but Finish below still
  // runs for each encoder.
  for (auto& e : audioEncoders)
    if (e && !abort) e->Close(1);
  streamAudioEncodeThread.Join(kStreamStopWaitMs);
  EndPipelineThread(streamAudioEncodeThread, audioEncoders[0].root());
  StopLock g(stopMutex);
  for (auto& e : audioEncoders)
    if (e) e->Finish();
}

void CTranscodeContext::StopAudio(bool abort) {
  {
    StopLock g(stopMutex);
    if (abort) {
      for (auto& a : audioSources) EndProgramOf(a.root());
    } else {
      for (auto& e : audioEncoders)
        if (e) e->Close(1);
    }
  }
  // The sources' programs end first, so that a thread reading them sees
  // the end of its pipe before the source is shut down.
  for (auto& a : audioSources) EndProgramOf(a.root());
  // The mutex is not held during this wait or the reader's; it is taken again for the shutdown.
  EndPair(streamAudioDecodeThread, audioSources[0].root(), streamAudioEncodeThread, audioEncoders[0].root());
  WaitForOutputReader(this);
  StopLock g(stopMutex);
  for (auto& a : audioSources)
    if (a) a->Shutdown();
  for (auto& e : audioEncoders)
    if (e) e->Finish();
}

bool CTranscodeContext::RunAudio() {
  CLogger log("TranscodeContext");
  TaskItem* task = owner;
  if (task) task->error = kErrNone;
  g_coreContext.taskMode = GetPrefInt("overall.task.mode");
  state = kCtxIdle;
  if (task) task->state = kTaskEncoding;
  writesStdout = true;
  inputTracks = 1;

  bool ok = false;
  audioSources[0] = MakeRunAudioSource(audioSourceType);
  CAudioSource* src = audioSources[0];
  if (src && src->Open(this) && src->ReadHeader(this)) {
    src->Reset(this);
    src->SetDecoderPriority();
    ok = true;
  } else {
    log.LogId("SOURCE_FAIL", true);
    if (task) task->error = kErrAudioSource;
  }
  CAudioEncoder* enc = audioEncoders[0];
  // SetFormat needs the opened source, so this is tried only after the header was read. Past this
  // check, ok also means that enc is not null.
  if (ok && (!enc || !enc->SetFormat(src) || !enc->Prepare(task))) {
    if (task) task->error = kErrAudioFormat;
    ok = false;
  }
  if (ok) {
    const std::string command = ExpandTaskMacros(this, enc->commandLine.c_str(), task);
    if (!enc->Start("-", task, command.empty() ? nullptr : command.c_str())) {
      enc->logger.LogId("ERROR_LOADING", true);
      if (task) task->error = kErrBackEnd;
      ok = false;
    }
  }
  if (ok && audioPool) {
    enc->SetPriority(0);
    state = kCtxRunning;
    audioPool->targetKind = kAudioToAudioEncoders;
    audioPool->sourceKind = kAudioFromSources;
    // The pool is reset before either thread starts, since both work on it.
    audioPool->Reset();
    StartPipelineThread(streamAudioEncodeThread, this, AudioEncodeThread);
    StartPipelineThread(streamAudioDecodeThread, this, AudioDecodeThread);
    if (startEvent) startEvent->Set();
    while (TaskStateOf(task) < kTaskStopping) {
      SleepMs(500);
      // A decode thread that ended without setting decoderDone broke off early, so the run ends.
      // With decoderDone set, polling goes on until the encode thread has ended too.
      if (!streamAudioDecodeThread.IsRunning() && !audioPool->decoderDone.IsSet()) break;
      if (!streamAudioEncodeThread.IsRunning()) break;
    }
  }
  // Only a task in Stopping is aborted; other ends close the encoders first. Failures above are
  // reported through task->error, not through the return value.
  StopAudio(TaskStateOf(task) == kTaskStopping);
  if (task) task->state = kTaskReady;
  return true;
}

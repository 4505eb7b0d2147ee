/*
 * Turns the counters the pipeline threads leave in a task's contexts into progress, speeds,
 * bitrates and size estimates, and pauses, reprioritises or frees those contexts. A statistics
 * call takes the contexts lock shared, fetches the cached percentage through ProgressLocked, then
 * lets AudioStats or VideoStats fill in the context's figures. The progress lock is taken inside
 * the contexts lock, so new code must keep that order. ReleaseTaskContexts takes the contexts lock
 * exclusively and therefore waits for readers to leave before it deletes anything.
 */
#include "core/engine/taskcontrol.h"

#include "core/audiopool.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/job.h"
#include "core/framecache.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/audioencoder.h"
#include "core/encodertypes.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/system.h"
#include "core/source.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

// The contexts of running tasks: read under the shared side, deleted under
// the exclusive one.
std::shared_mutex g_contextsLock;

// One cached progress value per task (by the task's serial number).
struct CachedProgress {
  uint32_t tick = 0;
  float value = 0;
};
std::mutex g_progressLock;
// Keyed by serial number rather than by pointer, so an entry may outlive its task; ProgressLocked
// sweeps out the stale ones.
std::unordered_map<uint32_t, CachedProgress> g_progress;
// Entries of tasks nobody asked about for this long are dropped.
constexpr uint32_t kProgressForgetMs = 60000;

// The figures stay unmeasured until a stream has run this long (s).
constexpr double kMeasureAfterS = 1000.0;
// Estimates of the total size are made for tasks up to this long.
constexpr int32_t kEstimateLimitMs = 10800000;
constexpr int kKbitStep = 4;
constexpr int32_t kPercent = 100;
constexpr float kFullPercent = 100.0f;

// A paused task counts as running, so its progress holds instead of falling to 0.
bool IsRunning(int state) { return state == kTaskEncoding || state == kTaskPaused; }

// The fill of a ring in percent: 100 when both indices meet, else the
// share of the slots between them (the write index may have wrapped).
int32_t RingFill(int32_t write, int32_t read, int32_t slots) {
  if (slots <= 0) return 0;
  if (write == read) return kPercent;
  // With 32 slots, write 2 and read 30, the write index has wrapped: 2 + 32 - 30 = 4 slots used,
  // which gives 12 percent.
  const int64_t used = write >= read ? write - read : write + slots - read;
  return static_cast<int32_t>(used * kPercent / slots);
}

int32_t SizeKB(const std::string& file) {
  const int64_t kb = GetFileKB(file);
  // A size of zero or less counts as 0, and a huge one is capped before the cast so that it can't
  // turn negative.
  return kb > 0 ? static_cast<int32_t>(std::min<int64_t>(kb, INT32_MAX)) : 0;
}

// Seconds left from the time so far and the percent done.
void UpdateRemaining(float progress, int32_t elapsedMs) {
  // At 1 percent or less the old estimate stays, which also keeps zero out of the division.
  // Example: 30000 ms at 25 percent is 1200 ms per percent, times 75 left, so 90 s.
  if (progress > 1) CurrentCore().remainingS = static_cast<int32_t>(elapsedMs / progress * (kFullPercent - progress) / 1000);
}

// Stream times are in seconds and expected lengths in milliseconds, hence the factor 1000: 30 s of
// an expected 120000 ms is 25 percent. With the length unknown, audio reports 0 while video keeps
// the cached value.
float ComputeProgress(TaskItem* task, CTranscodeContext* ctx, int kind, float cached) {
  if (!IsRunning(task->state.load())) return 0;
  float p = cached;
  if (kind == kProgressAudio) {
    const int32_t expected = ctx->stats.audioExpectedMs.load();
    p = expected < 1 ? 0 : static_cast<float>(ctx->stats.audioTime.load() * 100.0 * 1000.0 / expected);
  } else {
    const int32_t expected = ctx->stats.videoExpectedMs.load();
    if (expected > 0) p = static_cast<float>(ctx->stats.videoTime.load() * 1000.0 / expected * 100.0);
  }
  return p > kFullPercent ? kFullPercent : p;
}

// The caller must already hold the contexts lock; this takes only the progress lock, which is held
// through the computation so that concurrent callers share one result.
float ProgressLocked(TaskItem* task, int kind) {
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  if (!ctx) return -1;
  const uint32_t now = GetTickCount32();
  std::lock_guard<std::mutex> g(g_progressLock);
  auto found = g_progress.find(task->serial);
  // Unsigned subtraction keeps the age right when the tick counter wraps past zero.
  if (found != g_progress.end() && now - found->second.tick < kProgressCacheMs) return found->second.value;
  for (auto it = g_progress.begin(); it != g_progress.end();) {
    if (now - it->second.tick > kProgressForgetMs) it = g_progress.erase(it);
    else ++it;
  }
  // A task without an entry gets one here, starting from the value 0.
  CachedProgress& c = g_progress[task->serial];
  c.value = ComputeProgress(task, ctx, kind, c.value);
  c.tick = now;
  return c.value;
}

// The figures of an audio-only context.
float AudioStats(CTranscodeContext* ctx, TaskItem* task, int32_t elapsedMs) {
  // UpdateTaskStats has made sure that elapsedMs is positive and the first audio source exists;
  // the divisions and the dereference below rely on it.
  ContextStats& s = ctx->stats;
  CoreContext& core = CurrentCore();
  const float progress = ProgressLocked(task, kProgressAudio);
  // At 100 percent the remaining figures keep their last values.
  if (progress >= kFullPercent) return progress;
  const CAudioSource* src = ctx->audioSources[0].get();
  const uint64_t bytes = src->bytesRead;
  if (src->channels > 0 && src->bitsPerSample > 0)
    s.pcmFigure = static_cast<int32_t>(bytes / static_cast<uint64_t>(src->channels) /
                                       static_cast<uint64_t>(src->bitsPerSample) / 125);
  core.bitrate = static_cast<int32_t>(bytes / static_cast<uint64_t>(elapsedMs));
  const float audioTime = s.audioTime.load();
  s.audioSpeed = audioTime * 1000 / static_cast<float>(elapsedMs);
  if (audioTime > kMeasureAfterS) {
    s.audioFileKbit = MeasuredKbit(GetFileBytes(ctx->audioOutputNames[0]), audioTime);
    const int32_t expected = s.audioExpectedMs.load();
    // Kilobits / 8 gives KB per second, times whole seconds: 128 kbit/s over 300000 ms makes 16 *
    // 300 = 4800 KB.
    if (expected > 0) s.audioEstimatedKB = static_cast<int32_t>(s.audioFileKbit.load() / 8 * (expected / 1000));
  }
  UpdateRemaining(progress, elapsedMs);
  const CAudioBufferPool* pool = ctx->audioPool.get();
  // A finished encoder must be tested first, because RingFill reports equal indices as 100
  // percent.
  s.audioRingFill = !pool || pool->encoderDone.IsSet()
                        ? 0
                        : RingFill(pool->writeIndex.load(), pool->readIndex.load(), kAudioRingSlots);
  return progress;
}

// The figures of a context with video; false when the figures of the
// encoder end here (it gives its own at the end of the pass).
bool VideoStats(CTranscodeContext* ctx, TaskItem* task, int32_t elapsedMs, float* progress) {
  ContextStats& s = ctx->stats;
  CoreContext& core = CurrentCore();
  CVideoEncoder* enc = ctx->videoEncoder;
  *progress = ProgressLocked(task, kProgressVideo);
  const float elapsedS = static_cast<float>(elapsedMs) / 1000;
  s.fps = static_cast<float>(s.framesEncoded.load()) / static_cast<float>(elapsedMs) * 1000;
  s.videoSpeed = s.videoTime.load() * 1000 / static_cast<float>(elapsedMs);
  // The encoder may be absent; its flags then read as none set.
  const uint32_t encFlags = enc ? enc->flags : 0;
  const float audioTime = s.audioTime.load();
  if (audioTime > kMeasureAfterS && !ctx->audioOutputNames[0].empty() &&
      (ctx->separateAudio || !(encFlags & kVefSeparateAudioStats))) {
    s.audioOutputKB = SizeKB(ctx->audioOutputNames[0]);
    s.separateAudioKbit = MeasuredKbit(GetFileBytes(ctx->audioOutputNames[0]), audioTime);
  }
  // Waiting for a full second keeps the divisor, elapsedS cut to whole seconds, at 1 or more.
  if (s.videoEncoderKB.load() > 0 && elapsedMs >= 1000)
    core.bitrate = static_cast<int32_t>(static_cast<uint32_t>(s.videoEncoderKB.load()) * 2u /
                                        static_cast<uint32_t>(elapsedS));
  const float videoTime = s.videoTime.load();
  if (ctx->muxer && videoTime > kMeasureAfterS) {
    if (!(encFlags & kVefNoVideoFileStats)) {
      s.videoOutputKB = SizeKB(ctx->outputName);
      s.videoFileKbit = MeasuredKbit(GetFileBytes(ctx->outputName), videoTime);
    }
  } else if (encFlags & kVefEndStatsPass) {
    // The remaining time, size estimate and ring fill stay untouched on this path, but the caller
    // already has the progress.
    return false;
  }
  // Integer division: 4000 + 128 kbit/s gives 516 KB per second, and a sum below 8 gives 0 and so
  // no estimate.
  const int32_t eighth = (s.videoFileKbit.load() + s.separateAudioKbit.load()) / 8;
  const int32_t expected = s.videoExpectedMs.load();
  if (eighth > 0 && expected > 0 && expected < kEstimateLimitMs) s.estimatedTotalKB = eighth * (expected / 1000);
  UpdateRemaining(*progress, elapsedMs);
  const CFrameCache* ring = ctx->frameCache.get();
  s.videoRingFill = !ring || ring->encoderDone.IsSet()
                        ? 0
                        : RingFill(ring->writeIndex.load(), ring->readIndex.load(), ring->SlotCount());
  return true;
}

}  // namespace

void StopTask(TaskItem* task) { SetTaskState(task, kTaskStopping); }

int PauseResumeTask(TaskItem* task) {
  if (!task) return 0;
  std::shared_lock<std::shared_mutex> g(g_contextsLock);
  CTranscodeContext* ctx = task->contexts[0];
  // The state is read once, so the suspend calls, the status text and the final state all follow
  // the same decision.
  const int state = task->state.load();
  if (!ctx || (state != kTaskEncoding && state != kTaskPaused)) return 0;
  const int resume = state == kTaskPaused ? 1 : 0;
  if (ctx->videoSource) ctx->videoSource->Suspend(resume);
  if (ctx->videoEncoder) ctx->videoEncoder->Suspend(resume);
  for (auto& e : ctx->audioEncoders)
    if (e) e->Suspend(resume);
  CoreNotify(kNotifyStatus, CoreText(resume ? "transcode_resuming" : "transcode_paused"));
  SetTaskState(task, resume ? kTaskEncoding : kTaskPaused);
  return 0;
}

int SetEncoderPriority(TaskItem* task, int priorityClass) {
  if (!task) return -1;
  std::shared_lock<std::shared_mutex> g(g_contextsLock);
  if (!task->contexts[0]) return -1;
  for (CTranscodeContext* ctx : task->contexts) {
    if (!ctx) continue;
    if (ctx->videoEncoder) ctx->videoEncoder->SetPriority(priorityClass);
    for (auto& e : ctx->audioEncoders)
      if (e) e->SetPriority(priorityClass);
  }
  return 0;
}

float GetTaskProgress(TaskItem* task, int kind) {
  std::shared_lock<std::shared_mutex> g(g_contextsLock);
  // The lock is taken here and not in ProgressLocked because UpdateTaskStats calls that with the
  // lock held, and a shared_mutex must not be locked twice by one thread.
  return ProgressLocked(task, kind);
}

float UpdateTaskStats(TaskItem* task, bool full) {
  CoreContext& core = CurrentCore();
  const uint32_t start = core.taskStartTick.load();
  // A start tick of 0 means no run has begun; elapsed time is then published as 0 and the function
  // returns early.
  const int32_t elapsedMs = start ? static_cast<int32_t>(GetTickCount32() - start) : 0;
  core.elapsedMs = elapsedMs;
  std::shared_lock<std::shared_mutex> g(g_contextsLock);
  CTranscodeContext* first = task ? task->contexts[0] : nullptr;
  if (elapsedMs <= 0 || !first) return 0;
  float progress = 0;
  if (!full) {
    const int kind = first->videoEnabled ? kProgressVideo : first->audioEnabled ? kProgressAudio : 0;
    if (kind == 0) return 0;
    progress = ProgressLocked(task, kind);
  } else {
    for (CTranscodeContext* ctx : task->contexts) {
      if (!ctx) continue;
      if (!ctx->videoSource && ctx->audioSources[0]) {
        progress = AudioStats(ctx, task, elapsedMs);
        break;
      }
      if (ctx->videoSource && !VideoStats(ctx, task, elapsedMs, &progress)) break;
    }
  }
  // A zero, as for a task no longer running, doesn't overwrite the last progress shown.
  if (progress > 0) task->progress = progress;
  task->encodedFrames = first->stats.framesEncoded.load();
  task->encodeFps = first->stats.fps.load();
  return progress;
}

int32_t MeasuredKbit(int64_t bytes, double seconds) {
  const int64_t whole = static_cast<int64_t>(seconds);
  if (bytes <= 0 || whole <= 0) return 0;
  // Example: 1000000 bytes over 60.9 s is 1000000 / (125 * 60) = 133, rounded up to 136. Times
  // under one second were turned away above, so the divisor is never 0.
  int64_t kbit = bytes / (125 * whole);
  if (kbit % kKbitStep) kbit += kKbitStep - kbit % kKbitStep;
  return static_cast<int32_t>(std::min<int64_t>(kbit, INT32_MAX));
}

void ReleaseTaskContexts(TaskItem* task) {
  if (!task) return;
  std::unique_lock<std::shared_mutex> g(g_contextsLock);
  int64_t frames = 0;
  for (int i = kMaxTaskContexts - 1; i >= 0; --i) {
    CTranscodeContext* c = task->contexts[i];
    if (!c) continue;
    frames += c->stats.framesEncoded.load();
    c->FreeBuffers();
    delete c;
    // Cleared while the lock is still held, so the next reader finds no context instead of a
    // dangling pointer.
    task->contexts[i] = nullptr;
  }
  task->contextCount = 0;
  // Replaces the count UpdateTaskStats took from the first context alone.
  task->encodedFrames = frames;
}

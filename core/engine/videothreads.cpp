#include "core/engine/videothreads.h"

#include "core/audiopool.h"
#include "core/context.h"
#include "core/engine/pipeline.h"
#include "core/framecache.h"
#include "core/jobhelpers.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/videoencoder.h"
#include "platform/gpufilter.h"
#include "platform/system.h"
#include "platform/text.h"
#include "core/source.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char kGpuFilterLibrary[] = "vfcuda.dll";
constexpr unsigned kNoFrameYetMs = 50;
constexpr unsigned kGpuLagWaitMs = 100;
constexpr char kFrameMarker[] = "FRAME\n";
constexpr int kFrameMarkerBytes = 6;
constexpr char kScreenshotCommand[] = "screenshot 0\n";
constexpr int kScreenshotCommandBytes = 13;

double SourceRate(const CVideoSource* src) {
  const VideoFormatInfo& f = src->videoFormat;
  if (f.fpsNum == 0 || f.fpsDen == 0) return 25.0;
  return static_cast<double>(f.fpsNum) / f.fpsDen;
}

// The output colour kind overall.video.csp asks for.
int OutputColorKind(int sourceKind) {
  switch (GetPrefInt("overall.video.csp")) {
    case 0: return sourceKind;
    case 2: return kColorBGR24;
    case 3: return kColorYUY2;
    default: return kColorI420;
  }
}

// The GPU filter flags for the context's geometry and the filter
// preferences.
uint32_t GpuFilterFlags(const CTranscodeContext* ctx, const VideoFormatInfo& in) {
  uint32_t flags = 0;
  if (ctx->videoInfo.width != in.width || ctx->videoInfo.height != in.height) flags |= kGpuScale;
  if (!GetPrefInt("overall.video.deinterlace")) {
    const int mode = GetPrefInt("videofilter.deint.mode");
    const VideoStreamInfo* v = ctx->owner ? ctx->owner->videoStreams : nullptr;
    const bool progressive = v && v->scanMode == 'p';
    if (mode == 1 || (mode == 2 && !progressive))
      flags |= GetPrefInt("videofilter.deint.algorithm") > 1 ? kGpuDeintBetter : kGpuDeintSimple;
  }
  switch (GetPrefInt("videofilter.denoise.mode")) {
    case 2: flags |= kGpuDenoise2; break;
    case 3: flags |= kGpuDenoise3; break;
    default: break;
  }
  return flags;
}

// The GPU filter of a decode thread, opened and initialised; released when
// it goes.
class GpuFilterSession {
 public:
  bool Open(const CTranscodeContext* ctx, const VideoFormatInfo& in, CLogger& log) {
    const uint32_t flags = GpuFilterFlags(ctx, in);
    if (flags == 0) return false;
    std::string why;
    filter_ = OpenGpuVideoFilter(kGpuFilterLibrary, &why);
    if (!filter_) {
      log.LogString("Error loading vfcuda.dll");
      return false;
    }
    if (!(*filter_)->Initialise(flags, 1) ||
        !(*filter_)->Configure(0, 1, in.width, in.height, ctx->videoInfo.width, ctx->videoInfo.height, 1.0f)) {
      log.LogString("Error initializing vfcuda.dll", true);
      (*filter_)->Release();
      filter_.reset();
      return false;
    }
    return true;
  }
  ~GpuFilterSession() {
    if (!filter_) return;
    (*filter_)->Stop(0);
    (*filter_)->Release();
  }
  IGpuVideoFilter* operator->() const { return filter_->get(); }
  explicit operator bool() const { return filter_ != nullptr; }

 private:
  std::unique_ptr<CGpuVideoFilter> filter_;
};

// How the producer's wait for a free slot ended.
enum class SlotWait { kFree, kGiveUp };

SlotWait WaitForFreeSlot(CTranscodeContext* ctx, CFrameCache& ring, int index, unsigned timeoutMs,
                         CStopRequest& stop) {
  TaskItem* task = ctx->owner;
  for (;;) {
    const RingWait w = ring.WaitForFreeSlot(index, timeoutMs, &stop);
    if (w == RingWait::kReady) return SlotWait::kFree;
    if (w == RingWait::kStopped) return SlotWait::kGiveUp;
    if (TaskStateOf(task) == kTaskPaused) continue;
    if (TaskStateOf(task) > kTaskSplitting || (task && task->testRun)) return SlotWait::kGiveUp;
    if (!AskToKeepWaiting(task, "encode_thread_block", "video_transcoding")) return SlotWait::kGiveUp;
  }
}

// The frame limit: framesToSkip + framesToEncode, or the context's length
// in frames; below 2 there is none.
int64_t FrameLimit(const CTranscodeContext* ctx, double rate) {
  if (ctx->length > 0) return static_cast<int64_t>(static_cast<double>(ctx->length) * rate / 1000.0);
  return static_cast<int64_t>(GetPrefInt("overall.decoding.framesToSkip")) +
         GetPrefInt("overall.decoding.framesToEncode");
}

}  // namespace

int VideoDecodeThread(CTranscodeContext* ctx, CStopRequest& stop) {
  CLogger log("VideoDecodeThread");
  CFrameCache& ring = *ctx->frameCache;
  CVideoSource* src = ctx->videoSource;
  TaskItem* task = ctx->owner;
  CAudioBufferPool* audio = ctx->audioPool.get();
  SetThreadPriorityFromPrefs(0);

  int w = ring.writeIndex;
  const unsigned timeoutMs = PipelineTimeoutMs("overall.video.timeout");
  const double rate = SourceRate(src);
  const int skip = GetPrefInt("overall.decoding.framesToSkip");
  const int64_t limit = FrameLimit(ctx, rate);
  const bool limited = limit >= 2;
  const VideoFormatInfo in = src->videoFormat;
  // A frame of no size gives no lag bound: the filter is then held to one
  // frame in flight.
  const int64_t pixels = static_cast<int64_t>(in.width) * in.height;
  const int64_t maxGpuLag = pixels > 0 ? std::max<int64_t>(1, ring.Capacity() / 2 / pixels) : 1;

  GpuFilterSession gpu;
  const bool useGpu = ctx->videoApplicator == 2 && gpu.Open(ctx, in, log);

  PreviewFrame preview;
  preview.Init(ctx->videoInfo.width, ctx->videoInfo.height, OutputColorKind(in.colorKind));

  int64_t counter = 0;  // frames read from the source, skipped ones included
  int64_t outputs = 0;  // frames handed to the encoder
  // Skipping reads into the empty slot at the write index and drops it.
  while (counter < skip - 1 && src->ReadFrame(ring.Slot(w)) > 0) ++counter;

  bool endOfStream = false;  // the stream ended normally: mark it
  bool sourceEnded = false;  // the GPU filter has the source's last frame
  for (;;) {
    const int state = TaskStateOf(task);
    if (state != kTaskEncoding) {
      if (state > kTaskSplitting) break;
      if (state == kTaskPaused) {
        while (TaskStateOf(task) == kTaskPaused && !stop.WaitFor(kPauseStepMs)) {
        }
        if (stop.IsSet()) break;
        continue;
      }
    }
    if (stop.IsSet()) break;
    if (WaitForFreeSlot(ctx, ring, w, timeoutMs, stop) != SlotWait::kFree) {
      if (stop.IsSet()) break;
      FailIfEncoding(task);
      log.LogString("Video buffer overflow, encoding thread blocked, decoding thread to exit.");
      break;
    }
    if (limited && counter >= limit) {
      endOfStream = true;
      break;
    }

    if (useGpu) {
      if (!gpu->Running(0, 0)) {
        endOfStream = true;
        break;
      }
      if (gpu->OutputReady(0, 0)) {
        gpu->FetchOutput(0, 0, ring.Slot(w));
        ring.PutFrame(w);
        w = ring.Next(w);
        ++outputs;
        continue;
      }
      if (counter - outputs > maxGpuLag) {
        log.LogString("Waiting for GPU results");
        stop.WaitFor(kGpuLagWaitMs);
        continue;
      }
      if (!sourceEnded) {
        const int n = src->ReadFrame(gpu->InputBuffer(0, 0));
        if (n == 0) {
          stop.WaitFor(kNoFrameYetMs);
          continue;
        }
        const bool last = n < 0;
        if (!gpu->Submit(0, 0, last ? 1 : 0) && !last) {
          if (task) task->state = kTaskError;
          log.LogString(StrPrintf("Video filter error processing frame #%d", static_cast<int>(counter)), true);
          ring.writeIndex = w;
          return 0;
        }
        ++counter;
        sourceEnded = last;
      } else {
        stop.WaitFor(kNoFrameYetMs);
      }
      continue;
    }

    // The CPU path: the source delivers the output frame, straight into
    // the slot.
    uint8_t* slot = ring.Slot(w);
    const int n = src->ReadFrame(slot);
    if (n == 0) {
      stop.WaitFor(kNoFrameYetMs);
      continue;
    }
    if (n < 0) {
      endOfStream = true;
      break;
    }
    ring.PutFrame(w);
    const int interval = GetPrefInt("overall.playback.previewInterval");
    if (GetPrefInt("overall.playback.preview") != 0 && interval > 0 && outputs % interval == 0 && ctx->segment == 0) {
      preview.pixels = slot;
      preview.frameCounter = static_cast<int32_t>(outputs);
      CoreNotify(kNotifyPreviewFrame, &preview, reinterpret_cast<intptr_t>(task));
    }
    ++counter;
    ++outputs;

    // Let the audio catch up when it lags the video.
    if (audio && audio->syncActive.IsSet()) {
      const double audioTime = ctx->stats.audioTime;
      if (audioTime > 0 && audioTime + kVideoSyncLagS < ctx->stats.videoTime) {
        SyncWait(
            ring.decoderInSyncWait,
            [&] { return audio->syncActive.IsSet() && ctx->stats.audioTime < ctx->stats.videoTime; },
            timeoutMs, log, stop);
      }
    }
    w = ring.Next(w);
  }

  if (endOfStream) {
    ring.PutEnd(w);
    ring.decoderDone.Set();
  }
  ring.frameReady.Set();
  ring.writeIndex = w;
  ring.syncActive.Clear();
  src->StopCapture();
  preview.pixels = nullptr;
  return 0;
}

std::string Yuv4mpegHeader(const CTranscodeContext* ctx) {
  const VideoFormatInfo& out = ctx->videoInfo;
  const VideoFormatInfo* in = ctx->videoSource ? &ctx->videoSource->videoFormat : &out;
  const char scan = out.fieldOrder == 't' || out.fieldOrder == 'b' ? static_cast<char>(out.fieldOrder) : 'p';
  return StrPrintf("YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d\n", out.width, out.height, out.fpsNum, out.fpsDen, scan,
                   in->aspectNum, in->aspectDen);
}

namespace {

// How the consumer's wait for a frame ended.
enum class FrameWait { kReady, kGiveUp };

FrameWait WaitForFrame(CTranscodeContext* ctx, CFrameCache& ring, int index, unsigned timeoutMs, CStopRequest& stop) {
  TaskItem* task = ctx->owner;
  for (;;) {
    const RingWait w = ring.WaitForFrame(index, timeoutMs, &stop);
    if (w == RingWait::kReady) return FrameWait::kReady;
    if (w == RingWait::kStopped) return FrameWait::kGiveUp;
    if (TaskStateOf(task) == kTaskPaused || ring.decoderInSyncWait.IsSet()) continue;
    if (TaskStateOf(task) >= kTaskStopping || (task && task->testRun)) return FrameWait::kGiveUp;
    if (!AskToKeepWaiting(task, "decode_thread_block", "video_transcoding")) return FrameWait::kGiveUp;
  }
}

// The slots whose frames were lent to the encoder's pipe (see
// CVideoEncoder::LendVideo), oldest first: a slot goes back to the decoder
// only once the program has read its frame. The list is sized once for
// the most frames the pipe can hold, so a frame allocates nothing.
class LentSlots {
 public:
  // Lending suits this encoder and ring: a pipe, and slots enough for the
  // frames in the pipe with one left for the decoder to fill.
  bool Begin(CVideoEncoder* enc, const CFrameCache& ring) {
    if (!enc->CanLendVideo()) return false;
    const long page = sysconf(_SC_PAGESIZE);
    const int pagesPerFrame = std::max<int>(1, static_cast<int>(ring.FrameSize() / (page > 0 ? page : 4096)));
    const int most = enc->PipeBuffers() / pagesPerFrame + 1;
    if (ring.SlotCount() < most + 2) return false;
    lent_.assign(static_cast<size_t>(most) + 1, Lent());
    return true;
  }
  bool Active() const { return !lent_.empty(); }
  void Add(int slot, int64_t mark) {
    lent_[(head_ + count_) % lent_.size()] = Lent{slot, mark};
    ++count_;
  }
  // Gives back every slot whose frame the program has read.
  void ReturnTaken(CFrameCache& ring, int64_t takenMark) {
    while (count_ > 0 && lent_[head_].mark <= takenMark) ReturnOldest(ring);
  }
  void ReturnAll(CFrameCache& ring) {
    while (count_ > 0) ReturnOldest(ring);
  }

 private:
  struct Lent {
    int slot = 0;
    int64_t mark = 0;
  };
  void ReturnOldest(CFrameCache& ring) {
    ring.TakeFrame(lent_[head_].slot);
    head_ = (head_ + 1) % lent_.size();
    --count_;
  }
  std::vector<Lent> lent_;
  size_t head_ = 0, count_ = 0;
};

// Writes the whole buffer through the encoder's video input; false when
// the encoder refused it.
bool WriteVideoAll(CVideoEncoder* enc, const uint8_t* data, int bytes) {
  int done = 0;
  while (done < bytes) {
    const int n = enc->WriteVideo(data + done, bytes - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

int VideoEncodeThread(CTranscodeContext* ctx, CStopRequest& stop) {
  CLogger log("VideoEncodeThread");
  CFrameCache& ring = *ctx->frameCache;
  CVideoEncoder* enc = ctx->videoEncoder;
  TaskItem* task = ctx->owner;
  SetThreadPriorityFromPrefs(0);

  int r = ring.readIndex;
  const double rate = SourceRate(ctx->videoSource);
  const unsigned timeoutMs = PipelineTimeoutMs("overall.video.timeout");
  if (ring.WaitForFrame(r, kFirstDataWaitMs, &stop) != RingWait::kReady) {
    if (!stop.IsSet() && FailIfEncoding(task)) log.LogString("No video frame came from the decoder.", true);
    return -1;
  }
  const float factor = GetPrefFloat("overall.generic.encodingSpeed");
  CurrentCore().speedFactor = factor;
  CurrentCore().taskStartTick = GetTickCount32();

  const bool y4m = enc->framing == 4;
  if (y4m) {
    const std::string header = Yuv4mpegHeader(ctx);
    CoreNotify(kNotifyConsole, header.c_str());
    if (!WriteVideoAll(enc, reinterpret_cast<const uint8_t*>(header.data()), static_cast<int>(header.size()))) {
      enc->Close(0);
      FailIfEncoding(task);
      return -1;
    }
  }
  // With audio from a source of its own the audio threads get a moment to
  // start before the video sets the pace; otherwise nothing waits.
  const bool sync = ctx->separateAudio && ctx->audioSourceType != 0;
  ring.syncActive.Set(sync);
  if (sync) stop.WaitFor(kPauseStepMs);
  uint32_t start = GetTickCount32();
  CurrentCore().taskStartTick = start;

  const int frameBytes = ring.FrameSize();
  // A piped encoder reads the frames from the slots themselves.
  LentSlots lent;
  const bool lending = lent.Begin(enc, ring);
  int32_t frames = 0;
  while (TaskStateOf(task) < kTaskStopping && !stop.IsSet()) {
    if (WaitForFrame(ctx, ring, r, timeoutMs, stop) != FrameWait::kReady) {
      if (stop.IsSet()) break;
      FailIfEncoding(task);
      log.LogString("Video buffer underflow, decoding thread blocked, encoding thread to exit.");
      break;
    }
    if (ring.Marker(r) == kFrameSlotEnd) {
      ring.TakeFrame(r);
      break;
    }
    bool written = !y4m || WriteVideoAll(enc, reinterpret_cast<const uint8_t*>(kFrameMarker), kFrameMarkerBytes);
    if (written && lending) {
      const int64_t mark = enc->LendVideo(ring.Slot(r), frameBytes);
      written = mark >= 0;
      if (written) lent.Add(r, mark);
      lent.ReturnTaken(ring, enc->TakenMark());
    } else if (written) {
      written = WriteVideoAll(enc, ring.Slot(r), frameBytes);
      if (written) ring.TakeFrame(r);
    }
    if (!written) {
      if (FailIfEncoding(task)) log.LogString("The video encoder stopped taking frames.", true);
      break;
    }
    r = ring.Next(r);
    ++frames;
    ctx->stats.framesEncoded = frames;
    ctx->stats.videoEncoderKB.Add((frameBytes + 512) / 1024);
    const double videoTime = frames / rate;
    ctx->stats.videoTime = static_cast<float>(videoTime);
    ThrottleToSpeed(start, videoTime, factor, 3000, stop);
  }

  if (task) task->elapsedMs = static_cast<int32_t>(GetTickCount32() - start);
  ring.readIndex = r;
  ring.encoderDone.Set();
  enc->Close(0);
  // The program has read its input, or is gone: nothing reads the lent
  // frames any more.
  lent.ReturnAll(ring);
  return 0;
}

void PublishEncoderProgress(const EncoderProgress& now, const EncoderProgress& before, bool pipelineCounts,
                            CTranscodeContext* ctx) {
  ContextStats& st = ctx->stats;
  if (!pipelineCounts) {
    if (now.position != before.position) st.videoTime = now.position;
    if (now.frames != before.frames) st.framesEncoded = now.frames;
    if (now.fps != before.fps) st.fps = now.fps;
  }
  if (now.sizeKB != before.sizeKB) st.videoOutputKB = now.sizeKB;
  if (now.bitrate != before.bitrate || now.videoBitrate != before.videoBitrate ||
      now.audioBitrate != before.audioBitrate)
    st.videoFileKbit = now.bitrate ? now.bitrate : now.videoBitrate + now.audioBitrate;
  if (now.remainingS != before.remainingS) st.encoderRemainingS = now.remainingS;
}

int EncoderMonitorThread(CTranscodeContext* ctx, CStopRequest& stop) {
  if (!ctx->frameCache) return 0;
  CFrameCache& ring = *ctx->frameCache;
  CVideoEncoder* enc = ctx->videoEncoder;
  SetThreadPriorityFromPrefs(0);
  ring.encoderProgress = 1;
  EncoderProgress progress, published;
  double lastShot = 0;
  while (!stop.IsSet()) {
    // The last poll's figures (the encoder's final ones) count too.
    const bool running = enc->PollConsole(&progress);
    PublishEncoderProgress(progress, published, enc->videoPipe, ctx);
    published = progress;
    if (!running) break;
    const int interval = GetPrefInt("videofilter.screenshot.interval");
    const double videoTime = ctx->stats.videoTime;
    if (interval > 0 && ctx->videoSource && videoTime >= lastShot + interval) {
      ctx->videoSource->WriteVideo(kScreenshotCommand, kScreenshotCommandBytes);
      lastShot = videoTime;
    }
    ring.encoderProgress.fetch_add(1);
  }
  return 0;
}

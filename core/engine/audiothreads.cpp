/*
 * Moves PCM audio from the sources to the encoders through a ring of buffers, with one thread at
 * each end. AudioDecodeThread prepares the WAV header, reads whole sample frames, passes them
 * through the DSP plug-ins and gain analysis, and puts them into the ring. AudioEncodeThread waits
 * for the first buffer before it uses the header, then writes or mixes the tracks and hands the
 * buffers back. An end marker in the ring tells the encoder that the stream is over. Both threads
 * watch the task state and their stop request, and keep their ring position in the pool between
 * runs.
 */
#include "core/engine/audiothreads.h"

#include "core/audiopool.h"
#include "core/context.h"
#include "core/engine/pipeline.h"
#include "core/framecache.h"
#include "core/jobhelpers.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/replaygain.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/audioencoder.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/system.h"
#include "core/source.h"
#include "staging/winampdsp_standin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The producer that feeds input track t for the ring's source kind; null
// when there is none.
CAudioSource* Producer(CTranscodeContext* ctx, int kind, int track) {
  // Track 1 exists just for separate audio sources. A video source or video encoder delivers a
  // single track, so asking for its second one gives null.
  switch (kind) {
    case kAudioFromSources: return track < kMaxAudioTracks ? ctx->audioSources[track].get() : nullptr;
    case kAudioFromVideoSource: return track == 0 ? ctx->videoSource.get() : nullptr;
    case kAudioFromVideoEncoder: return track == 0 ? ctx->videoEncoder.get() : nullptr;
    default: return nullptr;
  }
}

bool KnownSourceKind(int kind) {
  return kind == kAudioFromSources || kind == kAudioFromVideoSource || kind == kAudioFromVideoEncoder;
}

// Bytes per sample frame: 2 channels of 16 bits give 4. The result is at least 1 because callers
// divide by it and take remainders.
int BlockOf(const CSource* f) {
  const int block = f->channels * f->bitsPerSample / 8;
  return block > 0 ? block : 1;
}

// Reads up to length bytes and, when the last read ended inside a sample
// frame, the rest of that frame: the count read (whole frames unless the
// stream ended), 0 or less when nothing came. With fill, reads until the
// buffer is full or the source has nothing more.
int ReadWholeFrames(CAudioSource* src, uint8_t* buffer, int length, int block, bool fill) {
  // The request is first rounded down to whole frames: 1003 bytes with a block of 4 become 1000. A
  // request smaller than one frame thus becomes 0 and nothing is read.
  length -= length % block;
  int got = 0;
  while (got < length) {
    const int n = src->ReadAudio(buffer + got, length - got);
    // If bytes were read before the source ended or failed, they are returned first. The caller
    // meets the end on its next call.
    if (n <= 0) return got > 0 ? got : n;
    got += n;
    // Without fill, one read is enough if it stops on a frame boundary. After 1001 bytes with a
    // block of 4 the loop reads on, as the next buffer would otherwise start in the middle of a
    // sample frame.
    if (!fill && got % block == 0) break;
  }
  return got;
}

// Reads and drops bytes from the source (a negative delay), in steps of at
// most one buffer.
void DiscardBytes(CAudioSource* src, uint8_t* scratch, int scratchBytes, int64_t bytes, int block) {
  while (bytes > 0) {
    // The step is at most the whole frames that fit into the scratch buffer. A remainder smaller
    // than a frame makes ReadWholeFrames return 0, which ends the loop.
    const int step = static_cast<int>(std::min<int64_t>(bytes, scratchBytes - scratchBytes % block));
    const int n = ReadWholeFrames(src, scratch, step, block, true);
    if (n <= 0) return;
    bytes -= n;
  }
}

void SetWavDataSize(uint8_t* header, int64_t bytes) {
  // Offsets 4 and 40 hold the RIFF size and the data size, both little-endian. The RIFF size
  // covers the 36 header bytes that follow it plus the data. Clamping first keeps a long stream
  // from wrapping the 32-bit fields.
  const uint32_t size = static_cast<uint32_t>(std::clamp<int64_t>(bytes, 0, kWavMaxDataBytes));
  const uint32_t riff = size + 36;
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    header[40 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
}

// Gives a signed value for each width. 8-bit WAV samples are unsigned around 128, so 128 reads as
// 0. A 24-bit sample is placed in the upper three bytes and shifted down, which extends its sign:
// FF FF FF becomes -1.
int32_t ReadSample(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return static_cast<int32_t>(p[0]) - 128;
    case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 3: return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
    default: return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
}

// The reverse of ReadSample: 8-bit samples get their offset of 128 back, wider ones are stored low
// byte first.
void WriteSample(uint8_t* p, int bytes, int32_t v) {
  if (bytes == 1) {
    p[0] = static_cast<uint8_t>(v + 128);
    return;
  }
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// The enabled DSP plug-ins of the host's list.
std::vector<WinampDspInfo*> EnabledDsps() {
  std::vector<WinampDspInfo*> out;
  // The list ends at the first entry without a module handle. Entries that are disabled or have no
  // process function are passed over.
  for (WinampDspInfo* d = GetWinampDspList(); d && d->moduleHandle; ++d)
    if (d->process && !(d->flags & kWinampDspDisabled)) out.push_back(d);
  return out;
}

// Runs the buffer through every plug-in: the sample count left (each
// plug-in may shorten it; never more than the buffer holds).
int RunDsps(const std::vector<WinampDspInfo*>& dsps, uint8_t* buffer, int samples, int capacitySamples,
            const CSource* f) {
  for (WinampDspInfo* d : dsps) {
    // The buffer is processed in place, and each plug-in gets the sample count the one before it
    // returned, so the order of the list affects the result.
    samples = d->process(d->module, reinterpret_cast<short*>(buffer), samples, f->bitsPerSample, f->channels,
                         f->sampleRate);
    if (samples < 1) return 0;
    samples = std::min(samples, capacitySamples);
  }
  return samples;
}

// The decode thread's steps.

// Loudness analysis per input track that has a stream description: the
// analyzers are started and the streams' gains cleared; streams[t] is the
// description of input track t, or null.
void StartTrackGains(CTranscodeContext* ctx, CAudioSource* const* producers, int tracks,
                     std::unique_ptr<ReplayGainAnalyzer>* gain, AudioStreamInfo** streams) {
  TaskItem* task = ctx->owner;
  for (int t = 0; t < tracks; ++t) {
    // Walks to the t-th stream description. With fewer descriptions than tracks the pointer ends
    // up null, and that track gets no gain analysis and counts as having no delay.
    AudioStreamInfo* s = task ? task->audioStreams : nullptr;
    for (int i = 0; s && i < t; ++i) s = s->next;
    streams[t] = s;
    if (ctx->replayGain && s) {
      const CSource* f = producers[t];
      gain[t] = std::make_unique<ReplayGainAnalyzer>();
      if (f->sampleRate > 0) gain[t]->StartPcm(f->sampleRate, f->channels, f->bitsPerSample);
      // Cleared up front because the decode thread stores a gain at its end just when the analyzer
      // has a result; otherwise the 0 remains.
      s->trackGain = 0;
      s->albumGain = 0;
    }
  }
}

// A negative delay (with the video frames skipped at the start taken off)
// is removed from the start of the track; each track's buffer at w takes
// what is discarded.
void SkipNegativeDelays(CTranscodeContext* ctx, CAudioSource* const* producers, int tracks,
                        AudioStreamInfo* const* streams, CAudioBufferPool& pool, int w) {
  for (int t = 0; t < tracks; ++t) {
    int64_t delay = streams[t] ? streams[t]->delay : 0;
    const VideoFormatInfo* vf = ctx->videoSource ? &ctx->videoSource->videoFormat : nullptr;
    // Skipped video frames are turned into ms and subtracted. With a delay of -200 ms, 25 frames
    // to skip and 25/1 fps, the delay becomes -1200 ms. The test for zero guards the division and
    // leaves the delay alone when the frame rate is unknown.
    if (vf && vf->fpsNum != 0 && vf->fpsDen != 0)
      delay -= static_cast<int64_t>(GetPrefInt("overall.decoding.framesToSkip")) * 1000 * vf->fpsDen / vf->fpsNum;
    if (delay < 0)
      DiscardBytes(producers[t], pool.Buffer(t, w), pool.BufferSize(),
                   DelayBytes(-delay, producers[t]->bytesPerSecond, BlockOf(producers[t])), BlockOf(producers[t]));
  }
}

// Each DSP plug-in is primed with one second of silence.
void PrimeDsps(const std::vector<WinampDspInfo*>& dsps, const CAudioSource* first, int bps, int block) {
  if (dsps.empty() || bps <= 0) return;
  // The buffer holds two seconds although one second is passed in, which leaves a plug-in room to
  // return more samples than it got.
  std::vector<uint8_t> silence(static_cast<size_t>(bps) * 2, 0);
  for (WinampDspInfo* d : dsps)
    d->process(d->module, reinterpret_cast<short*>(silence.data()), bps / block, first->bitsPerSample,
               first->channels, first->sampleRate);
}

// Waits until every track's buffer at w is free. False when the wait is
// stopped or given up: the encoder no longer takes buffers and the user
// (when asked) does not want to wait on.
bool WaitForRoom(CTranscodeContext* ctx, CAudioBufferPool& pool, int tracks, int w, unsigned timeoutMs,
                 CStopRequest& stop) {
  TaskItem* task = ctx->owner;
  for (int t = 0; t < tracks; ++t) {
    for (;;) {
      const RingWait rw = pool.WaitForSpace(t, w, timeoutMs, &stop);
      if (rw == RingWait::kReady) break;
      if (rw == RingWait::kStopped) return false;
      // A timeout during a pause is expected, since the encoder may be idle, so the wait starts
      // again without asking.
      if (TaskStateOf(task) == kTaskPaused) continue;
      // The user is asked for track 0 only, and not in a test run or when a frame cache is in use.
      // In those cases a timeout ends the wait at once.
      if (t == 0 && TaskStateOf(task) <= kTaskSplitting && !(task && task->testRun) && !ctx->frameCache &&
          AskToKeepWaiting(task, "encode_thread_block", "audio_transcoding"))
        continue;
      return false;
    }
  }
  return true;
}

}  // namespace

int64_t WavDataSizeFor(int bytesPerSecond, int64_t durationMs) {
  // The -1 makes MakeWavHeader write its unknown-size value.
  if (durationMs <= 0 || bytesPerSecond <= 0) return -1;
  // The factor 1/1000 is split into two divisions. 176400 bytes per second for 2500 ms gives 1764
  // * 2500 / 10 = 441,000 bytes.
  const int64_t size = static_cast<int64_t>(bytesPerSecond) / 100 * durationMs / 10;
  return std::min(size, kWavMaxDataBytes);
}

int64_t DelayBytes(int64_t ms, int bytesPerSecond, int blockAlign) {
  // Converts ms to bytes and rounds down to a whole sample frame. At 176400 bytes per second and a
  // block of 4, 333 ms gives 58741 and then 58740. A result off the frame boundary would shift the
  // channels of what follows.
  if (ms <= 0 || bytesPerSecond <= 0) return 0;
  const int64_t block = blockAlign > 0 ? blockAlign : 1;
  const int64_t bytes = static_cast<int64_t>(bytesPerSecond) * ms / 1000;
  return bytes - bytes % block;
}

// Folds each stereo track to mono and puts one on each side: mode 0 has the first track on the
// left, other modes on the right. All four samples of a frame are read before two are written, so
// mixed may be the same buffer as second, as the encode thread uses it.
void MixTracks(const uint8_t* first, const uint8_t* second, uint8_t* mixed, int frames, int bits, int mode) {
  const int b = bits / 8;
  if (b < 1 || b > 4) return;
  for (int i = 0; i < frames; ++i) {
    const size_t at = static_cast<size_t>(i) * 2 * b;
    const int32_t aL = ReadSample(first + at, b), aR = ReadSample(first + at + b, b);
    const int32_t bL = ReadSample(second + at, b), bR = ReadSample(second + at + b, b);
    // Halving before adding keeps the sum of two 32-bit samples in range, at the cost of the
    // lowest bit: 100 and 51 give 50 + 25 = 75.
    const int32_t monoA = (aL >> 1) + (aR >> 1), monoB = (bL >> 1) + (bR >> 1);
    WriteSample(mixed + at, b, mode == 0 ? monoA : monoB);
    WriteSample(mixed + at + b, b, mode == 0 ? monoB : monoA);
  }
}

// Returns -1 when the source kind is unknown or a producer is missing, and 0 otherwise, even after
// a blocked ring. A caller learns of a blocked ring from the task state, not from this value.
int AudioDecodeThread(CTranscodeContext* ctx, CStopRequest& stop) {
  CLogger log("AudioDecodeThread");
  CAudioBufferPool& pool = *ctx->audioPool;
  TaskItem* task = ctx->owner;
  SetThreadPriorityFromPrefs(0);

  // Works on a local copy of the ring position, which goes back to the pool at the end so that a
  // later run continues at the same slot.
  int w = pool.writeIndex;
  const unsigned timeoutMs = PipelineTimeoutMs("overall.audio.timeout");
  const int kind = pool.sourceKind;
  if (!KnownSourceKind(kind)) return -1;
  const int tracks = std::clamp(ctx->inputTracks, 1, pool.TrackCount() > 0 ? pool.TrackCount() : 1);
  CAudioSource* producers[kMaxAudioTracks] = {Producer(ctx, kind, 0), Producer(ctx, kind, 1)};
  CAudioSource* first = producers[0];
  // The end marker, the done flag and the signal together release an encoder thread that is
  // already waiting for data, which would otherwise sit out its timeout.
  if (!first || (tracks > 1 && !producers[1])) {
    log.LogString("The audio has no producer.", true);
    pool.PutEnd(0, w);
    pool.decoderDone.Set();
    pool.SignalDataReady();
    return -1;
  }
  const int bps = first->bytesPerSecond;
  const int block = BlockOf(first);
  // A length set in the context takes precedence over the task's duration, as the reading below
  // stops at that length.
  const int64_t durationMs = ctx->length > 0 ? ctx->length : (task ? task->durationMs : 0);
  MakeWavHeader(pool.wavHeader, first->sampleRate, first->channels, first->bitsPerSample,
                WavDataSizeFor(bps, durationMs));

  std::unique_ptr<ReplayGainAnalyzer> gain[kMaxAudioTracks];
  AudioStreamInfo* streams[kMaxAudioTracks] = {nullptr, nullptr};
  StartTrackGains(ctx, producers, tracks, gain, streams);
  SkipNegativeDelays(ctx, producers, tracks, streams, pool, w);
  const int bufferBytes = pool.BufferSize();

  // DSP plug-ins. With plug-ins a buffer is read half full: a plug-in may
  // return more samples than it was given.
  const std::vector<WinampDspInfo*> dsps = EnabledDsps();
  PrimeDsps(dsps, first, bps, block);
  const int readBytes = dsps.empty() ? bufferBytes : bufferBytes / 2;

  // 0 means no limit. DelayBytes serves here as a plain ms-to-bytes conversion that lands on a
  // whole sample frame.
  const int64_t lengthBytes = ctx->length > 0 && bps > 0 ? DelayBytes(ctx->length, bps, block) : 0;
  int64_t produced = 0;  // bytes of track 0 handed to the ring
  bool lengthReached = false;
  bool blocked = false;
  for (;;) {
    int state = TaskStateOf(task);
    if (state != kTaskEncoding) {
      // States past splitting end the thread. While the task is paused, the shared start tick
      // moves forward by each pause step, so time measured from it leaves the pause out.
      if (state > kTaskSplitting) break;
      while (TaskStateOf(task) == kTaskPaused && !stop.IsSet()) {
        CurrentCore().taskStartTick.fetch_add(kPauseStepMs);
        stop.WaitFor(kPauseStepMs);
      }
    }
    if (stop.IsSet()) break;

    // Room for this cycle's buffers.
    if (!WaitForRoom(ctx, pool, tracks, w, timeoutMs, stop)) {
      // A requested stop is not a failure. After a real timeout the task is marked as failed
      // unless a frame cache is in use.
      if (!stop.IsSet()) {
        if (!ctx->frameCache) FailIfEncoding(task);
        log.LogString("Audio buffer overflow, encoding thread blocked. decoding thread to exit.");
      }
      blocked = true;
      break;
    }

    int counts[kMaxAudioTracks] = {0, 0};
    bool ended = false;
    for (int t = 0; t < tracks; ++t) {
      // With more than one track the buffers are filled completely, because the encode thread
      // gives up when the two tracks' counts differ.
      counts[t] = ReadWholeFrames(producers[t], pool.Buffer(t, w), readBytes, BlockOf(producers[t]), tracks > 1);
      if (counts[t] < 1) ended = true;
    }
    // The first track to end ends them all. If just track 1 has run out, track 0's slot is still
    // empty here and receives its marker after the loop; the samples read into it in this cycle
    // are dropped.
    if (ended) {
      for (int t = 0; t < tracks; ++t)
        if (counts[t] < 1) pool.PutEnd(t, w);
      pool.decoderDone.Set();
      break;
    }
    bool dropped = false;
    if (!dsps.empty()) {
      for (int t = 0; t < tracks; ++t) {
        const int b = BlockOf(producers[t]);
        const int samples = RunDsps(dsps, pool.Buffer(t, w), counts[t] / b, bufferBytes / b, producers[t]);
        counts[t] = samples * b;
        if (samples < 1) dropped = true;
      }
    }
    if (dropped) continue;  // the slot is read again; nothing was handed over
    // The length cut: the buffer that crosses the length ends the stream,
    // cut to whole sample frames.
    if (lengthBytes > 0 && produced + counts[0] >= lengthBytes) {
      // With a limit of 10000 bytes, 8000 produced and 4096 just read, 2000 bytes are kept. Track
      // 0's byte count applies to the other track too, so both stay equally long.
      const int64_t left = lengthBytes - produced;
      for (int t = 0; t < tracks; ++t) counts[t] = static_cast<int>(std::min<int64_t>(counts[t], left));
      lengthReached = true;
      if (counts[0] < 1) break;
    }
    for (int t = 0; t < tracks; ++t) {
      // Measured after the plug-ins and the length cut, so the gain belongs to the samples the
      // encoder receives. It must come before Put, which hands the buffer over.
      if (gain[t]) gain[t]->AnalyzePcm(pool.Buffer(t, w), static_cast<size_t>(counts[t]));
      pool.Put(t, w, counts[t]);
    }
    produced += counts[0];
    pool.SignalDataReady();
    w = CAudioBufferPool::Next(w);
    if (lengthReached) {
      // The end marker goes into the next buffer once it is free.
      pool.WaitForSpace(0, w, timeoutMs, &stop);
      break;
    }
  }

  for (int t = 0; t < tracks; ++t) {
    if (!gain[t] || !streams[t]) continue;
    const float g = gain[t]->GetTrackGain();
    if (g != kReplayGainNoResult) streams[t]->trackGain = g;
  }
  // The end marker never overwrites a buffer the encoder has not taken.
  if (pool.Fill(0, w) == kAudioFillEmpty) pool.PutEnd(0, w);
  // After a blocked exit the done flag stays clear, which keeps a stalled decoder distinguishable
  // from a finished one. The signal that follows wakes a waiting encoder in both cases.
  if (!blocked) pool.decoderDone.Set();
  pool.SignalDataReady();
  pool.writeIndex = w;
  pool.syncActive.Clear();
  return 0;
}

namespace {

// How the consumer's wait for a buffer ended.
enum class DataWait { kReady, kGiveUp };

DataWait WaitForBuffer(CTranscodeContext* ctx, CAudioBufferPool& pool, int track, int index, unsigned timeoutMs,
                       CStopRequest& stop) {
  TaskItem* task = ctx->owner;
  for (;;) {
    const RingWait w = pool.WaitForData(track, index, timeoutMs, &stop);
    if (w == RingWait::kReady) return DataWait::kReady;
    if (w == RingWait::kStopped) return DataWait::kGiveUp;
    // An empty ring is no error while the task is paused or the encoder is held back for the
    // video, so the wait is repeated.
    if (TaskStateOf(task) == kTaskPaused || pool.encoderInSyncWait.IsSet()) continue;
    // Only a timeout on track 0 of an ordinary running task reaches the question to the user. The
    // other cases give up directly, and the caller decides whether that fails the task.
    if (track != 0 || ctx->frameCache || TaskStateOf(task) > kTaskSplitting || (task && task->testRun))
      return DataWait::kGiveUp;
    if (!AskToKeepWaiting(task, "decode_thread_block", "audio_transcoding")) return DataWait::kGiveUp;
  }
}

// The split limit of task mode 3 in ms of audio (0 = none, or a size
// limit): split mode 0 counts seconds, mode 2 frames of the video source.
// The part counter numbers the part being written from 1; the job's reset
// value 0 is the first part.
int64_t SplitLimitMs(const CTranscodeContext* ctx) {
  const int64_t part = std::max(1, g_queue.partCounter.load());
  const int64_t param = g_queue.splitParam;  // x 1000
  switch (g_queue.splitMode) {
    // The parameter is seconds times 1000 and so already ms: 60000 for part 2 gives a limit of
    // 120000 ms.
    case 0: return param * part;
    case 2: {
      const VideoFormatInfo* vf = ctx->videoSource ? &ctx->videoSource->videoFormat : nullptr;
      if (!vf || vf->fpsNum == 0) return 0;
      // Dividing by 1000 restores the frame count. 250 frames at 25/1 fps are 10000 ms, multiplied
      // by the part number.
      return param / 1000 * vf->fpsDen * 1000 / vf->fpsNum * part;
    }
    default: return 0;
  }
}

bool SplitReached(CTranscodeContext* ctx, int64_t limitMs) {
  // The size limit compares the KB of video and audio together. The audio part is refreshed from
  // the output file, and when its size cannot be read the last known figure stays in use.
  if (g_queue.splitMode == 1) {
    const std::string& file = ctx->audioOutputNames[0];
    if (!file.empty()) {
      const int64_t kb = GetFileKB(file.c_str());
      if (kb >= 0) ctx->stats.audioOutputKB = static_cast<int32_t>(kb);
    }
    return static_cast<int64_t>(ctx->stats.videoOutputKB) + ctx->stats.audioOutputKB >= g_queue.splitParam;
  }
  return limitMs > 0 && static_cast<int64_t>(ctx->stats.audioTime * 1000.0f) >= limitMs;
}

}  // namespace

// Returns -1 when the thread cannot start: no first data, no producer, or no encoder that accepts
// the header. Once the writing loop has been entered it returns 0, and problems there show in the
// task state.
int AudioEncodeThread(CTranscodeContext* ctx, CStopRequest& stop) {
  CLogger log("AudioEncodeThread");
  CAudioBufferPool& pool = *ctx->audioPool;
  TaskItem* task = ctx->owner;
  SetThreadPriorityFromPrefs(0);

  int r = pool.readIndex;
  const unsigned timeoutMs = PipelineTimeoutMs("overall.audio.timeout");
  const int mixingMode = GetPrefInt("overall.audio.trackMixing");
  const float factor = GetPrefFloat("overall.generic.encodingSpeed");
  CurrentCore().speedFactor = factor;

  // This wait must come before the header is used, because the decode thread fills in the header
  // before it puts its first buffer.
  if (pool.WaitForData(0, r, kFirstDataWaitMs, &stop) != RingWait::kReady) {
    if (!stop.IsSet() && !ctx->frameCache && FailIfEncoding(task))
      log.LogString("No audio came from the decoder.", true);
    return -1;
  }
  CAudioSource* first = Producer(ctx, pool.sourceKind, 0);
  if (!first) return -1;
  const int bps = first->bytesPerSecond;
  const int block = BlockOf(first);
  const int tracks = std::clamp(ctx->inputTracks, 1, std::max(1, pool.TrackCount()));

  std::vector<CEncoder*> targets;
  // A video encoder that takes the audio is the single target. Otherwise each audio encoder
  // present gets the header before any samples.
  if (pool.targetKind == kAudioToVideoEncoder) {
    if (!ctx->videoEncoder || !ctx->videoEncoder->WriteWaveHeader(pool.wavHeader)) return -1;
    targets.push_back(ctx->videoEncoder.get());
  } else {
    for (int i = 0; i < ctx->outputTracks && i < kMaxAudioTracks; ++i) {
      CAudioEncoder* e = ctx->audioEncoders[i];
      if (!e) continue;
      if (!e->WriteHeader(pool.wavHeader)) return -1;
      targets.push_back(e);
    }
  }
  if (targets.empty()) return -1;
  for (CEncoder* e : targets)
    if (e->IsReady(0) && !e->IsReady(0)) return -1;

  const bool splitting = CurrentCore().taskMode == kTaskModeSplit && g_queue.splitParam != 0;
  const int64_t splitLimit = splitting ? SplitLimitMs(ctx) : 0;
  const uint32_t start = GetTickCount32();
  CurrentCore().taskStartTick = start;
  pool.syncActive.Set(ctx->separateAudio && ctx->audioSourceType != 0);

  // A positive delay is written as silence first.
  uint64_t written = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    AudioStreamInfo* s = task ? task->audioStreams : nullptr;
    // Targets and stream descriptions are matched by position, so the second target takes the
    // delay of the second stream.
    for (size_t n = 0; s && n < i; ++n) s = s->next;
    if (!s || s->delay <= 0 || bps <= 0) continue;
    int64_t left = DelayBytes(s->delay, bps, block);
    const int64_t second = DelayBytes(1000, bps, block);
    // Unsigned 8-bit samples are silent at 0x80, wider signed ones at 0. The buffer holds one
    // second and is written repeatedly: 1500 ms at 176400 bytes per second goes out as 176400 and
    // then 88200 bytes.
    std::vector<uint8_t> silence(static_cast<size_t>(second), first->bitsPerSample == 8 ? 0x80 : 0);
    while (left > 0) {
      const int step = static_cast<int>(std::min(left, second));
      const int n = targets[i]->WriteAudio(silence.data(), step);
      if (n <= 0) break;
      left -= n;
      // Just the first target's silence counts towards the audio time, which follows track 0. The
      // byte statistic adds up the silence of every target.
      if (i == 0) written += static_cast<uint64_t>(n);
      ctx->stats.audioBytesWritten.Add(static_cast<uint64_t>(n));
    }
  }
  const bool mixing = tracks == 2 && ctx->outputTracks == 1;
  CAudioSource* second = Producer(ctx, pool.sourceKind, 1);
  // MixTracks reads both buffers with one sample width and a stereo layout, so tracks of another
  // shape must not reach it.
  const bool mixable = mixing && second && first->channels == 2 && second->channels == 2 &&
                       first->bitsPerSample == second->bitsPerSample;
  if (mixing && !mixable) log.LogString("Only two stereo tracks of one sample width can be mixed; the first track is written alone.");

  int64_t headerBytes = 0;
  CFrameCache* video = ctx->frameCache.get();
  while (TaskStateOf(task) <= kTaskSplitting && !stop.IsSet()) {
    int counts[kMaxAudioTracks] = {0, 0};
    bool endThread = false;
    for (int t = 0; t < tracks && !endThread; ++t) {
      if (WaitForBuffer(ctx, pool, t, r, timeoutMs, stop) != DataWait::kReady) {
        if (!stop.IsSet() && !video) {
          FailIfEncoding(task);
          log.LogString("Audio buffer underflow, decoding thread blocked, encoding thread to exit.");
        }
        endThread = true;
        break;
      }
      counts[t] = pool.Fill(t, r);
      // A negative fill marks the end of the stream. Taking it frees the slot, so the marker does
      // not stay in the ring for a later run.
      if (counts[t] < 0) {
        pool.Take(t, r);
        endThread = true;
        break;
      }
      // Mixing and the byte counts below rely on track 0's count, so tracks of different length
      // cannot be carried on.
      if (t == 1 && counts[1] != counts[0]) {
        log.LogString("Audio decoders not relevant.");
        endThread = true;
        break;
      }
    }
    if (endThread) break;

    bool failed = false;
    if (mixing) {
      if (mixable) {
        // The mix overwrites track 1's buffer. That is allowed because the slot still belongs to
        // this thread until Take, and track 1 is not written separately when mixing.
        MixTracks(pool.Buffer(0, r), pool.Buffer(1, r), pool.Buffer(1, r), counts[0] / block, first->bitsPerSample,
                  mixingMode);
      }
      const uint8_t* data = mixable ? pool.Buffer(1, r) : pool.Buffer(0, r);
      // Fewer bytes taken than offered means the encoder has stopped, and the rest is not retried.
      failed = targets[0]->WriteAudio(data, counts[0]) < counts[0];
    } else {
      for (int t = 0; t < tracks && !failed; ++t)
        if (t < static_cast<int>(targets.size())) failed = targets[t]->WriteAudio(pool.Buffer(t, r), counts[t]) < counts[t];
    }
    if (failed) {
      std::fputs("audioenc terminated\n", stderr);
      if (FailIfEncoding(task)) log.LogString("The audio encoder stopped taking samples.", true);
      break;
    }
    // The slots are released after the write, since the decode thread may refill a buffer as soon
    // as it is free.
    for (int t = 0; t < tracks; ++t) pool.Take(t, r);
    r = CAudioBufferPool::Next(r);
    pool.SignalSpaceFree();

    headerBytes += counts[0];
    SetWavDataSize(pool.wavHeader, headerBytes);
    // Rounds to the nearest KB: 1535 bytes add 1 and 1536 add 2.
    ctx->stats.audioEncoderKB.Add((counts[0] + 512) / 1024);
    ctx->stats.audioBytesWritten.Add(static_cast<uint64_t>(counts[0]));
    written += static_cast<uint64_t>(counts[0]);
    // Seconds of audio handed over, including leading silence: 352800 bytes at 176400 per second
    // are 2.0. The speed limit, the video sync and the time split all use this figure.
    const double audioTime = bps > 0 ? static_cast<double>(written) / bps : 0;
    ctx->stats.audioTime = static_cast<float>(audioTime);

    // The speed limit applies here when there is no frame cache; with one, the sync below paces
    // the audio instead.
    if (!video) ThrottleToSpeed(start, audioTime, factor, timeoutMs / 2, stop);
    if (video && video->syncActive.IsSet()) {
      const double videoTime = ctx->stats.videoTime;
      // Waiting starts once audio leads by more than the allowed margin, but the condition passed
      // on asks for the video to catch up fully, so the thread does not stop again after every
      // buffer. A video time of 0 means no frame has been timed yet, and audio runs on.
      if (videoTime > 0 && videoTime + kAudioSyncLeadS < audioTime) {
        SyncWait(
            pool.encoderInSyncWait,
            [&] { return video->syncActive.IsSet() && ctx->stats.audioTime > ctx->stats.videoTime; }, timeoutMs, log,
            stop);
      }
    }
    // Checked after the slots are released and the position has moved on, so the buffer that
    // reaches the limit belongs to this part and is not written again in the next.
    if (splitting && SplitReached(ctx, splitLimit)) {
      if (task) task->state = kTaskSplitting;
      break;
    }
  }

  if (task) task->elapsedMs = static_cast<int32_t>(GetTickCount32() - start);
  pool.encoderDone.Set();
  // Saved for a later run, which then starts at the first slot not yet taken.
  pool.readIndex = r;
  for (CEncoder* e : targets) e->Close(1);
  return 0;
}

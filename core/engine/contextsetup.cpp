/*
 * Turns the preferences and an optional task into a context that is ready to run: encoders, muxer,
 * sources, time range, picture geometry and bitrates. SetupContextForTask calls Setup, which first
 * lets Configure pick the encoders and the muxer, and then works out timing, geometry, the audio
 * encoder, the video source and bitrate, the audio source and last the video encoder. The choosers
 * pass their results on through the context's fields, so a step may only move if the fields it
 * reads are still set before it. A failure comes back as a task error code, which
 * SetupContextForTask also records in the task.
 */
#include "core/engine/contextsetup.h"

#include "core/context.h"
#include "core/engine/analyze.h"
#include "core/engine/autoaudio.h"
#include "core/filetypes.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "encoders/audioencoder.h"
#include "core/encodertypes.h"
#include "core/muxer.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sources/sourcetypes.h"
#include "staging/sources_standin.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Values of overall.video.autoBitrate.
enum AutoBitrate : int { kAutoBitrateOff = 0, kAutoBitrateRatio = 1, kAutoBitrateTargetSize = 2 };

// The filter applicators: 1 the encoder filters, 2 the GPU filter.
constexpr int kApplicatorEncoder = 1;
constexpr int kApplicatorGpu = 2;

// Used with a denominator of 1 where neither the stream, the task nor the preferences give a
// usable rate, so that the rate never has a zero part.
constexpr int kDefaultFpsNum = 25;
constexpr int kProgressiveScan = 'p';

int CurrentTaskMode() { return CurrentCore().taskMode.load(); }

// A missing task or kind gives -1, so callers can compare the result with the kind constants
// without null checks.
int KindOf(const TaskItem* task) { return task && task->kind ? task->kind->kind : -1; }

bool HasText(const char* s) { return s && *s; }

// A kbit/s figure from 64-bit arithmetic, kept within the 32-bit fields.
int ClampKbit(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// A temporary video encoder for the list and flag checks; null for an
// index without one.
std::unique_ptr<CVideoEncoder> TemporaryVideoEncoder(int index) { return CreateVideoEncoder(index); }

// The duration of a grouped task: its own and that of the directly
// following tasks of its group, each analysed first.
int GroupDuration(TaskItem* task) {
  // The queue stays locked for the whole walk, the analysis included, so that the links followed
  // by NextTask hold still. The walk ends at the first task of another group, even if members of
  // this group come later.
  QueueLock lock = LockQueue();
  int64_t sum = 0;
  for (TaskItem* t = task; t && t->group == task->group; t = NextTask(t)) {
    AnalyzeTask(t, false);
    sum += t->durationMs;
  }
  // The sum is kept in 64 bits because the durations of a long group could overflow an int; the
  // result stops at INT32_MAX.
  return static_cast<int>(std::clamp<int64_t>(sum, 0, INT32_MAX));
}

// Start and length of the decoded range.
void SetTiming(CTranscodeContext* ctx, TaskItem* task) {
  // A begin of 0 counts as not set and gives way to the preference.
  ctx->start = task->begin ? task->begin : GetPrefInt("overall.decoding.startTime");
  // A test run moves on from the normal start and takes its own length, whatever end the task has.
  if (task->testRun) {
    ctx->start += GetPrefInt("overall.task.testPhasePos");
    ctx->length = GetPrefInt("overall.task.testPhaseDuration");
  } else if (task->end > task->begin) {
    // For example, begin 10000 and end 70000 give a length of 60000 ms.
    ctx->length = task->end - task->begin;
  } else if (task->begin && task->end == 0) {
    // With a begin but no end the rest of the task is decoded: begin 5000 in a task of 60000 ms
    // leaves 55000.
    ctx->length = task->durationMs - task->begin;
  } else if (task->group) {
    // Reached by a grouped task with neither begin nor end; a begin or an end after it has been
    // handled above and leaves the group's other tasks out of the length.
    ctx->length = GroupDuration(task);
  }
  // The preference only shortens: a limit of 30000 cuts 60000 to 30000 but leaves 20000 alone. A
  // length of 0 is no length yet, so the limit becomes the length, and a limit of 0 means none.
  const int limit = GetPrefInt("overall.decoding.duration");
  if (limit && (limit < ctx->length || ctx->length == 0)) ctx->length = limit;
}

// The output frame rate of the geometry step.
void SetFrameRate(CTranscodeContext* ctx, const TaskItem* task, const VideoStreamInfo* v) {
  VideoFormatInfo& info = ctx->videoInfo;
  const bool streamRate = v->fpsNum && v->fpsDen;
  // Copied video keeps the rate it has, so the frame filter's preferences must not reach it.
  if (!GetPrefInt("videofilter.frame.enabled") || ctx->videoCopy) {
    info.fpsNum = streamRate ? v->fpsNum : kDefaultFpsNum;
    info.fpsDen = streamRate ? v->fpsDen : 1;
    return;
  }
  const int fps = GetPrefInt("videofilter.frame.fps"), scale = GetPrefInt("videofilter.frame.fpsScale");
  // The task's own target goes before the preference, and each needs both parts. If neither is
  // complete, the stream's rate that SetGeometry stored stays in place.
  if (task->targetFpsNum && task->targetFpsDen) {
    info.fpsNum = task->targetFpsNum;
    info.fpsDen = task->targetFpsDen;
  } else if (fps && scale) {
    info.fpsNum = fps;
    info.fpsDen = scale;
  }
  // Catches a stream without a rate when no target replaced it; the comparison below needs a valid
  // fraction.
  if (!info.fpsNum || !info.fpsDen) {
    info.fpsNum = kDefaultFpsNum;
    info.fpsDen = 1;
  }
  // Only a stream with a rate of its own can bound the output rate.
  if (GetPrefInt("videofilter.frame.decreaseOnly") && streamRate &&
      GetFPS(info.fpsNum, info.fpsDen) > GetFPS(v->fpsNum, v->fpsDen)) {
    // With a stream of 30000/1001, a wanted 60/1 falls back to 30000/1001 while 25/1 stays.
    info.fpsNum = v->fpsNum;
    info.fpsDen = v->fpsDen;
  }
}

// The pixel aspect of a display ratio num / den over the output size
// (width / height when the ratio has a zero part).
void SetPixelAspectFromDisplay(VideoFormatInfo& info, int num, int den) {
  // The display ratio is divided by the ratio of the output size: 16:9 at 720x576 is (16/9) /
  // (720/576), a pixel aspect of 64:45.
  AspectRatio a(info.width, info.height);
  if (num >= 1 && den >= 1) a.ratio = static_cast<double>(num) / den;
  else a.SetPixelAspect(0, 0);
  a.GetPixelAspect(&info.aspectNum, &info.aspectDen);
}

// Modes 0 and 2 start from a display ratio (the stream's or the preference's) and use the output
// size, so width and height must be final by now. Modes 1 and 3 take a pixel aspect directly.
// Another value leaves the aspect as the fresh VideoFormatInfo has it.
void SetPixelAspect(CTranscodeContext* ctx, const VideoStreamInfo* v) {
  VideoFormatInfo& info = ctx->videoInfo;
  const int arNum = GetPrefInt("overall.video.arNum"), arDen = GetPrefInt("overall.video.arDen");
  switch (GetPrefInt("overall.video.ar")) {
    case 0: SetPixelAspectFromDisplay(info, v->darNum, v->darDen); break;
    case 1:  // a stream without a pixel aspect has square pixels
      GetFraction(v->pixelAspect > 0 ? v->pixelAspect : 1.0, &info.aspectNum, &info.aspectDen);
      break;
    case 2: SetPixelAspectFromDisplay(info, arNum, arDen); break;
    case 3:
      info.aspectNum = arNum;
      info.aspectDen = arDen;
      break;
    default: break;
  }
}

// Output size, frame rate and pixel aspect from the first video stream.
void SetGeometry(CTranscodeContext* ctx, const TaskItem* task, const VideoStreamInfo* v) {
  VideoFormatInfo& info = ctx->videoInfo;
  info.width = v->width;
  info.height = v->height;
  info.fpsNum = v->fpsNum;
  info.fpsDen = v->fpsDen;
  // With the encoder's own filters the source size and rate stand, and the scale, frame and aspect
  // preferences are not applied here.
  if (ctx->videoApplicator == kApplicatorEncoder) return;
  if (GetPrefInt("videofilter.scale.enabled")) {
    // The task's target size counts only when both sides are set; one side alone falls back to the
    // preferences for both.
    if (task->targetWidth && task->targetHeight) {
      info.width = task->targetWidth;
      info.height = task->targetHeight;
    } else {
      info.width = GetPrefInt("videofilter.scale.width");
      info.height = GetPrefInt("videofilter.scale.height");
    }
  }
  // The size above has to be settled first, since the pixel aspect may be computed from it.
  SetFrameRate(ctx, task, v);
  SetPixelAspect(ctx, v);
}

// Geometry is skipped for audio-only set-ups: asked for, or a task that is
// not a disc track, stream or script and has no video to encode.
bool GeometrySkipped(const CTranscodeContext* ctx, const TaskItem* task, bool audioOnly) {
  if (audioOnly) return true;
  const int kind = KindOf(task);
  if (kind == kKindNetworkStream || kind == kKindScript || kind == kKindDvdTrack || kind == kKindVcdTrack)
    return false;
  return !ctx->videoEnabled || (task->kind && task->kind->categories == kCatAudio) || !task->videoStreams;
}

// The per-stream audio settings of the input tracks.
void SetInputTracks(CTranscodeContext* ctx, TaskItem* task) {
  int visited = 0;
  for (AudioStreamInfo* a = task->audioStreams; a && visited < ctx->inputTracks; a = a->next) {
    ++visited;
    // The preferences are numbered from 1, so the first stream reads overall.audio.delay1. A delay
    // the stream already has is kept.
    if (a->delay == 0) a->delay = GetPrefInt(StrPrintf("overall.audio.delay%d", visited).c_str());
    a->trackGain = 0.0f;
  }
  // Lowers the track count to the streams that exist: 4 wanted with 2 present gives 2. With no
  // stream in the list the count is left alone.
  if (visited > 0) ctx->inputTracks = visited;
}

// The audio bitrate: a share of the source's when overall.audio.bitrateRatio
// is set, else the encoder's, within the encoder's range.
int AudioBitrate(CAudioEncoder* encoder, TaskItem* task) {
  const int64_t ratio = GetPrefInt("overall.audio.bitrateRatio");
  const AudioStreamInfo* a = task ? task->audioStreams : nullptr;
  // Stream rates are in bit/s: a ratio of 50 on 192000 gives 50 * 192 / 100 = 96 kbit/s. Without a
  // known source rate the encoder's own figure is used.
  int64_t kbit = ratio > 0 && a && a->bitrate > 0 ? ratio * (a->bitrate / 1000) / 100 : encoder->GetBitrate(task);
  // Both limits are packed in one value, the lower in the low 16 bits and the upper in the high
  // 16: 0x01400020 means 32 to 320 kbit/s. A limit of 0 is no limit.
  const uint32_t range = encoder->GetBitrateRange();
  const int64_t low = range & 0xffff, high = range >> 16;
  if (low && kbit < low) kbit = low;
  if (high && kbit > high) kbit = high;
  return ClampKbit(kbit);
}

// The video bitrate of overall.video.autoBitrate (or the quality).
int VideoBitrate(const CTranscodeContext* ctx, const TaskItem* task) {
  // In quality mode the result is the quality setting and not a kbit/s figure, so readers of
  // videoBitrate must look at videoMode too.
  if (ctx->videoMode == kVideoModeQuality) return GetPrefInt("overall.video.quality");
  int bitrate = GetPrefInt("overall.video.bitrate");
  if (!task) return bitrate;
  const int64_t audio = ctx->audioBitrate;
  const int64_t d = task->durationMs;
  switch (GetPrefInt("overall.video.autoBitrate")) {
    case kAutoBitrateRatio: {
      const int64_t ratio = GetPrefInt("overall.video.bitrateRatio");
      const VideoStreamInfo* v = task->videoStreams;
      if (v && v->bitrate > 0) {
        // The stream's rate is in bit/s: a ratio of 50 on 4000000 gives 2000 kbit/s.
        bitrate = ClampKbit(ratio * v->bitrate / 100 / 1000);
      } else if (d > 0 && task->sizeKB > 0) {
        // Estimates the rate of the whole file from its size: 700000 KB over 5600000 ms is 1000
        // kbit/s, and a ratio of 50 makes it 500. That still includes the sound, so 128 kbit/s of
        // audio leaves 372. A figure not above the audio rate is kept whole, which avoids a zero
        // or negative result.
        const int64_t kbit = ratio * (int64_t(task->sizeKB) * 8000 / d) / 100;
        bitrate = ClampKbit(kbit > audio ? kbit - audio : kbit);
      }
      break;
    }
    case kAutoBitrateTargetSize:
      if (d > 0) {
        // A target of 700 over 5600000 ms is 125 bytes per ms, or 1000 kbit/s. The division comes
        // before the factor 8, so the result moves in steps of 8 kbit/s.
        int64_t kbit = std::min<int64_t>(int64_t(GetPrefInt("overall.video.targetSize")) * 1000000 / d * 8,
                                         kTargetSizeMaxKbit);
        // The constant is the percentage that is kept for the streams, not the part taken off.
        if (ctx->muxer) kbit = kbit * kMuxerOverheadPercent / 100;
        // When the audio alone would fill the target, the bitrate preference read at the top stays
        // in force.
        if (kbit > audio) bitrate = ClampKbit(kbit - audio);
      }
      break;
    default: break;
  }
  return bitrate;
}

// The error of a choice that gave no object: no index chosen is the format's
// error; an index whose object cannot be made is a back end that cannot be
// loaded.
int MissingObjectError(int index, int formatError) { return index < 0 ? formatError : kErrBackEnd; }

// The muxer of an index: the core's shared object, or none for -1.
void SetMuxer(CTranscodeContext* ctx, int index) {
  // The index is kept even if no object comes back. Setup recognises that pair, an index of 0 or
  // more with a null muxer, and returns kErrMux.
  ctx->muxerIndex = index < 0 ? -1 : index;
  ctx->muxer = index < 0 ? nullptr : GetCoreMuxer(index);
}

}  // namespace

// The tests run from strongest to weakest: the preset when automatic choice is off, then streaming
// or plain copying, then formats tied to one encoder, then the muxer and the container. A result
// of -1 means that nothing fits, which Setup reports as kErrVideoFormat.
int CTranscodeContext::ChooseVideoEncoder() {
  if (!GetPrefInt("overall.video.autoEncoder")) return GetPrefInt("overall.video.encoder");
  if (CurrentTaskMode() == kTaskModeStreaming || (videoCopy && !GetPrefInt("overall.demux.enabled")))
    return kVideoEncFFmpeg;
  switch (videoFormatIndex) {
    case kVideoFormatMpeg1:
    case kVideoFormatMpeg2:
    case kVideoFormatFlv:
    case kVideoFormatWmv7:
    case kVideoFormatWmv8:
    case kVideoFormatDirac:
    case kVideoFormatWebM: return kVideoEncFFmpeg;
    case kVideoFormatTheora: return kVideoEncTheora;
    case kVideoFormatWmv9: return kVideoEncWM;
    case kVideoFormatAmv: return kVideoEncAMV;
    default: break;
  }
  if (muxer) {
    switch (videoFormatIndex) {
      case kVideoFormatXvid: return kVideoEncXvid;
      case kVideoFormatH264: return kVideoEncX264;
      case kVideoFormatRawVideo: return kVideoEncFrameDumper;
      default: return kVideoEncFFmpeg;
    }
  }
  if ((containerIndex == kContainerDefault && audioEnabled) || containerIndex == kContainerAVI)
    return kVideoEncMencoder;
  if (containerIndex == kContainerDefault || containerIndex == kContainerNone) {
    if (videoFormatIndex == kVideoFormatXvid) return kVideoEncXvid;
    if (videoFormatIndex == kVideoFormatH264) return kVideoEncX264;
    return -1;
  }
  return kVideoEncFFmpeg;
}

// A result of -1 means no separate muxer. kMuxingOn takes the preset unseen, and a value other
// than kMuxingAuto turns muxing off; the rest is the automatic choice, which reads both encoder
// indexes and so must follow them.
int CTranscodeContext::ChooseMuxer(int external) {
  if (CurrentTaskMode() == kTaskModeStreaming) return -1;
  if (external == kMuxingOn) return GetPrefInt("overall.container.muxer");
  if (external != kMuxingAuto) return -1;
  if (videoCopy || containerIndex == kContainerNone || !videoEnabled) return -1;
  if (videoEncoderIndex == kVideoEncFFmpeg && (audioEncoderIndex == kAudioEncFFmpeg || audioCopy)) return -1;
  // Asked only for an encoder the user picked and for one track in and one out; other set-ups go
  // on to the choice by container. Copied audio also needs the encoder's stream copy flag.
  if (videoEncoderIndex >= 0 && !GetPrefInt("overall.video.autoEncoder") &&
      GetPrefInt("overall.audio.inputTracks") == 1 && GetPrefInt("overall.audio.outputTracks") == 1) {
    // The encoder writes the container itself when it takes the audio.
    std::unique_ptr<CVideoEncoder> e = TemporaryVideoEncoder(videoEncoderIndex);
    if (e && e->HasListEntry(audioFormatName.c_str()) && (!audioCopy || (e->flags & kVefStreamCopy)))
      return -1;
  }
  switch (containerIndex) {
    case kContainerMP4:
    case kContainerF4V:
    case kContainer3GP:
    case kContainer3G2: return kMuxerMp4box;
    case kContainerMatroska: return kMuxerMatroska;
    case kContainerMPEGTS:
    case kContainerM2TS: return kMuxerTS;
    case kContainerPMP: return kMuxerPMP;
    default: return kMuxerFFmpeg;
  }
}

// With video the choice follows videoSourceType, so ChooseVideoSource must have run before.
// Without video it depends on the kind of task and the audio filters.
int CTranscodeContext::ChooseAudioSource() {
  const bool autoSource = GetPrefInt("overall.audio.autoSource") != 0;
  const int chosen = GetPrefInt("overall.audio.source");
  const int kind = KindOf(owner);
  if (videoEnabled) {
    if (!autoSource) return chosen;
    if (videoSourceType == kVideoSrcCapture || videoSourceType == kVideoSrcAviSynth || audioCopy)
      return kAudioSrcDefault;
    // Several input tracks narrow the choice to MEncoder, if it already reads the video, or
    // MPlayer.
    if (GetPrefInt("overall.audio.inputTracks") > 1)
      return videoSourceType == kVideoSrcMEncoder ? kAudioSrcMEncoder : kAudioSrcMPlayer;
    switch (videoSourceType) {
      case kVideoSrcDefault:
        return GetPrefInt("overall.video.copy") && muxer ? kAudioSrcMPlayer : kAudioSrcDefault;
      case kVideoSrcMEncoder:
        if (!owner) return kAudioSrcMEncoder;
        if (owner->HasFlag(kTaskExtAudio) && HasText(owner->audioFile)) return kAudioSrcMPlayer;
        if (IsNetworkPath(owner->source)) return kAudioSrcDefault;
        if (kind == kKindQuickTime) return kAudioSrcMPlayer;
        if (kind == kKindMatroska) return kAudioSrcMEncoder;
        return kAudioSrcDefault;
      case kVideoSrcFFmpeg: return kAudioSrcFFmpeg;
      case kVideoSrcJM:
      case kVideoSrcMPlayer: return kAudioSrcMPlayer;
      default: return kAudioSrcDefault;
    }
  }
  const AudioStreamInfo* first = owner ? owner->audioStreams : nullptr;
  if (!first) return kAudioSrcMPlayer;
  // These three kinds are tested before the preset, so a source chosen by the user does not
  // replace the one they are tied to.
  if (kind == kKindMp4Lossless) return kAudioSrcWinamp;
  if (kind == kKindAudioCdTrack) return kAudioSrcCD;
  if (kind == kKindCaptureDevice) return kAudioSrcCapture;
  if (!autoSource) return chosen;
  const int resample = GetPrefInt("audiofilter.resample.samplerate");
  // A real change of sample rate, normalization or a gain goes to MPlayer ahead of the decoders by
  // kind below. Resampling 44100 to 44100 does not count.
  if ((resample && resample != first->sampleRate) || GetPrefInt("audiofilter.volume.normalization") ||
      GetPrefFloat("audiofilter.volume.gain") != 0.0f)
    return kAudioSrcMPlayer;
  switch (kind) {
    // An MP3 at 22050 Hz goes to Winamp, one at 44100 Hz to MPlayer.
    case kKindMp3: return first->sampleRate <= 24000 ? kAudioSrcWinamp : kAudioSrcMPlayer;
    case kKindApe: return kAudioSrcApe;
    case kKindFlac: return kAudioSrcFlac;
    case kKindWavPack: return kAudioSrcWavPack;
    case kKindWave: return kAudioSrcWaveFile;
    default: return kAudioSrcMPlayer;
  }
}

int CTranscodeContext::ChooseVideoSource() {
  const bool autoSource = GetPrefInt("overall.video.autoSource") != 0;
  if (!owner || !owner->videoStreams) return autoSource ? kVideoSrcMEncoder : GetPrefInt("overall.video.source");
  // Copying goes before the user's preset source; the order of these two tests matters.
  if (videoCopy) return kVideoSrcDefault;
  if (!autoSource) return GetPrefInt("overall.video.source");
  const VideoStreamInfo* v = owner->videoStreams;
  const bool plainAvchd = !HasText(owner->audioFile) && !HasText(owner->subtitle) &&
                          GetPrefInt("overall.decoding.aid") == 0 && !owner->HasFlag(kTaskHasText) &&
                          KindOf(owner) == kKindAvchd;
  if (plainAvchd || (v->codec && std::strcmp(v->codec, "DFSC") == 0)) {
    CAVSSource script;
    // The script is tried out first; if the test fails, the choice carries on with the ordinary
    // sources below.
    if (script.TestScript(owner, true)) return kVideoSrcAviSynth;
  }
  if (KindOf(owner) == kKindCaptureDevice) return kVideoSrcCapture;
  if (videoEncoderIndex != kVideoEncStreamDumper) {
    const FileTypeRow* sub = HasText(owner->subtitle) ? GetSourceKind(owner->subtitle) : nullptr;
    if (sub && sub->kind == kKindVobSub) return kVideoSrcMPlayer;
    // Only MEncoder encoding with copied audio and without the GPU filter gets past this test to
    // the default source.
    if (videoApplicator == kApplicatorGpu || videoEncoderIndex != kVideoEncMencoder || !audioCopy)
      return kVideoSrcMEncoder;
  }
  return kVideoSrcDefault;
}

// Fills in the choices that need no encoder object to be kept; a null task means going by the
// preferences alone. The sources are not settled here: Setup replaces both source types later.
void CTranscodeContext::Configure(TaskItem* task, bool audioOnly) {
  owner = task;
  audioFormatName = GetPrefEnumText("overall.audio.format", -1);
  videoFormatName = GetPrefEnumText("overall.video.format", -1);
  videoFormatIndex = GetPrefInt("overall.video.format");
  audioSourceType = GetPrefInt("overall.audio.source");
  containerName = GetPrefEnumText("overall.container.format", -1);
  containerIndex = GetPrefInt("overall.container.format");
  audioEncoderIndex = -1;
  videoEncoderIndex = -1;
  videoSourceType = -1;

  videoEnabled = !audioOnly && GetPrefInt("overall.video.enabled") && (!task || task->videoStreams);
  audioEnabled = GetPrefInt("overall.audio.enabled") &&
                 (!task || task->audioStreams || task->HasFlag(kTaskExtAudio));
  audioCopy = GetPrefInt("overall.audio.copy") != 0;
  videoCopy = GetPrefInt("overall.video.copy") != 0;

  const bool autoAudio = GetPrefInt("overall.audio.autoEncoder") != 0;
  // Both encoders come before the muxer, because ChooseMuxer checks whether they can do without
  // one. The muxer's outcome may then change the audio encoder again below.
  if (videoEnabled) videoEncoderIndex = ChooseVideoEncoder();
  if (audioEnabled)
    audioEncoderIndex = autoAudio ? GetAutoAudioEncoder(audioFormatName.c_str()) : GetPrefInt("overall.audio.encoder");
  SetMuxer(this, ChooseMuxer(GetPrefInt("overall.container.external")));

  if (audioEnabled && autoAudio) {
    if (CurrentTaskMode() == kTaskModeStreaming) {
      audioEncoderIndex = kAudioEncFFmpeg;
    } else if (videoEncoderIndex == kVideoEncFFmpeg && muxerIndex < 0) {
      std::unique_ptr<CVideoEncoder> ffmpeg = TemporaryVideoEncoder(kVideoEncFFmpeg);
      if (ffmpeg && ffmpeg->HasListEntry(audioFormatName.c_str())) audioEncoderIndex = kAudioEncFFmpeg;
      if (audioEncoderIndex < 0) audioEncoderIndex = GetAutoAudioEncoder(audioFormatName.c_str());
    }
  }
  // Without a muxer, MEncoder and FFmpeg take the audio along with the video, so their audio
  // counterpart replaces even an encoder set by the user.
  if (muxerIndex < 0) {
    if (videoEncoderIndex == kVideoEncMencoder) audioEncoderIndex = kAudioEncMencoder;
    else if (videoEncoderIndex == kVideoEncFFmpeg) audioEncoderIndex = kAudioEncFFmpeg;
  }
}

// Can be called again on the same context: results of an earlier set-up are cleared or replaced on
// the way. On an error it returns at once, with the later fields not yet worked out and the task's
// state not set to ready.
int CTranscodeContext::Setup(TaskItem* task, bool audioOnly) {
  stats.Clear();
  audioEnabled = audioCopy = audioCopiedByMuxer = false;
  replayGain = false;
  Configure(task, audioOnly);
  owner = task;
  if (muxerIndex >= 0 && !muxer) return kErrMux;

  if (task) {
    SetInputTracks(this, task);
    task->pass = 1;
  }
  const bool skipGeometry = !task || GeometrySkipped(this, task, audioOnly);
  // Starts from a fresh record, so a set-up that skips the geometry does not inherit the size or
  // rate of the task before.
  videoInfo = VideoFormatInfo();
  videoInfo.fieldOrder = kProgressiveScan;
  if (task) {
    SetTiming(this, task);
    if (!skipGeometry) SetGeometry(this, task, task->videoStreams);
  } else {
    start = GetPrefInt("overall.decoding.startTime");
  }
  if (!audioEnabled || (task && !task->audioStreams && !task->HasFlag(kTaskExtAudio))) outputTracks = 0;

  if (audioEnabled) {
    // The old encoder is released first; if no new one can be made, the slot stays null.
    audioEncoders[0] = nullptr;
    std::unique_ptr<CAudioEncoder> encoder = CreateAudioEncoder(audioEncoderIndex);
    if (!encoder) return MissingObjectError(audioEncoderIndex, kErrAudioFormat);
    // Flags and bitrate are read after Prepare has seen the task, and the encoder is moved into
    // the context last because the local pointer is needed until then.
    encoder->Prepare(task);
    audioEncoderFlags = encoder->flags;
    audioBitrate = AudioBitrate(encoder.get(), task);
    audioEncoders[0] = std::move(encoder);
  }

  // Follows the audio block because VideoBitrate takes audioBitrate off the total.
  if (videoEnabled) {
    videoSourceType = ChooseVideoSource();
    // Split mode overrides both the automatic and the preset source, and does so before the audio
    // source is derived from it.
    if (CurrentTaskMode() == kTaskModeSplit) videoSourceType = kVideoSrcMEncoder;
    videoMode = GetPrefInt("overall.video.mode");
    videoBitrate = VideoBitrate(this, task);
  }
  audioSourceType = ChooseAudioSource();
  audioCopiedByMuxer = audioCopy && muxer;
  videoCopiedByMuxer = videoCopy && muxer;

  if (videoEnabled) {
    videoEncoder = nullptr;
    std::unique_ptr<CVideoEncoder> encoder = CreateVideoEncoder(videoEncoderIndex);
    if (!encoder) return MissingObjectError(videoEncoderIndex, kErrVideoFormat);
    videoEncoderFlags = encoder->flags;
    // A second chance for a muxer: the encoder object now exists and can be asked whether it
    // handles both the audio format and the container. If it lacks either one, the preset muxer is
    // brought in, except when streaming.
    if (GetPrefInt("overall.container.external") != kMuxingOff && !muxer && containerIndex != kContainerDefault &&
        containerIndex != kContainerNone && !audioCopy && audioEnabled &&
        !(encoder->HasListEntry(audioFormatName.c_str()) && encoder->HasListEntry(containerName.c_str()))) {
      SetMuxer(this, CurrentTaskMode() == kTaskModeStreaming ? -1 : GetPrefInt("overall.container.muxer"));
      if (muxerIndex >= 0 && !muxer) return kErrMux;
    }
    // Has to wait until the muxer is final: with one, the encoder writes the container the muxer
    // asks for, otherwise the target container itself.
    encoder->SetContainer(muxer ? muxer->GetEncoderContainer(this) : containerIndex, this);
    videoEncoder = std::move(encoder);
  }
  if (task) task->state = kTaskReady;
  return kErrNone;
}

// Buffers are allocated only after a successful Setup, and a failure there is reported as
// kErrAudioFormat. Without a task the return value is the only sign of an error.
int SetupContextForTask(CTranscodeContext* ctx, TaskItem* task, bool audioOnly) {
  int error = ctx->Setup(task, audioOnly);
  if (error == kErrNone && !ctx->AllocBuffers()) error = kErrAudioFormat;
  if (error != kErrNone && task) {
    task->error = error;
    task->state = kTaskError;
  }
  return error;
}

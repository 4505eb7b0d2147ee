/*
 * Builds the FFmpeg command line of one pass and reads progress back from the program's console.
 * Prepare writes the inputs first, then the format, codec, filter and audio switches, then the
 * output; the order matters because FFmpeg applies switches to the file named after them.
 * CodecOptions, FilterOptions and AudioOptions supply the middle parts, and the $(...) macros stay
 * in the line unexpanded. Once the program runs, OnStarted stores the start tick, from which
 * ParseProgress reckons the speed.
 */
#include "encoders/ffmpegencoder.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "encoders/encoderline.h"
#include "platform/text.h"
#include "encoders/ffmpegmaps.h"
#include "platform/files.h"
#include "platform/system.h"
#include "sources/mplayeropts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The sample rates Flash video carries.
constexpr int kFlashRates[] = {11025, 22050, 44100};
constexpr char kFlashRateAlert[] = "The sampling rate is not supported. Please enable resampling.";
constexpr char kPresetExt[] = ".ffpreset";

// The null pair ends the table, which is passed on without a length; the tables below end the same
// way.
const PrefSwitch kStreamTable[] = {
    {"overall.video.fourcc", "-vtag "},
    {"videoenc.ffmpeg.copyts", "-copyts"},
    {"videoenc.ffmpeg.ps", "-ps "},
    {nullptr, nullptr}};

// The noise-reduction strength is a number after its switch.
const PrefSwitch kMotionTable[] = {
    {"videoenc.ffmpeg.me",
     "-me_method zero|-me_method phods|-me_method log|-me_method x1|-me_method hex|-me_method umh|"
     "-me_method epzs|-me_method full"},
    {"videoenc.ffmpeg.me_range", "-me_range "},
    {"videoenc.ffmpeg.mbd", "-mbd "},
    {"videoenc.ffmpeg.nr", "-nr "},
    {"videoenc.ffmpeg.qns", "-qns "},
    {"videoenc.ffmpeg.keyint", "-g "},
    {"videoenc.ffmpeg.qcomp", "-qcomp "},
    {"videoenc.ffmpeg.intra", "-intra_matrix "},
    {"videoenc.ffmpeg.inter", "-inter_matrix "},
    {nullptr, nullptr}};

// These are flag names and not switches: CodecOptions builds them with '+' and puts the result
// behind a single -flags.
const PrefSwitch kCodecFlagsTable[] = {
    {"videoenc.ffmpeg.part", "part"},
    {"videoenc.ffmpeg.aic", "aic"},
    {nullptr, nullptr}};

const PrefSwitch kQuantiserTable[] = {
    {"videoenc.ffmpeg.vqmin", "-qmin "},
    {"videoenc.ffmpeg.vqmax", "-qmax "},
    {nullptr, nullptr}};

// A drive letter such as "C:" counts as absolute as well, so a path written in the Windows style
// does not get the program's folder put before it.
bool IsAbsolutePath(const std::string& p) { return (!p.empty() && p[0] == '/') || (p.size() > 1 && p[1] == ':'); }

// A path the preferences write with '\' separators, with this host's.
std::string HostSeparators(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// A rate preference in kbit/s as FFmpeg's bits.
std::string RateSwitch(const char* key, const char* name) {
  // Zero means unset and gives no switch. The value is widened before the multiplication, since
  // 3000000 kbit/s is 3000000000 bits, past the range of an int.
  const int v = GetPrefInt(key);
  return v ? std::string(" ") + name + " " + IntText(static_cast<long long>(v) * 1000) : std::string();
}

std::string BufferAndRateSwitches() {
  return RateSwitch("videoenc.ffmpeg.vrcBufSize", "-bufsize") + RateSwitch("videoenc.ffmpeg.vrcMinRate", "-minrate") +
         RateSwitch("videoenc.ffmpeg.vrcMaxRate", "-maxrate");
}

// Rounds down to an even number: 7 gives 6 and -3 gives -4, so a negative margin stays negative
// and fails the callers' "> 1" tests.
int Even(int v) { return v & ~1; }

// Flash video takes 11025, 22050 or 44100 Hz audio only.
bool FlashRateCarried(int rate) {
  for (int r : kFlashRates)
    if (rate == r) return true;
  return false;
}

}  // namespace

// Each name in the ';' list becomes its own -fpre switch, in list order. With the folder
// "presets", the item "fast" becomes presets/fast.ffpreset under the program's folder, while
// "/p/x.ffpreset" is passed as it stands. An empty folder means the program's folder itself.
std::string FFmpegPresetSwitches(const std::string& list, const std::string& folder) {
  std::string dir = HostSeparators(folder);
  if (!IsAbsolutePath(dir)) dir = GetAppPath() + dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string s;
  size_t start = 0;
  // The last item has no ';' after it: end is then the list's size and start moves one past it,
  // which ends the loop. An empty list makes one turn with an empty item, which is skipped.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    if (IsAbsolutePath(item)) {
      s += " -fpre " + Q(item);
    } else {
      const std::string name = HostSeparators(item);
      s += " -fpre " + Q(dir + name + (name.find(kPresetExt) == std::string::npos ? kPresetExt : ""));
    }
  }
  return s;
}

std::string CFFmpeg::GetFileExt(TaskItem* task) {
  // The "psp" format name decides the extension alone, whatever the container is.
  if (GetPrefString("videoenc.ffmpeg.format") == "psp") return "mp4";
  return GetContainerExt(container, task, false);
}

std::string CFFmpeg::GetVersion() {
  return RunTool(GetPrefString("videoenc.ffmpeg.path").c_str(), "-version", nullptr, nullptr);
}

std::string CFFmpeg::AudioOptions(int track) {
  if (noAudio) return "";
  std::string s;
  if (GetPrefInt("overall.audio.copy")) {
    s = " -acodec copy";
  } else {
    const char* codec = GetFFmpegAudioCodec(GetPrefEnumText("overall.audio.format", -1).c_str());
    // A format without an FFmpeg codec name turns the audio off instead of failing the job.
    s = codec ? std::string(" -ab $(AudioBitrate*1K) -acodec ") + codec : std::string(" -an");
    if (audioFilterInEncoder) {
      if (int rate = GetPrefInt("audiofilter.resample.samplerate")) s += " -ar " + IntText(rate);
      // The preference is a code and not a channel count: 3 asks for two channels, and values not
      // listed add no switch.
      switch (GetPrefInt("overall.audio.channels")) {
        case 1:
        case 2: s += " -ac 1"; break;
        case 3: s += " -ac 2"; break;
        case 4: s += " -ac 4"; break;
        case 5: s += " -ac 5"; break;
        case 6: s += " -ac 6"; break;
        default: break;
      }
    }
  }
  // FFmpeg's -newaudio adds a track to the output already named, using the switches before it. So
  // it ends the track's options here, and Prepare appends further tracks after the destination.
  if (track > 0) s += " -newaudio";
  return s;
}

std::string CFFmpeg::FilterOptions(TaskItem* task) {
  const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
  const int srcW = v ? v->width : 0, srcH = v ? v->height : 0;
  std::string s;
  CropRect crop, expand;
  if (CalcCropExpand(task, &crop, &expand)) {
    if (crop.IsSet()) {
      s += " -cropleft " + IntText(Even(crop.x)) + " -croptop " + IntText(Even(crop.y));
      if (crop.width) {
        // FFmpeg wants margins while the rectangle holds a position and a size: a 720 wide source
        // cropped to 704 at x 8 leaves 720 - 704 - 8 = 8 on the right. A margin of zero or less is
        // left out.
        const int right = Even(srcW - crop.width - crop.x);
        if (right > 1) s += " -cropright " + IntText(right);
      }
      if (crop.height) {
        const int bottom = Even(srcH - crop.height - crop.y);
        if (bottom > 1) s += " -cropbottom " + IntText(bottom);
      }
    }
    if (expand.IsSet()) {
      if (expand.x) s += " -padleft " + IntText(Even(expand.x));
      if (expand.y) s += " -padtop " + IntText(Even(expand.y));
      // Here the rectangle is the larger frame and the source's place in it: 640 pixels placed at
      // x 40 in a frame of 720 leave 720 - 640 - 40 = 40 to pad on the right.
      const int right = Even(expand.width - srcW - expand.x);
      if (right > 1) s += " -padright " + IntText(right);
      const int bottom = Even(expand.height - srcH - expand.y);
      if (bottom > 1) s += " -padbottom " + IntText(bottom);
    }
  }
  int w = 0, h = 0;
  CalcOutputSize(task, &w, &h);
  if (w > 0 && h > 0) s += " -s " + IntText(w) + "x" + IntText(h);
  if (DeinterlaceInEncoder(v)) s += " -deinterlace";
  return s;
}

std::string CFFmpeg::CodecOptions(TaskItem* task, CTranscodeContext* ctx) {
  const int format = GetPrefInt("overall.video.format");
  std::string presets = GetPrefString("videoenc.ffmpeg.preset");
  std::string s;
  // Presets named by the user replace the motion, flag, level and B-frame switches; of this group
  // only the buffer and rate limits are still written.
  if (!presets.empty()) {
    s += BufferAndRateSwitches();
  } else {
    s += g_prefTree.BuildOptions(kMotionTable, ' ') + BufferAndRateSwitches() + RateSwitch("videoenc.ffmpeg.vbt", "-bt");
    std::string flags;
    if (format == kVideoFormatXvid || format == kVideoFormatMpeg4 || format == kVideoFormatH263) {
      flags = g_prefTree.BuildOptions(kCodecFlagsTable, '+');
    } else if (format == kVideoFormatH264) {
      if (int level = GetPrefInt("videoenc.x264.level")) s += " -level " + IntText(level);
      // Without a user's preset, H.264 falls back on the libx264 ones. The profile's preset comes
      // second so that it is applied on top of the default; the high profile uses the default
      // alone.
      switch (GetPrefInt("videoenc.x264.profile")) {
        case kX264ProfileBaseline: presets = "libx264-default;libx264-baseline"; break;
        case kX264ProfileMain: presets = "libx264-default;libx264-main"; break;
        default: presets = "libx264-default"; break;
      }
    }
    s += " -bf " + IntText(GetPrefInt("videoenc.ffmpeg.bframes"));
    if (!flags.empty()) s += " -flags " + flags;
  }
  if (!presets.empty()) s += FFmpegPresetSwitches(presets, GetPrefString("videoenc.ffmpeg.presetDir"));

  if (GetPrefInt("overall.video.mode") == kVideoModeQuality) {
    // Turns quality, where more is better, into a quantiser, where less is better: 100 gives 31 /
    // 100 = 0, 50 gives 1581 / 100 = 15 and 0 gives 31.
    s += (format == kVideoFormatH264 ? " -cqp " : " -qscale ") + IntText((3131 - 31 * GetPrefInt("overall.video.quality")) / 100);
  } else {
    s += " -b $(VideoBitrate*1K)" + g_prefTree.BuildOptions(kQuantiserTable, ' ');
  }
  if (task && (IsFrameRateChanged(task) || GetPrefInt("videofilter.frame.forced")))
    s += std::string(" -r ") + FormatFrameRate(task);
  if (filterInEncoder) s += FilterOptions(task);
  int darNum = 0, darDen = 0;
  if (ContextDisplayAspect(ctx, &darNum, &darDen)) s += " -aspect " + IntText(darNum) + ":" + IntText(darDen);
  // Both passes name the same log file, which carries the first pass's statistics to the second.
  if (GetPrefInt("overall.video.mode") == kVideoModeTwoPass)
    s += " -pass " + IntText(pass) + " -passlogfile " + Q("$(PassLogFile)");
  return s;
}

bool CFFmpeg::Prepare(TaskItem* task) {
  // Cleared first, so a refused Prepare leaves no earlier pass's line behind.
  commandLine.clear();
  const int passes = GetPassCount();
  if (passes > 2 || passes < pass) return false;
  const bool lastPass = pass == passes;
  const int format = GetPrefInt("overall.video.format");
  const AudioStreamInfo* audio = task ? task->audioStreams : nullptr;
  // The source's own rate matters only while no resampling is set: a 48000 Hz track then stops the
  // job with the alert.
  if (format == kVideoFormatFlv && audio && GetPrefInt("audiofilter.resample.samplerate") == 0 &&
      !FlashRateCarried(audio->sampleRate)) {
    logger.LogString(kFlashRateAlert, true);
    return false;
  }
  const char* vcodec = GetFFmpegVideoCodec(format);
  if (!vcodec) return false;
  std::string muxFormat = GetPrefString("videoenc.ffmpeg.format");
  if (muxFormat.empty()) muxFormat = GetFFmpegFormatName(container);
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;

  std::string s = Q(GetPrefString("videoenc.ffmpeg.path")) + " ";
  bool audioInput = false;
  if (!noAudio) {
    // An audio input is written before the video, which makes audio input 0 and video input 1. The
    // -map switches further down rely on this order.
    if (inputFormat) {
      s += FFmpegPcmPipeInput(*inputFormat, audioChildFd);
      audioInput = true;
    } else if (task && task->HasFlag(kTaskExtAudio) && task->audioFile && *task->audioFile) {
      s += " -i " + Q(task->audioFile);
      audioInput = true;
    }
  }
  // Placed before the video's -i, so that the rate and size describe that input and not the
  // output.
  if (videoFormat) {
    s += " -r " + IntText(videoFormat->fpsNum) + "/" + IntText(videoFormat->fpsDen) + " -s " + IntText(videoFormat->width) + "x" +
         IntText(videoFormat->height);
    if (videoFormat->fieldOrder == 'b') s += " -top 0";
    else if (videoFormat->fieldOrder == 't') s += " -top 1";
  }
  if (!videoPipe) s += " -i " + Q("$(SourceFile)");
  else if (videoFormat && videoFormat->colorKind == kColorRawBlocks) s += " -i pipe:" + IntText(videoChildFd);
  else s += " -f yuv4mpegpipe -i pipe:" + IntText(videoChildFd);
  if (!muxFormat.empty()) s += " -f " + muxFormat;
  s += std::string(" -vcodec ") + vcodec;
  // The cut is written only when FFmpeg opens the source itself. The times are kept in
  // milliseconds and passed in seconds, so 1500 goes out as one and a half.
  if (ctx && !videoPipe) {
    if (ctx->start > 0) s += " -ss " + NumberText(ctx->start / 1000.0);
    if (ctx->length > 0) s += " -t " + NumberText(ctx->length / 1000.0);
  }
  s += g_prefTree.BuildOptions(kStreamTable, ' ');
  if (!GetPrefInt("overall.video.copy")) s += CodecOptions(task, ctx);

  // A pass before the last one only gathers video statistics, so it runs without audio.
  if (ctx && ctx->outputTracks < 1) s += " -an";
  else s += lastPass ? AudioOptions(0) : " -an";
  if (!videoPipe && audio && audio->delay) s += " -itsoffset " + NumberText(audio->delay / 1000.0);
  if (format == kVideoFormatXvid || format == kVideoFormatH264 || format == kVideoFormatMpeg4) {
    // The automatic count is shared among parallel jobs as a user's count
    // is: sharing first would leave every job of several a single thread.
    int t = GetPrefInt("videoenc.ffmpeg.threads");
    // Zero asks for the automatic count: 4 processors give 4 * 3 / 2 = 6 threads, which two
    // parallel jobs cut to 6 / 2 + 1 = 4 each. On a single processor it stays zero and no switch
    // is written.
    if (t == 0) {
      const int processors = GetThreadCount();
      if (processors >= 2) t = processors * 3 / 2;
    }
    if (t) s += " -threads " + IntText(ShareThreadsAmongWorkers(t));
  }
  s += g_prefTree.GetPrefixed("videoenc.ffmpeg.options", ' ');
  s += lastPass ? " -y " + Q("$(DestFile)") : std::string(" -y NUL");
  if (ctx && ctx->videoCopy && audioInput) s += " -map 1:0 -map 0:0";
  if (ctx && lastPass)
    for (int n = 1; n < ctx->outputTracks; ++n) s += AudioOptions(n);
  commandLine = s;
  return true;
}

// ParseProgress takes a zero tick as "not started", so the lowest bit is set to keep the value
// nonzero; this shifts the time by 1 ms at most.
void CFFmpeg::OnStarted() { startTick = GetTickCount32() | 1; }

namespace {

// The number after a key's '=' (blanks skipped); false when the key is
// missing or no digit follows.
bool NumberAfter(const std::string& line, const char* key, long long* value) {
  // Reading stops at the first character that is not a digit, so "bitrate= 812.3kbits/s" gives
  // 812, while "bitrate=N/A" gives false and leaves the value alone.
  size_t at = line.find(key);
  if (at == std::string::npos) return false;
  const char* p = line.c_str() + at + std::strlen(key);
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return false;
  *value = std::strtoll(p, nullptr, 10);
  return true;
}

// A part of a time no console sends; larger ones are cut to it.
constexpr long long kMaxTimePart = 1000000000;

// FFmpeg's time: "hh:mm:ss.xx" (or plain seconds) in whole seconds.
bool SecondsAfter(const std::string& line, const char* key, long long* seconds) {
  long long first = 0;
  // Used only to check that the key is there with a digit after it; the number itself is read
  // again below.
  if (!NumberAfter(line, key, &first)) return false;
  const char* p = line.c_str() + line.find(key) + std::strlen(key);
  while (*p == ' ') ++p;
  long long total = 0;
  // Each ':' moves the sum up by a factor of 60: "00:01:05.40" goes 0, 1, 65 and stops at the
  // point. Plain "65.40" ends after one part, also with 65.
  for (int part = 0; part < 3; ++part) {
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    // The cap keeps the sum within range even after two multiplications by 60, whatever digits the
    // console holds.
    const long long v = std::min(std::strtoll(p, &end, 10), kMaxTimePart);
    total = total * 60 + v;
    p = end;
    if (*p != ':') break;
    ++p;
  }
  *seconds = total;
  return true;
}

}  // namespace

void CFFmpeg::ParseProgress(const char* text, int length, EncoderProgress* progress) {
  if (!text || length <= 0 || !progress) return;
  // The last complete status line: one that starts a line with "frame="
  // and is ended by a carriage return (a line in progress, rewritten by
  // the next) or a line end (FFmpeg's final figures, which a short run
  // prints alone).
  const std::string chunk = console_.Join(text, length);
  std::string line;
  // Searches backwards, so the newest usable line wins and older ones in the same chunk are
  // skipped. The test for zero stops the search at the start of the text, where at - 1 would wrap
  // round.
  for (size_t at = chunk.rfind("frame="); at != std::string::npos;
       at = at ? chunk.rfind("frame=", at - 1) : std::string::npos) {
    if (at > 0 && chunk[at - 1] != '\r' && chunk[at - 1] != '\n') continue;
    const size_t end = chunk.find_first_of("\r\n", at);
    // A line without its end may have a number cut in half. It stays in console_ and is read whole
    // with a later chunk.
    if (end == std::string::npos) continue;
    line = chunk.substr(at, end - at);
    break;
  }
  if (line.empty()) return;

  long long frames = 0, size = 0, seconds = 0, bitrate = 0;
  const bool hasFrames = NumberAfter(line, "frame=", &frames);
  const bool hasSize = NumberAfter(line, "size=", &size);
  const bool hasTime = SecondsAfter(line, "time=", &seconds);
  // The bitrate is stored even when progress is not taken from the encoder; the remaining figures
  // are not. A zero or unreadable bitrate keeps the previous one.
  if (NumberAfter(line, "bitrate=", &bitrate) && bitrate > 0) progress->bitrate = ClampToInt32(static_cast<double>(bitrate));
  if (!progressFromEncoder) return;
  if (hasFrames) progress->frames = ClampToInt32(static_cast<double>(frames));
  if (hasSize) progress->sizeKB = ClampToInt32(static_cast<double>(size));
  if (hasTime) progress->position = static_cast<float>(seconds);
  const uint32_t started = startTick.load();
  // Unsigned subtraction stays right when the tick counter wraps: from 4294967295 to 499 is 500
  // ms.
  const uint32_t elapsed = started ? GetTickCount32() - started : 0;
  // This is the average since the start and not the current speed: 250 frames after 10000 ms give
  // 25.
  if (hasFrames && elapsed > 0) progress->fps = ClampToFloat(frames * 1000.0 / elapsed);
}

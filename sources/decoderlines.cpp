/*
 * Turns a task, its context and the preferences into the command line of an external decoder that
 * writes its picture to a descriptor the caller supplies. Each source class starts with the quoted
 * tool path, then adds its own switches for input, filters, seeking and output; a context without
 * a task gives an empty line. The helpers at the top hold the choices several lines share, such as
 * deinterlacing, thread count and which file is read. MPlayer, MEncoder and VLC can also send
 * sound to a second descriptor, while the FFmpeg and JM lines ignore theirs. Only the VLC check at
 * the end runs a program itself.
 */
#include "sources/decoderlines.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sources/mplayeropts.h"
#include "core/sourceargs.h"
#include "sources/videosources.h"

#include <cstring>

namespace {

constexpr const char* kDecodeTail = "harddup,format=i420";
// The FFmpeg source asks for capture through Video for Windows.
constexpr const char* kDshowScheme = "dshow://";

const PrefSwitch kMEncoderEdlTable[] = {{"videosrc.mplayer.edl", "-edl "}, {nullptr, nullptr}};

// One test of the result covers both a null context and a context without a task, so the builders
// may use ctx freely after it.
TaskItem* OwnerOf(CTranscodeContext* ctx) { return ctx ? ctx->owner : nullptr; }

// The audio stream of this pass when the source delivers audio.
const AudioStreamInfo* TrackOf(const CVideoSource* s, CTranscodeContext* ctx) {
  // The condition groups as (hasAudio && ctx); a null result makes the MPlayer and MEncoder lines
  // say -nosound.
  return s->hasAudio && ctx ? ctx->GetAudioTrack() : nullptr;
}

std::string Tool(const char* key) { return Q(GetPrefString(key)); }

// The source files between one pair of quotes.
std::string QuotedFiles(CVideoSource* s, TaskItem* task, const char* separator) {
  return " \"" + s->GetVideoSourceFile(task, separator) + "\"";
}

// The file the video decoder reads, as it stands (for the scheme checks).
std::string RawVideoSource(CVideoSource* s, TaskItem* task) {
  // A separate video track file wins over the task's own source. A null source becomes an empty
  // text, since a std::string must not be built from a null pointer.
  const std::string track = s->GetVideoTrackFile(task);
  return !track.empty() ? track : std::string(task && task->source ? task->source : "");
}

// A missing stream counts as not progressive, so mode 2 deinterlaces when nothing is known about
// the picture.
bool IsProgressive(const VideoStreamInfo* v) { return v && v->scanMode == 'p'; }

// overall.video.interlace off, and videofilter.deint.mode 1, or 2 for a
// stream that is not progressive.
bool Deinterlace(const VideoStreamInfo* v) {
  if (GetPrefInt("overall.video.interlace")) return false;
  const int mode = GetPrefInt("videofilter.deint.mode");
  return mode == 1 || (mode == 2 && !IsProgressive(v));
}

// The decoder thread switch of the MPlayer and MEncoder lines.
std::string DecoderThreads(CVideoSource* s, CTranscodeContext* ctx, const char* coreavcKey, const char* threadsKey) {
  // The CoreAVC choice replaces the thread switch altogether. Otherwise a count of 0 or 1 adds
  // nothing and leaves the decoder at its default.
  if (GetPrefInt(coreavcKey)) return " -vc coreavc";
  const int n = CMPlayerVideoSource::GetDecoderThreads(s, ctx, GetPrefInt(threadsKey));
  return n > 1 ? StrPrintf(" -lavdopts threads=%d", n) : std::string();
}

// Clears the lowest bit, so 7 becomes 6 and 6 stays. In 4:2:0 video one chroma sample covers two
// pixels each way, so an odd edge would split a sample.
int EvenDown(int v) { return v & ~1; }

// FFmpeg's crop and pad switches of the task's crop and expand geometry.
std::string FFmpegCropPad(const TaskItem* task) {
  CropRect crop, expand;
  const VideoStreamInfo* v = task->videoStreams;
  if (!v || !CalcCropExpand(task, &crop, &expand)) return {};
  std::string s;
  if (crop.IsSet()) {
    s += StrPrintf(" -cropleft %d -croptop %d", EvenDown(crop.x), EvenDown(crop.y));
    // The geometry holds an offset and a size, but FFmpeg wants the amount cut from each edge.
    // With a 720 wide picture, x 8 and width 700, the right edge loses 720 - 700 - 8 = 12. A width
    // of 0 leaves that edge alone, and a remainder of 1 is dropped because it would round down to
    // 0.
    const int right = v->width - crop.width - crop.x;
    if (crop.width && right > 1) s += StrPrintf(" -cropright %d", EvenDown(right));
    const int bottom = v->height - crop.height - crop.y;
    if (crop.height && bottom > 1) s += StrPrintf(" -cropbottom %d", EvenDown(bottom));
  }
  if (expand.IsSet()) {
    if (expand.x) s += StrPrintf(" -padleft %d", EvenDown(expand.x));
    if (expand.y) s += StrPrintf(" -padtop %d", EvenDown(expand.y));
    // The padding is what the expanded size leaves after the picture and its left offset: 720 -
    // 704 - 8 = 8 on the right. Negative results and 1 add no switch.
    const int right = expand.width - v->width - expand.x;
    if (expand.width && right > 1) s += StrPrintf(" -padright %d", EvenDown(right));
    const int bottom = expand.height - v->height - expand.y;
    if (expand.height && bottom > 1) s += StrPrintf(" -padbottom %d", EvenDown(bottom));
  }
  return s;
}

// FFmpeg's output size switch when scaling changes the picture.
std::string FFmpegSize(const TaskItem* task) {
  const VideoStreamInfo* v = task->videoStreams;
  if (!GetPrefInt("videofilter.scale.enabled") || !v) return {};
  int w = 0, h = 0;
  CalcOutputSize(task, &w, &h);
  if (!w || !h || (w == v->width && h == v->height)) return {};
  // Skipped only when neither side shrinks: 1280x720 to 1920x1080 adds no switch, but 1280x720 to
  // 1920x540 is still scaled because the height drops.
  if (GetPrefInt("videofilter.scale.shrinkOnly") && w >= v->width && h >= v->height) return {};
  return StrPrintf(" -s %dx%d", w, h);
}

// The task is not joined with the task after it.
bool EndsItsGroup(const TaskItem* task) {
  // Group 0 means the task belongs to no group, so this answer needs no lock. The neighbour is
  // read under the queue lock because the list may change meanwhile.
  if (task->group == 0) return true;
  QueueLock g = LockQueue();
  return !task->next || task->next->group != task->group;
}

}  // namespace

const char* DecoderQuietSwitch() { return g_queue.quiet ? " -really-quiet" : " -quiet"; }

// The cast makes the value fit %X; descriptor 26 gives 0000001A.
std::string PipeHandleText(int fd) { return StrPrintf("%08X", static_cast<unsigned>(fd)); }

std::string CMPlayerVideoSource::GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  const VideoStreamInfo* video = task->videoStreams;
  const AudioStreamInfo* track = TrackOf(this, ctx);
  std::string s = Tool("videosrc.mplayer.path") + DecoderQuietSwitch();
  // -benchmark stops MPlayer from pacing frames by the clock, so it decodes as fast as the pipe is
  // read.
  if (!GetPrefInt("videosrc.mplayer.realtime")) s += " -benchmark";
  // With a nonzero applicator, MPlayer only repeats frames, crops and expands; the rest of the
  // filter chain is left out here. The MEncoder line makes the same choice.
  if (GetPrefInt("videofilter.generic.applicator") != 0) s += " -vf harddup" + BuildCropExpandOptions(task);
  else s += BuildVideoFilters(task, kDecodeTail, true);
  s += StrPrintf(" -nomsgcolor -slave -vo yuvpipe:fd=%d", videoFd);
  s += BuildMPlayerOptions(task, video, track, false);
  s += DecoderThreads(this, ctx, "videosrc.mplayer.coreavc", "videosrc.mplayer.threads");
  if (ctx->start > 0) s += " -ss " + SecondsText(ctx->start);
  if (track) s += BuildAudioFilters(task, track) + StrPrintf(" -ao pcm:waveheader:fast:pipe=%d", audioFd);
  else s += " -nosound";
  return s + QuotedFiles(this, task, nullptr);
}

std::string CMEncoderVideoSource::BuildCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  const VideoStreamInfo* video = task->videoStreams;
  const AudioStreamInfo* track = TrackOf(this, ctx);
  std::string s = Tool("videosrc.mencoder.path") + DecoderQuietSwitch();
  s += " -of rawvideo -ovc raw -rawvidopts pipe=0x" + PipeHandleText(videoFd);
  s += BuildMPlayerOptions(task, video, track, true);
  s += DecoderThreads(this, ctx, "videosrc.mencoder.coreavc", "videosrc.mencoder.threads");
  // The tail is extended before the filter chain is built, because both branches below take it as
  // finished text.
  std::string tail = kDecodeTail;
  if (GetPrefInt("videoenc.mencoder.softskip")) tail += ",softskip";
  if (GetPrefInt("videofilter.overlay.enabled"))
    tail += StrPrintf(",bmovl=%d:%d:%d", GetPrefInt("videofilter.overlay.hidden") ? 1 : 0,
                      GetPrefInt("videofilter.overlay.opaque") ? 1 : 0, overlayReadFd);
  if (GetPrefInt("videofilter.generic.applicator") != 0) s += " -vf " + tail + BuildCropExpandOptions(task);
  else s += BuildVideoFilters(task, tail.c_str(), true);
  if (ctx->start != 0) s += " -ss " + SecondsText(ctx->start);
  if (track) s += BuildAudioFilters(task, track) + " -oac pcm -pcmopts pipe=0x" + PipeHandleText(audioFd);
  else s += " -nosound";
  s += g_prefTree.BuildOptionsSep(kMEncoderEdlTable, " ");
  s += g_prefTree.GetPrefixed("videosrc.mencoder.options", ' ');
  // Fed input takes the place of the source files, so the line names one or the other.
  if (feedInput) s += StrPrintf(" pipe:%d", feedReadFd);
  else s += QuotedFiles(this, task, nullptr);
  // Picture and sound leave through the pipes named above, so the regular output file goes to the
  // null device.
  return s + " -o NUL";
}

std::string CFFmpegVideoSource::GetCommandLine(CTranscodeContext* ctx, int videoFd, int) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  std::string s = Tool("videoenc.ffmpeg.path");
  // "-i -" makes FFmpeg read its standard input. This test comes first, so fed input wins even
  // over a capture source.
  if (feedInput) s += " -i -";
  else if (task->source && std::strncmp(task->source, kDshowScheme, std::strlen(kDshowScheme)) == 0)
    s += " -f vfwcap -i 0";
  else s += " -i" + QuotedFiles(this, task, " -i ");
  // FFmpeg applies switches by position, so what follows the input acts on the output. The -ss
  // below therefore decodes and discards up to the start instead of jumping there in the file.
  s += g_prefTree.GetPrefixed("videosrc.ffmpeg.options", ' ');
  if (IsFrameRateChanged(task)) s += std::string(" -r ") + FormatFrameRate(task);
  s += FFmpegCropPad(task);
  s += FFmpegSize(task);
  if (Deinterlace(task->videoStreams)) s += " -deinterlace";
  if (ctx->start > 0) s += " -ss " + SecondsText(ctx->start);
  // A task followed by another of its group gets no length limit; the last one, or a task outside
  // any group, does.
  if (EndsItsGroup(task) && ctx->length > 0) s += " -t " + SecondsText(ctx->length);
  return s + StrPrintf(" -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:%d", videoFd);
}

std::string CJMDecSource::GetCommandLine(CTranscodeContext* ctx, int videoFd, int) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  // This line carries no start, length or filter switches, so none of those settings reach the JM
  // decoder.
  return Tool("videosrc.jm.path") + " -i" + QuotedFiles(this, task, " -i ") + StrPrintf(" -o fd:%d", videoFd);
}

std::string CWMVideoSource::GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task || !task->source) return {};
  std::string s = Tool("videoenc.wm.path") + " -m 1 -i \"" + QuotedSourceArgument(task->source) + "\"";
  s += StrPrintf(" -vi %d", videoFd);
  // A negative descriptor means no sound is wanted, and the switch is left out.
  if (audioFd >= 0) s += StrPrintf(" -ai %d", audioFd);
  return s;
}

std::string CVLCSource::GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  const std::string raw = RawVideoSource(this, task);
  std::string s = Tool("videosrc.vlc.path");
  // compare cuts its range to the text's length, so a source shorter than the scheme is simply
  // unequal.
  if (raw.compare(0, std::strlen(kDshowScheme), kDshowScheme) != 0) {
    s += QuotedFiles(this, task, nullptr);
    // The extra playlist item ends VLC once the file has played; a capture device gets no such
    // item.
    if (!IsCapDevicePath(raw.c_str())) s += " vlc://quit";
  } else {
    s += " dshow:// --dshow-vdev=" + Q(GetPrefString("videosrc.vlc.dshowVideoDevice")) +
         " --dshow-adev=" + Q(GetPrefString("videosrc.vlc.dshowAudioDevice"));
    const std::string size = GetPrefString("videosrc.vlc.dshowSize");
    if (!size.empty()) s += " :dshow-size=" + size;
    const float fps = GetPrefFloat("videosrc.vlc.dshowFPS");
    // An fps of 0 leaves the rate unstated; %g drops trailing zeros, so 25 is written as "25" and
    // 29.97 as "29.97".
    if (fps != 0) s += StrPrintf(" :dshow-fps=%g", static_cast<double>(fps));
    const std::string chroma = GetPrefString("videosrc.vlc.dshowChroma");
    if (!chroma.empty()) s += " :dshow-chroma=" + chroma;
  }
  s += " --no-osd --no-crashdump --no-ffmpeg-hurry-up";
  // Start and length are given only for sources that are neither network paths nor capture
  // devices.
  if (!IsNetworkPath(raw.c_str()) && !IsCapDevicePath(raw.c_str())) {
    if (ctx->start > 0) s += " --start-time=" + SecondsText(ctx->start);
    if (ctx->length > 0) s += " --run-time=" + SecondsText(ctx->length);
  }
  const std::string options = GetPrefString("videosrc.vlc.options");
  if (!options.empty()) s += ' ' + options;
  // Both conditions must hold for a picture pipe. Otherwise the output is switched off explicitly,
  // so VLC does not open a window of its own.
  if (ctx->videoEnabled && videoFd >= 0) {
    if (GetPrefInt("videofilter.generic.applicator") == 0) s += BuildFilterOptions(task);
    s += StrPrintf(" --vout=yuv --yuv-file=\"pipe:%d\"", videoFd);
  } else {
    s += " --vout=none";
  }
  if (audioFd >= 0) s += StrPrintf(" --aout=file --audiofile-file=\"pipe:%d\"", audioFd);
  else s += " --aout=none";
  return s;
}

std::string CVLCSource::BuildFilterOptions(TaskItem* task) {
  const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
  if (!v) return {};
  std::string s;
  int w = 0, h = 0;
  CalcOutputSize(task, &w, &h);
  if (w != v->width || h != v->height) s += StrPrintf(" --width=%d --height=%d", w, h);
  if (Deinterlace(v)) s += " --deinterlace-mode blend";
  return s;
}

std::string BuildVlcCheckLine() {
  return Tool("videosrc.vlc.path") + " --no-crashdump --vout none --aout none vlc://quit";
}

bool CheckVlc() {
  // Running is not enough: a VLC that refuses the line (or to run at all)
  // ends with an error, and every decode would fail after the start wait.
  return RunProcessAndWait(BuildVlcCheckLine().c_str(), nullptr, 0) == 0;
}

int CMPlayerVideoSource::GetDecoderThreads(CVideoSource* source, CTranscodeContext* ctx, int value) {
  // A nonzero setting is taken as it stands. Zero means automatic: from four processors up half of
  // them are used, so 8 give 4, while fewer than four give 0.
  if (value != 0) return value;
  const int processors = source ? source->GetThreadCount() : 1;
  const int n = processors >= 4 ? processors / 2 : 0;
  if (n <= 1) return n;
  const TaskItem* task = OwnerOf(ctx);
  const char* format = task && task->videoStreams ? task->videoStreams->format : nullptr;
  if (!format) return 1;
  // The match is case-sensitive and may lie anywhere in the format name, hence the two spellings.
  // Formats outside this list, or an unknown format, get a single thread.
  for (const char* codec : {"avc", "AVC", "264", "WMV", "wmv"})
    if (std::strstr(format, codec)) return n;
  return 1;
}

/*
 * Turns preferences and a task's stream data into the command-line text for MPlayer and MEncoder:
 * general source options, a -vf chain and an -af chain. The functions append pieces to one string
 * in the order the programs will read them, so the order of the statements is the order of the
 * filters and switches. In both chains each filter brings its own leading comma, and the first one
 * is cut off at the end. The crop and expand rectangles come from CalcCropExpand, which both the
 * full video chain and the separate crop/expand text use, so the two agree on the geometry.
 */
#include "sources/mplayeropts.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/sourceargs.h"

#include <cmath>
#include <cstring>

namespace {

// Each switch table pairs a preference key with its switch text and ends with a pair of nulls,
// which must stay last. A switch that takes a value ends in a blank ("-edl "), a plain flag does
// not ("-noodml"); keep the blank when adding an entry.
const PrefSwitch kSourceOnlyTable[] = {{"videosrc.mplayer.edl", "-edl "}, {nullptr, nullptr}};
const PrefSwitch kEncoderTable[] = {
    {"muxer.mencoder.noodml", "-noodml"}, {"videofilter.frame.noskip", "-noskip"}, {nullptr, nullptr}};
const PrefSwitch kGeneralTable[] = {
    {"overall.ui.quiet", "-really-quiet"}, {"overall.playback.cache", "-cache "}, {nullptr, nullptr}};
const PrefSwitch kAudioTable[] = {{"overall.decoding.alang", "-alang "}, {nullptr, nullptr}};
const PrefSwitch kVideoTable[] = {
    {"overall.decoding.fps", "-fps "}, {"overall.decoding.rebuildAVIIndex", "-forceidx"}, {nullptr, nullptr}};
const PrefSwitch kSubtitleTable[] = {
    {"overall.subtitle.fuzziness", "-sub-fuzziness "},
    {"overall.subtitle.slang", "-slang "},
    {"overall.subtitle.sid", "-sid "},
    {"overall.subtitle.subcc", "-subcc"},
    {"overall.subtitle.pos", "-subpos "},
    {"overall.subtitle.delay", "-subdelay "},
    {"overall.subtitle.alpha", "-sub-bg-alpha "},
    {"overall.subtitle.color", "-sub-bg-color "},
    {"overall.subtitle.autoScale", "-subfont-autoscale "},
    {"overall.subtitle.scale", "-subfont-text-scale "},
    {"overall.subtitle.blur", "-subfont-blur "},
    {"overall.subtitle.outline", "-subfont-outline "},
    {"overall.subtitle.width", "-subwidth "},
    {"overall.subtitle.font", "-subfont "},
    {"overall.subtitle.encoding", "|-utf8|-unicode"},
    {nullptr, nullptr}};
const PrefSwitch kPostprocTable[] = {{"videofilter.postproc.level", "|al|al:f"},
                                     {"videofilter.postproc.hdeblock", "ha"},
                                     {"videofilter.postproc.vdeblock", "va"},
                                     {"videofilter.postproc.dering", "dr"},
                                     {"videofilter.denoise.mode", "|tn:1:2:3||"},
                                     {nullptr, nullptr}};
const PrefSwitch kVideoExtrasTable[] = {
    {"videofilter.extra.swapuv", "swapuv"}, {"videofilter.extra.options", ""}, {nullptr, nullptr}};
const PrefSwitch kAudioExtrasTable[] = {{"audiofilter.extra.options", ""}, {nullptr, nullptr}};

// The deinterlacers of videofilter.deint.algorithm, by index.
enum Deinterlacer { kDeintKerndeint = 6, kDeintYadif = 7, kDeintMcdeint = 8 };
// Indexed directly by the algorithm preference, so the six entries must stay numbers 0 to 5, just
// below kDeintKerndeint, which DeinterlaceFilter uses as the upper bound.
const char* const kDeinterlacers[] = {"pp=lb", "pp=li", "pp=ci", "pp=md", "pp=l5", "dint"};

// overall.audio.channels: the channel count the decoder is asked for, and
// the channels filter of that setting.
struct ChannelChoice {
  int decoderChannels;  // 0: none
  const char* filter;   // null: none
};
// Indexed by overall.audio.channels, with entry 0 meaning "as the source". Settings 1 and 2 both
// ask the decoder for one channel; they differ in the channel routed to output 0, channel 0 for
// setting 1 and channel 1 for setting 2.
const ChannelChoice kChannelChoices[] = {
    {0, nullptr}, {1, ",channels=1:1:0:0"}, {1, ",channels=1:1:1:0"}, {2, ",channels=2"},
    {4, ",channels=4"}, {6, ",channels=6"}};
constexpr int kChannelsSource = 0;
constexpr int kChannelChoiceCount = static_cast<int>(sizeof kChannelChoices / sizeof kChannelChoices[0]);

// Normalisation modes of audiofilter.volume.normalization.
enum Normalization { kNormOff = 0, kNormTrackGain = 3, kNormAlbumGain = 4 };
// A gain above this many dB is never passed on.
constexpr float kMaxGainDb = 60;

// Aspect sources of overall.video.ar.
enum AspectMode { kArStream = 0, kArPixel = 1, kArFixed = 2, kArFixedPixel = 3 };
// Crop modes of videofilter.crop.mode.
enum CropMode { kCropOff = 0, kCropRect = 1, kCropToAspect = 2, kExpandToAspect = 3, kCropMargins = 4 };

int KindOf(const TaskItem* task) { return task && task->kind ? task->kind->kind : 0; }
CTranscodeContext* FirstContext(const TaskItem* task) { return task ? task->contexts[0] : nullptr; }
bool IsJoined(const TaskItem* task) { return task && task->group != 0; }
bool IsDvdSource(const char* source) {
  return source && (std::strncmp(source, "dvd://", 6) == 0 || std::strncmp(source, "dvdnav://", 9) == 0);
}
bool Pref(const char* key) { return GetPrefInt(key) != 0; }

// A rectangle value for a filter argument: empty when 0.
std::string Optional(int v) { return v ? std::to_string(v) : std::string(); }

// The "w:h:x:y" of an expand filter, each part omitted when 0.
std::string ExpandArgs(const CropRect& e) {
  // The colons stay even when a part is left out, because the filter reads its arguments by
  // position: a width of 720 with everything else 0 gives "720:::".
  return Optional(e.width) + ':' + Optional(e.height) + ':' + Optional(e.x) + ':' + Optional(e.y);
}

void AppendDiscAndChapter(const TaskItem* task, std::string& s) {
  if (task->discRoot && *task->discRoot) {
    s += IsDvdSource(task->source) ? " -dvd-device" : " -cdrom-device";
    s += ' ' + Q(task->discRoot);
  }
  // The range names the same chapter twice because a single number would play from that chapter to
  // the end: chapter 3 gives " -chapter 3-3".
  if (task->chapter > 0) s += StrPrintf(" -chapter %d-%d", task->chapter, task->chapter);
}

std::string FileWithoutExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t sep = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder name, so "/a.b/film" comes back unchanged
  // while "/a.b/film.idx" loses its ending.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path;
  return path.substr(0, dot);
}

void AppendSubtitles(const TaskItem* task, std::string& s) {
  // Any mode other than 1 turns subtitles off and skips the code page, style and file switches
  // below.
  if (GetPrefInt("overall.subtitle.mode") != 1) {
    s += " -nosub";
    return;
  }
  // A code page set by the user wins; otherwise the system's is passed in the "cp1252" form, and
  // none at all when the system reports 0.
  const std::string codepage = GetPrefString("overall.subtitle.codepage");
  if (!codepage.empty()) s += " -subcp " + codepage;
  else if (GetACP() != 0) s += StrPrintf(" -subcp cp%u", GetACP());
  s += g_prefTree.BuildOptionsSep(kSubtitleTable, " ");
  // The file named in the preferences wins over the task's own subtitle, but only while it exists;
  // a stale path falls through to the task's file.
  const std::string forced = GetPrefString("overall.subtitle.file");
  if (!forced.empty() && FileExist(forced)) {
    s += " -sub " + Q(forced);
  } else if (task->subtitle && *task->subtitle) {
    const FileTypeRow* row = GetSourceKind(task->subtitle);
    // The -vobsub switch expects the common base name of the .idx and .sub pair, so the extension
    // has to go; the other kinds are passed whole.
    if (row && row->kind == kKindVobSub) s += " -vobsub " + Q(FileWithoutExtension(task->subtitle));
    else s += " -sub " + Q(task->subtitle);
  }
}

// The audio stream id switch (for a task that is not joined with others).
void AppendAudioId(const TaskItem* task, const AudioStreamInfo* track, const CTranscodeContext* ctx, bool lavf,
                   std::string& s) {
  // Three sources are tried in turn: the context's track when the input has several, then the id
  // stored in the task, then the preference. The first that applies ends the search. track must
  // not be null here; the caller checks it.
  if (ctx && ctx->inputTracks > 1) {
    if (lavf) {
      // With lavf the ids are counted from 1 while audioTrack counts from 0, so track 2 becomes "
      // -aid 3". Track 0 needs no switch. Without lavf the stream's own id is written, even when
      // it is 0.
      if (ctx->audioTrack != 0) s += StrPrintf(" -aid %d", ctx->audioTrack + 1);
    } else {
      s += StrPrintf(" -aid %d", track->id);
    }
    return;
  }
  if (task->audioId != 0) {
    s += StrPrintf(" -aid %d", task->audioId);
    return;
  }
  // A preference below 1 leaves the choice to the player. With lavf the number is raised by one (2
  // gives " -aid 3"); otherwise it only enables the switch, and the id written is that of the
  // given track.
  const int aid = GetPrefInt("overall.decoding.aid");
  if (aid < 1) return;
  if (lavf) s += StrPrintf(" -aid %d", aid + 1);
  else if (track->id != 0) s += StrPrintf(" -aid %d", track->id);
}

// The display ratio of the output size with the given pixel aspect rule.
double OutputDisplayRatio(const TaskItem* task, const VideoStreamInfo* video, int mode) {
  // The ratio is worked out from the final output size, not the source size, so scaling is already
  // taken into account. In kArPixel the source's pixel aspect shapes it; in the other mode that
  // gets here, kArFixedPixel, the arNum:arDen preference is read as a pixel aspect instead of a
  // display aspect.
  int w = 0, h = 0;
  CalcOutputSize(task, &w, &h);
  AspectRatio ar(w, h);
  if (mode == kArPixel) ar.SetFromPixelAspect(video ? video->pixelAspect : 0);
  else ar.SetPixelAspect(GetPrefInt("overall.video.arNum"), GetPrefInt("overall.video.arDen"));
  return ar.ratio;
}

void AppendAspect(const TaskItem* task, const VideoStreamInfo* video, std::string& s) {
  const bool cropping = GetPrefInt("videofilter.crop.mode") != kCropOff;
  switch (GetPrefInt("overall.video.ar")) {
    case kArStream:
      // A stream whose aspect is unknown (either part 0) gets no switch, so the player keeps its
      // own idea of the shape.
      if (video->darNum && video->darDen) s += StrPrintf(" -aspect %d:%d", video->darNum, video->darDen);
      break;
    case kArPixel:
    case kArFixedPixel:
      // The two pixel-based modes stay silent while any crop mode is on. The stream and fixed
      // modes above and below write their ratio regardless of cropping.
      if (!cropping) s += " -aspect " + NumberText(OutputDisplayRatio(task, video, GetPrefInt("overall.video.ar")));
      break;
    case kArFixed:
      s += StrPrintf(" -aspect %d:%d", GetPrefInt("overall.video.arNum"), GetPrefInt("overall.video.arDen"));
      break;
    default:
      break;
  }
}

}  // namespace

// video and track may each be null, and then the switches of that side are left out, apart from
// the ones that depend on the task alone. Playback and encoding differ only in the first block;
// everything after it is shared. Without a task the result is empty.
std::string BuildMPlayerOptions(TaskItem* task, const VideoStreamInfo* video, const AudioStreamInfo* track,
                                bool forMEncoder) {
  std::string s;
  if (!task) return s;
  CTranscodeContext* ctx = FirstContext(task);
  if (!forMEncoder) {
    s += g_prefTree.BuildOptionsSep(kSourceOnlyTable, " ");
    s += g_prefTree.GetPrefixed("videosrc.mplayer.options", ' ');
  } else if (video) {
    s += g_prefTree.BuildOptionsSep(kEncoderTable, " ");
    // A changed frame rate takes precedence over the forced one, so at most one -ofps is written.
    // The forced rate is passed as a fraction, such as 30000/1001, to avoid rounding it.
    if (IsFrameRateChanged(task)) s += std::string(" -ofps ") + FormatFrameRate(task);
    else if (Pref("videofilter.frame.forced")) s += StrPrintf(" -ofps %d/%d", video->fpsNum, video->fpsDen);
  }

  const int channels = GetPrefInt("overall.audio.channels");
  // The "source" setting passes on the track's own channel count when it is known. Other settings
  // are checked against the table's size before indexing, so an out-of-range preference adds
  // nothing.
  if (channels == kChannelsSource) {
    if (track && track->channels > 0) s += StrPrintf(" -channels %d", track->channels);
  } else if (channels > 0 && channels < kChannelChoiceCount) {
    s += StrPrintf(" -channels %d", kChannelChoices[channels].decoderChannels);
  }

  const int kind = KindOf(task);
  const int rawRate = GetPrefInt("overall.decoding.srate");
  const int rawChannels = GetPrefInt("overall.decoding.channels");
  // Headerless audio has to be described to the demuxer itself, so rate and channels become
  // suboptions of -rawaudio: 44100 and 2 give "samplesize=2:rate=44100:channels=2". Samples are
  // taken as two bytes each. Sources that are not raw get the same two preferences as ordinary
  // switches further down.
  if (kind == kKindRawAudio) {
    s += " -demuxer rawaudio -rawaudio samplesize=2";
    if (rawRate) s += StrPrintf(":rate=%d", rawRate);
    if (rawChannels) s += StrPrintf(":channels=%d", rawChannels);
  } else if (kind == kKindRawVideo) {
    s += StrPrintf(" -demuxer rawvideo -rawvideo w=%d:h=%d", GetPrefInt("overall.decoding.width"),
                   GetPrefInt("overall.decoding.height"));
    const std::string color = GetPrefString("overall.decoding.color");
    if (!color.empty()) s += ":format=" + color;
  } else {
    if (rawRate) s += StrPrintf(" -rate %d", rawRate);
    if (rawChannels) s += StrPrintf(" -channels %d", rawChannels);
  }

  // A context's start is final even when it is 0: the task's begin and the preference are looked
  // at only without a context. Of those two, a nonzero begin wins.
  int start = ctx ? ctx->start : (task->begin ? task->begin : GetPrefInt("overall.decoding.startTime"));
  if (start > 0) s += " -ss " + SecondsText(start);

  AppendDiscAndChapter(task, s);

  if (video) AppendSubtitles(task, s);
  if (task->subtitleId != 0) s += StrPrintf(" -sid %d", task->subtitleId);
  s += g_prefTree.BuildOptionsSep(kGeneralTable, " ");

  const bool lavf = kind == kKindMpegTs;
  if (lavf) s += " -demuxer lavf";

  if (track) {
    s += g_prefTree.BuildOptionsSep(kAudioTable, " ");
    // A task joined with others (nonzero group) gets neither -aid nor -vid; the same test guards
    // the video id below.
    if (!IsJoined(task)) AppendAudioId(task, track, ctx, lavf, s);
  }
  if (video) {
    s += g_prefTree.BuildOptionsSep(kVideoTable, " ");
    if (!IsJoined(task)) {
      if (task->videoId != 0) s += StrPrintf(" -vid %d", task->videoId);
      else if (video->id != 0) s += StrPrintf(" -vid %d", video->id);
    }
    AppendAspect(task, video, s);
  }
  // The player takes the last demuxer named: a transport stream stays with
  // lavf, which the audio ids above are numbered for (and which, unlike
  // the player's own demuxer, delivers the stream's last frames).
  if (!lavf) AppendDemuxerOptions(task, s);
  return s;
}

// Picks a demuxer, or for Ogg an audio codec, by the kind of the source. It does so only while
// overall.demux.enabled is 0. A task without a kind counts as kind 0 and meets no explicit rule
// unless one of these constants is 0.
void AppendDemuxerOptions(const TaskItem* task, std::string& out) {
  if (Pref("overall.demux.enabled")) return;
  switch (KindOf(task)) {
    case kKindMpegTs: out += " -demuxer mpegts"; break;
    case kKindMp4Audio: out += " -demuxer mov"; break;
    case kKindOgg: out += " -ac vorbis -afm libvorbis"; break;
    case kKindMatroska: out += " -demuxer mkv"; break;
    case kKindH264Stream: out += " -demuxer h264es"; break;
    default: break;
  }
}

namespace {

// Besides a missing stream, one with an unknown width or height is rejected, so the geometry code
// can rely on a positive picture size.
const VideoStreamInfo* SizedVideoStream(const TaskItem* task) {
  const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
  return v && v->width > 0 && v->height > 0 ? v : nullptr;
}

// A zero denominator gives 0, which Usable then rejects, so an unknown aspect is carried along as
// "not usable" without dividing by zero.
double Ratio(int num, int den) { return den != 0 ? static_cast<double>(num) / den : 0; }

// The display aspect the picture is fitted to, by overall.video.ar.
double TargetDisplayAspect(const TaskItem* task, const VideoStreamInfo* v) {
  switch (GetPrefInt("overall.video.ar")) {
    // The target is then the same value as the source ratio in CalcCropExpand, so both
    // aspect-fitting modes find the two equal and change nothing.
    case kArStream: return Ratio(v->darNum, v->darDen);
    case kArPixel:
    case kArFixedPixel: return OutputDisplayRatio(task, v, GetPrefInt("overall.video.ar"));
    case kArFixed: return Ratio(GetPrefInt("overall.video.arNum"), GetPrefInt("overall.video.arDen"));
    default: return static_cast<double>(4.0f / 3.0f);
  }
}

bool Usable(double v) { return std::isfinite(v) && v > 0; }

// Manual crop: a rectangle reaching outside the picture becomes an
// expansion of the picture by the part outside.
void CropRectangle(const TaskItem* task, const VideoStreamInfo* v, CropRect* crop, CropRect* expand) {
  *crop = {GetPrefInt("videofilter.crop.left"), GetPrefInt("videofilter.crop.top"),
           GetPrefInt("videofilter.crop.width"), GetPrefInt("videofilter.crop.height")};
  // A rectangle from the preferences wins; only when none is set are the task's own crop values
  // used. If there is still none, or it covers the picture exactly, the function leaves here and
  // expand keeps the values the caller loaded from the preferences.
  if (!crop->IsSet()) *crop = {task->cropLeft, task->cropTop, task->cropWidth, task->cropHeight};
  const bool whole = crop->x == 0 && crop->y == 0 && crop->width == v->width && crop->height == v->height;
  if (!crop->IsSet() || whole) return;
  CropRect e;
  // With a 720x576 picture and a crop of 740x576 at x = -10, this step stores an expansion 740
  // wide with the picture at x = 10, and leaves a crop of 730 at x = 0. The width test below then
  // limits the crop to 720.
  if (crop->x < 0) {
    e.x = -crop->x;
    e.width = crop->width;
    crop->width += crop->x;
    crop->x = 0;
  }
  if (crop->y < 0) {
    e.y = -crop->y;
    e.height = crop->height;
    crop->height += crop->y;
    crop->y = 0;
  }
  if (crop->width > v->width) {
    // The negative-offset step has to come first: it has already saved the full requested width
    // and shortened the crop. This check keeps that saved width from being replaced by the
    // shortened one.
    if (e.width == 0) e.width = crop->width;
    crop->width = v->width;
  }
  if (crop->height > v->height) {
    if (e.height == 0) e.height = crop->height;
    crop->height = v->height;
  }
  *expand = e;
}

void CropToAspect(const VideoStreamInfo* v, double dar, double srcDar, CropRect* crop) {
  const double pa = v->pixelAspect;
  // The source is wider than the target, so the sides go and the height stays. For 1920x1080 with
  // square pixels and a target of 1.5, the width becomes 1.5 * 1080 = 1620 and x = 150. A narrower
  // source loses top and bottom instead; equal ratios leave the rectangle empty. Sizes are cut to
  // whole pixels, not rounded.
  if (srcDar > dar) {
    crop->height = v->height;
    crop->width = static_cast<int>(dar * v->height / pa);
    crop->x = (v->width - crop->width) / 2;
  } else if (srcDar < dar) {
    crop->width = v->width;
    crop->height = static_cast<int>(v->width / dar * pa);
    crop->y = (v->height - crop->height) / 2;
  }
}

void ExpandToAspect(const VideoStreamInfo* v, double dar, double srcDar, CropRect* expand) {
  const double pa = v->pixelAspect;
  // The opposite of cropping: a source that is too wide gets bars above and below. 1920x1080 with
  // square pixels and a target of 1.5 grows to 1920 / 1.5 = 1280 lines, with the picture at y =
  // 100. Only the axis that grows is written; the other keeps the preference values loaded by the
  // caller.
  if (srcDar > dar) {
    expand->height = static_cast<int>(pa * v->width / dar);
    expand->y = (expand->height - v->height) / 2;
  } else if (srcDar < dar) {
    expand->width = static_cast<int>(dar * v->height / pa);
    expand->x = (expand->width - v->width) / 2;
  }
}

void CropMargins(const TaskItem* task, const VideoStreamInfo* v, CropRect* crop) {
  crop->x = GetPrefInt("videofilter.crop.left");
  crop->y = GetPrefInt("videofilter.crop.top");
  // The task's offsets stand in only when left and top are both 0; setting either one keeps both
  // preferences. Right and bottom come from the preferences in either case: a 720 wide picture
  // with 8 left and 8 right leaves 704.
  if (crop->x == 0 && crop->y == 0) {
    crop->x = task->cropLeft;
    crop->y = task->cropTop;
  }
  crop->width = v->width - crop->x - GetPrefInt("videofilter.crop.right");
  crop->height = v->height - crop->y - GetPrefInt("videofilter.crop.bottom");
}

}  // namespace

// On false neither rectangle has been written, so callers must test the result before using them.
// That happens without a sized video stream or when either output dimension is 0.
bool CalcCropExpand(const TaskItem* task, CropRect* crop, CropRect* expand) {
  int outW = 0, outH = 0;
  CalcOutputSize(task, &outW, &outH);
  const VideoStreamInfo* v = SizedVideoStream(task);
  if (!v || outW == 0 || outH == 0) return false;
  const double dar = TargetDisplayAspect(task, v);
  const double srcDar = Ratio(v->darNum, v->darDen);
  // The aspect helpers divide by the target ratio and the pixel aspect, so all three values must
  // be finite and above 0; otherwise those two crop modes add nothing of their own.
  const bool aspectsKnown = Usable(dar) && Usable(srcDar) && Usable(v->pixelAspect);
  *expand = {GetPrefInt("videofilter.expand.x"), GetPrefInt("videofilter.expand.y"),
             GetPrefInt("videofilter.expand.width"), GetPrefInt("videofilter.expand.height")};
  *crop = CropRect();
  switch (GetPrefInt("videofilter.crop.mode")) {
    case kCropRect: CropRectangle(task, v, crop, expand); break;
    case kCropToAspect:
      if (aspectsKnown) CropToAspect(v, dar, srcDar, crop);
      break;
    case kExpandToAspect:
      if (aspectsKnown) ExpandToAspect(v, dar, srcDar, expand);
      break;
    case kCropMargins: CropMargins(task, v, crop); break;
    default: break;
  }
  // An expansion to the size the picture already has is no expansion. Setting it to 0 makes
  // ExpandArgs leave that part out.
  if (expand->width == v->width) expand->width = 0;
  if (expand->height == v->height) expand->height = 0;
  return true;
}

namespace {

// The crop and expand parts of a chain for rectangles already computed.
std::string CropExpandParts(const CropRect& crop, const CropRect& expand) {
  std::string s;
  if (GetPrefInt("videofilter.crop.mode") != kCropOff && crop.IsSet())
    s += ",crop=" + Optional(crop.width) + ':' + Optional(crop.height) + StrPrintf(":%d:%d", crop.x, crop.y);
  // Unlike the crop, the expansion is not tied to the crop mode here; BuildVideoFilters makes that
  // test itself before calling.
  if (expand.IsSet()) s += ",expand=" + ExpandArgs(expand) + ",format=i420";
  return s;
}

bool IsProgressive(const VideoStreamInfo* v) { return v->scanMode == 'p'; }

// Whether the deinterlacer runs: never for interlaced output; always in
// mode 1; in mode 2 (automatic) for a stream that is not progressive.
bool DeinterlaceWanted(const VideoStreamInfo* v) {
  if (Pref("overall.video.interlace")) return false;
  const int mode = GetPrefInt("videofilter.deint.mode");
  return mode == 1 || (mode == 2 && !IsProgressive(v));
}

std::string DeinterlaceFilter(const VideoStreamInfo* v) {
  const int algorithm = GetPrefInt("videofilter.deint.algorithm");
  // The bound is the number of the first algorithm that is not in the table, so negative and
  // larger values never index it.
  if (algorithm >= 0 && algorithm < kDeintKerndeint) return kDeinterlacers[algorithm];
  switch (algorithm) {
    case kDeintKerndeint: {
      std::string f = "kerndeint";
      const std::string params = GetPrefString("videofilter.deint.kerndeint");
      if (!params.empty()) f += '=' + params + "::" + (v->scanMode == 't' ? '1' : '0');
      return f;
    }
    case kDeintYadif: return "yadif=" + std::to_string(GetPrefInt("videofilter.deint.yadif"));
    case kDeintMcdeint: return "mcdeint=" + GetPrefString("videofilter.deint.mcdeint");
    default: return {};
  }
}

std::string DelogoFilter(const TaskItem* task) {
  std::string f = StrPrintf(",delogo=%d:%d:%d:%d:%d", GetPrefInt("videofilter.delogo.x"),
                            GetPrefInt("videofilter.delogo.y"), GetPrefInt("videofilter.delogo.w"),
                            GetPrefInt("videofilter.delogo.h"), GetPrefInt("videofilter.delogo.thickness"));
  const double start = GetPrefFloat("videofilter.delogo.start");
  const double end = GetPrefFloat("videofilter.delogo.end");
  // The times are turned into frame numbers with the task's frame rate: 10 and 20 seconds at 25
  // frames per second give ":250:500". Fractions of a frame are dropped. With both times 0 the
  // range is left out and the logo is removed throughout.
  if (start > 0 || end > 0) {
    const double fps = GetFrameRateFloat(task);
    f += StrPrintf(":%d:%d", static_cast<int>(start * fps), static_cast<int>(end * fps));
  }
  return f;
}

std::string ScaleFilter(int width, int height) {
  std::string f = StrPrintf(",scale=%d:%d:%d:%d", width, height, GetPrefInt("videofilter.scale.interlaced"),
                            GetPrefInt("videofilter.scale.chroma"));
  const std::string param = GetPrefString("videofilter.scale.param");
  // An explicit parameter text replaces the two cubic parameters, which are written only for
  // algorithm 2.
  if (!param.empty()) f += ':' + param;
  else if (GetPrefInt("videofilter.scale.algorithm") == 2)
    f += StrPrintf(":%d:%d", GetPrefInt("videofilter.scale.cubicParamB"), GetPrefInt("videofilter.scale.cubicParamC"));
  return f;
}

std::string UnsharpFilter() {
  const int mode = GetPrefInt("videofilter.unsharp.mode");
  const bool luma = Pref("videofilter.unsharp.luma"), chroma = Pref("videofilter.unsharp.chroma");
  if (mode < 1 || (!luma && !chroma)) return {};
  // The preference is in hundredths, so 50 becomes 0.5. Any mode above 1 flips the sign, and a
  // negative amount makes the filter blur instead of sharpen.
  double amount = GetPrefInt("videofilter.unsharp.amount") / 100.0;
  if (mode != 1) amount = -amount;
  const std::string matrix =
      StrPrintf("%dx%d:", GetPrefInt("videofilter.unsharp.width"), GetPrefInt("videofilter.unsharp.height")) +
      NumberText(amount);
  std::string f = ",unsharp=";
  if (luma) f += "l" + matrix + ':';
  if (chroma) f += "c" + matrix;
  return f;
}

std::string EqFilter() {
  const char* const keys[] = {"videofilter.eq.contrast",   "videofilter.eq.brightness", "videofilter.eq.saturation",
                              "videofilter.eq.gammaRed",   "videofilter.eq.gammaGreen", "videofilter.eq.gammaBlue"};
  bool changed = false;
  // One changed value is enough to write the filter with all its values; with all six at their
  // defaults it is left out altogether. Hue is handled separately by the caller.
  for (const char* k : keys)
    if (!g_prefTree.IsDefault(k)) changed = true;
  if (!changed) return {};
  // The scales differ: contrast is neutral at 50 (50 / 50 = 1.0), saturation at 100, and
  // brightness at 0.
  const double contrast = GetPrefInt("videofilter.eq.contrast") / 50.0;
  const double brightness = GetPrefInt("videofilter.eq.brightness") / 100.0;
  const double saturation = GetPrefInt("videofilter.eq.saturation") / 100.0;
  const double r = GetPrefFloat("videofilter.eq.gammaRed");
  const double g = GetPrefFloat("videofilter.eq.gammaGreen");
  const double b = GetPrefFloat("videofilter.eq.gammaBlue");
  // Equal gammas fit in the filter's single overall gamma, its first argument. Otherwise that
  // argument stays empty and the three colours follow at the end in the order red, green, blue.
  if (r == g && g == b) return StrPrintf(",eq2=%.2f:%.2f:%.2f:%.2f", r, contrast, brightness, saturation);
  return StrPrintf(",eq2=:%.2f:%.2f:%.2f:%.2f:%.2f:%.2f", contrast, brightness, saturation, r, g, b);
}

std::string RotateFilters() {
  std::string f;
  const int mode = GetPrefInt("videofilter.rotate.mode");
  // Modes 1 to 4 map to the filter's 0 to 3. Mode 5 is a half turn made of flip and mirror, and
  // the separate flip and mirror preferences are applied on top: mode 5 with flip on ends up as a
  // plain mirror.
  if (mode >= 1 && mode <= 4) f += StrPrintf(",rotate=%d", mode - 1);
  else if (mode == 5) f += ",flip,mirror";
  if (Pref("videofilter.rotate.flip")) f += ",flip";
  if (Pref("videofilter.rotate.mirror")) f += ",mirror";
  return f;
}

}  // namespace

std::string BuildCropExpandOptions(const TaskItem* task) {
  CropRect crop, expand;
  if (!CalcCropExpand(task, &crop, &expand)) return {};
  return CropExpandParts(crop, expand);
}

// The order matters because each filter works on the picture the previous one leaves: logo removal
// comes first, while its coordinates still refer to the full source picture, and scaling comes
// after cropping.
std::string BuildVideoFilters(const TaskItem* task, const char* tail, bool forEncoding) {
  const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
  if (!v) return {};
  std::string chain;
  if (forEncoding && Pref("videoenc.mencoder.softskip")) chain += ",softskip";
  if (Pref("videofilter.delogo.enabled")) chain += DelogoFilter(task);
  if (DeinterlaceWanted(v)) chain += ',' + DeinterlaceFilter(v);

  const bool cropping = GetPrefInt("videofilter.crop.mode") != kCropOff;
  CropRect crop, expand;
  const bool geometry = CalcCropExpand(task, &crop, &expand);
  if (cropping && geometry) chain += CropExpandParts(crop, expand);

  const int itf = GetPrefInt("videofilter.itf.type");
  if (itf == 1) chain += ",detc";
  else if (itf == 2) chain += ",pullup";

  const std::string pp = g_prefTree.BuildOptionsSep(kPostprocTable, "/");
  // The joined options start with the separator, which is dropped here so that the list follows
  // "pp=" directly.
  if (!pp.empty()) chain += ",pp=" + pp.substr(1);

  const int denoise = GetPrefInt("videofilter.denoise.mode");
  // Only modes 2 and up get a filter of their own; mode 1 adds nothing at this point.
  if (denoise >= 2) {
    chain += denoise == 2 ? ",denoise3d=" : ",hqdn3d=";
    chain += StrPrintf("%d:%d:%d", GetPrefInt("videofilter.denoise.luma"), GetPrefInt("videofilter.denoise.chroma"),
                       GetPrefInt("videofilter.denoise.strength"));
  }

  const bool scaleOn = Pref("videofilter.scale.enabled");
  bool scaled = false;
  int outW = 0, outH = 0;
  CalcOutputSize(task, &outW, &outH);
  if (outW && outH) {
    int cmpW = v->width, cmpH = v->height;
    // With scaling on, the output size is compared with what cropping leaves, not with the source.
    // A 720x576 source cropped to 704x560 with an output of 704x560 therefore gets no scale
    // filter. Parts of the crop that are 0 keep the source size.
    if (scaleOn && cropping && geometry) {
      if (crop.width) cmpW = crop.width;
      if (crop.height) cmpH = crop.height;
    }
    if (outW != cmpW || outH != cmpH) {
      chain += ScaleFilter(outW, outH);
      scaled = true;
    }
  }

  chain += UnsharpFilter();
  if (Pref("videofilter.expand.enabled")) {
    CropRect e{GetPrefInt("videofilter.expand.x"), GetPrefInt("videofilter.expand.y"),
               GetPrefInt("videofilter.expand.width"), GetPrefInt("videofilter.expand.height")};
    chain += ",expand=" + ExpandArgs(e);
    if (Pref("videofilter.expand.osd")) chain += ":1";
  }
  chain += EqFilter();
  const int hue = GetPrefInt("videofilter.eq.hue");
  if (hue != 0) chain += StrPrintf(",hue=%d", hue);
  chain += RotateFilters();
  chain += g_prefTree.BuildOptionsSep(kVideoExtrasTable, ",");
  if (!forEncoding) {
    chain += ",screenshot";
    // Playback gets a plain scale filter at the end only when no sized one is in the chain
    // already.
    if (!scaled) chain += ",scale";
  }
  if (tail && *tail) chain += std::string(",") + tail;
  // This has to come before the block below, which would otherwise put a lone scale filter into an
  // encoding chain that needs no filters.
  if (chain.empty()) return {};

  std::string sws;
  if (scaleOn) {
    const int algorithm = GetPrefInt("videofilter.scale.algorithm");
    // The preference is one above the program's own number, so 1 gives " -sws 0" and 0 leaves the
    // switch out.
    if (algorithm >= 1) sws = StrPrintf(" -sws %d", algorithm - 1);
  } else if (forEncoding) {
    chain += ",scale";
  }
  return " -vf " + chain.substr(1) + sws;
}

// Both task contexts and track may be missing; an unknown track then counts as rate 0 and gain 0.
// The result can hold an -af chain, -af-add switches, both or nothing.
std::string BuildAudioFilters(const TaskItem* task, const AudioStreamInfo* track) {
  const CTranscodeContext* ctx = FirstContext(task);
  const bool ownAnalysis = ctx && ctx->replayGain;
  std::string s;

  const int rate = GetPrefInt("audiofilter.resample.samplerate");
  const int trackRate = track ? track->sampleRate : 0;
  // With downsampling only, a 48000 Hz track is brought to 44100 but a 44100 Hz track is not
  // raised to 48000. A track of unknown rate is resampled in any case.
  if (rate != 0 && (!Pref("audiofilter.resample.downSamplingOnly") || trackRate == 0 || rate < trackRate)) {
    if (Pref("audiofilter.resample.lavcResampler")) s += StrPrintf(",lavcresample=%d", rate);
    else
      s += StrPrintf(",resample=%d:%d:%d", rate, Pref("audiofilter.resample.precious") ? 0 : 1,
                     GetPrefInt("audiofilter.resample.method"));
  }
  if (Pref("audiofilter.equalizer.enabled")) {
    s += ",equalizer=";
    for (int i = 0; i < 10; ++i) s += NumberText(GetPrefFloat(StrPrintf("audiofilter.equalizer.band%d", i).c_str())) + ':';
  }
  if (Pref("audiofilter.channels.enabled")) {
    const int routes = GetPrefInt("audiofilter.channels.routes");
    s += StrPrintf(",channels=%d:%d", GetPrefInt("audiofilter.channels.output"), routes);
    // Channels are numbered from 1 in the preferences and from 0 in the filter. Two routes with
    // channel1 = 2 and channel2 = 1 give ":1:0:0:1", which swaps left and right. This explicit
    // routing replaces the filter of the overall channel setting, so only one channels filter
    // comes from the two.
    for (int i = 0; i < routes; ++i)
      s += StrPrintf(":%d:%d", GetPrefInt(StrPrintf("audiofilter.channels.channel%d", i + 1).c_str()) - 1, i);
  } else {
    const int channels = GetPrefInt("overall.audio.channels");
    if (channels > 0 && channels < kChannelChoiceCount && kChannelChoices[channels].filter)
      s += kChannelChoices[channels].filter;
  }
  const int surround = GetPrefInt("audiofilter.surround.delay");
  if (surround != 0) s += StrPrintf(",surround=%d", surround);
  if (Pref("audiofilter.delay.enabled")) {
    s += ",delay=";
    for (int i = 1; i <= 6; ++i)
      s += std::to_string(GetPrefInt(StrPrintf("audiofilter.delay.channel%d", i).c_str())) + ':';
  }
  if (Pref("audiofilter.extraStereo.enabled")) s += ",extrastereo=" + NumberText(GetPrefFloat("audiofilter.extraStereo.coeff"));

  int mode = GetPrefInt("audiofilter.volume.normalization");
  // Album gain is kept only for a context with exactly one input track, or without a context;
  // otherwise track gain takes its place.
  if (mode == kNormAlbumGain && ctx && ctx->inputTracks != 1) mode = kNormTrackGain;
  if (mode == 1 || mode == 2) s += StrPrintf(",volnorm=%d:", mode) + NumberText(GetPrefFloat("audiofilter.volume.targetAmplitude"));

  const float gain = GetPrefFloat("audiofilter.volume.gain");
  const int clipping = GetPrefInt("audiofilter.volume.clipping");
  // A context with replayGain set gets no volume change here, not even the manual gain; album gain
  // is written further down instead. In track gain mode the two add up: a manual 2 and a track
  // gain of -6.5 give -4.5. A sum above the limit is dropped, not reduced to it.
  if (!ownAnalysis && mode != kNormAlbumGain) {
    float g = gain;
    if (mode == kNormTrackGain && track) g += track->trackGain;
    if (g != 0 && g <= kMaxGainDb) s += ",volume=" + NumberText(g) + StrPrintf(":%d", clipping);
  }
  if (Pref("audiofilter.compressor.enabled")) s += ",comp";
  s += g_prefTree.BuildOptionsSep(kAudioExtrasTable, ",");
  // Both gains are written as separate switches, each with the manual gain included; the last
  // field is 1 for track gain and 2 for album gain. These start with a blank instead of a comma,
  // so they must be appended after every filter of the chain.
  if (mode == kNormAlbumGain && !ownAnalysis) {
    const float trackGain = track ? track->trackGain : 0;
    const float albumGain = track ? track->albumGain : 0;
    const float g1 = trackGain + gain, g2 = gain + albumGain;
    if (g1 != 0 && g1 <= kMaxGainDb) s += " -af-add volume=" + NumberText(g1) + StrPrintf(":%d:1", clipping);
    if (g2 != 0 && g2 <= kMaxGainDb) s += " -af-add volume=" + NumberText(g2) + StrPrintf(":%d:2", clipping);
  }
  if (!s.empty() && s[0] == ',') {
    // The chain goes first; the -af-add parts follow it in the same text.
    return " -af " + s.substr(1);
  }
  // Without chain filters the text is empty or starts with " -af-add", and needs no -af in front.
  return s;
}

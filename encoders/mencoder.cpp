/*
 * Runs MEncoder as video encoder, audio encoder and muxer in one process, and reads its console
 * output for progress. Prepare assembles the line for the current pass from left to right: input,
 * filters, output format, video codec with its suboptions, then audio and destination. The pass
 * number shapes much of it, since a pass before the last writes only its log and sends its output
 * to the null device. When the decoded audio is to go elsewhere, the line sends it as PCM to a
 * pipe, and OnStarted then reads the WAV header from that pipe. ParseProgress picks the newest
 * status line and fills in the progress fields from left to right.
 */
#include "encoders/mencoder.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "encoders/encoderline.h"
#include "platform/text.h"
#include "encoders/ffmpegmaps.h"
#include "sources/mplayeropts.h"

#include <cstdlib>
#include <cstring>

namespace {

// Entry 0 of overall.container.format: MEncoder's own AVI.
constexpr int kDefaultContainer = 0;
// The Xvid back end runs at least this many threads on a multi-processor.
constexpr int kMinXvidThreads = 3;

// This table and the next hold whole switches and are joined with blanks; the tables below hold
// codec or muxer suboptions and go through Sub, which joins them with ':'.
const PrefSwitch kFourccTable[] = {{"overall.video.fourcc", "-ffourcc "}, {nullptr, nullptr}};
const PrefSwitch kEdlTable[] = {{"videosrc.mplayer.edl", "-edl "}, {nullptr, nullptr}};
const PrefSwitch kMpegMuxerTable[] = {
    {"videoenc.mencoder.mpegType", "format=mpeg1|format=mpeg2|format=xvcd|format=xsvcd|format=dvd"},
    {nullptr, nullptr}};

const PrefSwitch kXvidGeneralTable[] = {
    {"overall.video.interlace", "interlacing"},
    {"videoenc.xvid.qpel", "qpel="},
    {"videoenc.xvid.gmc", "gmc"},
    {"videoenc.xvid.trellis", "trellis"},
    {"videoenc.xvid.chroma_me", "chroma_me"},
    {"videoenc.xvid.chroma_opt", "chroma_opt"},
    {"videoenc.xvid.hqac", "hq_ac"},
    {"videoenc.xvid.packed", "packed"},
    {"videoenc.xvid.greyscale", "greyscale"},
    {"videoenc.xvid.cartoon", "cartoon"},
    {"videoenc.xvid.quantType", "quant_type=h263|quant_type=mpeg"},
    {nullptr, nullptr}};

const PrefSwitch kXvidBFramesTable[] = {
    {"videoenc.xvid.b_ratio", "bquant_ratio="},
    {"videoenc.xvid.b_offset", "bquant_offset="},
    {"videoenc.xvid.bvhq", "bvhq=0|bvhq=1"},
    {"videoenc.xvid.meQuality", "me_quality="},
    {"videoenc.xvid.vhq", "vhq="},
    {nullptr, nullptr}};

// videoenc.xvid.profile 1 to 16.
const char* const kXvidProfiles[] = {"sp0",         "sp1",         "sp2",        "sp3",       "asp0",    "asp1",
                                     "asp2",        "asp3",        "asp4",       "asp5",      "dxnhandheld",
                                     "dxnportntsc", "dxnportpal",  "dxnhtntsc",  "dxnhtpal",  "dxnhdtv"};

// There is no vbv_maxrate row here because X264 sets that limit to the bitrate itself in this
// mode.
const PrefSwitch kX264CbrTable[] = {
    {"videoenc.x264.qpmin", "qp_min="},
    {"videoenc.x264.qpmax", "qp_max="},
    {"videoenc.x264.qpstep", "qp_step="},
    {"videoenc.x264.vbv_bufsize", "vbv_bufsize="},
    {nullptr, nullptr}};

const PrefSwitch kX264BitrateTable[] = {
    {"videoenc.x264.qpmin", "qp_min="},
    {"videoenc.x264.qpmax", "qp_max="},
    {"videoenc.x264.qpstep", "qp_step="},
    {"videoenc.x264.vbv_maxrate", "vbv_maxrate="},
    {"videoenc.x264.vbv_bufsize", "vbv_bufsize="},
    {nullptr, nullptr}};

const PrefSwitch kX264GeneralTable[] = {
    {"videoenc.x264.level", "level_idc="},
    {"videoenc.x264.dct_decimate", "nodct_decimate|dct_decimate"},
    {"videoenc.x264.me", "me=dia|me=hex|me=umh|me=esa|me=tesa"},
    {"videoenc.x264.me_range", "me_range="},
    {"videoenc.x264.keyint", "keyint="},
    {"videoenc.x264.keyint_min", "keyint_min="},
    {"videoenc.x264.fast_pskip", "nofast_pskip|fast_pskip"},
    {"videoenc.x264.nr", "nr="},
    {"overall.video.interlace", "interlaced"},
    {"videoenc.x264.gh", "global_header"},
    {"videoenc.x264.aud", "aud=1"},
    {"videoenc.x264.pictiming", "pictiming"},
    {"videoenc.x264.options", ""},
    {nullptr, nullptr}};

// Used when no H.264 profile is forced, so CABAC, the partitions and the 8x8 transform stay the
// user's choice here.
const PrefSwitch kX264HighTable[] = {
    {"videoenc.x264.cabac", "nocabac|cabac"},
    {"videoenc.x264.direct_pred", "direct_pred=none|direct_pred=spatial|direct_pred=temporal|direct_pred=auto"},
    {"videoenc.x264.mixed_refs", "nomixed_refs|mixed_refs"},
    {"videoenc.x264.trellis", "trellis="},
    {"videoenc.x264.b_adapt", "b_adapt="},
    {"videoenc.x264.allpart", "partitions=all"},
    {"videoenc.x264.p8x8dct", "no8x8dct|8x8dct"},
    {"videoenc.x264.weight_b", "noweight_b|weight_b"},
    {nullptr, nullptr}};

// Shared by the Main and High profiles. It has no rows for partitions or 8x8dct, as X264 writes
// both itself for High.
const PrefSwitch kX264MainTable[] = {
    {"videoenc.x264.direct_pred", "direct_pred=none|direct_pred=spatial|direct_pred=temporal|direct_pred=auto"},
    {"videoenc.x264.mixed_refs", "nomixed_refs|mixed_refs"},
    {"videoenc.x264.trellis", "trellis="},
    {"videoenc.x264.b_pyramid", "nob_pyramid|b_pyramid"},
    {"videoenc.x264.b_adapt", "b_adapt="},
    {"videoenc.x264.weight_b", "noweight_b|weight_b"},
    {nullptr, nullptr}};

// A sped-up first pass starts the table at the subpixel row.
const PrefSwitch kX264MotionTable[] = {
    {"videoenc.x264.frameref", "frameref="},
    {"videoenc.x264.subq", "subq="},
    {nullptr, nullptr}};
// Index of the subq row in the table above. It is used as a pointer offset to skip frameref, so it
// must follow any change in the order of the rows.
constexpr int kMotionFromSubq = 1;

// Minimum and maximum rate are missing on purpose: Lavc pins both to the bitrate for constant
// bitrate, and only the table below leaves them to the user.
const PrefSwitch kLavcCbrTable[] = {
    {"videoenc.ffmpeg.vrcBufSize", "vrc_buf_size="},
    {"videoenc.ffmpeg.vqmin", "vqmin="},
    {"videoenc.ffmpeg.vqmax", "vqmax="},
    {nullptr, nullptr}};

const PrefSwitch kLavcBitrateTable[] = {
    {"videoenc.ffmpeg.vrcMinRate", "vrc_minrate="},
    {"videoenc.ffmpeg.vrcMaxRate", "vrc_maxrate="},
    {"videoenc.ffmpeg.vrcBufSize", "vrc_buf_size="},
    {"videoenc.ffmpeg.vqmin", "vqmin="},
    {"videoenc.ffmpeg.vqmax", "vqmax="},
    {nullptr, nullptr}};

const PrefSwitch kLavcGeneralTable[] = {
    {"videoenc.ffmpeg.greyscale", "gray"},
    {"videoenc.ffmpeg.me", "vme=0|vme=3|vme=2|vme=5|vme=4|vme=4|vme=4|vme=1"},
    {"videoenc.ffmpeg.mbd", "mbd="},
    {"videoenc.ffmpeg.bframes", "vmax_b_frames="},
    {"videoenc.ffmpeg.obmc", "obmc"},
    {"videoenc.ffmpeg.qpel", "qpel"},
    {"videoenc.ffmpeg.subq", "subq="},
    {"videoenc.ffmpeg.trellis", "trell"},
    {"videoenc.ffmpeg.keyint", "keyint="},
    {"videoenc.ffmpeg.nr", "nr="},
    {"videoenc.ffmpeg.qns", "qns="},
    {"videoenc.ffmpeg.naq", "naq"},
    {nullptr, nullptr}};

const PrefSwitch kLameExtrasTable[] = {
    {"audioenc.lame.allfreq", "highpassfreq=-1:lowpassfreq=-1"},
    {nullptr, nullptr}};

const PrefSwitch kFaacExtrasTable[] = {
    {"audioenc.faac.version", "mpeg=2|mpeg=4"},
    {"audioenc.faac.object", "object=1|object=2|object=3|object=4"},
    {"audioenc.faac.tns", "tns"},
    {"audioenc.faac.raw", "raw"},
    {nullptr, nullptr}};

// Callers append the result directly behind an earlier suboption without adding a ':' of their
// own.
std::string Sub(const PrefSwitch* table) { return g_prefTree.BuildOptions(table, ':'); }

// For these containers Xvid and X264 write a B-frame count of 0, whatever the preference or the
// profile asks for.
bool KeepsNoBFrames(int container) { return container == kContainerMP4 || container == kContainerMOV; }

// The lavf muxer's name for a container; videoenc.ffmpeg.format for the
// others.
std::string LavfFormat(int container) {
  // These names differ from those of GetFFmpegFormatName, for instance "mpeg2ts" against "mpegts",
  // so the two maps cannot stand in for each other.
  switch (container) {
    case kContainerMP4:
    case kContainerMOV: return "mp4";
    case kContainerVCD:
    case kContainerVOB: return "mpg";
    case kContainerMPEGTS: return "mpeg2ts";
    case kContainerFLV: return "flv";
    case kContainerASF: return "wmv";
    case kContainerRealMedia: return "rm";
    case kContainerDV: return "dv";
    default: return GetPrefString("videoenc.ffmpeg.format");
  }
}

// The rate-control mode's quantiser of the libavcodec back end.
int LavcQuantiser() { return (3131 - 31 * GetPrefInt("overall.video.quality")) / 100; }

}  // namespace

std::string CMencoder::GetFileExt(TaskItem*) {
  switch (container) {
    // Without a container the output is a bare video stream, so the video format decides the
    // extension; formats not listed here get "avi".
    case kContainerNone:
      switch (GetPrefInt("overall.video.format")) {
        case kVideoFormatXvid: return "m4v";
        case kVideoFormatH264: return "264";
        case kVideoFormatH263: return "263";
        case kVideoFormatRawVideo: return "yuv";
        default: return "avi";
      }
    case kContainerMP4: return "mp4";
    case kContainerVCD:
    case kContainerVOB: return "mpg";
    case kContainerMPEGTS: return "ts";
    case kContainerFLV: return "flv";
    case kContainerASF: return "wmv";
    case kContainerMOV: return "mov";
    default: return "avi";
  }
}

std::string CMencoder::GetVersion() {
  return RunTool(GetPrefString("videoenc.mencoder.path").c_str(), nullptr, "(C)", nullptr);
}

bool CMencoder::Open(CTranscodeContext* ctx) {
  // Kept because OnStarted takes no argument but has to hand the context to ReadWavHeaderFrom.
  context_ = ctx;
  return CVideoEncoder::Open(ctx);
}

void CMencoder::OnStarted() {
  // AudioOptions asks for "-oac pcm" on this pipe, and that output starts with a WAV header, which
  // has to be taken off before the samples. A failed read is only logged; the encoder keeps
  // running.
  if (audioOutPipe && audioOutFd >= 0 && !ReadWavHeaderFrom(audioOutFd, context_))
    logger.LogString("MEncoder sent no WAV header on the decoded-audio pipe", true);
}

std::string CMencoder::Input(TaskItem* task, CTranscodeContext* ctx) {
  std::string s;
  // Frames from the pipe are already decoded or cut by the source side, so this branch returns
  // without -endpos, the MPlayer source options or the edit list, which belong to reading the
  // file.
  if (videoPipe) {
    s += " pipe:" + IntText(videoChildFd);
    // Raw frames carry no header, so rate, size and colour format must all be named. The rate goes
    // over as a fraction, which keeps 30000/1001 exact.
    if (videoFormat && videoFormat->colorKind != kColorRawBlocks) {
      s += " -demuxer rawvideo -rawvideo fps=" + IntText(videoFormat->fpsNum) + "/" + IntText(videoFormat->fpsDen) +
           ":w=" + IntText(videoFormat->width) + ":h=" + IntText(videoFormat->height) +
           ":format=" + GetColorFormatName(videoFormat->colorKind);
    } else if (!videoFormat && task && (IsFrameRateChanged(task) || GetPrefInt("videofilter.frame.forced"))) {
      s += std::string(" -ofps ") + FormatFrameRate(task);
    }
    return s;
  }
  s += " " + Q("$(SourceFile)");
  // The duration preference wins. At 0 the context's length is used, and only without a context
  // the task's own range: an end of 90000 ms and a begin of 30000 ms give 60000 ms, which is 60
  // seconds for -endpos.
  long long d = GetPrefInt("overall.decoding.duration");
  if (d == 0) {
    if (ctx) {
      d = ctx->length;
    } else if (task && task->end) {
      // A begin of 0 counts as not set and falls back to the global start time.
      const long long start = task->begin ? task->begin : GetPrefInt("overall.decoding.startTime");
      d = task->end - start;
    }
  }
  // Zero or a negative duration writes no -endpos, so MEncoder reads to the end of the source.
  if (d > 0) s += " -endpos " + NumberText(d / 1000.0);
  // The context's chosen tracks go before the task's. With noAudio the track is null, so that
  // BuildMPlayerOptions gets no audio stream to work from.
  const VideoStreamInfo* video = ctx ? ctx->GetVideoTrack() : (task ? task->videoStreams : nullptr);
  const AudioStreamInfo* audio = noAudio ? nullptr : (ctx ? ctx->GetAudioTrack() : (task ? task->audioStreams : nullptr));
  s += BuildMPlayerOptions(task, video, audio, true);
  s += g_prefTree.BuildOptions(kEdlTable, ' ');
  return s;
}

std::string CMencoder::OutputFormat(TaskItem* task) {
  // A pass before the last only gathers statistics and its output is thrown away, so no container
  // is needed whatever the user chose.
  if (pass < GetPassCount()) return " -of rawvideo";
  switch (container) {
    // AVI is what MEncoder writes without any -of switch, so nothing is added.
    case kDefaultContainer:
    case kContainerAVI: return "";
    case kContainerNone: return " -of rawvideo";
    case kContainerVCD:
    case kContainerVOB:
      // The preference chooses between MEncoder's own MPEG muxer, described in full here, and the
      // lavf muxer, reached by the break.
      if (GetPrefInt("videoenc.mencoder.mpegWriter")) {
        std::string s = " -of mpeg -mpegopts vbitrate=$(VideoBitrate)" + Sub(kMpegMuxerTable);
        if (const char* rate = FormatFrameRate(task)) s += std::string(":vframerate=") + rate;
        int w = 0, h = 0;
        CalcOutputSize(task, &w, &h);
        // Width and height are given only as a pair, when both came out positive.
        if (w > 0 && h > 0) s += ":vwidth=" + IntText(w) + ":vheight=" + IntText(h);
        return s;
      }
      break;
    default: break;
  }
  return " -of lavf -lavfopts format=" + LavfFormat(container);
}

// The suboptions are returned as one text, with threads first so that each later part can start
// with ':'. Three-pass mode sets *refused; the text still comes back, but Prepare then drops the
// whole line.
std::string CMencoder::Xvid(CTranscodeContext* ctx, bool* refused) {
  std::string s;
  if (GetPrefInt("videoenc.xvid.dx50")) s += " -ffourcc DX50";
  int t = GetPrefInt("videoenc.xvid.threads");
  if (t == 0) {
    const int processors = GetThreadCount();
    // Automatic choice of one and a half threads per processor: 1 processor gives 1 thread, 2 give
    // 3, 4 give 6. The result is then divided among the parallel workers like a number set by the
    // user.
    t = processors < 2 ? 1 : std::max(processors * 3 / 2, kMinXvidThreads);
  }
  s += " -ovc xvid -xvidencopts threads=" + IntText(ShareThreadsAmongWorkers(t));
  if (ctx) s += ":par=ext:par_width=" + IntText(ctx->videoInfo.aspectNum) + ":par_height=" + IntText(ctx->videoInfo.aspectDen);
  const int profile = GetPrefInt("videoenc.xvid.profile");
  // Profile 0 means none and the names start at 1, hence the - 1. The range test keeps an odd
  // preference value from indexing past the array.
  if (profile >= 1 && profile <= static_cast<int>(std::size(kXvidProfiles)))
    s += std::string(":profile=") + kXvidProfiles[profile - 1];
  // In strict mode a chosen profile alone decides the coding tools, so neither the tables nor
  // max_bframes are written. Without a profile the strict setting has no effect.
  if (!(profile && GetPrefInt("videoenc.xvid.strict"))) {
    s += Sub(kXvidGeneralTable) + Sub(kXvidBFramesTable);
    s += ":max_bframes=" + IntText(KeepsNoBFrames(container) ? 0 : GetPrefInt("videoenc.xvid.bframes"));
  }
  switch (GetPrefInt("overall.video.mode")) {
    case kVideoModeQuality:
      // Maps quality 100 to 0 to quantiser 1 to 31; quality 50 gives 50 * 30 / 100 + 1 = 16.
      s += ":fixed_quant=" + NumberText((100 - GetPrefInt("overall.video.quality")) * 30 / 100.0 + 1);
      break;
    case kVideoModeTwoPass:
      // Turbo speeds up only the analysing pass; the pass that writes the picture keeps the full
      // settings.
      if (pass == 1) s += std::string(":bitrate=$(VideoBitrate):pass=1") + (GetPrefInt("videoenc.xvid.turbo") ? ":turbo" : "");
      else s += ":pass=2:bitrate=$(VideoBitrate)";
      break;
    case kVideoModeThreePass: *refused = true; break;
    case kVideoModeAbr:
    case kVideoModeCbr: s += ":bitrate=$(VideoBitrate)"; break;
    default: break;
  }
  return s;
}

std::string CMencoder::X264() {
  const int mode = GetPrefInt("overall.video.mode");
  std::string s = " -ovc x264 -x264encopts ";
  switch (mode) {
    // The peak rate equals the average and qcomp=0 stops the bitrate from following the complexity
    // of the scene, which together hold the rate constant.
    case kVideoModeCbr: s += "bitrate=$(VideoBitrate):vbv_maxrate=$(VideoBitrate):qcomp=0" + Sub(kX264CbrTable); break;
    // Higher quality means a lower crf: 100 gives 0, 60 gives 20, and 75 gives 12 because the
    // division drops the half.
    case kVideoModeQuality: s += "crf=" + IntText((100 - GetPrefInt("overall.video.quality")) / 2); break;
    default:
      // qcomp is stored in percent, so 60 becomes 0.6. Average bitrate and the multi-pass modes
      // come through here.
      s += "bitrate=$(VideoBitrate):qcomp=" + NumberText(GetPrefInt("videoenc.x264.qcomp") / 100.0) +
           Sub(kX264BitrateTable);
      break;
  }
  s += Sub(kX264GeneralTable);
  // Only collected here; the profile and then the container may change the count before it is
  // written once below.
  int b = GetPrefInt("videoenc.x264.bframes");
  switch (GetPrefInt("videoenc.x264.profile")) {
    case kX264ProfileDefault: s += Sub(kX264HighTable); break;
    // H.264 Baseline allows neither CABAC nor B frames, so the user's values for both are
    // overruled.
    case kX264ProfileBaseline:
      s += ":nocabac";
      b = 0;
      break;
    case kX264ProfileHigh:
      s += ":partitions=all:8x8dct" + Sub(kX264MainTable);
      // High, like Main below, uses at least one B frame even when the preference is 0.
      b = std::max(b, 1);
      break;
    case kX264ProfileMain:
      s += Sub(kX264MainTable);
      b = std::max(b, 1);
      break;
    default: break;
  }
  // Must follow the profile switch, as the container has the last word: High raises 0 to 1, and
  // MP4 sets it back to 0.
  if (KeepsNoBFrames(container)) b = 0;
  s += ":bframes=" + IntText(b);
  const int alpha = GetPrefInt("videoenc.x264.deblockAlpha"), beta = GetPrefInt("videoenc.x264.deblockBeta");
  // Two zeros are x264's own default and need no switch.
  if (alpha || beta) s += ":deblock=" + IntText(alpha) + "," + IntText(beta);
  const int threads = GetPrefInt("videoenc.x264.threads");
  // 0 leaves the number to x264, 1 writes nothing, and a larger number is shared among the
  // parallel workers.
  if (threads == 0) s += ":threads=auto";
  else if (threads > 1) s += ":threads=" + IntText(ShareThreadsAmongWorkers(threads));
  // Earlier passes may save time on motion search, as their picture is thrown away. The last pass,
  // or the only one, takes the branch with the user's full settings.
  if (pass < GetPassCount()) {
    switch (GetPrefInt("videoenc.x264.turbo")) {
      case kX264TurboOff: s += Sub(kX264MotionTable); break;
      // One reference frame replaces the user's count, while the offset into the table keeps the
      // user's subpixel setting.
      case kX264TurboFast: s += ":frameref=1" + Sub(kX264MotionTable + kMotionFromSubq); break;
      case kX264TurboFastest: s += ":frameref=1:subq=1"; break;
      default: break;
    }
  } else {
    s += Sub(kX264MotionTable);
  }
  // In x264, pass=1 writes the statistics, pass=3 reads and updates them, and pass=2 only reads
  // them. Three-pass mode therefore runs in the order 1, 3, 2.
  if (mode == kVideoModeTwoPass) s += ":pass=" + IntText(pass);
  else if (mode == kVideoModeThreePass) s += pass == 1 ? ":pass=1" : pass == 2 ? ":pass=3" : ":pass=2";
  return s;
}

std::string CMencoder::Lavc(CTranscodeContext* ctx) {
  const int format = GetPrefInt("overall.video.format");
  // VideoCodec has already dealt with stream copy, so the name returned here is a real codec or
  // null, and null yields an empty text.
  const char* codec = GetFFmpegVideoCodec(format);
  if (!codec) return "";
  std::string s = std::string(" -ovc lavc -lavcopts vcodec=") + codec;
  if (format == kVideoFormatMpeg4 && GetPrefInt("videoenc.ffmpeg.part")) s += ":vdpart";
  if ((format == kVideoFormatMpeg4 || format == kVideoFormatH263) && GetPrefInt("videoenc.ffmpeg.aic")) s += ":aic";
  if ((format == kVideoFormatMpeg1 || format == kVideoFormatMpeg2) && GetPrefInt("videoenc.ffmpeg.lowdelay")) s += ":lowdelay";
  // The lossless codecs get a fixed pixel format along with the predictor.
  if (format == kVideoFormatLosslessJpeg) s += ":format=BGR32:pred=" + IntText(GetPrefInt("videoenc.ffmpeg.pred"));
  if (format == kVideoFormatHuffyuv) s += ":format=422P:pred=" + IntText(GetPrefInt("videoenc.ffmpeg.pred"));
  const int mode = GetPrefInt("overall.video.mode");
  switch (mode) {
    case kVideoModeCbr:
      s += ":vbitrate=$(VideoBitrate):vrc_minrate=$(VideoBitrate):vrc_maxrate=$(VideoBitrate)" + Sub(kLavcCbrTable);
      break;
    // LavcQuantiser runs the other way from quality and drops the fraction: quality 0 gives 3131 /
    // 100 = 31, quality 50 gives 1581 / 100 = 15.
    case kVideoModeQuality: s += ":vqscale=" + IntText(LavcQuantiser()); break;
    default: s += ":vbitrate=$(VideoBitrate)" + Sub(kLavcBitrateTable); break;
  }
  s += Sub(kLavcGeneralTable);
  // Same pass order as in X264: the middle one of three passes is numbered 3 because it reads and
  // rewrites the log. Turbo is left out on the last pass.
  if (mode == kVideoModeTwoPass) s += pass == 1 ? ":vpass=1:turbo" : ":vpass=2";
  else if (mode == kVideoModeThreePass) s += pass == 1 ? ":vpass=1:turbo" : pass == 2 ? ":vpass=3:turbo" : ":vpass=2";
  int darNum = 0, darDen = 0;
  if (ContextDisplayAspect(ctx, &darNum, &darDen)) s += ":aspect=" + IntText(darNum) + "/" + IntText(darDen);
  return s;
}

std::string CMencoder::VideoCodec(TaskItem*, CTranscodeContext* ctx, bool* refused) {
  // Copying must be tested first, since the format preference is still set then and would start an
  // encoder.
  if (GetPrefInt("overall.video.copy")) return " -ovc copy";
  const int format = GetPrefInt("overall.video.format");
  if (format == kVideoFormatXvid) return Xvid(ctx, refused);
  if (format == kVideoFormatH264) return X264();
  // These ranges rely on the order of the VideoFormat enum; a format added between their ends
  // would be sent to Lavc too.
  if ((format >= kVideoFormatMpeg1 && format <= kVideoFormatFlv) || (format >= kVideoFormatH263 && format <= kVideoFormatSnow))
    return Lavc(ctx);
  if (format == kVideoFormatRawVideo) return " -ovc raw";
  return " -ovc null";
}

std::string CMencoder::AudioOptions(TaskItem* task) {
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  const AudioStreamInfo* track = ctx ? ctx->GetAudioTrack() : (task ? task->audioStreams : nullptr);
  // A context without an audio track means silence. Without a context a missing track is not taken
  // as silence, and the options are still built.
  if (noAudio || (ctx && !track)) return " -nosound";
  std::string s;
  // Raw PCM has no header, so its layout is spelled out. MEncoder wants samplesize in bytes: 16
  // bits become 2.
  if (inputFormat) {
    s += " -audio-preload 0 -audio-demuxer rawaudio -rawaudio channels=" + IntText(inputFormat->channels) +
         ":rate=" + IntText(inputFormat->sampleRate) + ":samplesize=" + IntText(inputFormat->bitsPerSample / 8) +
         " -audiofile pipe:" + IntText(audioChildFd);
  } else if (task && task->HasFlag(kTaskExtAudio) && task->audioFile && *task->audioFile) {
    s += " -audiofile " + Q(task->audioFile);
  }
  // Returns before the filters because copied audio is never decoded; the choice of input above
  // still applies.
  if (GetPrefInt("overall.audio.copy")) return s + " -oac copy";
  // Comes before the pipe branch, so PCM handed back over the pipe has been filtered as well.
  if (audioFilterInEncoder) s += BuildAudioFilters(task, track);
  if (audioOutPipe) return s + " -oac pcm -pcmopts pipe=" + IntText(audioOutChildFd);
  const std::string format = GetPrefEnumText("overall.audio.format", -1);
  if (format == "MP3") {
    s += " -oac mp3lame -lameopts ";
    switch (GetPrefInt("audioenc.lame.mode")) {
      case 0: s += "vbr=2:q=" + IntText(GetPrefInt("audioenc.lame.quality")); break;
      case 1: s += "abr:br=" + IntText(GetPrefInt("audioenc.lame.bitrate")); break;
      default: s += "cbr:br=" + IntText(GetPrefInt("audioenc.lame.bitrate")); break;
    }
    s += Sub(kLameExtrasTable);
    // The preference is one above LAME's mode number: 0 writes nothing, and 1 becomes mode=0.
    if (int stereo = GetPrefInt("audioenc.lame.stereo")) s += ":mode=" + IntText(stereo - 1);
  } else if (format == "LC-AAC") {
    s += " -oac faac -faacopts ";
    s += GetPrefInt("audioenc.faac.mode") ? "br=" + IntText(GetPrefInt("audioenc.faac.bitrate"))
                                          : "quality=" + IntText(GetPrefInt("audioenc.faac.quality"));
    s += Sub(kFaacExtrasTable);
  } else if (format == "PCM") {
    s += " -oac pcm";
  } else if (const char* codec = GetFFmpegAudioCodec(format.c_str())) {
    // Other formats go through the shared FFmpeg map, so "AC3" gives acodec=ac3; a name the map
    // lacks ends in the branch below without sound.
    s += std::string(" -oac lavc -lavcopts acodec=") + codec + ":abitrate=" + IntText(GetPrefInt("audioenc.ffmpeg.bitrate"));
  } else {
    s += " -nosound";
  }
  return s;
}

bool CMencoder::Prepare(TaskItem* task) {
  // Cleared first and set only at the very end, so a refused pass leaves no old or half-built line
  // behind.
  commandLine.clear();
  const int passes = GetPassCount();
  if (passes < pass) return false;
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  std::string s = Q(GetPrefString("videoenc.mencoder.path")) + Input(task, ctx);
  if (filterInEncoder) s += BuildVideoFilters(task, GetPrefInt("videofilter.frame.harddup") ? "harddup" : nullptr, true);
  s += g_prefTree.BuildOptions(kFourccTable, ' ') + g_prefTree.GetPrefixed("videoenc.mencoder.options", ' ');
  // Depends on the numbering of the modes: those above kVideoModeCbr get the log file that their
  // passes share.
  if (GetPrefInt("overall.video.mode") > kVideoModeCbr) s += " -passlogfile " + Q("$(PassLogFile)");
  s += OutputFormat(task);
  bool refused = false;
  s += VideoCodec(task, ctx, &refused);
  if (refused) return false;
  // The encoded data leaves on stdout, where console messages would mix with it.
  if (flags & kVefOutputOnStdout) s += " -really-quiet";
  // The picture of an earlier pass goes to the null device; only the log remains. Audio is left
  // out unless the preference asks for it, and then it is plain PCM.
  if (pass < passes) {
    s += GetPrefInt("videoenc.mencoder.firstPassAudio") ? " -oac pcm -o NUL" : " -nosound -o NUL";
  } else {
    s += AudioOptions(task);
    const AudioStreamInfo* audio = task ? task->audioStreams : nullptr;
    // The delay is applied only when MEncoder reads the source itself. It is kept in milliseconds,
    // so 250 becomes 0.25 seconds.
    if (!videoPipe && audio && audio->delay) s += " -delay " + NumberText(audio->delay / 1000.0);
    s += " -o " + Q("$(DestFile)");
  }
  commandLine = s;
  return true;
}

namespace {

// The next blank-separated token from p on (p moved past it); empty at the
// end of the line.
std::string NextToken(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
  // At the end of the line start equals end and the token is empty, which LeadingNumber refuses;
  // that is how ParseProgress stops on a short line.
  const char* start = p;
  while (p < end && *p != ' ') ++p;
  return std::string(start, static_cast<size_t>(p - start));
}

bool LeadingNumber(const std::string& token, double* value) {
  // The first character is tested because strtod would also accept words such as "inf" and "nan".
  // Trailing units are allowed: "10.0s" gives 10.
  if (token.empty() || !((token[0] >= '0' && token[0] <= '9') || token[0] == '-' || token[0] == '.')) return false;
  char* end = nullptr;
  *value = std::strtod(token.c_str(), &end);
  // A lone "-" or "." passes the test above, but strtod converts nothing and leaves end at the
  // start.
  return end != token.c_str();
}

}  // namespace

void CMencoder::ParseProgress(const char* text, int length, EncoderProgress* progress) {
  if (!text || length <= 0 || !progress) return;
  // The last status line of the chunk: the last "Pos:" with a '(' and a
  // ')' after it on its own line. MEncoder ends with its final status line
  // followed by its summary, which must not hide the final figures.
  const std::string chunk = console_.Join(text, length);
  std::string status;
  // Searches backwards. The test for 0 ends the loop at the start of the chunk; at - 1 would
  // otherwise wrap round and search from the end again.
  for (size_t at = chunk.rfind("Pos:"); at != std::string::npos; at = at ? chunk.rfind("Pos:", at - 1) : std::string::npos) {
    // MEncoder redraws its status with a carriage return, so either character ends the line.
    const size_t end = chunk.find_first_of("\r\n", at);
    const std::string line = chunk.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t open = line.find('(');
    if (open != std::string::npos && line.find(')', open) != std::string::npos) {
      status = line;
      break;
    }
  }
  if (status.empty()) return;
  CoreNotify(kNotifyExpertStatus, status.c_str());

  const char* p = status.c_str() + 4;
  const char* end = status.c_str() + status.size();
  double position = 0, frames = 0, fps = 0, remaining = 0, megabytes = 0;
  if (!LeadingNumber(NextToken(p, end), &position)) return;
  // Position, frames and fps are taken only when this encoder is the source of progress; time
  // left, size and bitrates are stored regardless.
  if (progressFromEncoder) progress->position = ClampToFloat(position);
  if (!LeadingNumber(NextToken(p, end), &frames)) return;
  if (progressFromEncoder) progress->frames = ClampToInt32(frames);
  // Skips the percentage in brackets, which is not used.
  const size_t close = status.find(')');
  if (close == std::string::npos) return;
  p = status.c_str() + close + 1;
  if (!LeadingNumber(NextToken(p, end), &fps)) return;
  if (progressFromEncoder) progress->fps = ClampToFloat(fps);
  const size_t trem = status.find("Trem:", static_cast<size_t>(p - status.c_str()));
  if (trem == std::string::npos) return;
  p = status.c_str() + trem + 5;
  if (!LeadingNumber(NextToken(p, end), &remaining)) return;
  // MEncoder counts the time left in minutes.
  progress->remainingS = ClampToInt32(remaining * 60);
  // The shared figure is written only while at most one worker runs, so parallel jobs do not
  // overwrite each other's time.
  if (g_coreContext.activeWorkers.load() <= 1) g_coreContext.remainingS = progress->remainingS;
  if (!LeadingNumber(NextToken(p, end), &megabytes)) return;
  progress->sizeKB = ClampToInt32(megabytes * 1024);
  const size_t av = status.find("A-V:", static_cast<size_t>(p - status.c_str()));
  if (av == std::string::npos) return;
  const size_t bracket = status.find('[', av);
  if (bracket == std::string::npos) return;
  double video = 0, audio = 0;
  p = status.c_str() + bracket + 1;
  char* after = nullptr;
  // strtod skips leading blanks, so a padded number after the bracket is read as well.
  video = std::strtod(p, &after);
  if (after == p) return;
  progress->videoBitrate = ClampToInt32(video);
  // Earlier passes carry no encoded audio, so the audio bitrate is taken from the last pass alone.
  if (*after != ':' || pass < GetPassCount()) return;
  p = after + 1;
  audio = std::strtod(p, &after);
  if (after == p) return;
  progress->audioBitrate = ClampToInt32(audio);
}

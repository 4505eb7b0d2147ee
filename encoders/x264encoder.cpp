/*
 * Turns the preferences, the task and the frame format into one x264 command line, which the base
 * class runs. Tables translate preferences into switches, and Prepare chooses which of them apply
 * by preset, profile, legacy setting and pass. It then adds rate control, threads, input
 * description, statistics file and output. FilterChain and Threads supply their parts from the
 * output size that Prepare computes first. The text depends on the pass field, so each pass needs
 * its own call of Prepare.
 */
#include "encoders/x264encoder.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "encoders/encoderline.h"
#include "platform/text.h"
#include "sources/mplayeropts.h"

namespace {

// Presets above this index (slower, veryslow, placebo) take a thread less.
constexpr int kSlowPresets = 6;
// An output this many times smaller than the source takes a thread less.
constexpr double kSmallOutputRatio = 3;

// In a list of choices the preference's value picks the entry, counted from 0. A leading bar makes
// choice 0 empty: preset 0 adds nothing and preset 6 gives slow. Inserting an entry would shift
// the meaning of stored values and of kSlowPresets. The tables are passed without a length, so the
// null row has to stay last.
const PrefSwitch kProfileTable[] = {
    {"videoenc.x264.profile", "|--profile baseline|--profile main|--profile high"},
    {"videoenc.x264.preset",
     "|--preset ultrafast|--preset veryfast|--preset faster|--preset fast|--preset medium|--preset slow|"
     "--preset slower|--preset veryslow|--preset placebo"},
    {"videoenc.x264.tune",
     "|--tune film|--tune animation|--tune grain|--tune psnr|--tune ssim|--tune fastdecode|--tune touhou"},
    {"videoenc.x264.nalhrd", "|--nal-hrd vbr|--nal-hrd cbr"},
    {"videoenc.x264.weight_p", "--weightp "},
    {nullptr, nullptr}};

// A bar at the end turns the sense round: mbtree at 0 writes --no-mbtree, and at 1 writes nothing.
const PrefSwitch kFrameTypeTable[] = {
    {"videoenc.x264.scenecut", "--scenecut "},
    {"videoenc.x264.rc_lookahead", "--rc-lookahead "},
    {"videoenc.x264.mbtree", "--no-mbtree|"},
    {"videoenc.x264.b_adapt", "--b-adapt "},
    {"videoenc.x264.b_pyramid", "--b-pyramid none|--b-pyramid strict|--b-pyramid normal"},
    {nullptr, nullptr}};

const PrefSwitch kStreamTable[] = {
    {"videoenc.x264.level", "--level "},
    {"videoenc.x264.keyint", "--keyint "},
    {"videoenc.x264.keyint_min", "--min-keyint "},
    {"videoenc.x264.vbv_init", "--vbv-init "},
    {"videoenc.x264.qp_offset", "--chroma-qp-offset "},
    {"videoenc.x264.dct_decimate", "--no-dct-decimate|"},
    {"videoenc.x264.aud", "--aud"},
    {"videoenc.x264.pictiming", "--pictiming"},
    {"videoenc.x264.cqmfile", "--cqmfile "},
    {"videoenc.x264.nr", "--nr "},
    {"videoenc.x264.deblock", "--no-deblock|"},
    {"videoenc.x264.nd", "--non-deterministic"},
    {"videoenc.x264.slices", "--slices "},
    {nullptr, nullptr}};

const PrefSwitch kSignalTable[] = {
    {"videoenc.x264.spsid", "--sps-id "},
    {"videoenc.x264.overscan", "|--overscan show|--overscan crop"},
    {"videoenc.x264.videoformat",
     "|--videoformat component|--videoformat pal|--videoformat ntsc|--videoformat secam|--videoformat mac"},
    {"videoenc.x264.fullrange", "--fullrange on"},
    {"videoenc.x264.colorprim", "--colorprim "},
    {"videoenc.x264.transfer", "--transfer "},
    {"videoenc.x264.colormatrix", "--colormatrix "},
    {"videoenc.x264.chromaloc", "--chromaloc "},
    {"videoenc.x264.aq_mode", "--aq-mode "},
    {"videoenc.x264.aq_strength", "--aq-strength 0.5|--aq-strength 1.0|--aq-strength 1.5"},
    {nullptr, nullptr}};

// A first pass sped up starts the table at the subpixel row (the reference
// count left to x264) or at the motion-search row (subpixel set apart).
const PrefSwitch kMotionTable[] = {
    {"videoenc.x264.frameref", "--ref "},
    {"videoenc.x264.subq", "--subme "},
    {"videoenc.x264.me", "--me dia|--me hex|--me umh|--me esa|--me tesa"},
    {"videoenc.x264.me_range", "--merange "},
    {"videoenc.x264.no_chroma_me", "--no-chroma-me"},
    {"videoenc.x264.fast_pskip", "--no-fast-pskip|"},
    {nullptr, nullptr}};
// Row offsets into kMotionTable: 1 skips --ref, 2 skips --ref and --subme. They must be adjusted
// when a row is added or moved ahead of them.
constexpr int kMotionFromSubme = 1;
constexpr int kMotionFromMe = 2;

const PrefSwitch kHighProfileTable[] = {
    {"videoenc.x264.bframes", "--bframes "},
    {"videoenc.x264.cabac", "--no-cabac|"},
    {"videoenc.x264.trellis", "--trellis "},
    {"videoenc.x264.weight_b", "--weightb"},
    {"videoenc.x264.direct_pred", "--direct none|--direct spatial|--direct temporal|--direct auto"},
    {"videoenc.x264.mixed_refs", "--mixed-refs"},
    {"videoenc.x264.allpart", "--partitions all"},
    {"videoenc.x264.p8x8dct", "--8x8dct"},
    {nullptr, nullptr}};

// Has no rows for --partitions and --8x8dct: the Main profile does not allow the 8x8 transform,
// and the High branch in Prepare writes both switches itself before using this table.
const PrefSwitch kMainProfileTable[] = {
    {"videoenc.x264.bframes", "--bframes "},
    {"videoenc.x264.cabac", "--no-cabac|"},
    {"videoenc.x264.direct_pred", "--direct none|--direct spatial|--direct temporal|--direct auto"},
    {"videoenc.x264.mixed_refs", "--mixed-refs"},
    {"videoenc.x264.trellis", "--trellis "},
    {"videoenc.x264.weight_b", "--weightb"},
    {nullptr, nullptr}};

// With a preset, only the B-frames and the entropy coder are ours to set.
const PrefSwitch kPresetFramesTable[] = {
    {"videoenc.x264.bframes", "--bframes "},
    {"videoenc.x264.cabac", "--no-cabac|"},
    {nullptr, nullptr}};

// Holds the buffer size alone, because the constant bitrate branch has already set --vbv-maxrate
// to the bitrate.
const PrefSwitch kCbrTable[] = {{"videoenc.x264.vbv_bufsize", "--vbv-bufsize "}, {nullptr, nullptr}};
const PrefSwitch kVbvTable[] = {
    {"videoenc.x264.vbv_maxrate", "--vbv-maxrate "},
    {"videoenc.x264.vbv_bufsize", "--vbv-bufsize "},
    {nullptr, nullptr}};

// Indexed by the frame's color kind, so the entries must keep the order of those values.
const char* const kInputCsp[] = {" --input-csp i420", " --input-csp yv12", " --input-csp yuy2", " --input-csp bgr"};

std::string Options(const PrefSwitch* table) { return g_prefTree.BuildOptions(table, ' '); }

// "--fps n" or "--fps n/d" of a frame rate.
std::string FpsText(const VideoFormatInfo* v) {
  // A rate of 25/1 gives "--fps 25" and 30000/1001 gives "--fps 30000/1001". The leading blank
  // lets callers append the text directly.
  std::string s = " --fps " + IntText(v->fpsNum);
  if (v->fpsDen > 1) s += "/" + IntText(v->fpsDen);
  return s;
}

// The encoder's share of the processors when the user left the count to
// us: by the processors it may use, fewer for an output much smaller than
// the source or a slow preset.
int AutoThreads(int processors, double ratio, int preset) {
  if (processors <= 1) return 1;
  // Four processors give 6 threads, or 5 for a much smaller output or a slow preset. Above four,
  // neither matters and the count is one and a half times the processors, rounded down: 8 give 12
  // and 5 give 7.
  if (processors <= 4) return ratio > kSmallOutputRatio || preset > kSlowPresets ? processors + 1 : processors + 2;
  return processors * 3 / 2;
}

}  // namespace

std::string CX264::GetVersion() {
  return RunTool(GetPrefString("videoenc.x264.path").c_str(), "--version", nullptr, nullptr);
}

std::string CX264::FilterChain(TaskItem* task, int outWidth, int outHeight) {
  const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
  const int streamW = v ? v->width : 0, streamH = v ? v->height : 0;
  const bool cropping = GetPrefInt("videofilter.crop.mode") != 0;
  CropRect crop, expand;
  std::string chain;
  if (cropping && CalcCropExpand(task, &crop, &expand) && crop.IsSet()) {
    // x264 takes the margins to cut away from the source picture; a side
    // whose size is not set keeps its margin at 0.
    const int right = crop.width ? streamW - crop.width - crop.x : 0;
    // For a 1920x1080 source cropped to 1920x800 at 0,140, the bottom margin is 1080 - 800 - 140 =
    // 140 and the text is /crop:0,140,0,140.
    const int bottom = crop.height ? streamH - crop.height - crop.y : 0;
    chain += "/crop:" + IntText(crop.x) + "," + IntText(crop.y) + "," + IntText(right) + "," + IntText(bottom);
  }
  int srcW = streamW, srcH = streamH;
  // The resize filter comes after the crop and sees the cropped picture, so with scaling on the
  // output is compared with that size. A crop side of 0 keeps the stream's size.
  if (GetPrefInt("videofilter.scale.enabled") && cropping) {
    if (crop.width) srcW = crop.width;
    if (crop.height) srcH = crop.height;
  }
  if (outWidth > 0 && outHeight > 0 && (outWidth != srcW || outHeight != srcH))
    chain += "/resize:" + IntText(outWidth) + "," + IntText(outHeight);
  // Each filter was added with a slash in front, which x264 expects only between filters, so the
  // first one is cut off. Without filters the switch is left out altogether.
  return chain.empty() ? chain : " --video-filter " + chain.substr(1);
}

std::string CX264::Threads(TaskItem* task, bool lastPass, int outWidth, int outHeight) {
  int t = GetPrefInt("videoenc.x264.threads");
  if (t == 0) {
    // Passes before the last leave the count to x264; the computed share is for the last one.
    if (!lastPass) return " --threads auto";
    const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
    double ratio = 1;
    // The ratio compares picture areas: 1920x1080 to 640x480 gives 6.75, which is above
    // kSmallOutputRatio. With an unknown size it stays 1 and no thread is taken off.
    if (v && v->width > 0 && v->height > 0 && outWidth > 0 && outHeight > 0)
      ratio = static_cast<double>(v->width) * v->height / (static_cast<double>(outWidth) * outHeight);
    t = ShareThreadsAmongWorkers(AutoThreads(GetThreadCount(), ratio, GetPrefInt("videoenc.x264.preset")));
  }
  // A negative preference, or a share that comes to nothing, also ends as auto.
  return t > 0 ? " --threads " + IntText(t) : " --threads auto";
}

bool CX264::Prepare(TaskItem* task) {
  commandLine.clear();
  const int mode = GetPrefInt("overall.video.mode");
  const bool legacy = GetPrefInt("videoenc.x264.legacy") != 0;
  const int preset = GetPrefInt("videoenc.x264.preset");
  const int passes = GetPassCount();
  // A pass beyond the job's count is refused, with commandLine left empty.
  if (passes < pass) return false;
  const bool lastPass = pass >= passes;
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  // A size left at 0 counts as unknown: FilterChain then adds no resize and Threads assumes an
  // unchanged picture.
  int outW = 0, outH = 0;
  CalcOutputSize(task, &outW, &outH);

  std::string s = Q(GetPrefString("videoenc.x264.path")) + " ";
  if (legacy) {
    s += " --no-psnr --no-ssim";
  } else {
    s += " --no-progress" + Options(kProfileTable);
    // Explicit switches override what a preset sets, so these are written only when no preset is
    // chosen.
    if (preset == 0) s += Options(kFrameTypeTable);
  }
  if (filterInEncoder) s += FilterChain(task, outW, outH);
  s += Options(kStreamTable);

  const int profile = GetPrefInt("videoenc.x264.profile");
  if (preset == 0 || legacy) {
    // Applies to each pass before the last, so in a three-pass job to the first two. The fastest
    // setting skips the --ref and --subme rows and writes --subme 1 in their place. The signal
    // table is written on the last pass only.
    if (!lastPass) {
      switch (GetPrefInt("videoenc.x264.turbo")) {
        case kX264TurboOff: s += Options(kMotionTable); break;
        case kX264TurboFast: s += Options(kMotionTable + kMotionFromSubme); break;
        case kX264TurboFastest: s += Options(kMotionTable + kMotionFromMe) + " --subme 1"; break;
        default: break;
      }
    } else {
      s += Options(kSignalTable) + Options(kMotionTable);
    }
    switch (profile) {
      case kX264ProfileDefault: s += Options(kHighProfileTable); break;
      // Baseline allows neither B-frames nor CABAC, so both are switched off whatever the
      // preferences say.
      case kX264ProfileBaseline: s += " --bframes 0 --no-cabac"; break;
      case kX264ProfileHigh: s += " --partitions all --8x8dct" + Options(kMainProfileTable); break;
      case kX264ProfileMain: s += Options(kMainProfileTable); break;
      default: break;
    }
  } else if (profile != kX264ProfileBaseline) {
    // Under a preset, Baseline gets neither switch: the B-frame and CABAC preferences could
    // contradict the profile.
    s += Options(kPresetFramesTable);
  }
  if (!legacy) {
    if (GetPrefInt("videoenc.x264.psy"))
      s += " --psy-rd " + NumberText(GetPrefFloat("videoenc.x264.psy_rd")) + ":" +
           NumberText(GetPrefFloat("videoenc.x264.psy_trellis"));
    else
      s += " --no-psy";
  }
  const int alpha = GetPrefInt("videoenc.x264.deblockAlpha"), beta = GetPrefInt("videoenc.x264.deblockBeta");
  // Offsets of 0:0 are x264's own default and need no switch; one that is not 0 is enough to write
  // both.
  if (GetPrefInt("videoenc.x264.deblock") && (alpha || beta)) s += " --deblock " + IntText(alpha) + ":" + IntText(beta);

  switch (mode) {
    case kVideoModeCbr:
      // With --vbv-maxrate equal to the bitrate and no quantizer compression, the rate is held
      // level.
      s += " --bitrate $(VideoBitrate) --vbv-maxrate $(VideoBitrate) --ratetol 0 --qcomp 0" + Options(kCbrTable);
      break;
    // The quality scale is reversed into a CRF, where lower is better: 100 gives 0, 60 gives 20
    // and 0 gives 50. The division drops halves, so 75 gives 12.
    case kVideoModeQuality: s += " --crf " + IntText((100 - GetPrefInt("overall.video.quality")) / 2); break;
    default:
      s += " --bitrate $(VideoBitrate) --qcomp " + NumberText(GetPrefInt("videoenc.x264.qcomp") / 100.0) +
           Options(kVbvTable);
      break;
  }
  if (ctx) s += " --sar " + IntText(ctx->videoInfo.aspectNum) + ":" + IntText(ctx->videoInfo.aspectDen);
  s += Threads(task, lastPass, outW, outH);
  // The user's own options follow the generated ones above, because x264 lets the later of two
  // equal options count.
  s += g_prefTree.GetPrefixed("videoenc.x264.options", ' ');

  if (!legacy && videoFormat) {
    // Bare frames have no header, so x264 has to be told size, rate and layout. The range test
    // also keeps the index inside kInputCsp; other kinds are sent without a layout switch.
    s += " --input-res " + IntText(videoFormat->width) + "x" + IntText(videoFormat->height) + FpsText(videoFormat);
    if (videoFormat->colorKind >= kColorI420 && videoFormat->colorKind <= kColorBGR24)
      s += kInputCsp[videoFormat->colorKind];
    if (GetPrefInt("overall.video.interlace")) s += videoFormat->fieldOrder == 't' ? " --tff" : " --bff";
  }

  const std::string dest = " -o " + Q("$(DestFile)");
  // The passes of a job have to name the same file here, since later ones read what the first
  // wrote.
  const std::string stats = " --stats " + Q("$(PassLogFile)");
  switch (mode) {
    case kVideoModeAbr: {
      const std::string old = GetPrefString("videoenc.x264.usePassLogFile");
      // A statistics file from an earlier run lets a single-pass job encode as a second pass.
      if (!old.empty()) s += " --stats " + Q(old) + " --pass 2";
      s += dest;
      break;
    }
    case kVideoModeTwoPass: s += stats + (pass == 1 ? " --pass 1 -o NUL" : " --pass 2" + dest); break;
    // x264's numbers are modes, not a sequence: 1 creates the statistics, 3 reads and rewrites
    // them, 2 only reads them. The middle pass therefore runs as --pass 3 and the final one as
    // --pass 2, and only the final one names the destination.
    case kVideoModeThreePass:
      if (pass == 1) s += stats + " --pass 1 -o NUL";
      else if (pass == 2) s += stats + " --pass 3 -o NUL";
      else s += stats + " --pass 2" + dest;
      break;
    default: s += dest; break;
  }
  s += videoPipe ? " -" : " " + Q("$(SourceFile)");
  // In the legacy form the size is a positional argument, so it has to come directly after the
  // input name.
  if (legacy && videoFormat)
    s += " " + IntText(videoFormat->width) + "x" + IntText(videoFormat->height) + FpsText(videoFormat);
  commandLine = s;
  return true;
}

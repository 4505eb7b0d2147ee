/*
 * Builds a single command line for the JM program and works out how many frames it is to encode.
 * Prepare starts from the user's configuration files or the preference table, then appends the
 * pipe input, the output, the bitrate and, when the frame format is known, size, rate and frame
 * count. FrameCount supplies that last number, working from the running time when the format has
 * no count.
 */
#include "encoders/jmencoder.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/encoderline.h"
#include "platform/text.h"

namespace {

const PrefSwitch kJMTable[] = {
    {"videoenc.jm.profile", "ProfileIDC=66|ProfileIDC=77|ProfileIDC=88|ProfileIDC=100"},
    {"videoenc.jm.level", "LevelIDC="},
    {"videoenc.jm.subpel", "DisableSubpelME=1|DisableSubpelME=0"},
    {"videoenc.jm.bframes", "NumberBFrames="},
    {"videoenc.jm.cabac", "SymbolMode=0|SymbolMode=1"},
    {"videoenc.jm.PSliceSkip", "PSliceSkip=1"},
    {"videoenc.jm.Intra4x4", "DisableIntra4x4=1|DisableIntra4x4=0"},
    {"videoenc.jm.Intra16x16", "DisableIntra16x16=1|DisableIntra16x16=0"},
    {"videoenc.jm.8x8", "Transform8x8Mode="},
    {"videoenc.jm.PicInterlace", "PicInterlace="},
    {"videoenc.jm.WeightedPrediction", "WeightedPrediction="},
    {"videoenc.jm.UseWeightedReferenceME", "UseWeightedReferenceME=1"},
    {"videoenc.jm.EarlySkipEnable", "EarlySkipEnable=1"},
    {"videoenc.jm.SelectiveIntraEnable", "SelectiveIntraEnable=1"},
    {"videoenc.jm.SearchMode", "SearchMode="},
    {"videoenc.jm.SearchRange", "SearchRange="},
    {"videoenc.jm.ref", "NumberReferenceFrames="},
    {"videoenc.jm.options", ""},
    {nullptr, nullptr}};

}  // namespace

std::string CJMEnc::GetVersion() {
  return RunTool(GetPrefString("videoenc.jm.path").c_str(), "--version", nullptr, nullptr);
}

int CJMEnc::FrameCount(const VideoFormatInfo& video, const TaskItem* task) {
  if (video.frameCount) return video.frameCount;
  const CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  long long ms = ctx && ctx->length ? ctx->length : (task ? task->durationMs : 0);
  // Rounds up to whole seconds: 10001 ms give 10000 / 1000 + 1 = 11, while 10000 ms give 10. A
  // length of 0 counts as 1 second, since -1 / 1000 truncates to 0.
  const long long seconds = (ms - 1) / 1000 + 1;
  const double fps = video.fpsDen ? static_cast<double>(video.fpsNum) / video.fpsDen : 0;
  // The cast drops the fraction: 30000/1001 fps over 11 seconds is 329.67, so 329 frames.
  return static_cast<int>(fps * static_cast<double>(seconds));
}

bool CJMEnc::Prepare(TaskItem* task) {
  commandLine.clear();
  if (pass > 1) return false;
  std::string s = Q(GetPrefString("videoenc.jm.path"));
  const std::string def = GetPrefString("videoenc.jm.def"), cfg = GetPrefString("videoenc.jm.cfg");
  if (!def.empty()) s += " -d " + Q(def);
  // A configuration file replaces the whole preference table; the input, output and bitrate
  // switches below are appended in both cases.
  if (!cfg.empty()) s += " -f " + Q(cfg);
  else s += g_prefTree.BuildOptionsSep(kJMTable, " -p ");
  s += " -p InputFile=pipe:" + IntText(videoChildFd) + " -p OutputFile=" + Q("$(DestFile)") +
       " -p Bitrate=$(VideoBitrate*1K)";
  // The output size repeats the source size, so JM is not asked to scale.
  if (videoFormat) {
    const std::string w = IntText(videoFormat->width), h = IntText(videoFormat->height);
    s += " -p SourceWidth=" + w + " -p SourceHeight=" + h + " -p OutputWidth=" + w + " -p OutputHeight=" + h +
         " -p FrameRate=" + NumberText(static_cast<double>(videoFormat->fpsNum) / videoFormat->fpsDen) +
         " -p FramesToBeEncoded=" + IntText(FrameCount(*videoFormat, task));
  }
  commandLine = s;
  return true;
}

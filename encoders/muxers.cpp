#include "encoders/muxers.h"

#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/preftree.h"
#include "encoders/ffmpegmaps.h"
#include "core/videohelpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {

std::string Num(long long v) { return std::to_string(v); }
std::string FloatText(double v) { return StrPrintf("%g", v); }

// " " + the key's text, nothing when it is empty.
std::string Options(const char* key) {
  std::string v = GetPrefString(key);
  return v.empty() ? std::string() : " " + v;
}

double FrameRate(const CTranscodeContext* ctx) {
  return ctx->videoInfo.fpsDen ? static_cast<double>(ctx->videoInfo.fpsNum) / ctx->videoInfo.fpsDen : 0.0;
}

// The display aspect of the context's output size and pixel aspect.
AspectRatio DisplayAspect(const CTranscodeContext* ctx) {
  AspectRatio a(ctx->videoInfo.width, ctx->videoInfo.height);
  a.SetPixelAspect(ctx->videoInfo.aspectNum, ctx->videoInfo.aspectDen);
  return a;
}

// A path as seen from another folder: relative ones are joined to ours.
std::string FromCurrentFolder(const char* path) {
  if (!path || !*path || path[0] == '/') return path ? path : "";
  char here[4096];
  if (!getcwd(here, sizeof here)) return path;
  return JoinPath(here, path);
}

int ContainerOf(CTranscodeContext* ctx) { return ctx ? ctx->containerIndex : GetPrefInt("overall.container.format"); }

}  // namespace

// MP4Box.

CMp4box::CMp4box() : CMuxer("MP4Box", "muxer.mp4box.path", "-version", accepts::kMuxMp4box) {}

int CMp4box::GetEncoderContainer(CTranscodeContext* ctx) { return ctx && ctx->containerIndex == 2 ? 2 : 1; }

std::string CMp4box::GetDefaultExt(CTranscodeContext* ctx) {
  switch (ContainerOf(ctx)) {
    case 10: return "f4v";
    case 12: return "3gp";
    case 13: return "3g2";
    case 14: return "mov";
    default: return (!ctx || ctx->videoEnabled) ? "mp4" : "m4a";
  }
}

bool CMp4box::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  static const PrefSwitch kTable[] = {{"muxer.mp4box.packed", "-packed"},
                                      {"muxer.mp4box.keepSystemInfo", "-keepsys"},
                                      {"muxer.mp4box.isma", "-isma"},
                                      {"muxer.mp4box.sampleDesc", "-mpeg4"},
                                      {"muxer.mp4box.nodrop", "-nodrop"},
                                      {"muxer.mp4box.hint", "-hint"},
                                      {"muxer.mp4box.device", "|-ipod|-psp"},
                                      {"muxer.mp4box.flat", "|-flat"},
                                      {"muxer.mp4box.inter", "-inter "},
                                      {nullptr, nullptr}};
  if (!ctx || !destination) return false;
  std::string temp = GetPrefString("overall.task.tempdir");
  while (!temp.empty() && (temp.back() == '/' || temp.back() == '\\')) temp.pop_back();
  std::string s = Q(GetToolPath()) + " -tmp " + Q(temp) + g_prefTree.BuildOptions(kTable, ' ');
  std::string ext = GetDefaultExt(ctx);
  if (ext == "3gp" || ext == "3g2") s += " -3gp";
  if (GetPrefInt("overall.ui.quiet")) s += " -quiet";
  int order = GetPrefInt("overall.container.trackOrder");
  bool used = false;
  auto addType = [&](int type) {
    for (const MuxEntry& e : ctx->muxList) {
      if (!HasPath(e) || MuxEntryType(e) != type) continue;
      used = true;
      if (type == 2) {
        s += " -add " + Q(e.path) + "#video";
        if (GetPrefInt("muxer.mp4box.fps")) s += ":fps=" + FloatText(FrameRate(ctx));
        s += ":par=" + Num(ctx->videoInfo.aspectNum) + ":" + Num(ctx->videoInfo.aspectDen);
      } else {
        if (ctx->IsHEAAC()) s += GetPrefInt("muxer.mp4box.sbrx") ? " -sbrx" : " -sbr";
        s += " -add " + Q(e.path) + "#audio";
      }
    }
  };
  if (order == 0) {
    addType(2);
    addType(1);
  } else if (order == 1) {
    addType(1);
    addType(2);
  }
  for (const MuxEntry& e : ctx->muxList) {
    int t = MuxEntryType(e);
    if (!HasPath(e) || t == 1 || t == 2) continue;
    used = true;
    s += " -add " + Q(e.path);
  }
  if (!used) return false;
  s += " " + Q(destination) + Options("muxer.mp4box.options");
  cmd->commandLine = s;
  cmd->output = destination;
  return true;
}

int CMp4box::ExtractTrack(const char* input, const char* output, int track) {
  std::string line = Q(GetPrefString("muxer.mp4box.path")) + " " + Q(input ? input : "") + " -out " +
                     Q(output ? output : "") + " -raw " + Num(track);
  return RunProcessAndWait(line.c_str(), nullptr, 0);
}

// Matroska.

CMatroska::CMatroska() : CMuxer("Matroska", "muxer.matroska.path", "-V", accepts::kMuxMatroska) {}

int CMatroska::GetEncoderContainer(CTranscodeContext* ctx) { return ctx && ctx->videoFormatIndex < 2 ? 2 : 1; }

std::string CMatroska::GetDefaultExt(CTranscodeContext* ctx) { return (!ctx || ctx->videoEnabled) ? "mkv" : "mka"; }

bool CMatroska::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  if (!ctx || !destination) return false;
  std::string folder = JoinPath(GetAppPath(), "codecs");
  if (!IsDirectory(folder)) folder.clear();
  // The program runs in its own folder: names relative to ours are made
  // whole first.
  auto file = [&](const char* path) { return Q(folder.empty() ? std::string(path) : FromCurrentFolder(path)); };
  std::string s = Q(GetToolPath()) + " -o " + file(destination);
  bool used = false;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e)) continue;
    used = true;
    int t = MuxEntryType(e);
    if (t == 2) {
      if (FileKindOf(e.path) == 31) s += " --default-duration 0:" + FloatText(FrameRate(ctx)) + "fps";
      int n = 0, d = 0;
      DisplayAspect(ctx).GetDisplayAspect(&n, &d);
      if (n > 0 && d > 0) s += " --aspect-ratio 0:" + Num(n) + "/" + Num(d);
      s += " -A -S " + file(e.path);
    } else if (t == 1) {
      // The track of a raw AAC file is track 0 of that file.
      if (ctx->IsHEAAC()) s += " --aac-is-sbr 0:1";
      s += " -D -S " + file(e.path);
    } else {
      s += " " + file(e.path);
    }
  }
  if (!used) return false;
  s += Options("muxer.matroska.options");
  cmd->commandLine = s;
  cmd->workFolder = folder;
  cmd->output = destination;
  return true;
}

bool CMatroska::Run(TaskItem*, const char*, MuxCommand& cmd) {
  if (cmd.commandLine.empty()) return false;
  int code = RunProcessAndWait(cmd.commandLine.c_str(), cmd.workFolder.empty() ? nullptr : cmd.workFolder.c_str(), 0);
  if (code != 0 && code != 1) return false;
  return cmd.output.empty() || GetFileBytes(cmd.output) > 0;
}

// tsMuxeR.

CTSMuxer::CTSMuxer() : CMuxer("TSMuxer", "muxer.tsmuxer.path", nullptr, accepts::kMuxTS) {}

std::string CTSMuxer::GetDefaultExt(CTranscodeContext* ctx) {
  return ctx && ctx->containerIndex == 8 ? "m2ts" : "ts";
}

std::string CTSMuxer::BuildMeta(CTranscodeContext* ctx) {
  std::string m = "MUXOPT --no-pcr-on-video-pid --new-audio-pes";
  switch (GetPrefInt("muxer.tsmuxer.output")) {
    case 1: m += " --blu-ray"; break;
    case 2: m += " --avchd"; break;
    default: break;
  }
  switch (GetPrefInt("muxer.tsmuxer.mode")) {
    case 0: m += " --vbr"; break;
    case 1:
      m += " --vbr --minbitrate=" + Num(GetPrefInt("muxer.tsmuxer.vbrmin")) +
           " --maxbitrate=" + Num(GetPrefInt("muxer.tsmuxer.vbrmax"));
      break;
    case 2: {
      int rate = GetPrefInt("muxer.tsmuxer.cbrrate");
      if (rate == 0 && ctx) rate = ctx->videoBitrate;
      m += " --cbr --bitrate=" + Num(rate);
      break;
    }
    default: break;
  }
  m += " --vbv-len=" + Num(GetPrefInt("muxer.tsmuxer.vbvbuf")) + "\n";
  if (!ctx) return m;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e)) continue;
    switch (FileKindOf(e.path)) {
      case 1:
      case 3: m += "V_MPEG-2, " + Q(e.path) + "\n"; break;
      case 2: m += "V_MPEG-1, " + Q(e.path) + "\n"; break;
      case 31:
        m += "V_MPEG4/ISO/AVC, " + Q(e.path);
        if (GetPrefInt("muxer.tsmuxer.pictiming")) m += ", insertSEI";
        if (GetPrefInt("muxer.tsmuxer.sps")) m += ", contSPS";
        m += "\n";
        break;
      case 7: m += "A_AC3, " + Q(e.path) + "\n"; break;
      case 9:
      case 11: m += "A_MP3, " + Q(e.path) + "\n"; break;
      case 12: m += "A_AAC, " + Q(e.path) + ", track=1\n"; break;
      case 14: m += "A_AAC, " + Q(e.path) + "\n"; break;
      default: break;
    }
  }
  return m;
}

bool CTSMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  TaskItem* task = ctx ? ctx->owner : nullptr;
  cmd->metaText = BuildMeta(ctx);
  cmd->metaFile = GetTaskVariable(task, ctx, "TempFile") + "muxer.tsmuxer.meta";
  bool toFile = GetPrefInt("muxer.tsmuxer.output") == 0;
  std::string x = toFile ? std::string(destination ? destination : "") : GetTaskVariable(task, ctx, "DestDir");
  cmd->commandLine = Q(GetToolPath()) + " " + Q(cmd->metaFile) + " " + Q(x);
  cmd->output = toFile ? x : std::string();
  return true;
}

bool CTSMuxer::Run(TaskItem*, const char*, MuxCommand& cmd) {
  if (cmd.metaFile.empty() || !SaveTextFile(cmd.metaFile, cmd.metaText)) return false;
  bool ok = RunCommand(cmd.commandLine, cmd.workFolder);
  RemoveFile(cmd.metaFile);
  cmd.metaFile.clear();
  return ok && (cmd.output.empty() || GetFileBytes(cmd.output) > 0);
}

// MEncoder.

CMencoderMuxer::CMencoderMuxer() : CMuxer("MEncoder", "videoenc.mencoder.path", nullptr, accepts::kMuxMencoder) {}

bool CMencoderMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  static const PrefSwitch kTable[] = {
      {"muxer.mencoder.noodml", "-noodml"}, {"videofilter.frame.noskip", "-noskip"}, {nullptr, nullptr}};
  if (!ctx || !destination) return false;
  // The tool path is quoted like every other path.
  std::string s = Q(GetToolPath()) + " -ovc copy" + g_prefTree.BuildOptions(kTable, ' ');
  bool used = false, audio = false;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e)) continue;
    used = true;
    int t = MuxEntryType(e);
    if (t == 1) {
      audio = true;
      s += " -oac copy -audiofile " + Q(e.path);
    } else if (t == 2) {
      s += " " + Q(e.path);
    }
  }
  if (!used) return false;
  if (!audio) s += " -nosound";
  if (const char* rate = FormatFrameRate(ctx->owner)) s += std::string(" -ofps ") + rate;
  s += " -o " + Q(destination);
  cmd->commandLine = s;
  cmd->output = destination;
  return true;
}

// FFmpeg.

CFFmpegMuxer::CFFmpegMuxer() : CMuxer("FFmpeg", "muxer.ffmpeg.path", nullptr, accepts::kMuxFFmpeg) {}

std::string CFFmpegMuxer::GetDefaultExt(CTranscodeContext* ctx) {
  return GetContainerExt(GetPrefInt("overall.container.format"), ctx ? ctx->owner : nullptr,
                         ctx ? !ctx->videoEnabled : false);
}

bool CFFmpegMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  static const PrefSwitch kTable[] = {
      {"overall.video.fourcc", "-vtag "}, {"videoenc.ffmpeg.copyts", "-copyts"}, {nullptr, nullptr}};
  if (!ctx || !destination) return false;
  std::string s = Q(GetToolPath()) + g_prefTree.BuildOptions(kTable, ' ');
  if (GetPrefString("overall.video.fourcc").empty() && ctx->videoFormatIndex == 0) s += " -vtag XVID";
  std::vector<int> audioInputs, videoInputs;
  int inputs = 0;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e) || MuxEntryType(e) != 1) continue;
    s += " -i " + Q(e.path) + " -acodec copy";
    audioInputs.push_back(inputs++);
  }
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e) || MuxEntryType(e) != 2) continue;
    if (!ctx->videoCopy)
      s += " -r " + Num(ctx->videoInfo.fpsNum) + "/" + Num(ctx->videoInfo.fpsDen) + " -s " +
           Num(ctx->videoInfo.width) + "x" + Num(ctx->videoInfo.height);
    s += " -i " + Q(e.path) + " -vcodec copy";
    videoInputs.push_back(inputs++);
  }
  if (inputs == 0) return false;
  std::string dest = destination;
  std::string output = dest;
  cmd->remux = false;
  cmd->intermediate.clear();
  if (ctx->videoEnabled && ctx->containerIndex == 11) {
    size_t cut = dest.find('\\') != std::string::npos ? dest.find_last_of('\\') : dest.find_last_of('/');
    std::string folder = cut == std::string::npos ? std::string() : dest.substr(0, cut + 1);
    output = folder + GetTaskVariable(ctx->owner, ctx, "TempFileName") + "-muxed.wmv";
    cmd->remux = true;
    cmd->intermediate = output;
  }
  s += " -aspect " + FloatText(DisplayAspect(ctx).GetDisplayAspect(nullptr, nullptr)) + " -y " + Q(output);
  // Every input is mapped: the video first, then the audio tracks in order.
  // With one audio and one video input this is "-map 1:0 -map 0:0"; with two
  // audio tracks the second is added to the output as a new track.
  if (audioInputs.size() >= 2) s += " -acodec copy -newaudio";
  for (int v : videoInputs) s += " -map " + Num(v) + ":0";
  for (int a : audioInputs) s += " -map " + Num(a) + ":0";
  cmd->commandLine = s;
  cmd->output = output;
  return true;
}

bool CFFmpegMuxer::Run(TaskItem*, const char* destination, MuxCommand& cmd) {
  if (cmd.commandLine.empty()) return false;
  bool ok = RunCommand(cmd.commandLine, cmd.workFolder) && GetFileBytes(cmd.output) > 0;
  if (!cmd.remux) return ok;
  if (!ok) return false;
  // The intermediate file is removed only once the final file is written.
  std::string line = ".\\tools\\asfbin.exe -i " + Q(cmd.intermediate) + " -o " + Q(destination ? destination : "");
  if (!RunCommand(line, "") || !destination || GetFileBytes(destination) <= 0) return false;
  RemoveFile(cmd.intermediate);
  return true;
}

// PMP.

CPMPMuxer::CPMPMuxer() : CMuxer("PMP", "muxer.pmp.path", "", accepts::kMuxPMP) {}

bool CPMPMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  std::string s = Q(GetToolPath());
  if (ctx) {
    for (const MuxEntry& e : ctx->muxList)
      if (!!HasPath(e) && MuxEntryType(e) == 2) s += " -v " + Q(e.path);
    for (MuxEntry& e : ctx->muxList) {
      if (!HasPath(e) || MuxEntryType(e) != 1) continue;
      std::string file = e.path;
      if (EndsWithNoCase(file, ".m4a")) {
        std::string aac = file.substr(0, file.size() - 3) + "aac";
        std::string line = Q(GetPrefString("muxer.mp4box.path")) + " -raw 1 " + Q(file) + " -out " + Q(aac);
        // The .m4a goes only once its raw stream is safely out.
        if (RunProcessAndWait(line.c_str(), nullptr, 0) != 0 || GetFileBytes(aac) <= 0) {
          logger.LogString("Cannot extract the AAC stream of " + file, true);
          return false;
        }
        char* renamed = strdup(aac.c_str());
        if (!renamed) return false;
        RemoveFile(file);
        free(e.path);
        e.path = renamed;
      }
      s += " -a " + Q(e.path);
    }
    s += " -w " + Num(ctx->videoInfo.width) + " -h " + Num(ctx->videoInfo.height) + " -r " +
         Num(ctx->videoInfo.fpsNum) + " -s " + Num(ctx->videoInfo.fpsDen);
  }
  s += Options("muxer.pmp.options") + " -o " + Q(destination ? destination : "");
  cmd->commandLine = s;
  cmd->output = destination ? destination : "";
  return true;
}

// mp4creator.

CMp4Creator::CMp4Creator() : CMuxer("MP4Creator", "muxer.mp4creator.path", "-version", accepts::kMuxMp4Creator) {}

namespace {
const PrefSwitch kMp4CreatorTable[] = {
    {"muxer.mp4creator.compliant", "|-force3GPCompliance|-make-isma-10-compliant"},
    {"muxer.mp4creator.interleave", "-interleave"},
    {"muxer.mp4creator.aacProfile", "|-aac-profile=2|-aac-profile=4"},
    {"muxer.mp4creator.mtu", "-mtu="},
    {"muxer.mp4creator.optimize", "-optimize"},
    {nullptr, nullptr}};
}  // namespace

int CMp4Creator::GetEncoderContainer(CTranscodeContext* ctx) {
  if (!ctx) return 1;
  return ctx->containerIndex == 2 || ctx->containerIndex == 3 ? ctx->containerIndex : 1;
}

std::string CMp4Creator::GetDefaultExt(CTranscodeContext* ctx) { return (!ctx || ctx->videoEnabled) ? "mp4" : "m4a"; }

bool CMp4Creator::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  if (!ctx || !destination) return false;
  std::string s = Q(GetToolPath()) + " -allow-avi-files" + " -rate=" + FloatText(FrameRate(ctx)) +
                  g_prefTree.BuildOptions(kMp4CreatorTable, ' ');
  bool hint = GetPrefInt("muxer.mp4creator.hint") != 0;
  int n = 0;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e)) continue;
    ++n;
    s += " -create=" + Q(e.path);
    if (hint) s += " -hint=" + Num(n);
  }
  if (n == 0) return false;
  s += " " + Q(destination);
  cmd->commandLine = s;
  cmd->output = destination;
  return true;
}

std::vector<std::string> CMp4Creator::PostProcessLines(const char* file, const MuxEntry* muxList) {
  std::string base = Q(GetToolPath()) + " " + g_prefTree.BuildOptions(kMp4CreatorTable, ' ') + " " +
                     Q(file ? file : "");
  std::vector<std::string> lines;
  if (GetPrefInt("muxer.mp4creator.hint")) {
    int k = 0;
    for (int i = 0; i < kMuxEntries && muxList; ++i)
      if (!!HasPath(muxList[i])) lines.push_back(base + " -hint=" + Num(++k));
  } else {
    lines.push_back(base);
  }
  return lines;
}

bool CMp4Creator::PostProcess(const char* file, MuxEntry* muxList) {
  bool ok = true;
  for (const std::string& line : PostProcessLines(file, muxList)) {
    CoreNotify(kNotifyCommandLine, line.c_str());
    if (RunProcessAndWait(line.c_str(), nullptr, 0) != 0) ok = false;
  }
  return ok;
}

int CMp4Creator::ExtractTrack(const char* input, const char* output, int track) {
  std::string line = Q(GetPrefString("muxer.mp4creator.path")) + " " + Q(input ? input : "") + " -o " +
                     Q(output ? output : "") + " -extract=" + Num(track);
  return RunProcessAndWait(line.c_str(), nullptr, 0);
}

// VCD imager.

CVCDImager::CVCDImager() : CMuxer("VCD", "muxer.vcd.path", nullptr, accepts::kMuxVCD) {}

bool CVCDImager::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  TaskItem* task = ctx ? ctx->owner : nullptr;
  if (!task || !destination) return false;
  std::string path = CodecDefPath(kMuxerDefPath, name.c_str());
  if (path.empty()) return false;
  std::string line;
  {
    CXML& doc = CodecDefs();
    std::lock_guard<std::recursive_mutex> lock(doc.Lock());
    if (!doc.GotoPath(path.c_str()) || !doc.GotoChild()) return false;
    BuildCodecArgs(task, doc, line);
  }
  // What the definition names besides the task's variables: the streams
  // to join and the image to write.
  std::vector<std::string> files;
  for (const MuxEntry& e : ctx->muxList)
    if (HasPath(e)) files.push_back(e.path);
  const std::string dest = destination;
  const size_t slash = dest.find_last_of("/\\");
  const size_t dot = dest.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::vector<MacroValue> own = {
      {"MuxFiles", files}, {"MuxOutput", {dest}}, {"MuxOutputBase", {hasExt ? dest.substr(0, dot) : dest}}};
  cmd->commandLine = ExpandTaskMacros(ctx, line.c_str(), task, own);
  cmd->output = dest;
  return true;
}

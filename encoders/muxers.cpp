/*
 * Builds and runs the command lines of external programs that join a job's finished streams into
 * one output file. BuildCommandLine walks the context's mux list, turns entries that have a path
 * into arguments, adds switches from the preferences and fills a MuxCommand; Run then works from
 * that record, so building has to come first. Some muxers need more than one process: tsMuxeR gets
 * a temporary meta file, FFmpeg output for ASF passes through a second tool, and PMP may extract
 * an AAC stream while still building. CreateMuxer makes the objects from a table and gives them
 * the name, flags and accepts list that belong to their index.
 */
#include "encoders/muxers.h"

#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/filetypes.h"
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
#include <iterator>
#include <mutex>

#include <unistd.h>

namespace {

double FrameRate(const CTranscodeContext* ctx) {
  return ctx->videoInfo.fpsDen ? static_cast<double>(ctx->videoInfo.fpsNum) / ctx->videoInfo.fpsDen : 0.0;
}

// A path as seen from another folder: relative ones are joined to ours.
std::string FromCurrentFolder(const char* path) {
  // Absolute and empty paths pass through unchanged and null becomes an empty string. If the
  // current folder cannot be read, the path stays relative.
  if (!path || !*path || path[0] == '/') return path ? path : "";
  char here[4096];
  if (!getcwd(here, sizeof here)) return path;
  return JoinPath(here, path);
}

// The job's own container wins; the preference is the fallback for calls made without a context.
int ContainerOf(CTranscodeContext* ctx) { return ctx ? ctx->containerIndex : GetPrefInt("overall.container.format"); }

}  // namespace

// MP4Box.

CMp4box::CMp4box() : CMuxer("MP4Box", "muxer.mp4box.path", "-version") {}

// AVI is the one container passed on to the encoder; other containers, and a null context, give
// kContainerNone.
int CMp4box::GetEncoderContainer(CTranscodeContext* ctx) {
  return ctx && ctx->containerIndex == kContainerAVI ? kContainerAVI : kContainerNone;
}

// BuildCommandLine also tests this result to decide on -3gp, so a changed extension here changes
// the switches there. Without a context the job counts as one with video and, unless the
// preference names a special container, gets "mp4".
std::string CMp4box::GetDefaultExt(CTranscodeContext* ctx) {
  switch (ContainerOf(ctx)) {
    case kContainerF4V: return "f4v";
    case kContainer3GP: return "3gp";
    case kContainer3G2: return "3g2";
    case kContainerMOV: return "mov";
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
  // Trailing separators of both kinds are stripped, so "/tmp/mux//" is passed as "/tmp/mux".
  std::string temp = GetPrefString("overall.task.tempdir");
  while (!temp.empty() && (temp.back() == '/' || temp.back() == '\\')) temp.pop_back();
  std::string s = Q(GetToolPath()) + " -tmp " + Q(temp) + g_prefTree.BuildOptions(kTable, ' ');
  std::string ext = GetDefaultExt(ctx);
  if (ext == "3gp" || ext == "3g2") s += " -3gp";
  if (GetPrefInt("overall.ui.quiet")) s += " -quiet";
  int order = GetPrefInt("overall.container.trackOrder");
  bool used = false;
  // Each call makes one full pass over the list for a single type, so tracks of the same type keep
  // their list order while the order of the calls decides which type comes first. It appends to
  // the command line and sets the used flag through references.
  auto addType = [&](int type) {
    for (const MuxEntry& e : ctx->muxList) {
      if (!HasPath(e) || MuxEntryType(e) != type) continue;
      used = true;
      if (type == kMuxVideo) {
        s += " -add " + Q(e.path) + "#video";
        if (GetPrefInt("muxer.mp4box.fps")) s += ":fps=" + NumberText(FrameRate(ctx));
        // The frame rate and the pixel aspect are suffixes of the "#video" selector and must
        // follow it without a space; an aspect of 16 by 11 adds ":par=16:11".
        s += ":par=" + IntText(ctx->videoInfo.aspectNum) + ":" + IntText(ctx->videoInfo.aspectDen);
      } else {
        if (ctx->IsHEAAC()) s += GetPrefInt("muxer.mp4box.sbrx") ? " -sbrx" : " -sbr";
        s += " -add " + Q(e.path) + "#audio";
      }
    }
  };
  // MP4Box adds tracks in the order of its -add arguments, so the order of these calls becomes the
  // track order of the file.
  if (order == 0) {
    addType(kMuxVideo);
    addType(kMuxAudio);
  } else if (order == 1) {
    addType(kMuxAudio);
    addType(kMuxVideo);
  }
  // Entries that are neither audio nor video follow after the main tracks. They carry no track
  // selector, so the file is imported as a whole.
  for (const MuxEntry& e : ctx->muxList) {
    int t = MuxEntryType(e);
    if (!HasPath(e) || t == kMuxAudio || t == kMuxVideo) continue;
    used = true;
    s += " -add " + Q(e.path);
  }
  // With nothing to add the build fails before the command record is touched.
  if (!used) return false;
  s += " " + Q(destination) + ExtraOptions("muxer.mp4box.options");
  cmd->commandLine = s;
  cmd->output = destination;
  return true;
}

// Waits for the program and returns its exit code, not a success flag. Null names become empty
// quoted arguments.
int CMp4box::ExtractTrack(const char* input, const char* output, int track) {
  std::string line = Q(GetPrefString("muxer.mp4box.path")) + " " + Q(input ? input : "") + " -out " +
                     Q(output ? output : "") + " -raw " + IntText(track);
  return RunProcessAndWait(line.c_str(), nullptr, 0);
}

// Matroska.

CMatroska::CMatroska() : CMuxer("Matroska", "muxer.matroska.path", "-V") {}

// XviD and H.264 (the formats before MPEG1) go into AVI.
int CMatroska::GetEncoderContainer(CTranscodeContext* ctx) {
  // The comparison relies on the numeric order of the format constants: a new format placed before
  // kVideoFormatMpeg1 would be sent into AVI as well.
  return ctx && ctx->videoFormatIndex < kVideoFormatMpeg1 ? kContainerAVI : kContainerNone;
}

std::string CMatroska::GetDefaultExt(CTranscodeContext* ctx) { return (!ctx || ctx->videoEnabled) ? "mkv" : "mka"; }

bool CMatroska::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  if (!ctx || !destination) return false;
  // An existing "codecs" folder becomes the program's working folder. Otherwise the name is
  // cleared, and the empty string tells both the path helper below and Run that no folder change
  // takes place.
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
    if (t == kMuxVideo) {
      // A raw H.264 stream carries no container timestamps, so the frame rate has to be given;
      // 25/1 is passed as 25 frames per second for track 0. Other kinds of video file keep their
      // own timing.
      if (FileKindOf(e.path) == kKindH264Stream) s += " --default-duration 0:" + NumberText(FrameRate(ctx)) + "fps";
      int n = 0, d = 0;
      ContextAspect(*ctx).GetDisplayAspect(&n, &d);
      // The aspect switch is left out unless both parts are positive, so an unknown aspect never
      // produces a ratio with a zero in it.
      if (n > 0 && d > 0) s += " --aspect-ratio 0:" + IntText(n) + "/" + IntText(d);
      // mkvmerge applies these switches to the file that follows, so they must stand before it.
      // Audio and subtitles of the video file are dropped here, and video and subtitles of an
      // audio file below, so that no stream gets in twice.
      s += " -A -S " + file(e.path);
    } else if (t == kMuxAudio) {
      // The track of a raw AAC file is track 0 of that file.
      if (ctx->IsHEAAC()) s += " --aac-is-sbr 0:1";
      s += " -D -S " + file(e.path);
    } else {
      s += " " + file(e.path);
    }
  }
  if (!used) return false;
  s += ExtraOptions("muxer.matroska.options");
  cmd->commandLine = s;
  cmd->workFolder = folder;
  cmd->output = destination;
  return true;
}

// mkvmerge returns 1 when it finished with warnings, so 0 and 1 both count as finished. The output
// must then also exist with more than zero bytes, if the command names one.
bool CMatroska::Run(TaskItem*, const char*, MuxCommand& cmd) {
  if (cmd.commandLine.empty()) return false;
  int code = RunProcessAndWait(cmd.commandLine.c_str(), cmd.workFolder.empty() ? nullptr : cmd.workFolder.c_str(), 0);
  if (code != 0 && code != 1) return false;
  return cmd.output.empty() || GetFileBytes(cmd.output) > 0;
}

// tsMuxeR.

CTSMuxer::CTSMuxer() : CMuxer("TSMuxer", "muxer.tsmuxer.path", nullptr) {}

std::string CTSMuxer::GetDefaultExt(CTranscodeContext* ctx) {
  return ctx && ctx->containerIndex == kContainerM2TS ? "m2ts" : "ts";
}

// Composes the meta text in memory: a first line with the global options, then one line per
// recognised stream. Without a context the first line is all there is. BuildCommandLine stores the
// text and Run writes it to disk.
std::string CTSMuxer::BuildMeta(CTranscodeContext* ctx) {
  std::string m = "MUXOPT --no-pcr-on-video-pid --new-audio-pes";
  // BuildCommandLine reads the same preference to choose between a file and a folder as the
  // target, so a new output kind has to be handled in both places.
  switch (GetPrefInt("muxer.tsmuxer.output")) {
    case 1: m += " --blu-ray"; break;
    case 2: m += " --avchd"; break;
    default: break;
  }
  switch (GetPrefInt("muxer.tsmuxer.mode")) {
    case 0: m += " --vbr"; break;
    case 1:
      m += " --vbr --minbitrate=" + IntText(GetPrefInt("muxer.tsmuxer.vbrmin")) +
           " --maxbitrate=" + IntText(GetPrefInt("muxer.tsmuxer.vbrmax"));
      break;
    case 2: {
      int rate = GetPrefInt("muxer.tsmuxer.cbrrate");
      // A constant rate of 0 means that the job's video bitrate is used: with the preference at 0
      // and a video bitrate of 4000 the line gets "--cbr --bitrate=4000".
      if (rate == 0 && ctx) rate = ctx->videoBitrate;
      m += " --cbr --bitrate=" + IntText(rate);
      break;
    }
    default: break;
  }
  // The line break closes the global options; the track lines must each start on a line of their
  // own.
  m += " --vbv-len=" + IntText(GetPrefInt("muxer.tsmuxer.vbvbuf")) + "\n";
  if (!ctx) return m;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e)) continue;
    // The codec name follows from the kind of the file, not from the type of the list entry. Kinds
    // without a case add no line.
    switch (FileKindOf(e.path)) {
      case kKindMpegPs:
      case kKindMpeg2Video: m += "V_MPEG-2, " + Q(e.path) + "\n"; break;
      case kKindMpeg1Video: m += "V_MPEG-1, " + Q(e.path) + "\n"; break;
      case kKindH264Stream:
        m += "V_MPEG4/ISO/AVC, " + Q(e.path);
        // Both options belong to this track, so they are appended before its line is ended.
        if (GetPrefInt("muxer.tsmuxer.pictiming")) m += ", insertSEI";
        if (GetPrefInt("muxer.tsmuxer.sps")) m += ", contSPS";
        m += "\n";
        break;
      case kKindAc3: m += "A_AC3, " + Q(e.path) + "\n"; break;
      case kKindMpegAudio:
      case kKindMp3: m += "A_MP3, " + Q(e.path) + "\n"; break;
      // MP4 audio is a container rather than a bare stream, so the track inside it has to be
      // named; raw AAC needs no number.
      case kKindMp4Audio: m += "A_AAC, " + Q(e.path) + ", track=1\n"; break;
      case kKindAac: m += "A_AAC, " + Q(e.path) + "\n"; break;
      default: break;
    }
  }
  return m;
}

bool CTSMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  TaskItem* task = ctx ? ctx->owner : nullptr;
  // Nothing is written to disk yet; the text and the file name travel in the command record until
  // Run needs them.
  cmd->metaText = BuildMeta(ctx);
  cmd->metaFile = GetTaskVariable(task, ctx, "TempFile") + "muxer.tsmuxer.meta";
  // Output 0 writes a single file, the other values write into the destination folder. In the
  // folder case the output name stays empty, which makes Run skip its size check and rely on the
  // result of the command.
  bool toFile = GetPrefInt("muxer.tsmuxer.output") == 0;
  std::string x = toFile ? std::string(destination ? destination : "") : GetTaskVariable(task, ctx, "DestDir");
  cmd->commandLine = Q(GetToolPath()) + " " + Q(cmd->metaFile) + " " + Q(x);
  cmd->output = toFile ? x : std::string();
  return true;
}

// The meta file exists just for the length of the run and is removed whether the program succeeds
// or fails. Its name is cleared too, so a second Run on the same record returns false until the
// command has been built again.
bool CTSMuxer::Run(TaskItem*, const char*, MuxCommand& cmd) {
  if (cmd.metaFile.empty() || !SaveTextFile(cmd.metaFile, cmd.metaText)) return false;
  bool ok = RunCommand(cmd.commandLine, cmd.workFolder);
  RemoveFile(cmd.metaFile);
  cmd.metaFile.clear();
  return ok && (cmd.output.empty() || GetFileBytes(cmd.output) > 0);
}

// MEncoder.

CMencoderMuxer::CMencoderMuxer() : CMuxer("MEncoder", "videoenc.mencoder.path", nullptr) {}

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
    // MEncoder takes the video as a plain argument, while a separate audio file needs -audiofile.
    // Both streams are copied without encoding.
    if (t == kMuxAudio) {
      audio = true;
      s += " -oac copy -audiofile " + Q(e.path);
    } else if (t == kMuxVideo) {
      s += " " + Q(e.path);
    }
  }
  if (!used) return false;
  // Without an audio entry the sound is switched off explicitly, so that audio contained in the
  // video file does not get into the output.
  if (!audio) s += " -nosound";
  // The output rate is passed on when FormatFrameRate yields a text; on null the switch is left
  // out.
  if (const char* rate = FormatFrameRate(ctx->owner)) s += std::string(" -ofps ") + rate;
  s += " -o " + Q(destination);
  cmd->commandLine = s;
  cmd->output = destination;
  return true;
}

// FFmpeg.

CFFmpegMuxer::CFFmpegMuxer() : CMuxer("FFmpeg", "muxer.ffmpeg.path", nullptr) {}

std::string CFFmpegMuxer::GetDefaultExt(CTranscodeContext* ctx) {
  return GetContainerExt(GetPrefInt("overall.container.format"), ctx ? ctx->owner : nullptr,
                         ctx ? !ctx->videoEnabled : false);
}

bool CFFmpegMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  static const PrefSwitch kTable[] = {
      {"overall.video.fourcc", "-vtag "}, {"videoenc.ffmpeg.copyts", "-copyts"}, {nullptr, nullptr}};
  if (!ctx || !destination) return false;
  std::string s = Q(GetToolPath()) + g_prefTree.BuildOptions(kTable, ' ');
  // The XVID tag is a default for Xvid video and gives way to a four-character code set in the
  // preferences, which the table above passes on.
  if (GetPrefString("overall.video.fourcc").empty() && ctx->videoFormatIndex == kVideoFormatXvid) s += " -vtag XVID";
  // FFmpeg numbers its inputs in the order of the -i arguments. The audio files are added first
  // and so get the low numbers; these lists keep the numbers so that the -map switches can arrange
  // the output differently.
  std::vector<int> audioInputs, videoInputs;
  int inputs = 0;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e) || MuxEntryType(e) != kMuxAudio) continue;
    s += " -i " + Q(e.path) + " -acodec copy";
    audioInputs.push_back(inputs++);
  }
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e) || MuxEntryType(e) != kMuxVideo) continue;
    // Rate and size stand before -i and therefore apply to that input; 25/1 at 640 by 480 becomes
    // "-r 25/1 -s 640x480". For copied video they are left out and the file's own values hold.
    if (!ctx->videoCopy)
      s += " -r " + IntText(ctx->videoInfo.fpsNum) + "/" + IntText(ctx->videoInfo.fpsDen) + " -s " +
           IntText(ctx->videoInfo.width) + "x" + IntText(ctx->videoInfo.height);
    s += " -i " + Q(e.path) + " -vcodec copy";
    videoInputs.push_back(inputs++);
  }
  if (inputs == 0) return false;
  std::string dest = destination;
  std::string output = dest;
  // Both fields are reset because the record may still hold values from an earlier build, and Run
  // branches on remux.
  cmd->remux = false;
  cmd->intermediate.clear();
  // ASF with video is made in two steps: FFmpeg writes a temporary .wmv beside the destination and
  // Run turns that into the final file.
  if (ctx->videoEnabled && ctx->containerIndex == kContainerASF) {
    // The folder part keeps its separator: "/out/film.wmv" with the temporary name "t1" gives
    // "/out/t1-muxed.wmv". A destination without a separator leaves the folder empty, and the name
    // stays relative.
    size_t cut = dest.find('\\') != std::string::npos ? dest.find_last_of('\\') : dest.find_last_of('/');
    std::string folder = cut == std::string::npos ? std::string() : dest.substr(0, cut + 1);
    output = folder + GetTaskVariable(ctx->owner, ctx, "TempFileName") + "-muxed.wmv";
    cmd->remux = true;
    cmd->intermediate = output;
  }
  s += " -aspect " + NumberText(ContextAspect(*ctx).GetDisplayAspect(nullptr, nullptr)) + " -y " + Q(output);
  // Every input is mapped: the video first, then the audio tracks in order.
  // With one audio and one video input this is "-map 1:0 -map 0:0"; with two
  // audio tracks the second is added to the output as a new track.
  if (audioInputs.size() >= 2) s += " -acodec copy -newaudio";
  for (int v : videoInputs) s += " -map " + IntText(v) + ":0";
  for (int a : audioInputs) s += " -map " + IntText(a) + ":0";
  cmd->commandLine = s;
  // For a two-step job this is the intermediate file, so the size check in Run after the FFmpeg
  // step looks at what FFmpeg really wrote.
  cmd->output = output;
  return true;
}

// The FFmpeg step must succeed and leave a file that is not empty. A plain job ends there;
// otherwise the second tool writes the destination, which is checked in the same way. If that
// second step fails, the intermediate file stays on disk.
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

CPMPMuxer::CPMPMuxer() : CMuxer("PMP", "muxer.pmp.path", "") {}

bool CPMPMuxer::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  std::string s = Q(GetToolPath());
  if (ctx) {
    for (const MuxEntry& e : ctx->muxList)
      if (HasPath(e) && MuxEntryType(e) == kMuxVideo) s += " -v " + Q(e.path);
    for (MuxEntry& e : ctx->muxList) {
      if (!HasPath(e) || MuxEntryType(e) != kMuxAudio) continue;
      std::string file = e.path;
      if (EndsWithNoCase(file, ".m4a")) {
        // Cutting three characters keeps the dot, so "song.m4a" becomes "song.aac".
        std::string aac = file.substr(0, file.size() - 3) + "aac";
        std::string line = Q(GetPrefString("muxer.mp4box.path")) + " -raw 1 " + Q(file) + " -out " + Q(aac);
        // The .m4a goes only once its raw stream is safely out.
        if (RunProcessAndWait(line.c_str(), nullptr, 0) != 0 || GetFileBytes(aac) <= 0) {
          logger.LogString("Cannot extract the AAC stream of " + file, true);
          return false;
        }
        // The new name is allocated before anything is deleted, so a failed allocation leaves both
        // the entry and its file as they were. The list entry owns its path as a malloc block,
        // hence strdup and free; the local copy of the old name stays valid throughout.
        char* renamed = strdup(aac.c_str());
        if (!renamed) return false;
        RemoveFile(file);
        free(e.path);
        e.path = renamed;
      }
      s += " -a " + Q(e.path);
    }
    // The frame rate is passed as numerator and scale: 30000/1001 becomes "-r 30000 -s 1001".
    s += " -w " + IntText(ctx->videoInfo.width) + " -h " + IntText(ctx->videoInfo.height) + " -r " +
         IntText(ctx->videoInfo.fpsNum) + " -s " + IntText(ctx->videoInfo.fpsDen);
  }
  s += ExtraOptions("muxer.pmp.options") + " -o " + Q(destination ? destination : "");
  cmd->commandLine = s;
  cmd->output = destination ? destination : "";
  return true;
}

// mp4creator.

CMp4Creator::CMp4Creator() : CMuxer("MP4Creator", "muxer.mp4creator.path", "-version") {}

namespace {
// Shared by BuildCommandLine and PostProcessLines, so a switch added here appears in both kinds of
// command.
const PrefSwitch kMp4CreatorTable[] = {
    {"muxer.mp4creator.compliant", "|-force3GPCompliance|-make-isma-10-compliant"},
    {"muxer.mp4creator.interleave", "-interleave"},
    {"muxer.mp4creator.aacProfile", "|-aac-profile=2|-aac-profile=4"},
    {"muxer.mp4creator.mtu", "-mtu="},
    {"muxer.mp4creator.optimize", "-optimize"},
    {nullptr, nullptr}};
}  // namespace

// AVI and MP4 are handed to the encoder as they are, since BuildCommandLine allows AVI files as
// input; other containers give kContainerNone.
int CMp4Creator::GetEncoderContainer(CTranscodeContext* ctx) {
  if (!ctx) return kContainerNone;
  return ctx->containerIndex == kContainerAVI || ctx->containerIndex == kContainerMP4 ? ctx->containerIndex
                                                                                    : kContainerNone;
}

std::string CMp4Creator::GetDefaultExt(CTranscodeContext* ctx) { return (!ctx || ctx->videoEnabled) ? "mp4" : "m4a"; }

bool CMp4Creator::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  if (!ctx || !destination) return false;
  std::string s = Q(GetToolPath()) + " -allow-avi-files" + " -rate=" + NumberText(FrameRate(ctx)) +
                  g_prefTree.BuildOptions(kMp4CreatorTable, ' ');
  bool hint = GetPrefInt("muxer.mp4creator.hint") != 0;
  // Counts the streams really added, and the running count serves as the track number for hinting:
  // the second file gets "-hint=2". This depends on each -create making one track, in the order of
  // the arguments.
  int n = 0;
  for (const MuxEntry& e : ctx->muxList) {
    if (!HasPath(e)) continue;
    ++n;
    s += " -create=" + Q(e.path);
    if (hint) s += " -hint=" + IntText(n);
  }
  if (n == 0) return false;
  s += " " + Q(destination);
  cmd->commandLine = s;
  cmd->output = destination;
  return true;
}

// With hinting on there is one command per filled entry, otherwise a single command that just
// applies the table's switches to the file. A null list with hinting on gives no commands at all.
std::vector<std::string> CMp4Creator::PostProcessLines(const char* file, const MuxEntry* muxList) {
  std::string base = Q(GetToolPath()) + " " + g_prefTree.BuildOptions(kMp4CreatorTable, ' ') + " " +
                     Q(file ? file : "");
  std::vector<std::string> lines;
  if (GetPrefInt("muxer.mp4creator.hint")) {
    // The track number counts filled entries, not slots: with slots 0 and 2 in use the commands
    // carry "-hint=1" and "-hint=2".
    int k = 0;
    for (int i = 0; i < kMuxEntries && muxList; ++i)
      if (!!HasPath(muxList[i])) lines.push_back(base + " -hint=" + IntText(++k));
  } else {
    lines.push_back(base);
  }
  return lines;
}

// A failed command does not stop the ones after it; the result is false if any of them returned a
// nonzero code. With no commands to run the result is true.
bool CMp4Creator::PostProcess(const char* file, MuxEntry* muxList) {
  bool ok = true;
  for (const std::string& line : PostProcessLines(file, muxList)) {
    CoreNotify(kNotifyCommandLine, line.c_str());
    if (RunProcessAndWait(line.c_str(), nullptr, 0) != 0) ok = false;
  }
  return ok;
}

// Returns the program's exit code, where 0 means success, after waiting for it to end.
int CMp4Creator::ExtractTrack(const char* input, const char* output, int track) {
  std::string line = Q(GetPrefString("muxer.mp4creator.path")) + " " + Q(input ? input : "") + " -o " +
                     Q(output ? output : "") + " -extract=" + IntText(track);
  return RunProcessAndWait(line.c_str(), nullptr, 0);
}

// VCD imager.

CVCDImager::CVCDImager() : CMuxer("VCD", "muxer.vcd.path", nullptr) {}

bool CVCDImager::BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) {
  TaskItem* task = ctx ? ctx->owner : nullptr;
  if (!task || !destination) return false;
  // The command comes from a codec definition looked up by the muxer's name, so changing the name
  // changes which definition is found. Without a definition the build fails.
  std::string path = CodecDefPath(kMuxerDefPath, name.c_str());
  if (path.empty()) return false;
  std::string line;
  {
    // The definitions document is shared and keeps a current position. The lock is held from the
    // first move until the arguments are read, so that no other holder of the lock can shift the
    // position in between; the macros are expanded after it is released.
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
  // A dot counts as the start of an extension only behind the last separator: "/a/disc.bin" has
  // the base "/a/disc", while "/a.b/disc" has no extension and is its own base.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::vector<MacroValue> own = {
      {"MuxFiles", files}, {"MuxOutput", {dest}}, {"MuxOutputBase", {hasExt ? dest.substr(0, dot) : dest}}};
  // The three values defined above are handed over beside the task's variables, so a definition
  // can name the input streams, the image and the image without its extension.
  cmd->commandLine = ExpandTaskMacros(ctx, line.c_str(), task, own);
  cmd->output = dest;
  return true;
}

// The factory.

namespace {

// The accepts lists of the muxers.
constexpr char kMuxMp4box[] =
    "LC-AAC|HE-AAC|HE-AAC V2|AMR|MP3|MP2|MPEG1|MPEG2|MPEG4|H.264|XviD|H.263|MP4|3GP|3GP2|F4V";
constexpr char kMuxMatroska[] =
    "LC-AAC|HE-AAC|HE-AAC V2|AMR|MP3|MP2|Vorbis|AC3|MPEG1|MPEG2|MPEG4|H.264|XviD|H.263|Matroska";
constexpr char kMuxTS[] =
    "LC-AAC|HE-AAC|HE-AAC V2|PCM|AC3|MP2|MP3|H.264|MPEG1|MPEG2|WMV 8|WMV 9|MPEG TS|M2TS";
constexpr char kMuxMencoder[] =
    "MP3|Vorbis|LC-AAC|WMA 7|WMA 8|AC3|MP2|PCM|XviD|H.264|MPEG1|MPEG2|MPEG4|H.263|H.263+|AVI|MP4|MPEG1|MPEG2";
// FFmpeg also wraps the Dirac encoder's bare stream (Matroska, MP4, MOV,
// AVI, MPEG TS, NUT).
constexpr char kMuxFFmpeg[] =
    "MP3|Vorbis|LC-AAC|HE-AAC|HE-AAC V2|WMA 7|WMA 8|WMA 9|AC3|MP2|AMR|ALAC|FLAC|PCM|ADPCM|Sonic|Sonic LS|XviD|"
    "H.264|MPEG1|MPEG2|MPEG4|Flash Video|Theora|WebM|WMV 8|WMV 9|RealVideo|Dirac Video|H.263|H.263+|MS-MPEG4-V2|"
    "DV Video|Motion JPEG|Lossless JPEG|Huffyuv|Snow|AVI|MP4|Matroska|MPEG1|MPEG2|MPEG TS|FLV|ASF|3GP|3GP2|MOV|OGG|"
    "MJPEG|RealMedia|DV|NUT";
constexpr char kMuxPMP[] = "MP3|LC-AAC|XviD|H.264|PMP";
constexpr char kMuxMp4Creator[] =
    "LC-AAC|HE-AAC|HE-AAC V2|AMR|MP3|MP2|MPEG1|MPEG2|MPEG4|H.264|XviD|H.263|MP4";
constexpr char kMuxVCD[] = "MP2|PCM|MPEG1|MPEG2";

using MuxerDesc = BackEndDesc<CMuxer>;

// The preference prefix is the muxer's page of settings.
const MuxerDesc kMuxers[] = {
    {kMuxerMp4box, "MP4Box", "muxer.mp4box", 0, 0, kMuxMp4box, &MakeBackEnd<CMp4box, CMuxer>},
    {kMuxerMatroska, "Matroska", "muxer.matroska", 0, 0, kMuxMatroska, &MakeBackEnd<CMatroska, CMuxer>},
    {kMuxerTS, "TSMuxer", "muxer.tsmuxer", 0, 0, kMuxTS, &MakeBackEnd<CTSMuxer, CMuxer>},
    {kMuxerMencoder, "MEncoder", "muxer.mencoder", 0, 0, kMuxMencoder, &MakeBackEnd<CMencoderMuxer, CMuxer>},
    {kMuxerFFmpeg, "FFmpeg", "muxer.ffmpeg", 0, 0, kMuxFFmpeg, &MakeBackEnd<CFFmpegMuxer, CMuxer>},
    {kMuxerPMP, "PMP", "muxer.pmp", 0, 0, kMuxPMP, &MakeBackEnd<CPMPMuxer, CMuxer>},
    {kMuxerMp4Creator, "MP4Creator", "muxer.mp4creator", 0, 0, kMuxMp4Creator, &MakeBackEnd<CMp4Creator, CMuxer>},
    {kMuxerVCD, "VCD", "muxer.vcd", 0, 0, kMuxVCD, &MakeBackEnd<CVCDImager, CMuxer>},
};
// Stops the build when a muxer is added without a row. It compares the count alone; the index in
// each row still has to be right.
static_assert(std::size(kMuxers) == kMuxerCount, "one row per muxer");

}  // namespace

// The span refers to a static table, so it stays valid for the whole run of the program.
std::span<const BackEndDesc<CMuxer>> MuxerTable() { return kMuxers; }

// Searches by the stored index, so the order of the rows does not matter. An unknown index gives
// null, which callers must test.
const BackEndDesc<CMuxer>* FindMuxer(int index) {
  for (const MuxerDesc& row : kMuxers)
    if (row.index == index) return &row;
  return nullptr;
}

// Returns null for an unknown index or when the back end cannot be made; otherwise the caller owns
// the object. The name is taken from the preference's list of muxers rather than from the table
// row, and must be set before the logger copies it and before the VCD muxer looks up its
// definition.
std::unique_ptr<CMuxer> CreateMuxer(int index) {
  const MuxerDesc* row = FindMuxer(index);
  std::unique_ptr<CMuxer> m = row ? row->create() : nullptr;
  if (!m) return nullptr;
  m->flags = row->flags;
  m->accepts = row->accepts;
  m->name = GetPrefEnumText("overall.container.muxer", index);
  m->logger.SetName(m->name.c_str());
  return m;
}

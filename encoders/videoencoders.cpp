/*
 * Builds the command lines of six encoders, feeds the ones that do not use the base's pipes, and
 * creates any video encoder from one table. CreateVideoEncoder copies a table row's flags, framing
 * and accepts list into the new object. Prepare then writes commandLine, with $(...) places for
 * names and values, or leaves it empty when it refuses the pass. Start takes the command to run,
 * and the frames follow through WriteVideo. For Windows Media, Open has to come before Prepare,
 * because the numbers of the pipes that Open makes go onto the command line.
 */
#include "encoders/videoencoders.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/preftree.h"
#include "encoders/cudaencoder.h"
#include "encoders/diracencoder.h"
#include "encoders/encoderline.h"
#include "encoders/ffmpegencoder.h"
#include "encoders/ffmpegmaps.h"
#include "encoders/jmencoder.h"
#include "encoders/mencoder.h"
#include "encoders/x264encoder.h"
#include "encoders/xvidencoder.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

// A job of two passes is refused at its first pass already, so no time goes into a pass whose
// successor could not run.
bool RefusesPass(CVideoEncoder* e) { return e->GetPassCount() > 1 || e->pass > 1; }

// Theora.

std::string CTheoraEncoder::GetVersion() {
  // No arguments are passed: the text the program prints when run bare serves as its version.
  return RunTool(GetPrefString("videoenc.theora.path").c_str(), nullptr, nullptr, nullptr);
}

bool CTheoraEncoder::Prepare(TaskItem* task) {
  // Cleared before any check, so a refused pass cannot leave the line of an earlier call behind.
  commandLine.clear();
  if (GetPassCount() > 1) return false;
  std::string s = Q(GetPrefString("videoenc.theora.path")) + " -o " + Q("$(DestFile)");
  // The quality preference is divided by ten for the program's scale: 75 becomes 7.5. In the other
  // modes the bitrate variable of the task's first context is the target.
  if (GetPrefInt("overall.video.mode") == kVideoModeQuality)
    s += " --video-quality " + NumberText(GetPrefInt("overall.video.quality") / 10.0);
  else
    s += " --video-rate-target " + GetTaskVariable(task, task ? task->contexts[0] : nullptr, "VideoBitrate");
  if (!noAudio) {
    // Vorbis quality is stretched linearly from 0..1000 to -1..10: 0 gives -1, 500 gives 4.5 and
    // 1000 gives 10. Any mode other than 0 uses the bitrate instead.
    if (GetPrefInt("audioenc.vorbis.mode") != 0)
      s += " --audio-rate-target " + IntText(GetPrefInt("audioenc.vorbis.bitrate"));
    else
      s += " --audio-quality " + NumberText(GetPrefInt("audioenc.vorbis.quality") * 11.0 / 1000.0 - 1.0);
    // A sample rate of 0 means no resampling, so the switch is left out.
    int rate = GetPrefInt("audiofilter.resample.samplerate");
    if (rate) s += " --samplerate " + IntText(rate);
  }
  // Inputs read from files are quoted, so a name with blanks stays one argument.
  s += videoPipe ? " pipe:" + IntText(videoChildFd) : " " + Q("$(SourceFile)");
  // The audio input has to follow the video input, as both are positional. The pipe numbers are
  // those of the child's ends, which are the descriptors the program itself sees.
  if (!noAudio) s += audioIn ? " pipe:" + IntText(audioChildFd) : " " + Q("$(AudioFile)");
  s += ExtraOptions("videoenc.theora.options");
  commandLine = s;
  return true;
}

bool CTheoraEncoder::WriteWaveHeader(const uint8_t* header) {
  // A header written only in part counts as failure, since the samples after it would be read at
  // the wrong offset.
  return WriteUntilError(audioInFd, header, kWavHeaderSize) == kWavHeaderSize;
}

void CTheoraEncoder::ParseProgress(const char* text, int length, EncoderProgress* progress) {
  // The text need not end in a zero byte, so it is copied by its length before the string searches
  // below.
  if (!text || length <= 0 || !progress) return;
  std::string t(text, static_cast<size_t>(length));
  size_t start = 0;
  // Searches backwards for the carriage return that begins the latest status line. One with fewer
  // than nine characters after it is passed over, so a return that ends the text, or a line just
  // begun, leads back to the fuller line before. Without a match the whole text is searched.
  for (size_t p = t.size(); p-- > 0;) {
    if (t[p] == '\r' && t.size() - p >= 10) {
      start = p + 1;
      break;
    }
  }
  std::string line = t.substr(start);
  for (const char* key : {"audio: ", "video: "}) {
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    int v = std::atoi(line.c_str() + at + std::strlen(key));
    // A value that is 0 or not a number keeps the bitrate reported earlier.
    if (v > 0) (key[0] == 'a' ? progress->audioBitrate : progress->videoBitrate) = v;
  }
}

// Windows Media.

bool CWMEnc::Open(CTranscodeContext*) {
  // These pipes replace the base's inputs. With noAudio the audio pair stays empty, which Prepare,
  // Start and Close each allow for.
  if (!CreatePipePair(videoRead.put(), videoWrite.put(), 65536)) return false;
  // If the audio pair cannot be made, the video pair is closed again, so a failed Open leaves no
  // pipe behind.
  if (!noAudio && !CreatePipePair(audioRead.put(), audioWrite.put(), 65536)) {
    videoRead.reset();
    videoWrite.reset();
    return false;
  }
  // Start refuses to run without this object.
  CreateProcessObject(0);
  return true;
}

bool CWMEnc::Prepare(TaskItem*) {
  commandLine.clear();
  if (RefusesPass(this)) return false;
  static const PrefSwitch kTable[] = {{"overall.video.mode", "-vmode "},
                                      {"overall.video.quality", "-vq "},
                                      {"videoenc.wm.audioMode", "-amode "},
                                      {"videoenc.wm.peakBitrate", "-peakrate "},
                                      {"videoenc.wm.videoBuffer", "-vbuffer "},
                                      {"videoenc.wm.audioBuffer", "-abuffer "},
                                      {nullptr, nullptr}};
  // The bitrate is written as an expression inside $(...), so its value is filled in when the line
  // is expanded, not here.
  std::string s = Q(GetPrefString("videoenc.wm.path")) + " -m 2 -o " + Q("$(DestFile)") + " " + " -vcodec " +
                  Q(GetPrefString("videoenc.wm.videoCodec")) + " -vb $(VideoBitrate*1K)" +
                  g_prefTree.BuildOptions(kTable, ' ');
  // The read end's number is put into the text, so the descriptor must stay open under that number
  // until Start has spawned the program. Without a video format neither the frame size nor the
  // video input is named.
  if (videoFormat)
    s += " -fpsnum " + IntText(videoFormat->fpsNum) + " -fpsden " + IntText(videoFormat->fpsDen) + " -vi " +
         IntText(videoRead.get()) + " -width " + IntText(videoFormat->width) + " -height " + IntText(videoFormat->height);
  if (!noAudio && inputFormat)
    s += " -acodec " + Q(GetPrefString("videoenc.wm.audioCodec")) + " -aformat " +
         Q(GetPrefString("videoenc.wm.audioFormat")) + " -ai " + IntText(audioRead.get()) + " -srate " +
         IntText(inputFormat->sampleRate) + " -channels " + IntText(inputFormat->channels);
  commandLine = s;
  return true;
}

bool CWMEnc::Start(const char* command) {
  if (!process || !command) return false;
  CoreNotify(kNotifyCommandLine, command);
  // Both read ends are marked for inheritance before the spawn, because the numbers on the command
  // line mean something to the program only if it receives these descriptors.
  if (videoRead) process->InheritFd(videoRead.get());
  if (audioRead) process->InheritFd(audioRead.get());
  bool ok = process->Spawn(command);
  // The read ends are closed here whether or not the spawn worked. Once the program is the only
  // reader, a write after its exit fails instead of waiting on a pipe that nobody empties.
  videoRead.reset();
  audioRead.reset();
  if (!ok) return false;
  SetPriority(0);
  return true;
}

// The bytes go to this object's own pipe, not to videoInFd. The count can fall short when the
// program stops reading midway, and is -1 when nothing went out.
int CWMEnc::WriteVideo(const void* data, int bytes) { return WriteUntilError(videoWrite.get(), data, bytes); }
int CWMEnc::WriteAudio(const void* data, int bytes) { return WriteUntilError(audioWrite.get(), data, bytes); }

void CWMEnc::Close(int stream) {
  bool last;
  {
    // Closing and testing under one lock means that, when the video and audio threads finish
    // together, the one that closes second sees both ends empty. Without audio, audioWrite is
    // empty from the start and closing the video alone is the last step. The wait for the program
    // comes after the lock is released, so Shutdown is not held up by it.
    std::lock_guard<std::mutex> g(pipeLock_);
    if (stream == 0) videoWrite.reset();
    else if (stream == 1) audioWrite.reset();
    last = !videoWrite && !audioWrite;
  }
  // The base's inputs are not used here: with both own pipes closed its
  // end step waits for the program to finish.
  if (last) CVideoEncoder::Close(stream);
}

void CWMEnc::Shutdown() {
  {
    // The write ends go first: the end of its input lets a running program finish by itself within
    // the wait below.
    std::lock_guard<std::mutex> g(pipeLock_);
    videoWrite.reset();
    audioWrite.reset();
  }
  videoRead.reset();
  audioRead.reset();
  // A Wait result of 0 is taken as still running after three seconds, and the program is then
  // ended by force. The process object is destroyed only after that.
  if (process && process->Wait(3000) == 0) process->Terminate();
  DestroyProcessObject();
  videoFormat = nullptr;
}

// Video for Windows.

std::string CVfwEncoder::GetFileExt(TaskItem*) { return GetPrefString("videoenc.vfw.fileext"); }

std::string CVfwEncoder::CodecSelector() {
  int handler = GetPrefInt("videoenc.vfw.handler");
  // A handler number wins over the codec name: 255 gives 0xFF. The cast prints a negative number
  // as its 32-bit pattern, so -1 gives 0xFFFFFFFF.
  if (handler != 0) return StrPrintf("0x%X", static_cast<unsigned>(handler));
  return Q(GetPrefString("videoenc.vfw.codec"));
}

bool CVfwEncoder::Open(CTranscodeContext*) {
  CChildProcess* p = CreateProcessObject(0);
  consoleCaptured = false;
  p->Init(kCpStdin);
  // The program is run once with the codec alone, without an output file, and Open waits for that
  // run to end before encoding can begin.
  if (GetPrefInt("videoenc.vfw.dialog"))
    RunProcessAndWait((".\\codecs\\vfwenc.exe " + CodecSelector()).c_str(), nullptr, 0);
  return true;
}

bool CVfwEncoder::Prepare(TaskItem*) {
  commandLine.clear();
  // Only the current pass is tested here, not the job's pass count as in RefusesPass.
  if (pass > 1) return false;
  std::string s = ".\\codecs\\vfwenc.exe " + CodecSelector() + " " + Q("$(DestFile)");
  std::string comp = GetPrefString("videoenc.vfw.compdata");
  // The codec settings are a positional argument after the output name, left out when empty.
  if (!comp.empty()) s += " " + Q(comp);
  commandLine = s;
  return true;
}

bool CVfwEncoder::Start(const char* command) {
  if (!process || !command) return false;
  CoreNotify(kNotifyCommandLine, command);
  if (!process->Spawn(command)) return false;
  if (!videoFormat) return false;
  uint8_t record[kVideoFormatInfoSize];
  // The program reads this fixed-size record before any frame, so it has to be out completely
  // before WriteVideo is first called. The loop is there because one write may take only part of
  // it.
  EncodeVideoFormatInfo(*videoFormat, record);
  int total = 0;
  while (total < kVideoFormatInfoSize) {
    int n = process->Write(record + total, kVideoFormatInfoSize - total);
    if (n <= 0) return false;
    total += n;
  }
  return true;
}

int CVfwEncoder::WriteVideo(const void* data, int bytes) {
  if (!process) return -1;
  const char* p = static_cast<const char*>(data);
  int total = 0;
  while (total < bytes) {
    int n = process->Write(p + total, bytes - total);
    // A failure after some bytes went out reports the short count; -1 is kept for a failure with
    // nothing written. Zero bytes asked for give 0.
    if (n <= 0) return total > 0 ? total : -1;
    total += n;
  }
  return total;
}

// AMV.

bool CAMVEncoder::Prepare(TaskItem*) {
  commandLine.clear();
  int passes = GetPassCount();
  if (passes > 1 || passes < pass) return false;
  // With -y ffmpeg replaces an existing output without asking; its standard input carries the
  // video, so it could not take an answer there.
  std::string s = Q(GetPrefString("videoenc.amv.path")) + " -y";
  if (!noAudio && inputFormat)
    s += FFmpegPcmPipeInput(*inputFormat, audioChildFd);
  // ffmpeg applies options to the input that follows them. The rate and size therefore stand after
  // the audio input and before the video's -i.
  if (videoFormat)
    s += " -r " + IntText(videoFormat->fpsNum) + "/" + IntText(videoFormat->fpsDen) + " -s " + IntText(videoFormat->width) +
         "x" + IntText(videoFormat->height);
  s += videoPipe ? " -f yuv4mpegpipe -i -" : " -i " + Q("$(SourceFile)");
  s += " -ac 1 -vcodec amv -f amv " + Q("$(DestFile)");
  commandLine = s;
  return true;
}

// Stream dumper.

std::string CVideoStreamDumper::GetFileExt(TaskItem* task) {
  const char* format = task && task->videoStreams ? task->videoStreams->format : nullptr;
  // Only Xvid gets m4v; any other format, and a task without stream information, falls back to
  // 264.
  return format && EqualsNoCase(format, "xvid") ? "m4v" : "264";
}

bool CVideoStreamDumper::Prepare(TaskItem*) {
  commandLine.clear();
  if (RefusesPass(this)) return false;
  // The player writes the compressed stream to the file itself, so no frames pass through this
  // process.
  commandLine = Q(GetPrefString("videosrc.mplayer.path")) + " " + Q("$(SourceFile)") +
                (g_queue.quiet ? " -really-quiet" : " -quiet") +
                " -vo null -vc null -dumpvideo -dumpfile " + Q("$(DestFile)");
  return true;
}

// Frame dumper.

bool CVideoFrameDumper::Prepare(TaskItem* task) {
  commandLine.clear();
  if (RefusesPass(this)) return false;
  // This is no command but the stem of the output path. Start receives it as its base and appends
  // an extension for each file.
  commandLine = "$(DestDir)$(SourceFileName)";
  // Replaces the framing from the table row. GetFileExt and Start both derive the extension from
  // it, so their answers fit the preferences only after Prepare.
  framing = GetPrefInt("videoenc.dumper.video") == 0 ? kFramingY4m : 0;
  rawPcm = GetPrefInt("videoenc.dumper.audio") != 0;
  // Kept for OpenOutput, which must not overwrite the file being read.
  source_ = task && task->source ? task->source : "";
  return true;
}

bool CVideoFrameDumper::Open(CTranscodeContext*) {
  // No process object is made, since this encoder writes its files itself.
  consoleCaptured = false;
  return true;
}

int CVideoFrameDumper::OpenOutput(const std::string& path) {
  struct stat out, src;
  if (::stat(path.c_str(), &out) == 0) {
    // Device and inode are compared instead of names, so the source is recognised through a link
    // or another spelling of its path. Opening with O_TRUNC would empty it while it is still being
    // read.
    if (!source_.empty() && ::stat(source_.c_str(), &src) == 0 && out.st_dev == src.st_dev &&
        out.st_ino == src.st_ino) {
      logger.LogString("The frame dumper's output " + path + " is its own source; nothing is written", true);
      return -1;
    }
    int policy = GetPrefInt("overall.task.overwrite");
    // Policy 2 moves the old file aside, 1 overwrites it, and any other value keeps it and refuses
    // the output.
    if (policy == 2) {
      std::string postfix = GetPrefString("overall.task.renPostfix");
      size_t dot = path.find_last_of('.');
      size_t slash = path.find_last_of('/');
      // The postfix goes before the extension: with "_old", /out/clip.y4m moves to
      // /out/clip_old.y4m. A dot before the last slash belongs to a directory name, and the
      // postfix then goes at the end.
      std::string moved = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                              ? path.substr(0, dot) + postfix + path.substr(dot)
                              : path + postfix;
      // An earlier file under the moved name is kept: the move never
      // replaces anything.
      if (postfix.empty() || !MoveFileNoReplace(path, moved)) {
        logger.LogString("Cannot move " + path + " out of the way; nothing is written", true);
        return -1;
      }
    } else if (policy != 1) {
      logger.LogString("The frame dumper's output " + path + " exists and is kept", true);
      return -1;
    }
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) logger.LogString("Cannot create " + path + ": " + std::strerror(errno), true);
  return fd;
}

bool CVideoFrameDumper::Start(const char* base) {
  if (!base || !*base) return false;
  std::string b = base;
  // The descriptors of the two files take the place of the pipes' input ends, so the writers below
  // need no case of their own.
  videoInFd = OpenOutput(b + (framing == kFramingY4m ? ".y4m" : ".yuv"));
  if (videoInFd < 0) return false;
  if (audioIn) {
    audioInFd = OpenOutput(b + (rawPcm ? ".pcm" : ".wav"));
    if (audioInFd < 0) {
      // Without the audio file the start fails as a whole, so the video file opened just before is
      // closed again.
      CloseFd(videoInFd);
      return false;
    }
  }
  return true;
}

int CVideoFrameDumper::WriteVideo(const void* data, int bytes) { return WriteUntilError(videoInFd, data, bytes); }

bool CVideoFrameDumper::WriteWaveHeader(const uint8_t* header) {
  // Raw PCM has no header. The bytes are dropped and success reported, so the caller goes on to
  // the samples.
  if (rawPcm) return true;
  return WriteUntilError(audioInFd, header, kWavHeaderSize) == kWavHeaderSize;
}

// The factory.

namespace {

// The accepts lists ('|'-separated audio formats, video formats and
// containers) of the video encoders.
namespace accepts {
constexpr char kH264[] = "H.264";
constexpr char kXvid[] = "XviD";
constexpr char kTheora[] = "Vorbis|Theora|OGG";
constexpr char kWM[] = "WMA 7|WMA 8|WMA 9|WMV 8|WMV 9|WMV";
// MPEG1 and MPEG2 stand here twice, once among the video formats and once among the containers.
constexpr char kMencoder[] =
    "MP3|Vorbis|LC-AAC|WMA 7|WMA 8|AC3|MP2|PCM|XviD|H.264|MPEG1|MPEG2|MPEG4|H.263|H.263+|AVI|MP4|MPEG1|MPEG2|"
    "Raw Video";
constexpr char kFFmpeg[] =
    "MP3|LC-AAC|Vorbis|WMA 7|WMA 8|AC3|MP2|AMR|ALAC|FLAC|PCM|ADPCM|Sonic|Sonic LS|XviD|H.264|MPEG1|MPEG2|MPEG4|"
    "Flash Video|Theora|WebM|WMV 8|RealVideo|Dirac Video|H.263|H.263+|MS-MPEG4-V2|DV Video|Motion JPEG|"
    "Lossless JPEG|Huffyuv|Snow|AVI|MP4|Matroska|MPEG1|MPEG2|MPEG TS|FLV|F4V|ASF|3GP|3GP2|MOV|OGG|MJPEG|"
    "RealMedia|DV|NUT|Raw Video";
constexpr char kDirac[] = "Dirac Video";
constexpr char kAMV[] = "MP3|AMV|AVI";
}  // namespace accepts

using VideoDesc = BackEndDesc<CVideoEncoder>;

// Each row holds index, display name, preference prefix, flags, framing, accepts list and maker. A
// null accepts list means that any format is taken, and a null prefix leaves the encoder without
// one. Framing 0 sends bare frames, so such an encoder has to learn their size and rate in another
// way, as x264 does from its command line.
const VideoDesc kVideoEncoders[] = {
    {kVideoEncX264, "x264", "videoenc.x264", kVefNeverCaptured | kVefNoAudio | kVefVideoOnStdin, 0, accepts::kH264,
     &MakeBackEnd<CX264, CVideoEncoder>},
    {kVideoEncCuda, "CUDA H.264", "videoenc.cuda264", kVefNeverCaptured | kVefNoAudio | kVefVideoOnStdin, 0,
     accepts::kH264, &MakeBackEnd<CCudaEnc, CVideoEncoder>},
    {kVideoEncJM, "JM Encoder", "videoenc.jm", kVefNeverCaptured | kVefNoAudio, 0, accepts::kH264,
     &MakeBackEnd<CJMEnc, CVideoEncoder>},
    {kVideoEncXvid, "Xvid", nullptr, kVefUnread16 | kVefNoVideoFileStats | kVefNoAudio, 0, accepts::kXvid, &CreateXvid},
    {kVideoEncTheora, "Theora Encoder", "videoenc.theora",
     kVefSeparateAudioStats | kVefNoVideoFileStats | kVefAudioPipe | kVefConsoleStderr | kVefConsoleStdout,
     kFramingY4m, accepts::kTheora, &MakeBackEnd<CTheoraEncoder, CVideoEncoder>},
    {kVideoEncVfw, "VFW Encoder", "videoenc.vfw", kVefNeverCaptured | kVefVideoOnStdin, 0, nullptr,
     &MakeBackEnd<CVfwEncoder, CVideoEncoder>},
    {kVideoEncWM, "Windows Media Encoder", "videoenc.wm", kVefNeverCaptured | kVefAudioPipe, 0, accepts::kWM,
     &MakeBackEnd<CWMEnc, CVideoEncoder>},
    {kVideoEncMencoder, "MEncoder", "videoenc.mencoder",
     kVefUnread21 | kVefStreamCopy | kVefUnread19 | kVefEndStatsPass | kVefUnread17 | kVefSeparateAudioStats |
         kVefNoVideoFileStats | kVefUnread12 | kVefAudioPipe | kVefConsoleStdout,
     0, accepts::kMencoder, &MakeBackEnd<CMencoder, CVideoEncoder>},
    {kVideoEncFFmpeg, "FFmpeg", "videoenc.ffmpeg",
     kVefUnread21 | kVefStreamCopy | kVefUnread17 | kVefUnread16 | kVefUnread13 | kVefUnread12 | kVefAudioPipe |
         kVefConsoleStderr | kVefConsoleStdout,
     kFramingY4m, accepts::kFFmpeg, &MakeBackEnd<CFFmpeg, CVideoEncoder>},
    {kVideoEncDirac, "Dirac", "videoenc.dirac", kVefNeverCaptured, 0, accepts::kDirac,
     &MakeBackEnd<CDirac, CVideoEncoder>},
    {kVideoEncAMV, "AMV Encoder", nullptr,
     kVefUnread17 | kVefUnread16 | kVefUnread13 | kVefUnread12 | kVefAudioPipe | kVefVideoOnStdin | kVefConsoleStderr |
         kVefConsoleStdout,
     kFramingY4m, accepts::kAMV, &MakeBackEnd<CAMVEncoder, CVideoEncoder>},
    {kVideoEncStreamDumper, "Video Stream Dumper", "videosrc.mplayer", 0, kFramingY4m, nullptr,
     &MakeBackEnd<CVideoStreamDumper, CVideoEncoder>},
    {kVideoEncFrameDumper, "Frame Dumper", "videoenc.dumper", 0, kFramingY4m, nullptr,
     &MakeBackEnd<CVideoFrameDumper, CVideoEncoder>},
};
// Catches a type added without its row. Only the number of rows is compared, so the index values
// still need care.
static_assert(std::size(kVideoEncoders) == kVideoEncCount, "one row per video encoder");

}  // namespace

std::span<const BackEndDesc<CVideoEncoder>> VideoEncoderTable() { return kVideoEncoders; }

const BackEndDesc<CVideoEncoder>* FindVideoEncoder(int index) {
  // The rows are matched by their index value, not by position.
  for (const VideoDesc& row : kVideoEncoders)
    if (row.index == index) return &row;
  return nullptr;
}

std::unique_ptr<CVideoEncoder> CreateVideoEncoder(int index) {
  const VideoDesc* row = FindVideoEncoder(index);
  std::unique_ptr<CVideoEncoder> e = row ? row->create() : nullptr;
  if (!e) return nullptr;
  // The prefix and accepts pointers refer to constants that live as long as the program, so the
  // encoder does not own them. A subclass may change these values later, as the frame dumper does
  // with its framing.
  e->flags = row->flags;
  e->prefPrefix = row->prefPrefix;
  e->framing = row->framing;
  e->accepts = row->accepts;
  e->name = e->GetName();
  e->logger.SetName(e->name.c_str());
  return e;
}

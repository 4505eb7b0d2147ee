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

namespace {

[[maybe_unused]] std::string PathText(const std::string& s) { return s; }
[[maybe_unused]] std::string PathText(const char* s) { return s ? s : ""; }

// " " + the key's text, nothing when it is empty.
std::string Options(const char* key) {
  std::string v = GetPrefString(key);
  return v.empty() ? std::string() : " " + v;
}

// Renames from to to unless to exists; false (to untouched) otherwise.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link fails the
  // same way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

bool RefusesPass(CVideoEncoder* e) { return e->GetPassCount() > 1 || e->pass > 1; }

// Theora.

std::string CTheoraEncoder::GetVersion() {
  return RunTool(GetPrefString("videoenc.theora.path").c_str(), nullptr, nullptr, nullptr);
}

bool CTheoraEncoder::Prepare(TaskItem* task) {
  commandLine.clear();
  if (GetPassCount() > 1) return false;
  std::string s = Q(GetPrefString("videoenc.theora.path")) + " -o " + Q("$(DestFile)");
  if (GetPrefInt("overall.video.mode") == 1)
    s += " --video-quality " + FloatText(GetPrefInt("overall.video.quality") / 10.0);
  else
    s += " --video-rate-target " + GetTaskVariable(task, task ? task->contexts[0] : nullptr, "VideoBitrate");
  if (!noAudio) {
    if (GetPrefInt("audioenc.vorbis.mode") != 0)
      s += " --audio-rate-target " + Num(GetPrefInt("audioenc.vorbis.bitrate"));
    else
      s += " --audio-quality " + FloatText(GetPrefInt("audioenc.vorbis.quality") * 11.0 / 1000.0 - 1.0);
    int rate = GetPrefInt("audiofilter.resample.samplerate");
    if (rate) s += " --samplerate " + Num(rate);
  }
  // Inputs read from files are quoted, so a name with blanks stays one argument.
  s += videoPipe ? " pipe:" + Num(videoChildFd) : " " + Q("$(SourceFile)");
  if (!noAudio) s += audioIn ? " pipe:" + Num(audioChildFd) : " " + Q("$(AudioFile)");
  s += Options("videoenc.theora.options");
  commandLine = s;
  return true;
}

bool CTheoraEncoder::WriteWaveHeader(const uint8_t* header) {
  return WriteAll(audioInFd, header, kWavHeaderSize) == kWavHeaderSize;
}

void CTheoraEncoder::ParseProgress(const char* text, int length, EncoderProgress* progress) {
  if (!text || length <= 0 || !progress) return;
  std::string t(text, static_cast<size_t>(length));
  size_t start = 0;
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
    if (v > 0) (key[0] == 'a' ? progress->audioBitrate : progress->videoBitrate) = v;
  }
}

// Windows Media.

CWMEnc::~CWMEnc() {
  CloseFd(&videoWrite);
  CloseFd(&videoRead);
  CloseFd(&audioRead);
  CloseFd(&audioWrite);
}

bool CWMEnc::Open(CTranscodeContext*) {
  if (!CreatePipePair(&videoRead, &videoWrite, 65536)) return false;
  if (!noAudio && !CreatePipePair(&audioRead, &audioWrite, 65536)) {
    CloseFd(&videoRead);
    CloseFd(&videoWrite);
    return false;
  }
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
  std::string s = Q(GetPrefString("videoenc.wm.path")) + " -m 2 -o " + Q("$(DestFile)") + " " + " -vcodec " +
                  Q(GetPrefString("videoenc.wm.videoCodec")) + " -vb $(VideoBitrate*1K)" +
                  g_prefTree.BuildOptions(kTable, ' ');
  if (videoFormat)
    s += " -fpsnum " + Num(videoFormat->fpsNum) + " -fpsden " + Num(videoFormat->fpsDen) + " -vi " +
         Num(videoRead) + " -width " + Num(videoFormat->width) + " -height " + Num(videoFormat->height);
  if (!noAudio && inputFormat)
    s += " -acodec " + Q(GetPrefString("videoenc.wm.audioCodec")) + " -aformat " +
         Q(GetPrefString("videoenc.wm.audioFormat")) + " -ai " + Num(audioRead) + " -srate " +
         Num(inputFormat->sampleRate) + " -channels " + Num(inputFormat->channels);
  commandLine = s;
  return true;
}

bool CWMEnc::Start(const char* command) {
  if (!process || !command) return false;
  CoreNotify(kNotifyCommandLine, command);
  if (videoRead >= 0) process->InheritFd(videoRead);
  if (audioRead >= 0) process->InheritFd(audioRead);
  bool ok = process->Spawn(command);
  CloseFd(&videoRead);
  CloseFd(&audioRead);
  if (!ok) return false;
  SetPriority(0);
  return true;
}

int CWMEnc::WriteVideo(const void* data, int bytes) { return WriteAll(videoWrite, data, bytes); }
int CWMEnc::WriteAudio(const void* data, int bytes) { return WriteAll(audioWrite, data, bytes); }

void CWMEnc::Close(int stream) {
  bool last;
  {
    std::lock_guard<std::mutex> g(pipeLock_);
    if (stream == 0) CloseFd(&videoWrite);
    else if (stream == 1) CloseFd(&audioWrite);
    last = videoWrite < 0 && audioWrite < 0;
  }
  // The base's inputs are not used here: with both own pipes closed its
  // end step waits for the program to finish.
  if (last) CVideoEncoder::Close(stream);
}

void CWMEnc::Shutdown() {
  {
    std::lock_guard<std::mutex> g(pipeLock_);
    CloseFd(&videoWrite);
    CloseFd(&audioWrite);
  }
  CloseFd(&videoRead);
  CloseFd(&audioRead);
  if (process && process->Wait(3000) == 0) process->Terminate();
  DestroyProcessObject();
  videoFormat = nullptr;
}

// Video for Windows.

std::string CVfwEncoder::GetFileExt(TaskItem*) { return GetPrefString("videoenc.vfw.fileext"); }

std::string CVfwEncoder::CodecSelector() {
  int handler = GetPrefInt("videoenc.vfw.handler");
  if (handler != 0) return StrPrintf("0x%X", static_cast<unsigned>(handler));
  return Q(GetPrefString("videoenc.vfw.codec"));
}

bool CVfwEncoder::Open(CTranscodeContext*) {
  CChildProcess* p = CreateProcessObject(0);
  consoleCaptured = false;
  p->Init(kCpStdin);
  if (GetPrefInt("videoenc.vfw.dialog"))
    RunProcessAndWait((".\\codecs\\vfwenc.exe " + CodecSelector()).c_str(), nullptr, 0);
  return true;
}

bool CVfwEncoder::Prepare(TaskItem*) {
  commandLine.clear();
  if (pass > 1) return false;
  std::string s = ".\\codecs\\vfwenc.exe " + CodecSelector() + " " + Q("$(DestFile)");
  std::string comp = GetPrefString("videoenc.vfw.compdata");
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
  std::string s = Q(GetPrefString("videoenc.amv.path")) + " -y";
  if (!noAudio && inputFormat)
    s += FFmpegPcmPipeInput(*inputFormat, audioChildFd);
  if (videoFormat)
    s += " -r " + Num(videoFormat->fpsNum) + "/" + Num(videoFormat->fpsDen) + " -s " + Num(videoFormat->width) +
         "x" + Num(videoFormat->height);
  s += videoPipe ? " -f yuv4mpegpipe -i -" : " -i " + Q("$(SourceFile)");
  s += " -ac 1 -vcodec amv -f amv " + Q("$(DestFile)");
  commandLine = s;
  return true;
}

// Stream dumper.

std::string CVideoStreamDumper::GetFileExt(TaskItem* task) {
  const char* format = task && task->videoStreams ? task->videoStreams->format : nullptr;
  return format && EqualsNoCase(format, "xvid") ? "m4v" : "264";
}

bool CVideoStreamDumper::Prepare(TaskItem*) {
  commandLine.clear();
  if (RefusesPass(this)) return false;
  commandLine = Q(GetPrefString("videosrc.mplayer.path")) + " " + Q("$(SourceFile)") +
                (g_queue.quiet ? " -really-quiet" : " -quiet") +
                " -vo null -vc null -dumpvideo -dumpfile " + Q("$(DestFile)");
  return true;
}

// Frame dumper.

bool CVideoFrameDumper::Prepare(TaskItem* task) {
  commandLine.clear();
  if (RefusesPass(this)) return false;
  commandLine = "$(DestDir)$(SourceFileName)";
  framing = GetPrefInt("videoenc.dumper.video") == 0 ? 4 : 0;
  rawPcm = GetPrefInt("videoenc.dumper.audio") != 0;
  source_ = task ? PathText(task->source) : std::string();
  return true;
}

bool CVideoFrameDumper::Open(CTranscodeContext*) {
  consoleCaptured = false;
  return true;
}

int CVideoFrameDumper::OpenOutput(const std::string& path) {
  struct stat out, src;
  if (::stat(path.c_str(), &out) == 0) {
    if (!source_.empty() && ::stat(source_.c_str(), &src) == 0 && out.st_dev == src.st_dev &&
        out.st_ino == src.st_ino) {
      logger.LogString("The frame dumper's output " + path + " is its own source; nothing is written", true);
      return -1;
    }
    int policy = GetPrefInt("overall.task.overwrite");
    if (policy == 2) {
      std::string postfix = GetPrefString("overall.task.renPostfix");
      size_t dot = path.find_last_of('.');
      size_t slash = path.find_last_of('/');
      std::string moved = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                              ? path.substr(0, dot) + postfix + path.substr(dot)
                              : path + postfix;
      // An earlier file under the moved name is kept: the move never
      // replaces anything.
      if (postfix.empty() || !MoveNoReplace(path, moved)) {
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
  videoInFd = OpenOutput(b + (framing == 4 ? ".y4m" : ".yuv"));
  if (videoInFd < 0) return false;
  if (audioIn) {
    audioInFd = OpenOutput(b + (rawPcm ? ".pcm" : ".wav"));
    if (audioInFd < 0) {
      CloseFd(&videoInFd);
      return false;
    }
  }
  return true;
}

int CVideoFrameDumper::WriteVideo(const void* data, int bytes) { return WriteAll(videoInFd, data, bytes); }

bool CVideoFrameDumper::WriteWaveHeader(const uint8_t* header) {
  if (rawPcm) return true;
  return WriteAll(audioInFd, header, kWavHeaderSize) == kWavHeaderSize;
}

// The factory.

namespace {

// One row per VideoEncoderType, in index order.
struct VideoEncoderRow {
  VideoEncoderType index;
  uint32_t flags;
  const char* prefix;
  int framing;
  const char* accepts;
  CVideoEncoder* (*create)();
};

template <class T>
CVideoEncoder* Make() {
  return new T;
}

constexpr VideoEncoderRow kVideoEncoderRows[kVideoEncCount] = {
    {kVideoEncX264, 0xA8, "videoenc.x264", 0, accepts::kH264, Make<CX264>},
    {kVideoEncCuda, 0xA8, "videoenc.cuda264", 0, accepts::kH264, Make<CCudaEnc>},
    {kVideoEncJM, 0xA0, "videoenc.jm", 0, accepts::kH264, Make<CJMEnc>},
    {kVideoEncXvid, 0x14020, nullptr, 0, accepts::kXvid, CreateXvid},
    {kVideoEncTheora, 0xC013, "videoenc.theora", 4, accepts::kTheora, Make<CTheoraEncoder>},
    {kVideoEncVfw, 0x88, "videoenc.vfw", 0, nullptr, Make<CVfwEncoder>},
    {kVideoEncWM, 0x90, "videoenc.wm", 0, accepts::kWM, Make<CWMEnc>},
    {kVideoEncMencoder, 0x3ED011, "videoenc.mencoder", 0, accepts::kMencoder, Make<CMencoder>},
    {kVideoEncFFmpeg, 0x333013, "videoenc.ffmpeg", 4, accepts::kFFmpeg, Make<CFFmpeg>},
    {kVideoEncDirac, 0x80, "videoenc.dirac", 0, accepts::kDirac, Make<CDirac>},
    {kVideoEncAMV, 0x3301B, nullptr, 4, accepts::kAMV, Make<CAMVEncoder>},
    {kVideoEncStreamDumper, 0, "videosrc.mplayer", 4, nullptr, Make<CVideoStreamDumper>},
    {kVideoEncFrameDumper, 0, "videoenc.dumper", 4, nullptr, Make<CVideoFrameDumper>},
};

constexpr bool RowsInIndexOrder() {
  for (int i = 0; i < kVideoEncCount; ++i)
    if (kVideoEncoderRows[i].index != i) return false;
  return true;
}
static_assert(RowsInIndexOrder(), "one row per encoder index, in index order");

}  // namespace

CVideoEncoder* CreateVideoEncoder(int index) {
  if (index < 0 || index >= kVideoEncCount) return nullptr;
  const VideoEncoderRow& row = kVideoEncoderRows[index];
  CVideoEncoder* e = row.create();
  if (!e) return nullptr;
  e->flags = row.flags;
  e->prefPrefix = row.prefix;
  e->framing = row.framing;
  e->accepts = row.accepts;
  e->name = e->GetName();
  e->logger.SetName(e->name.c_str());
  return e;
}

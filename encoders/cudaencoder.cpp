/*
 * Builds the command line for an external CUDA H.264 encoder and runs that program as a child
 * process. Prepare turns preferences and the video format into commandLine, with $(...)
 * placeholders for values filled in later. Start receives a command, checks libraries, program,
 * pass count and GPU in that order, stopping at the first failure, and then launches it with a
 * time-based token added.
 */
#include "encoders/cudaencoder.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/encoderline.h"
#include "platform/text.h"
#include "platform/files.h"
#include "platform/gpu.h"
#include "platform/system.h"

#include <chrono>

namespace {

constexpr char kDriverLibrary[] = "nvcuda.dll";
constexpr char kEncoderLibrary[] = "nvcuvenc.dll";
constexpr char kGpuCheckTitle[] = "CUDA Encoder";
constexpr char kNoDriver[] = "You need to install the latest GeForce driver in order to use CUDA H.264 encoder.";
constexpr char kNoProgram[] = "CUDA H.264 encoder is not included in this distribution.";
constexpr char kNoMultiPass[] = "CUDA H.264 encoder does not support multiple-pass.";

const PrefSwitch kCudaTable[] = {
    {"videoenc.cuda264.profile", "-profile "},
    {"videoenc.cuda264.preset", "-preset -1|-preset 0|-preset 1|-preset 2|-preset 3|-preset 4"},
    {"videoenc.cuda264.level", "-level "},
    {"videoenc.cuda264.idr_period", "-idrp "},
    {"videoenc.cuda264.qp", "-qp "},
    {"videoenc.cuda264.qpp", "-qpp "},
    {"videoenc.cuda264.qpb", "-qpb "},
    {"videoenc.cuda264.gop", "-gop"},
    {"videoenc.cuda264.deblock", "-deblock"},
    {"videoenc.cuda264.intra", "-forceintra"},
    {"videoenc.cuda264.idr", "-forceidr"},
    {"videoenc.cuda264.deint", "|-enabledi"},
    {"videoenc.cuda264.sps", "-disablesps|"},
    {"videoenc.cuda264.cabac", "-disablecabac|"},
    {"videoenc.cuda264.slice", "-slicecount "},
    {"videoenc.cuda264.nal", "-nalframe "},
    {nullptr, nullptr}};

// Wall-clock time, because the token made from it goes to another process, where a steady clock's
// private origin would mean nothing.
int64_t EpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The encoder's video-encoding library loads from the system or from the
// encoder program's own folder.
bool EncoderLibraryLoads() {
  if (GpuLibraryLoads(kEncoderLibrary)) return true;
  std::string folder = FolderOf(GetPrefString("videoenc.cuda264.path"));
  // The two parts are joined without a separator, so the folder has to end in one.
  return !folder.empty() && GpuLibraryLoads(folder + kEncoderLibrary);
}

}  // namespace

std::string CCudaEnc::GetVersion() {
  return RunTool(GetPrefString("videoenc.cuda264.path").c_str(), "-version", nullptr, nullptr);
}

// The token is the number of whole periods since the epoch: if the period were 10000 ms, times
// 20000 to 29999 would all give 2.
std::string CCudaEnc::VerifyToken(int64_t epochMs) { return IntText(epochMs / kTokenPeriodMs); }

// True in the last kTokenMarginMs of a period. With a period of 10000 and a margin of 1000 that is
// a remainder of 9000 to 9999, when a token could go stale before the program reads it.
bool CCudaEnc::NearTokenChange(int64_t epochMs) { return epochMs % kTokenPeriodMs >= kTokenPeriodMs - kTokenMarginMs; }

bool CCudaEnc::Prepare(TaskItem* task) {
  commandLine.clear();
  const int passes = GetPassCount();
  // Refuses multi-pass jobs, and a current pass beyond the pass count; commandLine then stays
  // empty.
  if (passes >= 2 || passes < pass) return false;
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  std::string s = Q(GetPrefString("videoenc.cuda264.path")) + " -i " + (videoPipe ? "-" : Q("$(SourceFile)")) +
                  " -o " + Q("$(DestFile)");
  if (videoFormat)
    s += " -iw " + IntText(videoFormat->width) + " -ih " + IntText(videoFormat->height) + " -fpsnum " +
         IntText(videoFormat->fpsNum) + " -fpsden " + IntText(videoFormat->fpsDen);
  s += g_prefTree.BuildOptions(kCudaTable, ' ');
  // The option counts the step from one P frame to the next, so 2 B frames between them give 3 and
  // none gives 1.
  s += " -pinterval " + IntText(GetPrefInt("videoenc.cuda264.bframes") + 1);
  int darNum = 0, darDen = 0;
  if (ContextDisplayAspect(ctx, &darNum, &darDen)) s += " -darw " + IntText(darNum) + " -darh " + IntText(darDen);
  if (GetPrefInt("overall.video.mode") == kVideoModeQuality) {
    s += " -rc 0";
  } else {
    s += " -rc 1 -abit $(VideoBitrate)";
    // A peak of 0 leaves the option out.
    if (int peak = GetPrefInt("videoenc.cuda264.peak")) s += " -pbit " + IntText(peak);
  }
  if (filterInEncoder) {
    if (GetPrefInt("videofilter.scale.enabled"))
      s += " -ow " + IntText(GetPrefInt("videofilter.scale.width")) + " -oh " +
           IntText(GetPrefInt("videofilter.scale.height"));
    if (DeinterlaceInEncoder(task ? task->videoStreams : nullptr)) s += " -enabledi";
  }
  commandLine = s;
  return true;
}

bool CCudaEnc::DetectGpu() {
  if (!GpuLibraryLoads(kDriverLibrary) || !GpuLibraryLoads(kEncoderLibrary)) return false;
  CChildProcess p(kCpGrowBuffer | kCpStdout | kCpStderrToStdout);
  const std::string command = Q(GetPrefString("videoenc.cuda264.path")) + " -detectgpu";
  std::string answer;
  // A probe that hangs gives what it said by then; closing ends it.
  if (p.Create(command.c_str()) && p.ReadAll(gpuCheckMs) > 0) answer = p.Buffer();
  p.Close();
  if (answer.find("Yes") != std::string::npos) return true;
  // Shows the program's own answer as the message, which is empty if it could not be started or
  // said nothing.
  CoreNotify(kNotifyPopup, answer.c_str(), reinterpret_cast<intptr_t>(kGpuCheckTitle));
  return false;
}

bool CCudaEnc::Start(const char* command) {
  if (!EncoderLibraryLoads()) {
    logger.LogString(kNoDriver, true);
    return false;
  }
  if (ResolveToolPath(GetPrefString("videoenc.cuda264.path")).empty()) {
    logger.LogString(kNoProgram, true);
    return false;
  }
  if (GetPassCount() > 1) {
    logger.LogString(kNoMultiPass, true);
    return false;
  }
  // The process object must already exist; this method doesn't create one.
  if (!process || !command) return false;
  if (!DetectGpu()) return false;
  CoreNotify(kNotifyCommandLine, command);
  while (NearTokenChange(EpochMs())) SleepMs(kTokenWaitMs);
  // The clock is read again after the wait, so the token belongs to the period just entered. It is
  // added after the notification, which therefore shows the command without it.
  const std::string line = std::string(command) + " -verify " + VerifyToken(EpochMs());
  if (!SpawnChild(line.c_str())) return false;
  SetPriority(0);
  // Only piped input needs the program alive to take frames, so only then is an early exit checked
  // for.
  if (!videoPipe) return true;
  return process->Wait(kAliveWaitMs) == 0;
}

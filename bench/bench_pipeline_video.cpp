// One 720p video task end to end through the program's own pipeline: its
// FFmpeg video source from the source factory (Debian's ffmpeg behind the
// stand-in, writing a YUV4MPEG2 stream into a pipe), the video ring, the
// program's x264 encoder (CX264 from the encoder factory, its stand-in
// program fed over its standard input) and a muxer run into MP4; beside it
// ffmpeg decoding the same clip and encoding it with libx264 in one process.
// Both sides get the same preset, rate factor and thread count, and both
// are measured in the same run; the counters give wall and CPU time and
// their ratios (targets: wall <= 1.05, CPU <= 1.2 times ffmpeg's), and our
// CPU split into the program itself, its children (decoder and encoder)
// and the muxer. The x264 line the program ran is printed.
//
// Run: cmake --build build --target bench_pipeline_video && build/bench/bench_pipeline_video
#include "benchsupport.h"

#include "core/childprocess.h"
#include "core/engine/contextrun.h"
#include "core/engine/contextsetup.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "core/encodertypes.h"
#include "encoders/videoencoder.h"
#include "core/source.h"
#include "sources/sourcetypes.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 25, kSeconds = 10;
// x264's own choice for the processors this process may use, given to both
// sides so that neither guesses differently.
int EncoderThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cpus * 3 / 2;
}
// The program's rate factor is (100 - quality) / 2.
constexpr int kQuality = 54, kRateFactor = (100 - kQuality) / 2;
constexpr int kPresetVeryfast = 2;  // entry of videoenc.x264.preset

void SetTaskPrefs(int threads) {
  SetPrefInt("overall.video.enabled", 1);
  SetPrefInt("overall.audio.enabled", 0);
  SetPrefInt("overall.video.autoEncoder", 0);
  SetPrefInt("overall.video.encoder", kVideoEncX264);
  SetPrefString("videoenc.x264.path", FQ_PROG_DIR "/codecs/x264");
  SetPrefInt("videoenc.x264.preset", kPresetVeryfast);
  SetPrefInt("videoenc.x264.threads", threads);
  SetPrefInt("overall.video.mode", kVideoModeQuality);
  SetPrefInt("overall.video.quality", kQuality);
  SetPrefInt("overall.video.autoSource", 0);
  SetPrefInt("overall.video.source", kVideoSrcFFmpeg);
  SetPrefString("videoenc.ffmpeg.path", FQ_PROG_DIR "/codecs/ffmpeg");
  SetPrefInt("overall.container.format", kContainerNone);
  SetPrefInt("overall.container.external", 0);
  SetPrefInt("overall.video.bufferSize", 64);
  // The programs run at the priority ffmpeg gets.
  SetPrefInt("overall.generic.priority", 4);
}

// Runs the task through the program's pipeline; the encoder's output file,
// empty when the run failed.
std::string RunOurs(const std::string& clip, std::string* line) {
  TaskItem* t = NewTask(clip.c_str());
  AppendTask(t);
  VideoStreamInfo* v = AppendVideoStream(t);
  v->width = kWidth, v->height = kHeight, v->fpsNum = kFps, v->fpsDen = 1;
  v->scanMode = 'p';
  t->durationMs = kSeconds * 1000;
  auto ctx = std::make_unique<CTranscodeContext>(0);
  t->contexts[0] = ctx.get();
  t->contextCount = 1;
  std::string output;
  if (SetupContextForTask(ctx.get(), t, false) == kErrNone) {
    ctx->outputName = GetDestFile(t, ctx.get(), false);
    if (ctx->Run()) output = ctx->outputName;
    *line = ctx->videoEncoder->GetCommandLine();
  }
  ctx->FreeBuffers();
  t->contexts[0] = nullptr;
  RemoveTask(t);
  FreeTask(t);
  return output;
}

void BM_Video720pTask(benchmark::State& state) {
  BenchCore core;
  const std::string clip = core.dir + "/clip.mkv";
  if (!RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 "
                  "-c:v libx264 -preset ultrafast -crf 18 " + clip)) {
    state.SkipWithError("cannot make the clip");
    return;
  }
  const int threads = EncoderThreads();
  SetTaskPrefs(threads);
  const std::string libx264 = "-preset veryfast -crf " + std::to_string(kRateFactor) + " -threads " +
                              std::to_string(threads);
  Measure ours, theirs, mux;
  double self = 0;
  std::string line, encoded;
  for (auto _ : state) {
    theirs = Measured([&] {
      RunCommand("ffmpeg -v error -nostdin -y -i " + clip + " -c:v libx264 " + libx264 + " " + core.dir +
                 "/ffmpeg.mp4");
    });
    const double selfBefore = SelfCpuSeconds();
    ours = Measured([&] {
      encoded = RunOurs(clip, &line);
      self = SelfCpuSeconds() - selfBefore;
      mux = Measured([&] {
        if (!encoded.empty())
          RunCommand("ffmpeg -v error -nostdin -y -r 25 -f h264 -i " + encoded + " -c copy " + core.dir + "/ours.mp4");
      });
    });
    if (encoded.empty()) state.SkipWithError("the run failed");
  }
  ReportRatios(state, ours, theirs);
  state.counters["ours_self_cpu_s"] = self;
  state.counters["ours_children_cpu_s"] = ours.cpu - self - mux.cpu;
  state.counters["ours_mux_cpu_s"] = mux.cpu;
  state.counters["frames"] = std::stod(ProbeFrames(core.dir + "/ours.mp4"));
  std::fprintf(stderr, "x264 line: %s\nlibx264: %s\n", line.c_str(), libx264.c_str());
}
BENCHMARK(BM_Video720pTask)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

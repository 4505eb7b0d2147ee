// One 720p video task end to end through the program's own pipeline: a
// decoder process writing raw frames into a pipe, the video ring, x264 as
// the encoder process fed over its standard input, and a muxer run into
// MP4; beside it ffmpeg decoding the same clip and encoding it with
// libx264 in one process with the same settings. Both are measured in the
// same run; the counters give wall and CPU time and their ratios
// (targets: wall <= 1.05, CPU <= 1.2 times ffmpeg's).
//
// Run: cmake --build build --target bench_pipeline_video && build/bench/bench_pipeline_video
#include "benchsupport.h"

#include "core/childprocess.h"
#include "core/engine/contextrun.h"
#include "core/engine/contextsetup.h"
#include "core/framecache.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "core/encodertypes.h"
#include "encoders/videoencoder.h"
#include "core/source.h"
#include "sources/sourcetypes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 25, kSeconds = 10;
const char kX264Settings[] = "--preset veryfast --crf 23";
const char kLibx264Settings[] = "-preset veryfast -crf 23";

// The decoder process: ffmpeg writing raw I420 frames into the pipe.
class ClipSource : public CVideoSource {
 public:
  explicit ClipSource(std::string clip) : clip_(std::move(clip)) {}
  std::string GetCommandLine(CTranscodeContext*, int videoFd, int) override {
    return "ffmpeg -v error -nostdin -i " + Q(clip_) + " -f rawvideo -pix_fmt yuv420p pipe:" + std::to_string(videoFd);
  }
  bool Open(CTranscodeContext* ctx) override { return OpenPipes(ctx, 0, kVideoPipeSize, 0); }
  bool ReadHeader(CTranscodeContext* ctx) override {
    videoFormat = VideoFormatInfo{kColorI420, kWidth, kHeight, 'p', kFps, 1, 1, 1, 0};
    return SetupFrames(ctx) > 0;
  }

 private:
  std::string clip_;
};

// x264 reading YUV4MPEG2 from its standard input.
class X264Process : public CVideoEncoder {
 public:
  X264Process() {
    flags = kVefVideoOnStdin | kVefNeverCaptured;
    framing = 4;
  }
  const char* GetName() override { return "x264"; }
  bool Prepare(TaskItem*) override {
    commandLine = std::string("x264 --quiet --demuxer y4m ") + kX264Settings + " -o \"$(DestFile)\" -";
    return true;
  }
};

void BM_Video720pTask(benchmark::State& state) {
  BenchCore core;
  const std::string clip = core.dir + "/clip.mkv";
  if (!RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 "
                  "-c:v libx264 -preset ultrafast -crf 18 " + clip)) {
    state.SkipWithError("cannot make the clip");
    return;
  }
  Measure ours, theirs;
  for (auto _ : state) {
    theirs = Measured([&] {
      RunCommand("ffmpeg -v error -nostdin -y -i " + clip + " -c:v libx264 " + kLibx264Settings + " " + core.dir +
                 "/ffmpeg.mp4");
    });
    ours = Measured([&] {
      SetPrefInt("overall.video.enabled", 1);
      SetPrefInt("overall.audio.enabled", 0);
      SetPrefInt("overall.video.autoEncoder", 0);
      SetPrefInt("overall.video.encoder", kVideoEncFrameDumper);
      SetPrefInt("overall.video.autoSource", 0);
      SetPrefInt("overall.video.source", kVideoSrcFFmpeg);
      SetPrefInt("overall.container.format", kContainerNone);
      SetPrefInt("overall.container.external", 0);
      SetPrefInt("overall.video.bufferSize", 64);
      // The programs run at the priority ffmpeg gets.
      SetPrefInt("overall.generic.priority", 4);
      TaskItem* t = NewTask(clip.c_str());
      AppendTask(t);
      VideoStreamInfo* v = AppendVideoStream(t);
      v->width = kWidth, v->height = kHeight, v->fpsNum = kFps, v->fpsDen = 1;
      t->durationMs = kSeconds * 1000;
      auto ctx = std::make_unique<CTranscodeContext>(0);
      t->contexts[0] = ctx.get();
      t->contextCount = 1;
      SetupContextForTask(ctx.get(), t, false);
      ctx->videoEncoder = new X264Process;
      ctx->outputName = GetDestFile(t, ctx.get(), false);
      RunSourceMakers makers;
      makers.video = [clip](int) { return std::make_unique<ClipSource>(clip); };
      SetRunSourceMakersForTesting(makers);
      const bool ok = ctx->Run();
      ctx->FreeBuffers();
      t->contexts[0] = nullptr;
      RemoveTask(t);
      FreeTask(t);
      SetRunSourceMakersForTesting(RunSourceMakers());
      if (!ok) state.SkipWithError("the run failed");
      RunCommand("ffmpeg -v error -nostdin -y -r 25 -f h264 -i " + ctx->outputName + " -c copy " + core.dir + "/ours.mp4");
    });
  }
  ReportRatios(state, ours, theirs);
  state.counters["frames"] = std::stod(ProbeFrames(core.dir + "/ours.mp4"));
}
BENCHMARK(BM_Video720pTask)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// One 10-minute audio task through the program's own pipeline: its FLAC
// source from the source factory (flac decoding the file into a pipe), the
// audio ring, and lame as the encoder process (the program's MP3 encoder
// with its shipped settings, VBR quality 2); beside it ffmpeg decoding the
// same file and encoding it with libmp3lame at the same quality in one
// process. Both are measured in the same run (target: wall <= 1.15 times
// ffmpeg's).
//
// Run: cmake --build build --target bench_pipeline_audio && build/bench/bench_pipeline_audio
#include "benchsupport.h"

#include "core/engine/contextrun.h"
#include "core/engine/contextsetup.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "core/encodertypes.h"
#include "sources/sourcetypes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kMinutes = 10;

void BM_TenMinuteFlacToMp3(benchmark::State& state) {
  BenchCore core;
  const std::string flac = core.dir + "/music.flac";
  if (!RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=600\" "
                  "-f lavfi -i \"anoisesrc=r=44100:a=0.1:d=600\" -filter_complex amerge=inputs=2 -ac 2 " + flac)) {
    state.SkipWithError("cannot make the file");
    return;
  }
  Measure ours, theirs;
  for (auto _ : state) {
    theirs = Measured([&] {
      RunCommand("ffmpeg -v error -nostdin -y -i " + flac + " -c:a libmp3lame -q:a 2 " + core.dir + "/ffmpeg.mp3");
    });
    ours = Measured([&] {
      SetPrefInt("overall.video.enabled", 0);
      SetPrefInt("overall.audio.enabled", 1);
      SetPrefInt("overall.audio.autoEncoder", 0);
      SetPrefInt("overall.audio.encoder", kAudioEncLame);
      SetPrefInt("overall.audio.autoSource", 0);
      SetPrefInt("overall.audio.source", kAudioSrcFlac);
      SetPrefInt("overall.container.external", 0);
      TaskItem* t = NewTask(flac.c_str());
      AppendTask(t);
      AudioStreamInfo* a = AppendAudioStream(t);
      a->sampleRate = 44100, a->channels = 2, a->sampleBits = 16;
      t->durationMs = kMinutes * 60 * 1000;
      auto ctx = std::make_unique<CTranscodeContext>(0);
      t->contexts[0] = ctx.get();
      t->contextCount = 1;
      SetupContextForTask(ctx.get(), t, true);
      ctx->RunAudioJob(false);
      if (t->state.load() != kTaskEncoding) state.SkipWithError("the run failed");
      ctx->FreeBuffers();
      t->contexts[0] = nullptr;
      RemoveTask(t);
      FreeTask(t);
    });
  }
  ReportRatios(state, ours, theirs);
}
BENCHMARK(BM_TenMinuteFlacToMp3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

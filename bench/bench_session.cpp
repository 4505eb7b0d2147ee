// Sixteen FLAC files to MP3 by the program itself with four workers
// (fennoquill -start -exit -preset, as a user runs it: the start-up, the
// identification of each file, flac and lame per task) beside
// `xargs -P4 ffmpeg` encoding the same files with libmp3lame at the same
// constant bitrate. Both are measured in the same run (target: wall <= 1.05
// times that of xargs).
//
// Run: cmake --build build --target bench_session && build/bench/bench_session
#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kFiles = 16;
constexpr int kSeconds = 120;
constexpr int kWorkers = 4;
constexpr int kKbps = 128;

void BM_SixteenFlacToMp3WithFourWorkers(benchmark::State& state) {
  BenchCore core;
  const std::string d = core.dir;
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = d + "/in/song" + std::to_string(i) + ".flac";
    files += " " + name;
    if (!RunCommand("mkdir -p " + d + "/in " + d + "/ours " + d + "/ffmpeg " + d + "/home && ffmpeg -v error -nostdin -y "
                    "-f lavfi -i \"sine=frequency=" + std::to_string(220 + 20 * i) + ":sample_rate=44100:duration=" +
                    std::to_string(kSeconds) + "\" -f lavfi -i \"anoisesrc=r=44100:a=0.1:d=" + std::to_string(kSeconds) +
                    "\" -filter_complex amerge=inputs=2 -ac 2 " + name)) {
      state.SkipWithError("cannot make the files");
      return;
    }
  }
  const std::string preset = d + "/mp3.xml";
  FILE* f = std::fopen(preset.c_str(), "w");
  if (!f) {
    state.SkipWithError("cannot write the preset");
    return;
  }
  std::fprintf(f,
               "<FennoquillPrefs><node key=\"overall.audio.format\">MP3</node>"
               "<node key=\"overall.video.enabled\">0</node><node key=\"overall.task.parallelize\">%d</node>"
               "<node key=\"audioenc.lame.mode\">CBR</node><node key=\"audioenc.lame.bitrate\">%d</node>"
               "<node key=\"overall.task.destdir\">%s/ours</node></FennoquillPrefs>",
               kWorkers, kKbps, d.c_str());
  std::fclose(f);
  Measure ours, theirs;
  for (auto _ : state) {
    theirs = Measured([&] {
      RunCommand("cd " + d + "/in && ls *.flac | xargs -P" + std::to_string(kWorkers) +
                 " -I{} ffmpeg -v error -nostdin -y -i {} -c:a libmp3lame -b:a " + std::to_string(kKbps) + "k " + d +
                 "/ffmpeg/{}.mp3");
    });
    ours = Measured([&] {
      const int code = std::system(("cd / && HOME=" + d + "/home XDG_CONFIG_HOME=" + d +
                                    "/home FENNOQUILL_UI=headless FENNOQUILL_NO_POWER_ACTIONS=1 " FQ_PROG_DIR
                                    "/fennoquill -start -exit -preset " + preset + files + " >/dev/null 2>&1")
                                       .c_str());
      if (!WIFEXITED(code) || WEXITSTATUS(code) != kFiles) state.SkipWithError("not every file was transcoded");
    });
  }
  ReportRatios(state, ours, theirs);
}
BENCHMARK(BM_SixteenFlacToMp3WithFourWorkers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

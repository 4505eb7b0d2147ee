// Loudness analysis runs on the audio decode thread for every buffer when
// ReplayGain is on; it must stay far faster than real time. The run reports
// the time for one minute of CD audio beside what ffmpeg's own replaygain
// filter needs for the same samples, measured in the same run.
#include "core/replaygain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr size_t kRingBuffer = 32768;

const std::vector<uint8_t>& Minute() {
  static std::vector<uint8_t> pcm = [] {
    std::vector<uint8_t> p;
    p.reserve(static_cast<size_t>(kRate) * kSeconds * 4);
    uint32_t noise = 1;
    for (int n = 0; n < kRate * kSeconds; ++n) {
      noise = noise * 1664525u + 1013904223u;
      const double tone = std::sin(2 * M_PI * 440.0 * n / kRate) * 12000;
      for (int c = 0; c < 2; ++c) {
        const auto v = static_cast<int16_t>(tone + static_cast<int>(noise >> 20) - 2048);
        p.push_back(static_cast<uint8_t>(v));
        p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      }
    }
    return p;
  }();
  return pcm;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ffmpeg reading the same raw samples from a file; 0 when it cannot run.
double FfmpegSeconds() {
  const std::string file = "/tmp/fq_bench_replaygain.raw";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Minute().data(), 1, Minute().size(), f);
  std::fclose(f);
  const std::string command = "ffmpeg -loglevel error -nostdin -f s16le -ar 44100 -ac 2 -i " + file +
                              " -af replaygain -f null - 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = SecondsSince(start);
  std::remove(file.c_str());
  return status == 0 ? seconds : 0;
}

void BM_ReplayGainMinuteOfCdAudio(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = Minute();
  const double ffmpeg = FfmpegSeconds();
  auto rg = std::make_unique<ReplayGainAnalyzer>();
  double ours = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rg->StartPcm(kRate, 2, 16);
    for (size_t at = 0; at < pcm.size(); at += kRingBuffer)
      rg->AnalyzePcm(pcm.data() + at, std::min(kRingBuffer, pcm.size() - at));
    benchmark::DoNotOptimize(rg->GetTrackGain());
    ours = SecondsSince(start);
  }
  state.counters["ours_ms"] = ours * 1000;
  state.counters["ffmpeg_ms"] = ffmpeg * 1000;
  state.counters["ffmpeg_over_ours"] = ours > 0 ? ffmpeg / ours : 0;
  state.counters["x_realtime"] = ours > 0 ? kSeconds / ours : 0;
}
BENCHMARK(BM_ReplayGainMinuteOfCdAudio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

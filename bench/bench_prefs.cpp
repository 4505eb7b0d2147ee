// Preference lookups run in every command-line build and in pipeline loops;
// a lookup of a four-level key should stay well under a microsecond.
#include "core/prefs.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {
void LoadTree() {
  static bool loaded = false;
  if (loaded) return;
  std::string defs = "<FennoquillPrefs>";
  for (const char* group : {"overall", "audioenc", "videoenc", "muxer"}) {
    defs += std::string("<node key=\"") + group + "\" type=\"node\">";
    for (int i = 0; i < 30; ++i) {
      defs += "<node key=\"sub" + std::to_string(i) + "\" type=\"node\">";
      for (int j = 0; j < 20; ++j)
        defs += "<node key=\"key" + std::to_string(j) + "\" type=\"string\"><value>value</value></node>";
      defs += "</node>";
    }
    defs += "</node>";
  }
  defs += "</FennoquillPrefs>";
  LoadCorePrefs(true, defs.c_str(), defs.size(), "FennoquillPrefs");
  loaded = true;
}

void BM_GetPrefInt(benchmark::State& state) {
  LoadTree();
  for (auto _ : state) benchmark::DoNotOptimize(GetPrefInt("muxer.sub29.key19"));
}
BENCHMARK(BM_GetPrefInt);

void BM_GetPrefString(benchmark::State& state) {
  LoadTree();
  for (auto _ : state) benchmark::DoNotOptimize(GetPrefString("muxer.sub29.key19"));
}
BENCHMARK(BM_GetPrefString);
}  // namespace

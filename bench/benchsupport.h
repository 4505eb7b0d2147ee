// What the pipeline benchmarks share: the core started on the shipped
// definitions in a temporary folder, commands run to their end, and wall
// and CPU time (this process and its children) of a step, reported as
// ratios against the tool a user would pick instead.
#pragma once

#include "core/appstate.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/coreinit.h"
#include "core/prefs.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct BenchCore {
  std::string dir;
  BenchCore() {
    char name[] = "/tmp/fqbench.XXXXXX";
    dir = mkdtemp(name) ? name : "/tmp";
    LoadCorePrefs(false, FQ_SOURCE_DIR "/data/fqcore.xml", 0, "FennoquillPrefs");
    LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0);
    CoreInit(&g_coreContext, nullptr, 0);
    g_coreContext.workersStarted = 1;
    SetPrefString("overall.task.destdir", (dir + "/").c_str());
    SetPrefString("overall.task.tempdir", (dir + "/").c_str());
  }
  ~BenchCore() {
    CoreUninit(&g_coreContext);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Measure {
  double wall = 0, cpu = 0;
};

// User and system time of this process (RUSAGE_SELF) or of its ended
// children (RUSAGE_CHILDREN).
inline double UsageSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}
inline double SelfCpuSeconds() { return UsageSeconds(RUSAGE_SELF); }
inline double CpuSeconds() { return SelfCpuSeconds() + UsageSeconds(RUSAGE_CHILDREN); }

template <typename Step>
Measure Measured(Step step) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  step();
  Measure m;
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu = CpuSeconds() - cpu;
  return m;
}

inline void ReportRatios(benchmark::State& state, const Measure& ours, const Measure& theirs) {
  state.counters["ours_wall_s"] = ours.wall;
  state.counters["ffmpeg_wall_s"] = theirs.wall;
  state.counters["ours_cpu_s"] = ours.cpu;
  state.counters["ffmpeg_cpu_s"] = theirs.cpu;
  state.counters["wall_ratio"] = theirs.wall > 0 ? ours.wall / theirs.wall : 0;
  state.counters["cpu_ratio"] = theirs.cpu > 0 ? ours.cpu / theirs.cpu : 0;
}

// The frame count ffprobe reads from a file's first video stream ("0").
inline std::string ProbeFrames(const std::string& file) {
  std::string cmd = "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                    "-of default=nw=1:nk=1 '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "0";
  char line[64] = {0};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return got ? std::string(line, std::strlen(line) - (std::strlen(line) && line[std::strlen(line) - 1] == '\n')) : "0";
}

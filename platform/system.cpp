/*
 * Reads the clock, the environment and the kernel's figures afresh on each query and caches
 * nothing. The one piece of shared state is a replaceable wall clock behind a mutex; the monotonic
 * tick count does not go through it.
 */
#include "platform/system.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

uint32_t GetTickCount32() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The cast keeps the low 32 bits, so the count restarts at 0 after about 49.7 days; unsigned
  // subtraction of two counts still gives the elapsed time across one wrap.
  return static_cast<uint32_t>(ms);
}

namespace {
std::mutex g_clockLock;
std::function<time_t()> g_clock;
}  // namespace

struct tm GetLocalTime() {
  time_t now;
  {
    std::lock_guard<std::mutex> g(g_clockLock);
    // A replacement clock runs with the lock held, so it must not call GetLocalTime or
    // SetClockForTesting.
    now = g_clock ? g_clock() : time(nullptr);
  }
  struct tm t {};
  localtime_r(&now, &t);
  return t;
}

void SetClockForTesting(std::function<time_t()> now) {
  std::lock_guard<std::mutex> g(g_clockLock);
  g_clock = std::move(now);
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string GetEnv(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool HasEnv(const char* name) { return getenv(name) != nullptr; }

int GetProcessorCount() {
  int n = atoi(GetEnv("NUMBER_OF_PROCESSORS").c_str());
  if (n > 0) return n;
  long c = sysconf(_SC_NPROCESSORS_ONLN);
  return c > 0 ? static_cast<int>(c) : 1;
}

uint64_t GetAvailablePhysicalMemory() {
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[128];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    fclose(f);
    if (found) return static_cast<uint64_t>(kb) * 1024u;
  }
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // freeram counts units of mem_unit bytes, hence the product.
  return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

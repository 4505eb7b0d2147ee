// Time, environment and host facts used across the program.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// Milliseconds from the monotonic clock, wrapping at 2^32 like the tick count
// the program's counters expect.
uint32_t GetTickCount32();
// The local time of now; tests may replace the clock.
struct tm GetLocalTime();
void SetClockForTesting(std::function<time_t()> now);

void SleepMs(unsigned ms);

// The program always runs on a non-Windows host: the adaptations written for
// such hosts apply.
inline bool IsUnderWine() { return true; }

// Environment: empty when unset.
std::string GetEnv(const char* name);
bool HasEnv(const char* name);
// NUMBER_OF_PROCESSORS when set, else the online processor count.
int GetProcessorCount();
// Physical memory available to programs now, in bytes (MemAvailable, else
// the free RAM the kernel reports); 0 when it cannot be read.
uint64_t GetAvailablePhysicalMemory();

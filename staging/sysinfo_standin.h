// Stand-in for the system-information library until it lands: the
// processor count and the clock from the system.
#pragma once

struct SystemInfo;

namespace standin {
void QuerySystemInfo(SystemInfo* info);
// The processor clock in MHz of a processor (0 when unknown).
int GetCpuClock(int processor);
}  // namespace standin

/*
 * Fills in the processor count and reads the clock speed from /proc/cpuinfo.
 */
#include "staging/sysinfo_standin.h"

#include "core/context.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

void QuerySystemInfo(SystemInfo* info) {
  if (!info) return;
  // A positive count is kept, so repeated calls don't query the system again.
  if (info->processorCount.load() <= 0) info->processorCount = GetProcessorCount();
}

// Ignores the processor index: the first "cpu MHz" line decides. A value of 2399.8 gives 2399, and
// without such a line the result stays 0.
int GetCpuClock(int) {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return 0;
  char line[256];
  int mhz = 0;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "cpu MHz", 7) == 0) {
      const char* colon = strchr(line, ':');
      if (colon) mhz = static_cast<int>(atof(colon + 1));
      break;
    }
  }
  fclose(f);
  return mhz;
}

}  // namespace standin

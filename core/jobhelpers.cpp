#include "core/jobhelpers.h"

#include "core/prefs.h"

uint32_t GetPriorityClassFromPrefs() {
  switch (GetPrefInt("overall.generic.priority")) {
    case 1: return 0x40;
    case 2:
    case 3: return 0x4000;
    case 4: return 0x20;
    case 5: return 0x8000;
    default: return 0x4000;
  }
}

int GetFrameSize(int width, int height, int colorKind) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  int64_t bytes;
  if (colorKind == 2) bytes = pixels * 2;
  else if (colorKind == 3) bytes = pixels * 3;
  else bytes = pixels * 3 / 2;
  if (bytes < 0 || bytes > INT32_MAX) return 0;
  return static_cast<int>(bytes);
}

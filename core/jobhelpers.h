// Small helpers of the per-task job shared by the back ends.
#pragma once

#include <cstdint>

// The child priority class chosen by overall.generic.priority: 1 idle,
// 2 and 3 below normal, 4 normal, 5 above normal, anything else below
// normal.
uint32_t GetPriorityClassFromPrefs();

// Bytes of one frame: width x height x 2 for yuy2 (kind 2), x 3 for 24-bit
// BGR (kind 3), x 3 / 2 for every other kind.
int GetFrameSize(int width, int height, int colorKind);

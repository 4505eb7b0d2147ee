// Window handles: integers that name a window of the windowing layer; 0 is
// no window, and a handle is never given out twice.
#pragma once

#include <cstdint>

using HWND = uintptr_t;

// Stand-in for the display query of the windowing layer until it lands:
// the size of the screen in pixels.
#pragma once

void GetScreenSize(int* width, int* height);

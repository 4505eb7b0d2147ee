#include "staging/display_standin.h"

// Without a display backend there is no screen to ask; a common size keeps
// the layout code going.
void GetScreenSize(int* width, int* height) {
  if (width) *width = 1024;
  if (height) *height = 768;
}

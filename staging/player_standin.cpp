/*
 * Keeps no player state: stopping the preview does nothing and the other calls return -1.
 */
#include "staging/player_standin.h"

void StopPreviewPlayer() {}
int StartPreview(TaskItem*, HWND, int, const char*, void*) { return -1; }
int PlayerStop() { return -1; }
int PlayerPause() { return -1; }
int PlayerSeek(float, int) { return -1; }

// Stand-in for the preview player until it is built: nothing ever plays,
// so starting a preview fails and the player controls report that nothing
// is playing.
#pragma once

#include "platform/handles.h"

struct TaskItem;

void StopPreviewPlayer();

// 0 when a preview started, -1 otherwise.
int StartPreview(TaskItem* task, HWND window, int flags, const char* extraOptions, void* chainedCallback);
// 0, or -1 when nothing plays.
int PlayerStop();
int PlayerPause();
// mode: 0 relative seconds, 1 percent, 2 absolute seconds. 0 or -1.
int PlayerSeek(float value, int mode);

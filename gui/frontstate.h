// Front-end state that option pages, the notification hub and remote
// control share with the main window: the UI mode and the pending refresh
// request the main timer serves. Any thread may read and set them.
#pragma once

// 0 simple, 1 normal, 2 expert, 3 skinned.
int GetUiMode();
void SetUiMode(int mode);

// A refresh request for the main window: level 0 none, 1-3; delay in ticks
// of the main timer. Setting level 0 cancels a pending request.
struct PendingRefreshRequest {
  int level = 0;
  int delay = 0;
};
void SetPendingRefresh(int level, int delay);
PendingRefreshRequest GetPendingRefresh();

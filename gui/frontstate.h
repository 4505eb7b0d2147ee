// Front-end state that option pages, the notification hub, session control
// and remote control share with the main window: the UI mode, the pending
// refresh request and caption the main timer serves, and what happens when
// the queue is done. Any thread may read and set them.
#pragma once

#include <string>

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

// The window title the next main timer tick sets (at most
// kPendingCaptionLimit characters); empty when none is pending.
constexpr size_t kPendingCaptionLimit = 127;
void SetPendingCaption(const std::string& caption);
// The pending caption; with take, it is emptied as the timer does.
std::string GetPendingCaption(bool take);

// What happens when the last session worker ends.
enum AfterQueueAction : int {
  kAfterQueueNothing = 0,
  kAfterQueuePowerOff = 1,
  kAfterQueueHibernate = 2,
  kAfterQueueStandBy = 3,
  kAfterQueueReboot = 4,
  kAfterQueueLogOff = 5,
};
int GetAfterQueueAction();
void SetAfterQueueAction(int action);
// The program quits when the queue is done (the menu sets it; -exit sets
// the start-up flag, which session control reads beside it).
bool GetExitAfterQueue();
void SetExitAfterQueue(bool exit);

/*
 * Gives the pipeline threads bounded waits and guarded changes of task state. Setting Error and
 * undoing a pause go through compare-and-set, so a state set by another thread is kept. The sleeps
 * go through the thread's stop request. The functions hold no state of their own and work on the
 * task, flag and stop request passed in.
 */
#include "core/engine/pipeline.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>

unsigned PipelineTimeoutMs(const char* key) {
  const int v = GetPrefInt(key);
  if (v <= 0) return kDefaultPipelineTimeoutMs;
  return std::max(static_cast<unsigned>(v), kMinPipelineTimeoutMs);
}

int TaskStateOf(const TaskItem* task) { return task ? task->state.load() : kTaskReady; }

bool FailIfEncoding(TaskItem* task) {
  if (!task) return false;
  int32_t expected = kTaskEncoding;
  return task->state.compare_exchange_strong(expected, kTaskError);
}

bool AskToKeepWaiting(TaskItem* task, const char* textId, const char* titleId) {
  int32_t old = task ? task->state.load() : kTaskReady;
  if (task) task->state = kTaskPaused;
  const int answer = CoreNotify(kNotifyYesNo, CoreText(textId), reinterpret_cast<intptr_t>(CoreText(titleId)));
  if (task) {
    int32_t paused = kTaskPaused;
    task->state.compare_exchange_strong(paused, old);
  }
  return answer != 0;
}

void ThrottleToSpeed(uint32_t startTick, double mediaSeconds, float factor, unsigned capMs, CStopRequest& stop) {
  if (factor <= 0) return;
  // The tick at which the media so far is due: 10 s of media at factor 2 is due 5000 ms after
  // startTick.
  const double due = static_cast<double>(startTick) + mediaSeconds * 1000.0 / factor;
  const double wait = due - static_cast<double>(GetTickCount32());
  if (wait > 0) stop.WaitFor(static_cast<unsigned>(std::min(wait, static_cast<double>(capMs))));
}

int SyncWait(RingFlag& waitingFlag, const std::function<bool()>& keepWaiting, unsigned timeoutMs, CLogger& log,
             CStopRequest& stop) {
  const int limit = std::max(1u, timeoutMs / 20);
  int sleeps = 0;
  waitingFlag.Set();
  while (sleeps < limit && keepWaiting() && !stop.IsSet()) {
    stop.WaitFor(kSyncStepMs);
    ++sleeps;
  }
  waitingFlag.Clear();
  // One sleep is 100 ms, so 25 sleeps are logged as 2.5 secs.
  if (sleeps > 10) log.LogString(StrPrintf("Suspended for %d.%d secs to sync", sleeps / 10, sleeps % 10));
  return sleeps;
}

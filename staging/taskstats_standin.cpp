/*
 * Returns the stored progress without recalculating it; the bool argument has no effect.
 */
#include "staging/taskstats_standin.h"

#include "core/task.h"

float UpdateTaskStats(TaskItem* task, bool) {
  if (!task || task->state.load() != kTaskEncoding) return 0;
  return task->progress.load();
}

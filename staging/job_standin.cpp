/*
 * Writes a task's error code; kErrNone leaves its state as it was.
 */
#include "staging/job_standin.h"

#include "core/task.h"

void SetTaskError(int code, TaskItem* task) {
  if (!task) return;
  task->error = code;
  if (code != kErrNone) task->state = kTaskError;
}

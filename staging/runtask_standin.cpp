/*
 * Sets a non-null task to the error state and returns that state.
 */
#include "staging/runtask_standin.h"

#include "core/task.h"

int RunTask(TaskItem* task) {
  if (task) SetTaskState(task, kTaskError);
  return kTaskError;
}

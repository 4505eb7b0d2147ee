#include "staging/taskhelpers_standin.h"

#include "core/task.h"
#include "platform/text.h"

void ClearTaskTags(TaskItem* task) {
  if (!task) return;
  FreeAndNull(&task->title);
  FreeAndNull(&task->artist);
  FreeAndNull(&task->album);
  FreeAndNull(&task->comment);
  FreeAndNull(&task->genre);
  task->year = 0;
  task->ClearFlag(kTaskHasTags);
}

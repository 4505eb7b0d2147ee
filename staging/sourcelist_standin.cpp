/*
 * Joins the source paths of a task group by following the queue's links under the queue lock.
 */
#include "staging/sourcelist_standin.h"

#include "core/task.h"

std::string MakeSourceFileList(TaskItem* task, const char* separator) {
  if (!task || !task->source) return "";
  std::string out = task->source;
  if (task->group == 0) return out;
  const char* sep = separator && *separator ? separator : " ";
  QueueLock g = LockQueue();
  // The walk ends at the first task of another group, so members count only while adjacent. Paths
  // a and b with separator "," give a","b, without outer quotes.
  for (TaskItem* t = task->next; t && t->group == task->group; t = t->next) {
    if (!t->source) continue;
    out += '"';
    out += sep;
    out += '"';
    out += t->source;
  }
  return out;
}

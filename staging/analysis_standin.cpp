#include "staging/analysis_standin.h"

#include "core/task.h"

int AnalyzeTask(TaskItem* task, bool) {
  if (!task || !task->source) return -1;
  return task->audioStreams || task->videoStreams ? 0 : -1;
}

#include "staging/analysis_standin.h"

#include "core/task.h"
#include "sources/videosources.h"

int AnalyzeTask(TaskItem* task, bool) {
  if (!task || !task->source) return -1;
  // A task queued by name alone gets its streams from the player's
  // identification.
  if (!task->audioStreams && !task->videoStreams) CMPlayerVideoSource().Identify(task, false);
  return task->audioStreams || task->videoStreams ? 0 : -1;
}

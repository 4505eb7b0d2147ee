/*
 * Resets a task's tags and turns its frame rate into text.
 */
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

std::string FormatFrameRate(const TaskItem* task) {
  if (!task) return "";
  int num = task->targetFpsNum, den = task->targetFpsDen;
  // If either half of the target rate isn't positive, both halves come from the first video
  // stream, so the two rates are never mixed.
  if ((num <= 0 || den <= 0) && task->videoStreams) {
    num = task->videoStreams->fpsNum;
    den = task->videoStreams->fpsDen;
  }
  if (num <= 0 || den <= 0) return "";
  if (den == 1) return StrPrintf("%d", num);
  // An odd denominator keeps the exact fraction, as in 30000/1001; an even one gives a decimal, so
  // 25/2 becomes 12.500.
  if (den % 2) return StrPrintf("%d/%d", num, den);
  return StrPrintf("%.3f", static_cast<double>(num) / den);
}

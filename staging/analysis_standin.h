// Stand-in for the source analysis until it lands: a task is taken as it
// is, with the streams and duration it already holds; a task without any
// stream is identified by the player.
#pragma once

struct TaskItem;

// 0 when the task has at least one stream, -1 otherwise (also without a
// task or source).
int AnalyzeTask(TaskItem* task, bool skipPlayerProbe);

// Stand-in for the per-task job's error helper until the job lands.
#pragma once

struct TaskItem;

// Stores the code; a non-zero code also sets the state to Error without
// notification. No task, no effect.
void SetTaskError(int code, TaskItem* task);

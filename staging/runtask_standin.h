// Stand-in for the per-task job's entry until the job lands: the task
// fails at once, so that a caller's clean-up runs as after a failed job.
#pragma once

struct TaskItem;

// The task's state at the end: always 9 (failed) here.
int RunTask(TaskItem* task);

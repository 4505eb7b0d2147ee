// Stand-in for the run statistics of task control until the job lands:
// the progress is the figure the task already holds while it is encoding.
#pragma once

struct TaskItem;

// The progress percent of the task, 0 when it is not encoding.
float UpdateTaskStats(TaskItem* task, bool full);

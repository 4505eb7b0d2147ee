// Stand-in for the source list of the decoders until the source subsystem
// lands.
#pragma once

#include <string>

struct TaskItem;

// The task's source path, followed, for each following task in the queue
// with the same non-zero group, by a quote, the separator (a blank when
// none is given), a quote and that task's path. "" without a task or path.
std::string MakeSourceFileList(TaskItem* task, const char* separator);

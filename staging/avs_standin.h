// Stand-in for the script builder of the script video source until it
// lands.
#pragma once

#include <string>

struct TaskItem;

namespace standin {
// The script text built for the task ("" while the builder is missing).
std::string BuildAvsScript(TaskItem* task);
}  // namespace standin

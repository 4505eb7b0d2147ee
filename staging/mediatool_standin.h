// Stand-in for the media-information tools until the media analysis lands.
// Probing finds nothing, so the callers take their no-result paths.
#pragma once

#include <string>

struct TaskItem;

namespace standin {
// The media-information probe of a task; true with its text output.
bool MediaInfoProbe(int mode, TaskItem* task, std::string* output);
}  // namespace standin

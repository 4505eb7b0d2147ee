// Stand-in for the job helper that the queue needs before it lands: the tag
// clearing. Does the least that keeps the queue running.
#pragma once

#include <string>

struct TaskItem;

// Frees the title, artist, album, comment and genre texts, sets the year to
// 0 and clears the tags flag; the track number stays.
void ClearTaskTags(TaskItem* task);

// Stand-in for the job helpers that the queue needs before they land: the
// tag clearing and the frame-rate text. Does the least that keeps the queue
// and the task variables running.
#pragma once

#include <string>

struct TaskItem;

// Frees the title, artist, album, comment and genre texts, sets the year to
// 0 and clears the tags flag; the track number stays.
void ClearTaskTags(TaskItem* task);
// The output frame rate of the task as text ("" without a task or rate).
std::string FormatFrameRate(const TaskItem* task);

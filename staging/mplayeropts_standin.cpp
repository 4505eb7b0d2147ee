/*
 * Returns an empty string from all three builders without reading the task, the streams or the
 * tail.
 */
#include "staging/mplayeropts_standin.h"

std::string BuildMPlayerOptions(TaskItem*, const VideoStreamInfo*, const AudioStreamInfo*, bool) { return {}; }
std::string BuildVideoFilters(const TaskItem*, const char*, bool) { return {}; }
std::string BuildAudioFilters(const TaskItem*, const AudioStreamInfo*) { return {}; }

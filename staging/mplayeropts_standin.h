// Stand-in for the MPlayer options and filter chains until they land: each
// function gives the empty text, which leaves a command line as it was.
#pragma once

#include <string>

struct TaskItem;
struct VideoStreamInfo;
struct AudioStreamInfo;

std::string BuildMPlayerOptions(TaskItem* task, const VideoStreamInfo* video, const AudioStreamInfo* track,
                                bool forMEncoder);
std::string BuildVideoFilters(const TaskItem* task, const char* tail, bool forEncoding);
std::string BuildAudioFilters(const TaskItem* task, const AudioStreamInfo* track);

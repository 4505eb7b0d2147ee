// Stand-in for the MPlayer option and filter-chain builders until they
// land: no crop or expand geometry, and no decoding options or filter
// chains, so the MEncoder and FFmpeg encoder lines that append them run
// with the tools' defaults.
#pragma once

#include <string>

struct TaskItem;
struct AudioStreamInfo;
struct VideoStreamInfo;

// A rectangle of the crop and expand geometry; 0 means "not set".
struct CropRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool IsSet() const { return x != 0 || y != 0 || width != 0 || height != 0; }
};

// forMEncoder: the line is an MEncoder line. Empty here.
std::string BuildMPlayerOptions(TaskItem* task, const VideoStreamInfo* video, const AudioStreamInfo* track,
                                bool forMEncoder);
// The crop and expand rectangles of the task; false here (no geometry).
bool CalcCropExpand(const TaskItem* task, CropRect* crop, CropRect* expand);
// The -vf option; empty here.
std::string BuildVideoFilters(const TaskItem* task, const char* tail, bool forEncoding);
// The -af option; empty here.
std::string BuildAudioFilters(const TaskItem* task, const AudioStreamInfo* track);

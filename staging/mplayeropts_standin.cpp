#include "staging/mplayeropts_standin.h"

std::string BuildMPlayerOptions(TaskItem*, const VideoStreamInfo*, const AudioStreamInfo*, bool) { return ""; }

bool CalcCropExpand(const TaskItem*, CropRect* crop, CropRect* expand) {
  if (crop) *crop = CropRect();
  if (expand) *expand = CropRect();
  return false;
}

std::string BuildVideoFilters(const TaskItem*, const char*, bool) { return ""; }

std::string BuildAudioFilters(const TaskItem*, const AudioStreamInfo*) { return ""; }

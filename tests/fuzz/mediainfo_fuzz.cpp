// The media-information XML report read into a task: any text is either
// refused, leaving the task as it was, or read into figures the task's
// fields can hold (nothing negative, aspects that are numbers), and the
// task's texts can be freed afterwards.
#include "core/task.h"
#include "sources/mediatool.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TaskItem task;
  const bool read = ReadMediaInfoXml(text, &task);
  if (!read && (task.audioStreams || task.videoStreams || task.durationMs || task.containerFormat || task.flags.load()))
    __builtin_trap();
  if (task.durationMs < 0 || task.containerBitrate < 0) __builtin_trap();
  for (const AudioStreamInfo* a = task.audioStreams; a; a = a->next)
    if (a->duration < 0 || a->bitrate < 0 || a->sampleRate < 0 || a->channels < 0) __builtin_trap();
  for (const VideoStreamInfo* v = task.videoStreams; v; v = v->next) {
    if (v->duration < 0 || v->bitrate < 0 || v->width < 0 || v->height < 0) __builtin_trap();
    if (!std::isfinite(v->pixelAspect) || v->pixelAspect < 0) __builtin_trap();
    if (v->scanMode != 'p' && v->scanMode != 't' && v->scanMode != 'b' && v->scanMode != 'M' && v->scanMode != 'P')
      __builtin_trap();
    if (v->fpsDen < 0 || v->darDen < 0) __builtin_trap();
  }
  FreeTask(&task);
  return 0;
}

// The mp4info track list read into a task: any text is either refused,
// leaving the task as it was, or read into at most one stream per track
// number 1 to 9 (ids 0 to 8) with figures the fields can hold; the task
// lasts at least as long as each audio track.
#include "core/task.h"
#include "sources/mediatool.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
constexpr int kMaxTrackId = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TaskItem task;
  const bool read = ReadMp4TrackList(text, &task);
  if (!read && (task.audioStreams || task.videoStreams || task.durationMs)) __builtin_trap();
  if (CountAudioStreams(&task) > kMaxTrackId + 1 || CountVideoStreams(&task) > kMaxTrackId + 1) __builtin_trap();
  for (const AudioStreamInfo* a = task.audioStreams; a; a = a->next) {
    if (a->id < 0 || a->id > kMaxTrackId || a->duration < 0 || a->bitrate < 0 || a->sampleRate < 0) __builtin_trap();
    if (task.durationMs < a->duration) __builtin_trap();
    for (const AudioStreamInfo* b = a->next; b; b = b->next)
      if (b->id == a->id) __builtin_trap();
  }
  for (const VideoStreamInfo* v = task.videoStreams; v; v = v->next) {
    if (v->id < 0 || v->id > kMaxTrackId || v->duration < 0 || v->width < 0 || v->height < 0) __builtin_trap();
    for (const VideoStreamInfo* w = v->next; w; w = w->next)
      if (w->id == v->id) __builtin_trap();
  }
  FreeTask(&task);
  return 0;
}

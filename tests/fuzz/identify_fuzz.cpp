// The player's identification output: any text is read into a task without
// a crash, and what the task then holds is consistent. The first byte picks
// the mode (bit 0: refine) and how many audio streams the task already has
// (bits 1 and 2); the rest is the output.
#include "core/task.h"
#include "sources/probes.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool TextFits(const char* text, size_t limit) { return !text || std::strlen(text) <= limit; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool refine = (data[0] & 1) != 0;
  const int known = (data[0] >> 1) & 3;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto* task = new TaskItem();
  for (int i = 0; i < known; ++i) AppendAudioStream(task)->id = 100 + i;

  const IdentifyParse r = ParseIdentifyOutput(task, output, refine);

  // Ids reported are listed once each.
  for (size_t i = 0; i < r.audioIds.size(); ++i)
    for (size_t j = i + 1; j < r.audioIds.size(); ++j) Check(r.audioIds[i] != r.audioIds[j]);
  // A fresh list is kept in ascending id order without repeats; a refined
  // list keeps its length.
  const int count = CountAudioStreams(task);
  if (!refine && known == 0)
    for (AudioStreamInfo* a = task->audioStreams; a && a->next; a = a->next) Check(a->id < a->next->id);
  if (refine && known > 0) Check(count == known);
  Check(count <= known + static_cast<int>(r.audioIds.size()));
  for (AudioStreamInfo* a = task->audioStreams; a; a = a->next) Check(TextFits(a->codec, output.size()));
  for (VideoStreamInfo* v = task->videoStreams; v; v = v->next) {
    Check(TextFits(v->format, output.size()) && TextFits(v->codec, output.size()));
    Check(static_cast<int64_t>(v->fpsNum) <= 120LL * v->fpsDen || v->fpsDen <= 0);
  }
  for (const char* text : {task->title, task->artist, task->album, task->comment, task->containerFormat})
    Check(TextFits(text, output.size()));
  Check(task->durationMs >= 0 && task->sizeKB >= 0);
  DeleteTaskCopy(task);
  return 0;
}

// The queue file: any document is read into the queue (or refused); the
// queue written from it and read back writes exactly the same text again,
// so nothing the file holds is lost or changed by a save and a start.
#include "core/queuefile.h"
#include "core/task.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietMessageBoxes();
  static bool ready = [] {
    InitTaskDefaults();
    return true;
  }();
  (void)ready;
  ClearQueue();
  ReadQueueText(reinterpret_cast<const char*>(data), size);
  int count = 0;
  std::string first = QueueText(&count);
  ClearQueue();
  if (count > 0) FUZZ_CHECK(ReadQueueText(first.data(), first.size()) != nullptr);
  int again = 0;
  std::string second = QueueText(&again);
  FUZZ_CHECK(again == count);
  if (first != second) {
    std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", first.c_str(), second.c_str());
    FUZZ_CHECK(first == second);
  }
  ClearQueue();
  return 0;
}

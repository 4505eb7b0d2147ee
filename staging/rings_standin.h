// Stand-in for the pipeline rings until they land: the two ring objects with
// the sizes the transcode context gives them, and nothing of the slot
// protocol. CFrameCache only keeps its owner and byte budget (its slots are
// made by the run); CAudioBufferPool allocates its buffers, so that a failed
// allocation is seen by the caller.
#pragma once

#include <cstdint>
#include <memory>

struct TaskItem;

constexpr int kAudioPoolTracks = 2;
constexpr int kAudioPoolBuffers = 32;
constexpr int kFrameCacheMaxSlots = 1024;

class CFrameCache {
 public:
  CFrameCache(TaskItem* owner, int64_t capacity) : owner(owner), capacity(capacity) {}
  void Free() {}

  TaskItem* owner;
  int64_t capacity;  // bytes
};

class CAudioBufferPool {
 public:
  explicit CAudioBufferPool(TaskItem* owner) : owner(owner) {}
  // Allocates kAudioPoolBuffers buffers of bufferSize bytes for each of the
  // first trackCount tracks; false at the first allocation that fails.
  bool Allocate(int trackCount, int bufferSize);
  void FreeBuffers();

  TaskItem* owner;
  std::unique_ptr<uint8_t[]> buffers[kAudioPoolTracks][kAudioPoolBuffers];
  int32_t bufferSize = 0;
};

// The video ring of a transcode context (CFrameCache) and the preview
// picture record the video decode thread hands to the front end.
//
// CFrameCache carries raw frames from the video decode thread (the only
// producer) to the video encode thread (the only consumer) through up to
// 1024 slots of one frame each. A slot's marker says what it holds: empty,
// a frame, or the end of the stream. The producer fills the slot at its
// write index only while the marker is empty, then marks it full and sets
// frameReady; the consumer takes the slot at its read index only while the
// marker is not empty, then empties it and sets slotFree. Both advance
// with Next. The ring hands out the slot's own memory, so a decoder reads
// from its pipe straight into the slot and the encoder writes the slot to
// its pipe: no frame is copied on the way.
//
// Allocate sizes the ring before each pass, while no pipeline thread runs:
// the slot count is the capacity divided by the frame size (at most 1024),
// or one slot per 80 ms of the owner task's duration when that gives at
// least 16 and fewer slots. Slots of the same size are kept from the last
// pass. A frame size or capacity of 0 or less, a capacity below one frame,
// or no slot memory at all leaves the ring without slots and answers
// false: the run must then not start its video threads. When memory runs
// out part way the ring keeps the slots it got.
//
// Locking: none. Markers, indices and flags are atomics (see core/ring.h);
// each marker is set non-zero only by the producer and zero only by the
// consumer. Allocate, Free and ClearForPass run only while no pipeline
// thread uses the ring.
#pragma once

#include "core/ring.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct TaskItem;

constexpr int kFrameCacheSlots = 1024;
// One slot per this many milliseconds of the task, when that limits it.
constexpr int kFrameSlotMs = 80;
constexpr int kMinSlotsByDuration = 16;

enum FrameSlotMarker : int32_t {
  kFrameSlotEmpty = 0,
  kFrameSlotFull = 1,
  kFrameSlotEnd = -1,
};

class CFrameCache {
 public:
  CFrameCache(TaskItem* owner, int64_t capacity);
  CFrameCache(const CFrameCache&) = delete;
  CFrameCache& operator=(const CFrameCache&) = delete;

  bool Allocate(int frameSize);
  // Frees every slot; the ring has no slots until the next Allocate.
  void Free();
  // Before a pass: every marker empty, both indices 0, the done flags and
  // the events cleared.
  void ClearForPass();

  int SlotCount() const { return slotCount_; }
  int FrameSize() const { return frameSize_; }
  int64_t Capacity() const { return capacity_; }
  TaskItem* Owner() const { return owner_; }
  // The index after `index`, wrapping at the slot count.
  int Next(int index) const { return index + 1 < slotCount_ ? index + 1 : 0; }
  // The slot's memory (FrameSize bytes), null for an index without a slot.
  uint8_t* Slot(int index) const;
  int32_t Marker(int index) const { return markers_[index].load(std::memory_order_acquire); }

  // Producer: waits until the slot at `index` is empty.
  RingWait WaitForFreeSlot(int index, unsigned timeoutMs, CStopRequest* stop);
  // Marks the filled slot full, or the empty slot as the end, and wakes the
  // consumer.
  void PutFrame(int index);
  void PutEnd(int index);

  // Consumer: waits until the slot at `index` holds a frame or the end.
  RingWait WaitForFrame(int index, unsigned timeoutMs, CStopRequest* stop);
  // Empties the slot and wakes the producer.
  void TakeFrame(int index);

  CEvent frameReady;
  CEvent slotFree;
  // Where each side goes on; kept here between the threads of two passes.
  std::atomic<int32_t> readIndex{0};
  std::atomic<int32_t> writeIndex{0};
  RingFlag decoderInSyncWait;  // the decoder sleeps to let the audio catch up
  RingFlag decoderDone;        // the decoder ended the stream normally
  RingFlag encoderDone;
  RingFlag syncActive;         // separate audio from its own source: sync waits on
  // Raised by the encoder monitor on every console poll; the stall
  // watchdog compares it.
  std::atomic<uint32_t> encoderProgress{0};

 private:
  void SetMarker(int index, int32_t value);

  TaskItem* const owner_;
  const int64_t capacity_;
  int frameSize_ = 0;
  int slotCount_ = 0;
  std::unique_ptr<uint8_t[]> slots_[kFrameCacheSlots];
  std::atomic<int32_t> markers_[kFrameCacheSlots];
};

// A picture for the preview; pixels point into a ring slot (not owned) or
// into the record's own buffer.
struct PreviewFrame {
  int32_t frameCounter = 0;
  int32_t colorKind = 0;  // 0 i420, 1 yv12, 2 yuy2, 3 24-bit BGR
  int32_t width = 0;
  int32_t height = 0;
  int32_t byteSize = 0;
  const uint8_t* pixels = nullptr;
  std::unique_ptr<uint8_t[]> buffer;

  // Stores the geometry and kind, counter 0, and the frame size by the
  // frame-size rule of the job helpers.
  void Init(int width, int height, int colorKind);
  void FreeData();
};

/*
 * Passes frame slots back and forth between one producer and one consumer without a lock: each
 * side waits on the marker of its slot, works on the slot's memory, then changes the marker and
 * signals the other side. Allocate and ClearForPass must have run before a pass starts.
 */
#include "core/framecache.h"

#include "core/jobhelpers.h"
#include "core/task.h"

#include <algorithm>

CFrameCache::CFrameCache(TaskItem* owner, int64_t capacity) : owner_(owner), capacity_(capacity) {
  for (auto& marker : markers_) marker.store(kFrameSlotEmpty, std::memory_order_relaxed);
}

bool CFrameCache::Allocate(int frameSize) {
  int64_t count = 0;
  if (frameSize > 0 && capacity_ > 0) {
    count = std::min<int64_t>(capacity_ / frameSize, kFrameCacheSlots);
    const int64_t byDuration = owner_ ? owner_->durationMs / kFrameSlotMs : 0;
    // With 64,000,000 bytes of capacity and 3,110,400-byte frames the count is 20. A task of 1,440
    // ms gives 18 and lowers it; one of 1,200 ms gives 15, which is under the minimum and ignored.
    if (byDuration >= kMinSlotsByDuration && byDuration < count) count = byDuration;
  }
  const bool sameSize = frameSize == frameSize_;
  int made = 0;
  for (; made < count; ++made) {
    markers_[made].store(kFrameSlotEmpty, std::memory_order_relaxed);
    if (slots_[made] && sameSize) continue;
    slots_[made].reset();
    slots_[made] = AllocRingBuffer(static_cast<size_t>(frameSize));
    if (!slots_[made]) break;
  }
  // Starts at the first slot not made, so after a smaller count or a failed allocation the memory
  // left from an earlier pass is released too.
  for (int i = made; i < kFrameCacheSlots; ++i) {
    slots_[i].reset();
    markers_[i].store(kFrameSlotEmpty, std::memory_order_relaxed);
  }
  frameSize_ = made > 0 ? frameSize : 0;
  slotCount_ = made;
  return made > 0;
}

void CFrameCache::Free() {
  for (int i = 0; i < kFrameCacheSlots; ++i) {
    slots_[i].reset();
    markers_[i].store(kFrameSlotEmpty, std::memory_order_relaxed);
  }
  slotCount_ = 0;
  frameSize_ = 0;
}

void CFrameCache::ClearForPass() {
  for (auto& marker : markers_) marker.store(kFrameSlotEmpty, std::memory_order_relaxed);
  readIndex.store(0);
  writeIndex.store(0);
  decoderDone.Clear();
  encoderDone.Clear();
  frameReady.Reset();
  slotFree.Reset();
}

uint8_t* CFrameCache::Slot(int index) const {
  if (index < 0 || index >= slotCount_) return nullptr;
  return slots_[index].get();
}

void CFrameCache::SetMarker(int index, int32_t value) {
  // The release store pairs with the acquire load in Marker: a side that sees the new value also
  // sees the frame bytes written before it.
  markers_[index].store(value, std::memory_order_release);
}

RingWait CFrameCache::WaitForFreeSlot(int index, unsigned timeoutMs, CStopRequest* stop) {
  return WaitForRing(slotFree, [&] { return Marker(index) == kFrameSlotEmpty; }, timeoutMs, stop);
}

void CFrameCache::PutFrame(int index) {
  // The marker changes before the event is set; the other way round, the woken consumer could
  // still find the slot empty.
  SetMarker(index, kFrameSlotFull);
  frameReady.Set();
}

void CFrameCache::PutEnd(int index) {
  SetMarker(index, kFrameSlotEnd);
  frameReady.Set();
}

RingWait CFrameCache::WaitForFrame(int index, unsigned timeoutMs, CStopRequest* stop) {
  return WaitForRing(frameReady, [&] { return Marker(index) != kFrameSlotEmpty; }, timeoutMs, stop);
}

void CFrameCache::TakeFrame(int index) {
  SetMarker(index, kFrameSlotEmpty);
  slotFree.Set();
}

void PreviewFrame::Init(int w, int h, int kind) {
  colorKind = kind;
  width = w;
  height = h;
  frameCounter = 0;
  byteSize = GetFrameSize(w, h, kind);
}

void PreviewFrame::FreeData() {
  // Compared before the reset, so pixels is not left pointing at freed memory; a pointer into a
  // ring slot is kept.
  if (buffer && pixels == buffer.get()) pixels = nullptr;
  buffer.reset();
}

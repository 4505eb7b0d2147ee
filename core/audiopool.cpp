/*
 * Passes PCM buffers between two threads by means of one atomic fill count per buffer. Put stores
 * the count with release order and Fill loads it with acquire order, so a thread that sees the
 * count also sees the bytes written before it. Put, PutEnd and Take change only the count; the
 * caller signals the matching event afterwards to wake the other side.
 */
#include "core/audiopool.h"

namespace {

// The cycle's one signal is taken by the wait on track 0; the second
// track's buffer, handed over right after, is polled.
unsigned PollStep(int track) { return track == 0 ? kWaitInfinite : kAudioTrackPollMs; }

}  // namespace

CAudioBufferPool::CAudioBufferPool(TaskItem* owner) : owner_(owner) {
  for (auto& track : fill_)
    for (auto& fill : track) fill.store(kAudioFillEmpty, std::memory_order_relaxed);
}

bool CAudioBufferPool::Allocate(int trackCount, int bufferSize) {
  if (trackCount < 1 || trackCount > kAudioRingTracks || bufferSize <= 0) return false;
  trackCount_ = trackCount;
  bufferSize_ = bufferSize;
  for (int t = 0; t < trackCount; ++t) {
    for (int i = 0; i < kAudioRingSlots; ++i) {
      // The old buffer is freed first, so old and new never take up memory together.
      buffers_[t][i].reset();
      buffers_[t][i] = AllocRingBuffer(static_cast<size_t>(bufferSize));
      if (!buffers_[t][i]) return false;
      fill_[t][i].store(kAudioFillEmpty, std::memory_order_relaxed);
    }
  }
  return true;
}

void CAudioBufferPool::Reset() {
  for (auto& track : fill_)
    for (auto& fill : track) fill.store(kAudioFillEmpty, std::memory_order_relaxed);
  readIndex.store(0);
  writeIndex.store(0);
  decoderDone.Clear();
  encoderDone.Clear();
  encoderInSyncWait.Clear();
  syncActive.Clear();
  dataReady.Reset();
  spaceFree.Reset();
}

// With the size back at 0, Put refuses every count until the next Allocate.
void CAudioBufferPool::FreeBuffers() {
  for (auto& track : buffers_)
    for (auto& buffer : track) buffer.reset();
  trackCount_ = 0;
  bufferSize_ = 0;
}

uint8_t* CAudioBufferPool::Buffer(int track, int index) const {
  if (track < 0 || track >= kAudioRingTracks || index < 0 || index >= kAudioRingSlots) return nullptr;
  return buffers_[track][index].get();
}

RingWait CAudioBufferPool::WaitForSpace(int track, int index, unsigned timeoutMs, CStopRequest* stop) {
  return WaitForRing(
      spaceFree, [&] { return Fill(track, index) == kAudioFillEmpty; }, timeoutMs, stop, PollStep(track));
}

bool CAudioBufferPool::Put(int track, int index, int32_t bytes) {
  // With 32768-byte buffers, 32768 is accepted and 32769 refused. 0 and -1 are refused because as
  // fill counts they mean empty and end of stream.
  if (bytes < 1 || bytes > bufferSize_ || !buffers_[track][index]) return false;
  fill_[track][index].store(bytes, std::memory_order_release);
  return true;
}

void CAudioBufferPool::PutEnd(int track, int index) {
  fill_[track][index].store(kAudioFillEnd, std::memory_order_release);
}

RingWait CAudioBufferPool::WaitForData(int track, int index, unsigned timeoutMs, CStopRequest* stop) {
  return WaitForRing(
      dataReady, [&] { return Fill(track, index) != kAudioFillEmpty; }, timeoutMs, stop, PollStep(track));
}

void CAudioBufferPool::Take(int track, int index) {
  // Release order finishes the consumer's reads before the producer can see the buffer as empty
  // and overwrite it.
  fill_[track][index].store(kAudioFillEmpty, std::memory_order_release);
}

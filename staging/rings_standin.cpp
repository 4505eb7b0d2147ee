/*
 * Allocates and releases the audio pool's buffers.
 */
#include "staging/rings_standin.h"

#include <new>

bool CAudioBufferPool::Allocate(int trackCount, int size) {
  if (size <= 0) return false;
  bufferSize = size;
  for (int t = 0; t < trackCount && t < kAudioPoolTracks; ++t)
    for (auto& b : buffers[t]) {
      // The nothrow form gives null instead of an exception. Buffers made before a failure stay
      // allocated until FreeBuffers or destruction.
      b.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
      if (!b) return false;
    }
  return true;
}

void CAudioBufferPool::FreeBuffers() {
  for (auto& track : buffers)
    for (auto& b : track) b.reset();
}

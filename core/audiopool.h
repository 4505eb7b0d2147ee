// The audio ring of a transcode context: PCM buffers from the audio decode
// thread (the only producer) to the audio encode thread (the only
// consumer).
//
// The ring has 32 slots; each slot has one buffer per input track (up to
// two), all tracks sharing the read and the write index. A buffer's fill
// count says what it holds: 0 empty, a byte count, or the end of the
// stream. In one cycle the producer fills track 0 and then track 1 at its
// write index and sets dataReady once; the consumer takes both tracks at
// its read index, empties them and sets spaceFree once. Track 0 is waited
// for on the events; track 1, which follows track 0 within the same cycle,
// is looked at every 10 ms. The buffers are handed out as they are, so a
// source reads its pipe straight into a buffer and an encoder is written
// from it.
//
// Allocate(track count, buffer size) makes the buffers of the tracks below
// the count (32 each, replacing what was there). A track count other than
// 1 or 2 or a buffer size of 0 or less is refused; so is memory that runs
// out, after which the buffers made so far stay. Either way the answer is
// false and the context must not run its audio threads.
//
// Locking: none. Fill counts, indices and flags are atomics (see
// core/ring.h); a fill count is set non-zero only by the producer and zero
// only by the consumer. Allocate, Reset and FreeBuffers run only while no
// pipeline thread uses the ring. The WAV header belongs to the audio
// threads of one run.
#pragma once

#include "core/encoder.h"
#include "core/ring.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct TaskItem;

constexpr int kAudioRingTracks = 2;
constexpr int kAudioRingSlots = 32;
constexpr int kAudioBufferBytes = 32768;
// Polling step for the second track's buffer.
constexpr unsigned kAudioTrackPollMs = 10;

constexpr int32_t kAudioFillEmpty = 0;
constexpr int32_t kAudioFillEnd = -1;

// Who feeds the audio decode thread.
enum AudioRingSource : int32_t {
  kAudioFromSources = 0,       // the context's audio sources, one per input track
  kAudioFromVideoSource = 1,   // the video source's audio output
  kAudioFromVideoEncoder = 2,  // the video encoder's decoded-audio output
};

// Whom the audio encode thread feeds.
enum AudioRingTarget : int32_t {
  kAudioToVideoEncoder = 0,   // the video encoder's audio input
  kAudioToAudioEncoders = 1,  // the context's audio encoders, one per output track
};

class CAudioBufferPool {
 public:
  explicit CAudioBufferPool(TaskItem* owner);
  CAudioBufferPool(const CAudioBufferPool&) = delete;
  CAudioBufferPool& operator=(const CAudioBufferPool&) = delete;

  bool Allocate(int trackCount, int bufferSize);
  // Before an audio start: every buffer empty, indices 0, the four flags and
  // the events cleared.
  void Reset();
  void FreeBuffers();

  TaskItem* Owner() const { return owner_; }
  int TrackCount() const { return trackCount_; }
  int BufferSize() const { return bufferSize_; }
  static int Next(int index) { return index + 1 < kAudioRingSlots ? index + 1 : 0; }
  // The buffer's memory (BufferSize bytes), null when it has none.
  uint8_t* Buffer(int track, int index) const;
  int32_t Fill(int track, int index) const { return fill_[track][index].load(std::memory_order_acquire); }

  // Producer: waits until the buffer is empty.
  RingWait WaitForSpace(int track, int index, unsigned timeoutMs, CStopRequest* stop);
  // Hands over a filled buffer of 1..BufferSize bytes (false, and nothing
  // handed over, for any other count), or the end of the stream.
  bool Put(int track, int index, int32_t bytes);
  void PutEnd(int track, int index);
  void SignalDataReady() { dataReady.Set(); }

  // Consumer: waits until the buffer holds data or the end.
  RingWait WaitForData(int track, int index, unsigned timeoutMs, CStopRequest* stop);
  void Take(int track, int index);
  void SignalSpaceFree() { spaceFree.Set(); }

  int32_t sourceKind = kAudioFromSources;
  int32_t targetKind = kAudioToAudioEncoders;
  // The canonical header of the PCM stream; the encode thread grows its
  // data size by every buffer it writes.
  uint8_t wavHeader[kWavHeaderSize] = {0};
  CEvent dataReady;
  CEvent spaceFree;
  std::atomic<int32_t> readIndex{0};
  std::atomic<int32_t> writeIndex{0};
  RingFlag decoderDone;
  RingFlag encoderDone;
  RingFlag encoderInSyncWait;  // the audio encoder waits for the video
  RingFlag syncActive;

 private:
  TaskItem* const owner_;
  int trackCount_ = 0;
  int bufferSize_ = 0;
  std::unique_ptr<uint8_t[]> buffers_[kAudioRingTracks][kAudioRingSlots];
  std::atomic<int32_t> fill_[kAudioRingTracks][kAudioRingSlots];
};

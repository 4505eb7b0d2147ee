/*
 * Checks the ring of audio buffers through which one thread hands data to another. ProduceCycles
 * fills a slot of each track with bytes computed from cycle, track and position, and ConsumeCycles
 * computes the same bytes again and compares, so a lost, repeated or misplaced buffer is noticed.
 * Both keep their slot index in a local variable and store it in the ring when they finish. The
 * other tests call the ring directly for allocation, refused sizes, reset and the ways a wait can
 * end.
 */
#include "core/audiopool.h"

#include "platform/workerthread.h"
#include "ringtest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {


// Cycle n puts a buffer of a length that varies with n into each track;
// the bytes say the cycle, the track and the position.
int32_t CycleBytes(uint32_t n, int size) { return 1 + static_cast<int32_t>((n * 7919u) % size); }

// The sum is cut to eight bits. A buffer left over from the previous lap, 32 cycles earlier,
// differs by 32 * 13 = 416, which is 160 modulo 256, so old data cannot pass for new.
uint8_t CycleByte(uint32_t n, int track, int i) { return static_cast<uint8_t>(n * 13 + track * 101 + i); }

// Answers 0 when done, -1 when a wait ended without a free slot and -2 when Put refused the
// length.
int ProduceCycles(CAudioBufferPool& ring, uint32_t cycles, CStopRequest& stop) {
  int index = ring.writeIndex.load();
  for (uint32_t n = 0; n < cycles; ++n) {
    for (int t = 0; t < ring.TrackCount(); ++t) {
      if (ring.WaitForSpace(t, index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
      // Lengths run from 1 to the buffer size, so Put is not given the 0 that it refuses. For a
      // size of 700, cycle 1 gives 1 + 7919 % 700 = 220.
      const int32_t bytes = CycleBytes(n, ring.BufferSize());
      uint8_t* p = ring.Buffer(t, index);
      for (int i = 0; i < bytes; ++i) p[i] = CycleByte(n, t, i);
      // Put comes after the bytes are written, since it marks the slot as filled and the consumer
      // may read it from then on.
      if (!ring.Put(t, index, bytes)) return -2;
    }
    ring.SignalDataReady();
    index = ring.Next(index);
  }
  // The end mark needs a free slot as well. It goes into track 0 alone, the track that the
  // consumer looks at first.
  if (ring.WaitForSpace(0, index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
  ring.PutEnd(0, index);
  ring.decoderDone.Set();
  ring.SignalDataReady();
  ring.writeIndex.store(index);
  return 0;
}

// Answers the number of cycles taken, or -1 on a wrong or missing buffer.
int ConsumeCycles(CAudioBufferPool& ring, CStopRequest& stop) {
  int index = ring.readIndex.load();
  uint32_t n = 0;
  for (;;) {
    // Track 0 is checked before the loop over the tracks, because in the last cycle a second track
    // gets nothing and a wait on it would time out.
    if (ring.WaitForData(0, index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
    if (ring.Fill(0, index) == kAudioFillEnd) {
      ring.Take(0, index);
      break;
    }
    for (int t = 0; t < ring.TrackCount(); ++t) {
      if (ring.WaitForData(t, index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
      const int32_t bytes = ring.Fill(t, index);
      if (bytes != CycleBytes(n, ring.BufferSize())) return -1;
      const uint8_t* p = ring.Buffer(t, index);
      for (int i = 0; i < bytes; ++i)
        if (p[i] != CycleByte(n, t, i)) return -1;
      ring.Take(t, index);
    }
    ring.SignalSpaceFree();
    ++n;
    index = ring.Next(index);
  }
  // The loop ends before Next, so the index stays on the slot of the end mark, the same slot that
  // the producer stores.
  ring.readIndex.store(index);
  ring.encoderDone.Set();
  return static_cast<int>(n);
}

}  // namespace

TEST(AudioBufferPool, AllocateMakesThirtyTwoBuffersPerTrackBelowTheCount) {
  CAudioBufferPool one(nullptr);
  EXPECT_EQ(one.sourceKind, kAudioFromSources);
  EXPECT_EQ(one.targetKind, kAudioToAudioEncoders);
  ASSERT_TRUE(one.Allocate(1, kAudioBufferBytes));
  EXPECT_EQ(one.TrackCount(), 1);
  EXPECT_EQ(one.BufferSize(), kAudioBufferBytes);
  for (int i = 0; i < kAudioRingSlots; ++i) {
    EXPECT_NE(one.Buffer(0, i), nullptr) << i;
    EXPECT_EQ(one.Buffer(1, i), nullptr) << i;
    EXPECT_EQ(one.Fill(0, i), kAudioFillEmpty);
  }
  // A slot or track number past the end answers null.
  EXPECT_EQ(one.Buffer(0, kAudioRingSlots), nullptr);
  EXPECT_EQ(one.Buffer(2, 0), nullptr);
  EXPECT_EQ(CAudioBufferPool::Next(kAudioRingSlots - 1), 0);

  CAudioBufferPool two(nullptr);
  ASSERT_TRUE(two.Allocate(2, kAudioBufferBytes));
  for (int i = 0; i < kAudioRingSlots; ++i) EXPECT_NE(two.Buffer(1, i), nullptr) << i;
  two.FreeBuffers();
  for (int i = 0; i < kAudioRingSlots; ++i) EXPECT_EQ(two.Buffer(0, i), nullptr) << i;
}

TEST(AudioBufferPool, TrackCountsAndSizesThatMakeNoRingAreRefused) {
  struct Case {
    int tracks;
    int bytes;
  };
  const Case cases[] = {{0, kAudioBufferBytes}, {-1, kAudioBufferBytes}, {3, kAudioBufferBytes},
                        {1, 0},                 {2, -32768}};
  for (const Case& c : cases) {
    CAudioBufferPool ring(nullptr);
    EXPECT_FALSE(ring.Allocate(c.tracks, c.bytes)) << c.tracks << " tracks, " << c.bytes << " bytes";
    EXPECT_EQ(ring.Buffer(0, 0), nullptr);
  }
}

TEST(AudioBufferPool, FailedAllocationIsSeenAndKeepsTheBuffersMadeSoFar) {
  // 32 + 8 = 40 allocations succeed. Tracks are filled one after the other, so track 0 is complete
  // and track 1 has its first eight buffers.
  RingAllocationLimit limit(kAudioRingSlots + 8);
  CAudioBufferPool ring(nullptr);
  EXPECT_FALSE(ring.Allocate(2, 4096));
  for (int i = 0; i < kAudioRingSlots; ++i) EXPECT_NE(ring.Buffer(0, i), nullptr) << i;
  for (int i = 0; i < 8; ++i) EXPECT_NE(ring.Buffer(1, i), nullptr) << i;
  for (int i = 8; i < kAudioRingSlots; ++i) EXPECT_EQ(ring.Buffer(1, i), nullptr) << i;
}

TEST(AudioBufferPool, PutTakesOnlyByteCountsThatFitTheBuffer) {
  CAudioBufferPool ring(nullptr);
  ASSERT_TRUE(ring.Allocate(1, 1024));
  for (int32_t bad : {0, -1, -2, 1025}) {
    EXPECT_FALSE(ring.Put(0, 0, bad)) << bad;
    // A refused Put leaves the slot empty, so a bad length is not taken for data or for the end
    // mark.
    EXPECT_EQ(ring.Fill(0, 0), kAudioFillEmpty);
  }
  EXPECT_FALSE(ring.Put(1, 0, 10));  // track 1 has no buffers
  EXPECT_TRUE(ring.Put(0, 0, 1024));
  EXPECT_EQ(ring.Fill(0, 0), 1024);
  ring.PutEnd(0, 1);
  EXPECT_EQ(ring.Fill(0, 1), kAudioFillEnd);
}

TEST(AudioBufferPool, ResetEmptiesTheRingAndClearsIndicesFlagsAndEvents) {
  CAudioBufferPool ring(nullptr);
  ASSERT_TRUE(ring.Allocate(2, 512));
  ring.Put(0, 3, 100);
  ring.Put(1, 3, 100);
  ring.PutEnd(0, 4);
  ring.readIndex = 3;
  ring.writeIndex = 5;
  for (RingFlag* flag : {&ring.decoderDone, &ring.encoderDone, &ring.encoderInSyncWait, &ring.syncActive})
    flag->Set();
  ring.SignalDataReady();
  ring.SignalSpaceFree();
  ring.Reset();
  for (int t = 0; t < kAudioRingTracks; ++t)
    for (int i = 0; i < kAudioRingSlots; ++i) EXPECT_EQ(ring.Fill(t, i), kAudioFillEmpty);
  EXPECT_EQ(ring.readIndex.load(), 0);
  EXPECT_EQ(ring.writeIndex.load(), 0);
  for (RingFlag* flag : {&ring.decoderDone, &ring.encoderDone, &ring.encoderInSyncWait, &ring.syncActive})
    EXPECT_FALSE(flag->IsSet());
  EXPECT_FALSE(ring.dataReady.IsSet());
  EXPECT_FALSE(ring.spaceFree.IsSet());
  // Reset clears the state but keeps the memory: the last buffer of the second track is still
  // there.
  EXPECT_NE(ring.Buffer(1, 31), nullptr);
}

TEST(AudioBufferPool, BuffersOfBothTracksCrossTheRingCompleteAndInOrder) {
  for (int tracks : {1, 2}) {
    SCOPED_TRACE(tracks);
    CAudioBufferPool ring(nullptr);
    ASSERT_TRUE(ring.Allocate(tracks, 700));
    // The second run uses the same ring after a Reset, so anything the first run left behind would
    // disturb it.
    for (int run = 0; run < 2; ++run) {
      ring.Reset();
      const uint32_t cycles = 2000 + 17 * run;  // many wraps of the 32 slots
      CWorkerThread producer, consumer;
      // The consumer starts first and can meet an empty ring.
      ASSERT_TRUE(consumer.Start([&](CStopRequest& stop) { return ConsumeCycles(ring, stop); }));
      ASSERT_TRUE(producer.Start([&](CStopRequest& stop) { return ProduceCycles(ring, cycles, stop); }));
      ASSERT_TRUE(producer.Join(kRingTestLongMs * 3));
      ASSERT_TRUE(consumer.Join(kRingTestLongMs * 3));
      EXPECT_EQ(producer.ExitCode(), 0);
      EXPECT_EQ(consumer.ExitCode(), static_cast<int>(cycles));
      EXPECT_EQ(ring.readIndex.load(), ring.writeIndex.load());
      // The end mark lies in the slot after the last cycle: 2000 % 32 = 16 in the first run and
      // 2017 % 32 = 1 in the second.
      EXPECT_EQ(ring.writeIndex.load(), static_cast<int>(cycles % kAudioRingSlots));
    }
  }
}

TEST(AudioBufferPool, WaitsOnEitherTrackEndOnTimeOutOrStopRequest) {
  CAudioBufferPool ring(nullptr);
  ASSERT_TRUE(ring.Allocate(2, 256));
  CStopRequest stop;
  for (int t = 0; t < 2; ++t) {
    // Slot 0 is still empty, so waiting for data times out. After the Put it is full, and waiting
    // for space times out instead.
    EXPECT_EQ(ring.WaitForData(t, 0, 25, &stop), RingWait::kTimedOut) << t;
    ASSERT_TRUE(ring.Put(t, 0, 10));
    EXPECT_EQ(ring.WaitForSpace(t, 0, 25, &stop), RingWait::kTimedOut) << t;
  }

  // A producer blocked on the second track's full buffer (polled, not
  // signalled) and a consumer blocked on an empty ring both end on a stop.
  CWorkerThread producer, consumer;
  // The wait may last ten times as long as the joins below, so a join in time shows that the stop
  // request ended it and not the time limit.
  ASSERT_TRUE(producer.Start([&](CStopRequest& s) { return static_cast<int>(ring.WaitForSpace(1, 0, kRingTestLongMs * 10, &s)); }));
  // Slot 5 was never filled, unlike slot 0, which still holds data from the loop above.
  ASSERT_TRUE(consumer.Start([&](CStopRequest& s) { return static_cast<int>(ring.WaitForData(0, 5, kRingTestLongMs * 10, &s)); }));
  // Still running after 30 ms, so the producer really is blocked when the stop request comes.
  EXPECT_FALSE(producer.Join(30));
  producer.RequestStop();
  consumer.RequestStop();
  ASSERT_TRUE(producer.Join(kRingTestLongMs));
  ASSERT_TRUE(consumer.Join(kRingTestLongMs));
  EXPECT_EQ(producer.ExitCode(), static_cast<int>(RingWait::kStopped));
  EXPECT_EQ(consumer.ExitCode(), static_cast<int>(RingWait::kStopped));

  // The second track's buffer is seen without a signal once it empties.
  CWorkerThread poller;
  ASSERT_TRUE(poller.Start([&](CStopRequest& s) { return static_cast<int>(ring.WaitForSpace(1, 0, kRingTestLongMs, &s)); }));
  ring.Take(1, 0);
  ASSERT_TRUE(poller.Join(kRingTestLongMs));
  EXPECT_EQ(poller.ExitCode(), static_cast<int>(RingWait::kReady));
}

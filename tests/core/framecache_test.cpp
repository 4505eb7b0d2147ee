/*
 * Checks the ring that passes video frames from one producer to one consumer: its sizing, refused
 * and partial allocation, clearing between passes, bounded waits, and the hand-over with both
 * sides on threads of their own. The producer waits for a free slot, fills it and marks it full;
 * the consumer waits for that mark, compares the bytes and frees the slot. An end marker closes a
 * pass, and each side then stores its index so that another pass can continue there. A final test
 * covers the size and ownership of the preview frame.
 */
#include "core/framecache.h"

#include "core/task.h"
#include "platform/workerthread.h"
#include "ringtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int64_t kMB = 1048576;

// Frame n: its number in the first four bytes, then bytes that depend on n
// and the position, so a frame that was torn, skipped or repeated shows.
void FillFrame(uint8_t* p, int size, uint32_t n) {
  // The frame must hold at least the four bytes of the number. The other bytes keep the low 8 bits
  // of n * 31 + i, so neighbouring frames differ at every position and a mixture of two is
  // noticed.
  std::memcpy(p, &n, sizeof n);
  for (int i = sizeof n; i < size; ++i) p[i] = static_cast<uint8_t>(n * 31 + i);
}

bool FrameIs(const uint8_t* p, int size, uint32_t n) {
  uint32_t got;
  // Copying the number out avoids reading it through a pointer that may not be aligned for it.
  std::memcpy(&got, p, sizeof got);
  if (got != n) return false;
  for (int i = sizeof n; i < size; ++i)
    if (p[i] != static_cast<uint8_t>(n * 31 + i)) return false;
  return true;
}

// The two pipeline sides in the shape the video threads use them; the
// consumer answers the number of frames taken, or -1 on a wrong frame.
int ProduceFrames(CFrameCache& ring, uint32_t frames, CStopRequest& stop) {
  // The index is local while the pass runs and is stored only after the end marker, so a pass that
  // was stopped leaves the shared index where it began.
  int index = ring.writeIndex.load();
  for (uint32_t n = 0; n < frames; ++n) {
    // A time-out and a stop request both end the producer with -1, and decoderDone then stays
    // unset.
    if (ring.WaitForFreeSlot(index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
    FillFrame(ring.Slot(index), ring.FrameSize(), n);
    // The slot is marked after it is filled. Marked earlier, the consumer could read a frame that
    // is only partly written.
    ring.PutFrame(index);
    index = ring.Next(index);
  }
  // The end marker takes up a slot like a frame does, so it also has to wait for a free one.
  if (ring.WaitForFreeSlot(index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
  ring.PutEnd(index);
  ring.decoderDone.Set();
  // The index is not moved past the end marker. The consumer stops on the same slot, so both start
  // the next pass together.
  ring.writeIndex.store(index);
  return 0;
}

int ConsumeFrames(CFrameCache& ring, CStopRequest& stop) {
  int index = ring.readIndex.load();
  uint32_t expected = 0;
  for (;;) {
    if (ring.WaitForFrame(index, kRingTestLongMs, &stop) != RingWait::kReady) return -1;
    if (ring.Marker(index) == kFrameSlotEnd) {
      // The end marker is taken like a frame; left in place, it would block this slot in the next
      // pass.
      ring.TakeFrame(index);
      break;
    }
    // The bytes are compared before the slot is given back, since the producer may overwrite it
    // from then on.
    if (!FrameIs(ring.Slot(index), ring.FrameSize(), expected)) return -1;
    ++expected;
    ring.TakeFrame(index);
    index = ring.Next(index);
  }
  ring.readIndex.store(index);
  ring.encoderDone.Set();
  return static_cast<int>(expected);
}

}  // namespace

TEST(FrameCache, SlotCountFollowsMemoryThenOneSlotPer80MsOfTheTask) {
  struct Case {
    const char* name;
    int32_t durationMs;  // -1: no owner task
    int64_t capacity;
    int frameSize;
    int slots;
  };
  // The smaller of two counts wins. 128 MB hold 134217728 / 1572864 = 85 frames, and 10000 ms at
  // one slot per 80 ms ask for 125, so 85 are made. A duration count below 16 is ignored: 1280 /
  // 80 = 16 counts, 1279 / 80 = 15 does not, and memory is then bounded only by the maximum of
  // 1024. Memory that is no multiple of the frame size is rounded down, as 7999 / 1000 = 7.
  const Case cases[] = {
      {"10 s, 1.5 MB frames: memory gives 85, duration 125", 10000, 128 * kMB, 1572864, 85},
      {"1 s: 12 by duration is below 16 and ignored", 1000, 128 * kMB, 1572864, 85},
      {"60 s of tiny frames: 750 by duration", 60000, 128 * kMB, 1000, 750},
      {"exactly 16 by duration counts", 1280, 128 * kMB, 1000, 16},
      {"15 by duration does not", 1279, 128 * kMB, 1000, 1024},
      {"never more than 1024 slots", 3600000, 128 * kMB, 100, 1024},
      {"no duration known", 0, 10 * 1000, 1000, 10},
      {"no owner task", -1, 7 * 1000 + 999, 1000, 7},
      {"one frame of memory", 60000, 1000, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskItem task;
    task.durationMs = c.durationMs;
    CFrameCache ring(c.durationMs < 0 ? nullptr : &task, c.capacity);
    ASSERT_TRUE(ring.Allocate(c.frameSize));
    EXPECT_EQ(ring.SlotCount(), c.slots);
    EXPECT_EQ(ring.FrameSize(), c.frameSize);
    EXPECT_NE(ring.Slot(c.slots - 1), nullptr);
    // An index past the last slot gives null, while Next leads from the last slot back to 0.
    EXPECT_EQ(ring.Slot(c.slots), nullptr);
    EXPECT_EQ(ring.Marker(c.slots - 1), kFrameSlotEmpty);
    EXPECT_EQ(ring.Next(c.slots - 1), 0);
  }
}

TEST(FrameCache, SizesThatGiveNoSlotAreRefusedWithoutDividingByZero) {
  struct Case {
    const char* name;
    int64_t capacity;
    int frameSize;
  };
  // The last case rounds down to no slot at all, 999 / 1000 = 0, and is refused like the sizes
  // that make no sense.
  const Case cases[] = {
      {"frame size 0", 128 * kMB, 0},
      {"negative frame size", 128 * kMB, -4},
      {"capacity 0", 0, 1000},
      {"negative capacity", -1, 1000},
      {"capacity below one frame", 999, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskItem task;
    task.durationMs = 10000;
    CFrameCache ring(&task, c.capacity);
    EXPECT_FALSE(ring.Allocate(c.frameSize));
    EXPECT_EQ(ring.SlotCount(), 0);
    EXPECT_EQ(ring.FrameSize(), 0);
    EXPECT_EQ(ring.Slot(0), nullptr);
    // Next has to answer 0 on an empty ring, where a remainder by the slot count would divide by
    // zero.
    EXPECT_EQ(ring.Next(0), 0);
  }
  // A ring that had slots loses them when the next pass cannot be sized.
  CFrameCache ring(nullptr, 10 * 1000);
  ASSERT_TRUE(ring.Allocate(1000));
  EXPECT_FALSE(ring.Allocate(0));
  EXPECT_EQ(ring.SlotCount(), 0);
  EXPECT_EQ(ring.Slot(0), nullptr);
}

TEST(FrameCache, FailedAllocationIsSeenAndKeepsTheSlotsMadeSoFar) {
  {
    // The limit holds for as long as this object lives, hence the inner block.
    RingAllocationLimit none(0);
    CFrameCache ring(nullptr, 10 * 1000);
    EXPECT_FALSE(ring.Allocate(1000));
    EXPECT_EQ(ring.SlotCount(), 0);
  }
  {
    RingAllocationLimit some(3);
    CFrameCache ring(nullptr, 10 * 1000);
    // Getting 3 of 10 slots counts as success, so a caller has to ask SlotCount instead of working
    // it out from the capacity. Next wraps at the slots that exist.
    EXPECT_TRUE(ring.Allocate(1000));
    EXPECT_EQ(ring.SlotCount(), 3);
    EXPECT_EQ(ring.Next(2), 0);
    EXPECT_EQ(ring.Slot(3), nullptr);
  }
}

TEST(FrameCache, NextPassKeepsSlotsOfTheSameSizeAndClearsTheRingState) {
  CFrameCache ring(nullptr, 8 * 1000);
  ASSERT_TRUE(ring.Allocate(1000));
  std::vector<uint8_t*> before;
  for (int i = 0; i < ring.SlotCount(); ++i) before.push_back(ring.Slot(i));
  // Markers, indices and events are all left as a broken-off pass might leave them, so that the
  // next Allocate has something to clear.
  ring.PutFrame(0);
  ring.PutEnd(1);
  ring.readIndex = 5;
  ring.writeIndex = 6;
  ring.decoderDone.Set();
  ring.encoderDone.Set();

  // With no slot to be had, the same size still works: nothing new is needed.
  {
    RingAllocationLimit none(0);
    ASSERT_TRUE(ring.Allocate(1000));
  }
  // The same addresses show that the slots were kept and not freed and made again.
  for (int i = 0; i < ring.SlotCount(); ++i) EXPECT_EQ(ring.Slot(i), before[i]) << i;
  EXPECT_EQ(ring.Marker(0), kFrameSlotEmpty);
  EXPECT_EQ(ring.Marker(1), kFrameSlotEmpty);

  ring.readIndex = 5;
  ring.PutFrame(2);
  // ClearForPass resets the state without an Allocate, including the frameReady event.
  ring.ClearForPass();
  EXPECT_EQ(ring.Marker(2), kFrameSlotEmpty);
  EXPECT_EQ(ring.readIndex.load(), 0);
  EXPECT_EQ(ring.writeIndex.load(), 0);
  EXPECT_FALSE(ring.decoderDone.IsSet());
  EXPECT_FALSE(ring.encoderDone.IsSet());
  EXPECT_FALSE(ring.frameReady.IsSet());

  // A larger frame gets new slots, fewer of them.
  ASSERT_TRUE(ring.Allocate(2000));
  // 8000 bytes hold 4 frames of 2000.
  EXPECT_EQ(ring.SlotCount(), 4);
  ring.Free();
  EXPECT_EQ(ring.SlotCount(), 0);
  EXPECT_EQ(ring.Slot(0), nullptr);
}

TEST(FrameCache, WaitsEndOnTheirTimeOutOrOnAStopRequest) {
  CFrameCache ring(nullptr, 2 * 1000);
  ASSERT_TRUE(ring.Allocate(1000));
  CStopRequest stop;
  EXPECT_EQ(ring.WaitForFrame(0, 20, &stop), RingWait::kTimedOut);
  // A null stop request is allowed; the wait then ends by the slot or by the time-out alone.
  EXPECT_EQ(ring.WaitForFreeSlot(0, 20, nullptr), RingWait::kReady);
  ring.PutFrame(0);
  EXPECT_EQ(ring.WaitForFreeSlot(0, 20, &stop), RingWait::kTimedOut);
  // With a time-out of 0 the wait still succeeds if the frame is already there.
  EXPECT_EQ(ring.WaitForFrame(0, 0, nullptr), RingWait::kReady);
  stop.Set();
  // Slot 0 is still full at this point, so a stop request takes precedence over a frame that is
  // ready.
  EXPECT_EQ(ring.WaitForFrame(0, 20, &stop), RingWait::kStopped);
}

TEST(FrameCache, NumberedFramesCrossTheRingCompleteAndInOrderOverManyWraps) {
  // Small rings wrap often; the second pass starts where the indices were
  // cleared, the third goes on from the stored indices.
  for (int slots : {1, 2, 3, 16}) {
    SCOPED_TRACE(slots);
    constexpr int kFrameSize = 333;
    // The capacity is an exact multiple of the frame size. With a single slot the two sides must
    // alternate strictly, as each frame has to be taken before the next one fits.
    CFrameCache ring(nullptr, static_cast<int64_t>(slots) * kFrameSize);
    ASSERT_TRUE(ring.Allocate(kFrameSize));
    ASSERT_EQ(ring.SlotCount(), slots);
    for (int pass = 0; pass < 3; ++pass) {
      if (pass < 2) ring.ClearForPass();
      // The count changes with the pass, so the end marker falls on different slots. With 16 slots
      // the second pass ends on 3001 % 16 = 9, and the third starts there.
      const uint32_t frames = 3000 + pass;
      CWorkerThread producer, consumer;
      // The consumer starts first and so has to wait on an empty ring.
      ASSERT_TRUE(consumer.Start([&](CStopRequest& stop) { return ConsumeFrames(ring, stop); }));
      ASSERT_TRUE(producer.Start([&](CStopRequest& stop) { return ProduceFrames(ring, frames, stop); }));
      ASSERT_TRUE(producer.Join(kRingTestLongMs * 3));
      ASSERT_TRUE(consumer.Join(kRingTestLongMs * 3));
      EXPECT_EQ(producer.ExitCode(), 0);
      // The consumer's exit code is the number of frames it found correct and in order; a single
      // wrong one would have made it -1.
      EXPECT_EQ(consumer.ExitCode(), static_cast<int>(frames));
      EXPECT_TRUE(ring.decoderDone.IsSet());
      EXPECT_TRUE(ring.encoderDone.IsSet());
      // Both sides stopped on the slot of the end marker.
      EXPECT_EQ(ring.readIndex.load(), ring.writeIndex.load());
      for (int i = 0; i < slots; ++i) EXPECT_EQ(ring.Marker(i), kFrameSlotEmpty);
    }
  }
}

TEST(FrameCache, StopRequestEndsABlockedProducerAndABlockedConsumer) {
  constexpr int kFrameSize = 100;
  CFrameCache ring(nullptr, 4 * kFrameSize);
  ASSERT_TRUE(ring.Allocate(kFrameSize));

  // No consumer: the producer fills the four slots and then waits.
  CWorkerThread producer;
  // The loop below waits for the last of the four slots to fill. Its Join(5) serves as a short
  // pause and as a check that the producer has not ended by itself.
  ASSERT_TRUE(producer.Start([&](CStopRequest& stop) { return ProduceFrames(ring, 1000, stop); }));
  while (ring.Marker(3) != kFrameSlotFull) ASSERT_FALSE(producer.Join(5));
  producer.RequestStop();
  ASSERT_TRUE(producer.Join(kRingTestLongMs));
  EXPECT_EQ(producer.ExitCode(), -1);
  // decoderDone stands for a finished pass, so a stopped producer must not set it.
  EXPECT_FALSE(ring.decoderDone.IsSet());

  // The consumer takes the four frames and then waits for a fifth.
  CWorkerThread consumer;
  // No end marker was written, so after the fourth frame only the stop request can end this
  // consumer.
  ASSERT_TRUE(consumer.Start([&](CStopRequest& stop) { return ConsumeFrames(ring, stop); }));
  while (ring.Marker(3) != kFrameSlotEmpty) ASSERT_FALSE(consumer.Join(5));
  consumer.RequestStop();
  ASSERT_TRUE(consumer.Join(kRingTestLongMs));
  EXPECT_EQ(consumer.ExitCode(), -1);
}

TEST(PreviewFrame, SizeFollowsTheColourKindAndOwnedDataIsFreed) {
  struct Case {
    int kind;
    int32_t bytes;
  };
  // 640 * 480 are 307200 pixels. Kinds 0 and 1 take one and a half bytes for each, kind 2 takes
  // two and kind 3 takes three.
  const Case cases[] = {{0, 460800}, {1, 460800}, {2, 614400}, {3, 921600}};
  for (const Case& c : cases) {
    PreviewFrame frame;
    // The 9 is a leftover value that Init has to reset.
    frame.frameCounter = 9;
    frame.Init(640, 480, c.kind);
    EXPECT_EQ(frame.byteSize, c.bytes) << c.kind;
    EXPECT_EQ(frame.frameCounter, 0);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(frame.colorKind, c.kind);
  }
  PreviewFrame owned;
  owned.Init(4, 2, 3);
  // buffer owns the memory and pixels only points at it, so FreeData has to clear both, or pixels
  // would be left dangling.
  owned.buffer.reset(new uint8_t[owned.byteSize]);
  owned.pixels = owned.buffer.get();
  owned.FreeData();
  EXPECT_EQ(owned.buffer, nullptr);
  EXPECT_EQ(owned.pixels, nullptr);

  uint8_t slot[24];
  PreviewFrame borrowed;
  // Pixels without a buffer belong to someone else, such as a ring slot. FreeData leaves the
  // pointer and the memory alone.
  borrowed.pixels = slot;
  borrowed.FreeData();
  EXPECT_EQ(borrowed.pixels, slot);
}

// The transcode context record: construction from the preferences, the
// streams it picks, the rings it makes and the back ends it owns.
#include "core/context.h"
#include "support/testprefs.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/source.h"
#include "core/audiopool.h"
#include "core/framecache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// One started worker gives every test the same starting point for the ring budget, which depends
// on the worker count; TearDown returns it to zero for other tests.
class TranscodeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadShippedPrefs(), 0);
    g_coreContext.workersStarted = 1;
  }
  void TearDown() override { g_coreContext.workersStarted = 0; }
};

// A source that counts its destruction.
class CountedSource : public CVideoSource {
 public:
  // The counter belongs to the caller and must outlive the source, because the destructor writes
  // to it.
  explicit CountedSource(int* deaths) : deaths_(deaths) {}
  ~CountedSource() override { ++*deaths_; }

 private:
  int* deaths_;
};

}  // namespace

// Values are limited at both ends, so 5 becomes 2 and -3 becomes 0. The preferences are read by
// the constructor, which is why each row builds a new context.
TEST_F(TranscodeContextTest, TrackCountsAreCappedAtTwo) {
  const struct {
    int pref, tracks;
  } rows[] = {{5, 2}, {2, 2}, {1, 1}, {0, 0}, {-3, 0}};
  for (const auto& r : rows) {
    SetPrefInt("overall.audio.inputTracks", r.pref);
    SetPrefInt("overall.audio.outputTracks", r.pref);
    CTranscodeContext c(3);
    EXPECT_EQ(c.inputTracks, r.tracks) << r.pref;
    EXPECT_EQ(c.outputTracks, r.tracks) << r.pref;
    EXPECT_EQ(c.segment, 3);
  }
}

// The applicator preferences hold display texts, and the constructor turns them into indexes: 2
// for the video choice and 1 for the audio choice set here.
TEST_F(TranscodeContextTest, NewContextState) {
  SetPrefText("videofilter.generic.applicator", "GPU filter");
  SetPrefText("audiofilter.generic.applicator", "Encoder filter");
  CTranscodeContext c(0);
  EXPECT_EQ(c.state, kCtxIdle);
  EXPECT_TRUE(c.audioEnabled);
  EXPECT_TRUE(c.videoEnabled);
  EXPECT_EQ(c.videoEncoderIndex, kCtxDefaultVideoEncoder);
  EXPECT_EQ(c.muxer, nullptr);
  EXPECT_EQ(c.muxerIndex, -1);
  EXPECT_EQ(c.videoApplicator, 2);
  EXPECT_EQ(c.audioApplicator, 1);
  for (const MuxEntry& m : c.muxList) EXPECT_EQ(m.path, nullptr);
}

// The two lookups differ outside their range. The audio counter starts at 0 and gives null when no
// such stream exists. The video preference counts from 1 and falls back to the first stream, so 2
// selects `v1` while 0, 3 and -1 all give `v0`.
TEST_F(TranscodeContextTest, StreamsOfTheCounters) {
  TaskItem t;
  AudioStreamInfo* a0 = AppendAudioStream(&t);
  AudioStreamInfo* a1 = AppendAudioStream(&t);
  VideoStreamInfo* v0 = AppendVideoStream(&t);
  VideoStreamInfo* v1 = AppendVideoStream(&t);
  CTranscodeContext c(0);
  EXPECT_EQ(c.GetAudioTrack(), nullptr) << "no owner";
  c.owner = &t;
  const struct {
    int counter;
    AudioStreamInfo* stream;
  } audio[] = {{0, a0}, {1, a1}, {2, nullptr}, {-1, nullptr}};
  for (const auto& r : audio) {
    c.audioTrack = r.counter;
    EXPECT_EQ(c.GetAudioTrack(), r.stream) << r.counter;
  }
  const struct {
    int vid;
    VideoStreamInfo* stream;
  } video[] = {{0, v0}, {1, v0}, {2, v1}, {3, v0}, {-1, v0}};
  for (const auto& r : video) {
    SetPrefInt("overall.decoding.vid", r.vid);
    EXPECT_EQ(c.GetVideoTrack(), r.stream) << r.vid;
  }
  // The context lives until the end of the test, longer than the task's contents, so the link is
  // cut before they are released.
  c.owner = nullptr;
  FreeTask(&t);
}

// Any name that begins with the full `HE-AAC` counts, which includes V2; the shortened `HE-AA`
// does not.
TEST_F(TranscodeContextTest, HeAacFormats) {
  const struct {
    const char* format;
    bool he;
  } rows[] = {{"HE-AAC", true}, {"HE-AAC V2", true}, {"LC-AAC", false}, {"HE-AA", false}, {"", false}};
  CTranscodeContext c(0);
  for (const auto& r : rows) {
    c.audioFormatName = r.format;
    EXPECT_EQ(c.IsHEAAC(), r.he) << r.format;
  }
}

// The video ring's budget: the configured size, else a share of the
// memory for each worker; no worker count divides by zero.
TEST_F(TranscodeContextTest, VideoRingBudget) {
  CTranscodeContext c(0);
  c.audioEnabled = false;
  // The preference is in units of 1048576 bytes. 4096 of them make 4294967296, one more than an
  // unsigned 32-bit number can hold.
  SetPrefInt("overall.video.bufferSize", 4096);
  ASSERT_TRUE(c.AllocBuffers());
  ASSERT_NE(c.frameCache, nullptr);
  EXPECT_EQ(c.frameCache->Capacity(), int64_t(4096) * 1048576) << "4 GB, beyond 32 bits";
  SetPrefInt("overall.video.bufferSize", 0);
  g_coreContext.workersStarted = 0;
  ASSERT_TRUE(c.AllocBuffers());
  const int64_t one = c.frameCache->Capacity();
  EXPECT_GT(one, 0);
  EXPECT_LE(one, kVideoRingMaxBytes);
  g_coreContext.workersStarted = 4;
  ASSERT_TRUE(c.AllocBuffers());
  // Four workers should each get about a quarter of the single share. The tolerance of one
  // sixteenth allows a deviation of a quarter of that expected value.
  EXPECT_NEAR(static_cast<double>(c.frameCache->Capacity()), one / 4.0, one / 16.0);
  c.FreeBuffers();
  EXPECT_EQ(c.frameCache, nullptr);
}

// A disabled stream gets no ring at all. The buffers are freed between the two halves so that the
// audio ring of the first cannot be mistaken for one made by the second.
TEST_F(TranscodeContextTest, RingsFollowTheEnabledStreams) {
  CTranscodeContext c(0);
  c.videoEnabled = false;
  c.inputTracks = 1;
  ASSERT_TRUE(c.AllocBuffers());
  EXPECT_NE(c.audioPool, nullptr);
  EXPECT_EQ(c.frameCache, nullptr);
  c.FreeBuffers();
  c.audioEnabled = false;
  c.videoEnabled = true;
  ASSERT_TRUE(c.AllocBuffers());
  EXPECT_EQ(c.audioPool, nullptr);
  EXPECT_NE(c.frameCache, nullptr);
}

// The context owns its back ends: each goes once, through the root's
// virtual destructor, when it is replaced or the context ends.
TEST_F(TranscodeContextTest, BackEndsAreDeletedOnceThroughTheRoot) {
  // Declared outside the block so that it can still be read after the context and its sources are
  // gone.
  int deaths = 0;
  {
    CTranscodeContext c(0);
    c.videoSource = new CountedSource(&deaths);
    CountedSource* kept = new CountedSource(&deaths);
    c.audioSources[1] = std::unique_ptr<CountedSource>(kept);
    // Assigning the held pointer again must not delete it, or the slot would keep a dangling
    // pointer and the object would be deleted a second time at the end.
    c.audioSources[1] = kept;  // the same object again stays
    EXPECT_EQ(deaths, 0);
    c.videoSource = new CountedSource(&deaths);
    EXPECT_EQ(deaths, 1) << "the replaced source";
    c.audioSources[0] = new CountedSource(&deaths);
    c.audioSources[0] = nullptr;
    EXPECT_EQ(deaths, 2);
    c.muxList[0].path = strdup("/t/a.mp4");
  }
  // Two sources went while the context lived; the second video source and `kept` go with it, which
  // makes four.
  EXPECT_EQ(deaths, 4);
}

// The statistics are read by other threads while the pipeline writes them.
TEST_F(TranscodeContextTest, StatisticsReadWhileWritten) {
  // One thread only raises the values while the other reads them. A reader may miss steps but must
  // never see the frame count fall.
  CTranscodeContext c(0);
  std::thread writer([&c] {
    for (int i = 1; i <= 10000; ++i) {
      c.stats.framesEncoded = i;
      c.stats.audioBytesWritten.Add(4096);
      c.stats.fps = static_cast<float>(i);
    }
  });
  int last = 0;
  for (int n = 0; n < 1000; ++n) {
    const int frames = c.stats.framesEncoded;
    EXPECT_GE(frames, last);
    last = frames;
  }
  // Exact totals can be compared only after the join, when all the writes are complete: 10000
  // additions of 4096 bytes.
  writer.join();
  EXPECT_EQ(c.stats.framesEncoded.load(), 10000);
  EXPECT_EQ(c.stats.audioBytesWritten.load(), uint64_t(10000) * 4096);
  c.stats.Clear();
  EXPECT_EQ(c.stats.audioBytesWritten.load(), 0u);
  EXPECT_EQ(c.stats.fps.load(), 0.0f);
}

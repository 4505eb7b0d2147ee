// The job helpers: priorities, WAV headers, tags, frame rates and the
// output size without usable ratios.
#include "core/encoder.h"
#include "support/testprefs.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// Loads the shipped preferences before each test, because the tests overwrite single keys and rely
// on the rest. ASSERT in SetUp makes gtest skip the test body when the load fails.
class JobHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadShippedPrefs(), 0);
  }
};

// Puts the bytes together by shifts, so the result depends neither on the host's byte order nor on
// the alignment of p. Each byte is widened to uint32_t first, since a top byte of 0x80 or more
// would not fit a shifted int.
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Preference values 1 to 5 each have their own pair of thread priority and process class. Values
// outside the range, here 7 and -1, give the same pair as 2. Value 0 reports normal priority and
// clears the change flag.
TEST_F(JobHelpersTest, PrioritiesFromThePreference) {
  const struct {
    int pref;
    bool change;
    int thread;
    uint32_t processClass;
  } rows[] = {
      {0, false, kThreadNormal, 0x4000},     {1, true, kThreadLowest, 0x40},
      {2, true, kThreadBelowNormal, 0x4000}, {3, true, kThreadNormal, 0x4000},
      {4, true, kThreadAboveNormal, 0x20},   {5, true, kThreadBelowNormal, 0x8000},
      {7, true, kThreadBelowNormal, 0x4000}, {-1, true, kThreadBelowNormal, 0x4000},
  };
  for (const auto& r : rows) {
    SetPrefInt("overall.generic.priority", r.pref);
    // Starts as the opposite of the expected flag, so a function that left it unwritten would fail
    // in every row.
    bool change = !r.change;
    EXPECT_EQ(GetThreadPriorityFromPrefs(&change), r.thread) << r.pref;
    EXPECT_EQ(change, r.change) << r.pref;
    EXPECT_EQ(GetPriorityClassFromPrefs(), r.processClass) << r.pref;
  }
}

// A thread lowered by the preference runs at a higher nice value than the
// process; priority 0 leaves it alone.
TEST_F(JobHelpersTest, ThreadPriorityReachesTheKernel) {
  // The expected nice values are relative to this one, because the test program may itself have
  // been started at a raised nice value.
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (base > 10) GTEST_SKIP() << "the process already runs at a nice value of " << base;
  const struct {
    int pref;
    int nice;
  } rows[] = {{2, base + 5}, {1, base + 10}, {0, base}};
  for (const auto& r : rows) {
    SetPrefInt("overall.generic.priority", r.pref);
    // Lies outside the range of nice values, so a thread that never stored its result cannot match
    // by accident.
    int seen = -100;
    // Each row gets a new thread, which starts with the nice value of its creator. On a reused
    // thread the step from base + 10 back to base would normally need privileges.
    std::thread t([&seen] {
      SetThreadPriorityFromPrefs(0);
      // On Linux the nice value belongs to the thread, so the query uses the kernel's thread id;
      // the process id would report the main thread.
      seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    });
    t.join();
    EXPECT_EQ(seen, r.nice) << r.pref;
  }
}

TEST_F(JobHelpersTest, WavHeaderIsCompleted) {
  uint8_t h[kWavHeaderSize];
  MakeWavHeader(h, 8000, 1, 8, 1000);
  CSource defaults;  // rate 0, channels 0, 16 bits
  defaults.bitsPerSample = 0;
  // Zero fields are filled with 2 channels, 44100 Hz and 16 bits. The derived fields follow: 2 *
  // 16 / 8 = 4 bytes per frame and 44100 * 4 = 176400 bytes per second. The RIFF size is the 1000
  // data bytes plus the 36 header bytes that follow the size field.
  UpdateWavHeader(h, &defaults);
  EXPECT_EQ(LE16(h + 22), 2);
  EXPECT_EQ(LE32(h + 24), 44100u);
  EXPECT_EQ(LE16(h + 34), 16);
  EXPECT_EQ(LE16(h + 32), 4);
  EXPECT_EQ(LE32(h + 28), 176400u);
  EXPECT_EQ(LE32(h + 4), 1036u);
  // Without a format the header's own fields give the rest; a grown data
  // size moves the RIFF size.
  CSource mono;
  mono.SetFormat(22050, 1, 24, 0);
  // Stores the mono format in the header first, so the call with nullptr below has fields to work
  // from: 24 bits make 3 bytes per frame, and 22050 * 3 = 66150.
  UpdateWavHeader(h, &mono);
  h[40] = 0x10;
  h[41] = 0x27;
  h[42] = h[43] = 0;  // 10000 bytes
  UpdateWavHeader(h, nullptr);
  EXPECT_EQ(LE16(h + 32), 3);
  EXPECT_EQ(LE32(h + 28), 66150u);
  EXPECT_EQ(LE32(h + 4), 10036u);
  // Adding 36 to this size in 32 bits would wrap round to 35.
  std::memset(h + 40, 0xff, 4);
  UpdateWavHeader(h, nullptr);
  EXPECT_EQ(LE32(h + 4), 0xffffffffu) << "a full data size keeps the largest RIFF size";
}

TEST_F(JobHelpersTest, ClearingTagsKeepsTheTrackNumber) {
  TaskItem t;
  t.title = StrDup("T");
  t.artist = StrDup("A");
  t.album = StrDup("B");
  t.comment = StrDup("C");
  t.genre = StrDup("G");
  t.year = 1999;
  t.trackNumber = 7;
  t.SetFlag(kTaskHasTags | kTaskAnalysed);
  ClearTaskTags(&t);
  // The list copies the pointers after the call, so it sees what ClearTaskTags left in the task.
  for (char* s : {t.title, t.artist, t.album, t.comment, t.genre}) EXPECT_EQ(s, nullptr);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.trackNumber, 7);
  EXPECT_FALSE(t.HasFlag(kTaskHasTags));
  EXPECT_TRUE(t.HasFlag(kTaskAnalysed));
  ClearTaskTags(nullptr);
}

TEST_F(JobHelpersTest, OutputFrameRateAsNumberAndChange) {
  TaskItem t;
  VideoStreamInfo* v = AppendVideoStream(&t);
  v->fpsNum = 25;
  v->fpsDen = 1;
  CTranscodeContext c(0);
  // The first context's rate wins over the stream's 25 fps, and the enabled filter supplies 30 / 1
  // where there is no context. 25.05 against 25 does not count as a change, so the comparison has
  // a tolerance, while 29.97 lies outside it.
  const struct {
    int ctxNum, ctxDen;  // the first context's rate, 0 for none
    bool filter;
    double rate;
    bool changed;
  } rows[] = {
      {0, 0, false, 25.0, false},      {30000, 1001, false, 30000.0 / 1001, true},
      {2505, 100, false, 25.05, false}, {0, 0, true, 30.0, true},
  };
  SetPrefInt("videofilter.frame.fps", 30);
  SetPrefInt("videofilter.frame.fpsScale", 1);
  for (const auto& r : rows) {
    c.videoInfo.fpsNum = r.ctxNum;
    c.videoInfo.fpsDen = r.ctxDen;
    t.contexts[0] = r.ctxNum ? &c : nullptr;
    SetPrefInt("videofilter.frame.enabled", r.filter);
    EXPECT_DOUBLE_EQ(GetFrameRateFloat(&t), r.rate) << r.ctxNum;
    EXPECT_EQ(IsFrameRateChanged(&t), r.changed) << r.ctxNum;
  }
  // Takes the stack object c out of the task, so the remaining checks run without a context and
  // FreeTask does not meet its address.
  t.contexts[0] = nullptr;
  SetPrefInt("videofilter.frame.enabled", 0);
  v->fpsNum = 0;  // a stream without a rate compares as 0
  EXPECT_TRUE(IsFrameRateChanged(&t)) << "25 fps against none";
  EXPECT_EQ(GetFrameRateFloat(nullptr), 0.0);
  EXPECT_FALSE(IsFrameRateChanged(nullptr));
  // A zero denominator gives 0 instead of a division by zero.
  EXPECT_EQ(GetFPS(30000, 0), 0.0);
  FreeTask(&t);
}

// 16 / 9 has no exact binary form, yet the small whole numbers must come back. 29.97 is taken as
// the decimal 2997 / 100, not as 30000 / 1001.
TEST_F(JobHelpersTest, FractionsOfRealNumbers) {
  const struct {
    double d;
    int num, den;
  } rows[] = {{16.0 / 9.0, 16, 9}, {29.97, 2997, 100}, {1.0, 1, 1}, {16.0 / 15.0, 16, 15}};
  for (const auto& r : rows) {
    int n = 0, d = 0;
    GetFraction(r.d, &n, &d);
    EXPECT_EQ(n, r.num) << r.d;
    EXPECT_EQ(d, r.den) << r.d;
  }
}

// Every ratio the adjustment divides by may be 0: the stream's own width /
// height stands in, and without a stream size the base size stays.
TEST_F(JobHelpersTest, OutputSizeWithoutUsableRatios) {
  // The base size is 640 x 480. With adjust 1 the width follows the height: 480 * 1280 / 720 is
  // 853.3, which comes out as 848, so the result is also aligned downwards. With adjust 2 the
  // height follows the width: 640 * 720 / 1280 = 360.
  const struct {
    const char* name;
    int adjust, ar, arNum, arDen;
    int streamW, streamH, darNum, darDen;
    int width, height;
  } rows[] = {
      {"no display aspect, width from height", 1, 0, 0, 0, 1280, 720, 0, 0, 848, 480},
      {"no display aspect, height from width", 2, 0, 0, 0, 1280, 720, 0, 0, 640, 360},
      {"unset display aspect of the preferences", 2, 2, 0, 9, 1280, 720, 16, 9, 640, 360},
      {"unset pixel aspect of the preferences", 1, 3, 0, 0, 1280, 720, 16, 9, 848, 480},
      {"pixel aspect of the preferences", 2, 3, 1, 1, 1280, 720, 16, 9, 640, 360},
      {"no stream size", 2, 1, 0, 0, 0, 0, 0, 0, 640, 480},
      {"no stream height", 1, 3, 4, 3, 1280, 0, 0, 0, 640, 480},
  };
  SetPrefInt("videofilter.scale.enabled", 1);
  SetPrefInt("videofilter.scale.width", 640);
  SetPrefInt("videofilter.scale.height", 480);
  for (const auto& r : rows) {
    // Every row writes all four of these preferences, so nothing carries over from the row before.
    SetPrefInt("videofilter.scale.adjust", r.adjust);
    SetPrefInt("overall.video.ar", r.ar);
    SetPrefInt("overall.video.arNum", r.arNum);
    SetPrefInt("overall.video.arDen", r.arDen);
    OutputSizeInput in;
    in.hasVideo = true;
    in.streamWidth = r.streamW;
    in.streamHeight = r.streamH;
    in.aspectNum = r.darNum;
    in.aspectDen = r.darDen;
    // Neither value is a possible size, which shows that both outputs are written even when the
    // base size stays.
    int w = -1, h = -1;
    CalcOutputSizeFrom(in, &w, &h);
    EXPECT_EQ(w, r.width) << r.name;
    EXPECT_EQ(h, r.height) << r.name;
  }
}

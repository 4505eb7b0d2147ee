// Task control and the run figures: progress kept per task, the figures of
// audio and video contexts, guarded divisions, stopping.
#include "jobfixture.h"

#include "core/audiopool.h"
#include "core/engine/taskcontrol.h"
#include "platform/system.h"
#include "core/source.h"

#include <gtest/gtest.h>

namespace {

// Makes tasks look as if they were encoding without starting a run: state and statistics are set
// by hand, so each test decides what the progress code sees.
class ControlTest : public JobTest {
 protected:
  // A running audio task whose context has the audio time and expected
  // length given.
  TaskItem* RunningAudio(const char* name, float audioTime, int expectedMs) {
    TaskItem* t = QueueAudio(name, expectedMs);
    CTranscodeContext* ctx = Context(t);
    ctx->owner = t;
    ctx->videoEnabled = false;
    // Audio time is in seconds but the expected length in milliseconds, so 30 against 600000 is 5
    // percent.
    ctx->stats.audioTime = audioTime;
    ctx->stats.audioExpectedMs = expectedMs;
    t->state = kTaskEncoding;
    return t;
  }
};

// The two tasks are asked in direct succession, so a cache shared between them would answer 5 for
// b too.
TEST_F(ControlTest, EachTaskKeepsItsOwnProgress) {
  TaskItem* a = RunningAudio("a.wav", 30, 600000);
  TaskItem* b = RunningAudio("b.wav", 300, 600000);
  EXPECT_FLOAT_EQ(GetTaskProgress(a, kProgressAudio), 5);
  EXPECT_FLOAT_EQ(GetTaskProgress(b, kProgressAudio), 50) << "asked within the cache time of a";
  EXPECT_FLOAT_EQ(GetTaskProgress(a, kProgressAudio), 5);
  a->contexts[0]->stats.audioTime = 60;
  EXPECT_FLOAT_EQ(GetTaskProgress(a, kProgressAudio), 5) << "cached";
  // Waits a little longer than the cache lasts, so the new 60 s of 600 s are worked out as 10
  // percent.
  SleepMs(kProgressCacheMs + 20);
  EXPECT_FLOAT_EQ(GetTaskProgress(a, kProgressAudio), 10);
}

TEST_F(ControlTest, ProgressOfTasksThatDoNotRun) {
  TaskItem* t = RunningAudio("a.wav", 30, 600000);
  t->state = kTaskReady;
  EXPECT_FLOAT_EQ(GetTaskProgress(t, kProgressAudio), 0);
  // Lets the answer for the ready state expire; otherwise the 0 for the done state could just be
  // the cached one.
  SleepMs(kProgressCacheMs + 20);
  t->state = kTaskDone;
  EXPECT_FLOAT_EQ(GetTaskProgress(t, kProgressAudio), 0);
  EXPECT_FLOAT_EQ(GetTaskProgress(QueueAudio("b.wav", 1000), kProgressAudio), -1) << "no context";
  // 700 s of an expected 600 s would be over 116 percent, and the answer stops at 100.
  TaskItem* over = RunningAudio("c.wav", 700, 600000);
  EXPECT_FLOAT_EQ(GetTaskProgress(over, kProgressAudio), 100);
  // An expected length of 0 must give 0 and not a division by zero.
  TaskItem* unknown = RunningAudio("d.wav", 30, 0);
  EXPECT_FLOAT_EQ(GetTaskProgress(unknown, kProgressAudio), 0);
}

TEST_F(ControlTest, AudioFiguresOfATenMinuteTaskThirtySecondsIn) {
  TaskItem* t = RunningAudio("a.wav", 30, 600000);
  CTranscodeContext* ctx = t->contexts[0];
  auto* src = new CAudioSource();
  src->channels = 2;
  src->bitsPerSample = 16;
  src->bytesRead = 5292000;  // 30 s of 44.1 kHz stereo
  ctx->audioSources[0] = src;
  ctx->audioPool = std::make_unique<CAudioBufferPool>(t);
  // The write index is behind the read index, so the fill is counted round the end of the 32
  // slots: 5 slots, or 15 percent in whole numbers.
  ctx->audioPool->writeIndex = 3;
  ctx->audioPool->readIndex = 30;
  // Puts the start 30 s back. With 30 s of audio done the speed is 1.0, and 5 percent in 30 s
  // means 600 s in all, so 570 remain. The tolerances below cover the time the test itself takes.
  g_coreContext.taskStartTick = GetTickCount32() - 30000;
  EXPECT_NEAR(UpdateTaskStats(t, true), 5, 0.01);
  EXPECT_NEAR(g_coreContext.remainingS.load(), 570, 2);
  EXPECT_EQ(ctx->stats.pcmFigure.load(), 5292000 / 2 / 16 / 125);
  EXPECT_EQ(ctx->stats.audioRingFill.load(), (3 + 32 - 30) * 100 / 32) << "the write index wrapped";
  EXPECT_NEAR(ctx->stats.audioSpeed.load(), 1.0, 0.05);
  EXPECT_NEAR(t->progress.load(), 5, 0.01);
}

TEST_F(ControlTest, FiguresWhoseDivisorsAreNotKnownYetStayAsTheyAre) {
  TaskItem* t = RunningAudio("a.wav", 0, 600000);
  CTranscodeContext* ctx = t->contexts[0];
  auto* src = new CAudioSource();
  // Channels and sample bits both divide the PCM figure, so with zeros here it has to be left at
  // its starting 0.
  src->channels = 0;  // the header is not read yet
  src->bitsPerSample = 0;
  src->bytesRead = 1000;
  ctx->audioSources[0] = src;
  g_coreContext.taskStartTick = GetTickCount32() - 1000;
  EXPECT_FLOAT_EQ(UpdateTaskStats(t, true), 0);
  EXPECT_EQ(ctx->stats.pcmFigure.load(), 0);
  EXPECT_EQ(ctx->stats.audioRingFill.load(), 0) << "no ring";

  // A video context without slots, and no elapsed time at all.
  TaskItem* v = QueueVideo("v.avi", 100);
  CTranscodeContext* vc = Context(v);
  vc->owner = v;
  vc->videoSource = new CVideoSource("test");
  v->state = kTaskEncoding;
  EXPECT_FLOAT_EQ(UpdateTaskStats(v, true), 0);
  g_coreContext.taskStartTick = 0;
  EXPECT_FLOAT_EQ(UpdateTaskStats(v, true), 0);
}

// The rate is rounded up to a multiple of 4: 1250000 bytes are 10000 kbit, over 1000 s that is 10,
// and the answer is 12. A rate already on a multiple, such as 8, stays.
TEST_F(ControlTest, BitratesMeasuredFromAFile) {
  struct Row {
    int64_t bytes;
    double seconds;
    int kbit;
  } rows[] = {
      {1000000, 1000.5, 8},  // exactly a multiple of 4
      {1250000, 1000, 12},   // 10, up to 12
      {0, 1000, 0},
      {1000000, 0.5, 0},     // no whole second yet
  };
  for (const Row& row : rows) EXPECT_EQ(MeasuredKbit(row.bytes, row.seconds), row.kbit) << row.bytes;
}

TEST_F(ControlTest, StopWithoutATaskStopsEveryTaskWithAContext) {
  TaskItem* a = RunningAudio("a.wav", 1, 1000);
  TaskItem* b = RunningAudio("b.wav", 1, 1000);
  // Has no context, which is what StopTask(nullptr) goes by, so it stays ready.
  TaskItem* idle = QueueAudio("c.wav", 1000);
  StopTask(nullptr);
  EXPECT_EQ(a->state.load(), kTaskStopping);
  EXPECT_EQ(b->state.load(), kTaskStopping);
  EXPECT_EQ(idle->state.load(), kTaskReady);
  // Without a context there is no encoder to adjust and the answer is -1; a has one and gets 0,
  // even though it is already stopping.
  EXPECT_EQ(SetEncoderPriority(idle, 0x40), -1);
  EXPECT_EQ(SetEncoderPriority(a, 0x40), 0);
}

}  // namespace

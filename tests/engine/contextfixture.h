// Shared set-up of the job-engine tests: the shipped preference and codec
// definitions, the core started (its shared muxer objects exist) and tasks
// with the streams a row asks for.
#pragma once

#include "app/app.h"
#include "core/coreinit.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <memory>

// The streams of a test task.
struct VideoSpec {
  int width = 720, height = 576, fpsNum = 25, fpsDen = 1, darNum = 16, darDen = 9;
  int bitrate = 0;  // bit/s
  double pixelAspect = 0;
};
struct AudioSpec {
  int sampleRate = 44100, channels = 2;
  int bitrate = 128000;  // bit/s
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadCorePrefs(false, FQ_SOURCE_DIR "/data/fqcore.xml", 0, "FennoquillPrefs"), 0);
    ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
    RegisterProgramLayers();
    ASSERT_EQ(CoreInit(&g_coreContext, nullptr, 0), 0);
    g_coreContext.taskMode = 0;
    g_coreContext.workersStarted = 1;
  }
  void TearDown() override {
    for (TaskItem* t : tasks_)
      for (CTranscodeContext*& c : t->contexts) c = nullptr;
    contexts_.clear();
    ClearQueue();
    CoreUninit(&g_coreContext);
    g_coreContext.taskMode = 0;
    g_coreContext.workersStarted = 0;
  }

  // Starts again from the shipped definitions (for the rows of a table).
  void Fresh() {
    TearDown();
    SetUp();
  }
  // A queued task of a source path (its kind follows the extension).
  TaskItem* Task(const char* path) {
    TaskItem* t = NewTask(path);
    EXPECT_NE(t, nullptr);
    AppendTask(t);
    tasks_.push_back(t);
    return t;
  }
  static VideoStreamInfo* AddVideo(TaskItem* t, const VideoSpec& s = VideoSpec()) {
    VideoStreamInfo* v = AppendVideoStream(t);
    v->width = s.width;
    v->height = s.height;
    v->fpsNum = s.fpsNum;
    v->fpsDen = s.fpsDen;
    v->darNum = s.darNum;
    v->darDen = s.darDen;
    v->bitrate = s.bitrate;
    v->pixelAspect = s.pixelAspect;
    return v;
  }
  static AudioStreamInfo* AddAudio(TaskItem* t, const AudioSpec& s = AudioSpec()) {
    AudioStreamInfo* a = AppendAudioStream(t);
    a->sampleRate = s.sampleRate;
    a->channels = s.channels;
    a->sampleBits = 16;
    a->bitrate = s.bitrate;
    return a;
  }
  // A context of the task, kept until the test ends.
  CTranscodeContext* Context(TaskItem* t) {
    contexts_.push_back(std::make_unique<CTranscodeContext>(0));
    t->contexts[0] = contexts_.back().get();
    t->contextCount = 1;
    return contexts_.back().get();
  }

  std::vector<TaskItem*> tasks_;
  std::vector<std::unique_ptr<CTranscodeContext>> contexts_;
};

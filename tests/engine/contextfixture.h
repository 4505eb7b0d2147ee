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
#include "support/taskfixture.h"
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
    // The counters of runs in an earlier test of the process do not carry over.
    g_coreContext.Reset();
    ASSERT_EQ(LoadShippedPrefs(), 0);
    ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
    RegisterProgramLayers();
    ASSERT_EQ(CoreInit(&g_coreContext, nullptr, 0), 0);
    g_coreContext.taskMode = 0;
    g_coreContext.workersStarted = 1;
  }
  void TearDown() override {
    tasks_.Release();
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
  TaskItem* Task(const char* path) { return tasks_.Task(path); }
  static VideoStreamInfo* AddVideo(TaskItem* t, const VideoSpec& s = VideoSpec()) {
    VideoStreamInfo* v = AddVideoFrom(t, s);
    v->bitrate = s.bitrate;
    return v;
  }
  static AudioStreamInfo* AddAudio(TaskItem* t, const AudioSpec& s = AudioSpec()) {
    AudioStreamInfo* a = AddAudioFrom(t, s);
    a->sampleBits = 16;
    a->bitrate = s.bitrate;
    return a;
  }
  // After a fresh start with a row's preferences: a queued AVI task with
  // the given video stream and an audio stream.
  TaskItem* FreshAviTask(const std::string& prefs, const VideoSpec& video = VideoSpec()) {
    Fresh();
    ApplyPrefs(prefs);
    TaskItem* t = Task("/m/a.avi");
    AddVideo(t, video);
    AddAudio(t);
    return t;
  }
  // A context of the task, kept until the test ends.
  CTranscodeContext* Context(TaskItem* t) { return tasks_.Context(t, false); }

  TaskHolder tasks_;
};

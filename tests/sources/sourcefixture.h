// Shared set-up of the source tests: the shipped preference definitions,
// queued tasks with the streams a case asks for, a transcode context per
// task, and preference values given as "key=value" texts.
#pragma once

#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A preference value of a case: the key and its value as text.
using PrefValue = std::pair<const char*, const char*>;
using PrefValues = std::vector<PrefValue>;

struct VideoLayout {
  int width = 720, height = 576, fpsNum = 25, fpsDen = 1, darNum = 4, darDen = 3;
  double pixelAspect = 1.0;
  char scan = 'p';
  int id = 0;
};
struct AudioLayout {
  int sampleRate = 44100, channels = 2, bits = 16;
  int id = 0;
};

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadShippedPrefs(); }
  void TearDown() override {
    for (TaskItem* t : tasks_)
      for (CTranscodeContext*& c : t->contexts) c = nullptr;
    contexts_.clear();
    tasks_.clear();
    ClearQueue();
  }

  static void LoadShippedPrefs() {
    ASSERT_EQ(LoadCorePrefs(false, FQ_SOURCE_DIR "/data/fqcore.xml", 0, "FennoquillPrefs"), 0);
  }
  // Back to the shipped values, then the case's own.
  static void Apply(const PrefValues& values) {
    LoadShippedPrefs();
    for (const PrefValue& v : values) ASSERT_TRUE(SetPrefText(v.first, v.second)) << v.first;
  }

  // A queued task of a source path (its kind follows the extension).
  TaskItem* Task(const std::string& path) {
    TaskItem* t = NewTask(path.c_str());
    EXPECT_NE(t, nullptr);
    if (!t) return nullptr;
    AppendTask(t);
    tasks_.push_back(t);
    return t;
  }
  static VideoStreamInfo* AddVideo(TaskItem* t, const VideoLayout& s = VideoLayout()) {
    VideoStreamInfo* v = AppendVideoStream(t);
    v->width = s.width;
    v->height = s.height;
    v->fpsNum = s.fpsNum;
    v->fpsDen = s.fpsDen;
    v->darNum = s.darNum;
    v->darDen = s.darDen;
    v->pixelAspect = s.pixelAspect;
    v->scanMode = s.scan;
    v->id = s.id;
    return v;
  }
  static AudioStreamInfo* AddAudio(TaskItem* t, const AudioLayout& s = AudioLayout()) {
    AudioStreamInfo* a = AppendAudioStream(t);
    a->sampleRate = s.sampleRate;
    a->channels = s.channels;
    a->sampleBits = s.bits;
    a->id = s.id;
    return a;
  }
  // The task's first transcode context, kept until the test ends.
  CTranscodeContext* Context(TaskItem* t) {
    contexts_.push_back(std::make_unique<CTranscodeContext>(0));
    CTranscodeContext* c = contexts_.back().get();
    c->owner = t;
    t->contexts[0] = c;
    t->contextCount = 1;
    return c;
  }

  std::vector<TaskItem*> tasks_;
  std::vector<std::unique_ptr<CTranscodeContext>> contexts_;
};

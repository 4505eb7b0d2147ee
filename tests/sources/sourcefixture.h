// Shared set-up of the source tests: the shipped preference definitions,
// queued tasks with the streams a case asks for, a transcode context per
// task, and preference values given as "key=value" texts.
#pragma once

#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "support/taskfixture.h"
#include "support/testprefs.h"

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
  void SetUp() override { LoadShipped(); }
  void TearDown() override { tasks_.Release(); }

  static void LoadShipped() { ASSERT_EQ(LoadShippedPrefs(), 0); }
  // Back to the shipped values, then the case's own.
  static void Apply(const PrefValues& values) {
    LoadShipped();
    ApplyPrefValues(values);
  }

  // A queued task of a source path (its kind follows the extension).
  TaskItem* Task(const std::string& path) { return tasks_.Task(path); }
  static VideoStreamInfo* AddVideo(TaskItem* t, const VideoLayout& s = VideoLayout()) {
    VideoStreamInfo* v = AddVideoFrom(t, s);
    v->scanMode = s.scan;
    v->id = s.id;
    return v;
  }
  static AudioStreamInfo* AddAudio(TaskItem* t, const AudioLayout& s = AudioLayout()) {
    AudioStreamInfo* a = AddAudioFrom(t, s);
    a->sampleBits = s.bits;
    a->id = s.id;
    return a;
  }
  // The task's first transcode context, kept until the test ends.
  CTranscodeContext* Context(TaskItem* t) { return tasks_.Context(t, true); }

  TaskHolder tasks_;
};

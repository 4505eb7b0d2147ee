// Tasks of the queue with their streams and transcode contexts, for the
// fixtures of the tests that make them. Release lets everything go: the
// contexts are taken off their tasks and deleted, and the queue is
// cleared.
#pragma once

#include "core/task.h"
#include "core/transcodecontext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class TaskHolder {
 public:
  ~TaskHolder() { Release(); }

  // A queued task of a source path (its kind follows the extension).
  TaskItem* Task(const std::string& path) {
    TaskItem* t = NewTask(path.c_str());
    EXPECT_NE(t, nullptr);
    if (!t) return nullptr;
    AppendTask(t);
    tasks_.push_back(t);
    return t;
  }
  // The task's first context, kept until Release; with owned the context
  // names the task as its owner.
  CTranscodeContext* Context(TaskItem* t, bool owned) {
    contexts_.push_back(std::make_unique<CTranscodeContext>(0));
    CTranscodeContext* c = contexts_.back().get();
    if (owned) c->owner = t;
    t->contexts[0] = c;
    t->contextCount = 1;
    return c;
  }
  // The task made last (null: none yet).
  TaskItem* Last() const { return tasks_.empty() ? nullptr : tasks_.back(); }
  void Release() {
    for (TaskItem* t : tasks_)
      for (CTranscodeContext*& c : t->contexts) c = nullptr;
    contexts_.clear();
    tasks_.clear();
    ClearQueue();
  }

 private:
  std::vector<TaskItem*> tasks_;
  std::vector<std::unique_ptr<CTranscodeContext>> contexts_;
};

// A new stream of the task with the fields every fixture's stream
// description has (size, frame rate, display and pixel aspect; rate and
// channels); the fixture writes what else its description holds.
template <class Shape>
VideoStreamInfo* AddVideoFrom(TaskItem* t, const Shape& s) {
  VideoStreamInfo* v = AppendVideoStream(t);
  v->width = s.width;
  v->height = s.height;
  v->fpsNum = s.fpsNum;
  v->fpsDen = s.fpsDen;
  v->darNum = s.darNum;
  v->darDen = s.darDen;
  v->pixelAspect = s.pixelAspect;
  return v;
}
template <class Shape>
AudioStreamInfo* AddAudioFrom(TaskItem* t, const Shape& s) {
  AudioStreamInfo* a = AppendAudioStream(t);
  a->sampleRate = s.sampleRate;
  a->channels = s.channels;
  return a;
}

// A task with one transcode context for the encoder and muxer tests: a
// 160x120 square-pixel 25 fps picture and a mux list filled by Add.
#pragma once

#include "core/task.h"
#include "core/transcodecontext.h"

#include <cstdlib>
#include <cstring>
#include <string>

struct TestJob {
  TaskItem task;
  CTranscodeContext ctx{0};
  VideoStreamInfo stream;

  TestJob() {
    task.contexts[0] = &ctx;
    task.contextCount = 1;
    ctx.owner = &task;
    ctx.videoInfo.width = 160;
    ctx.videoInfo.height = 120;
    ctx.videoInfo.fpsNum = 25;
    ctx.videoInfo.fpsDen = 1;
    ctx.videoInfo.aspectNum = 1;
    ctx.videoInfo.aspectDen = 1;
    ctx.containerIndex = 3;
    ctx.videoFormatIndex = 1;
    ctx.audioFormatName = "LC-AAC";
  }
  TestJob(const std::string& video, const std::string& audio) : TestJob() {
    if (!video.empty()) Add(video, 2);
    if (!audio.empty()) Add(audio, 1);
  }
  ~TestJob() {
    std::free(task.source);
    std::free(stream.format);
    task.videoStreams = nullptr;
    task.contexts[0] = nullptr;
  }
  TestJob(const TestJob&) = delete;
  TestJob& operator=(const TestJob&) = delete;

  void SetSource(const std::string& path) {
    std::free(task.source);
    task.source = strdup(path.c_str());
  }
  void SetStreamFormat(const char* format) {
    std::free(stream.format);
    stream.format = format ? strdup(format) : nullptr;
    task.videoStreams = &stream;
  }
  // Puts a file into the next free mux entry.
  void Add(const std::string& path, int type) {
    for (MuxEntry& e : ctx.muxList)
      if (!e.path) {
        e.path = strdup(path.c_str());
        e.type = type;
        return;
      }
  }
  std::string Path(int i) const { return ctx.muxList[i].path ? ctx.muxList[i].path : ""; }
};

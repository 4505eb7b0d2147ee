// The JM reference H.264 encoder: runs its encoder program on the raw
// frames of the video pipe, one pass, settings as "-p Key=Value" switches
// or from the user's configuration files.
//
// The object belongs to its transcode context; Prepare runs on the
// context's thread.
#pragma once

#include "encoders/videoencoder.h"

class CJMEnc : public CVideoEncoder {
 public:
  const char* GetName() override { return "JM Encoder"; }
  std::string GetFileExt(TaskItem*) override { return "264"; }
  std::string GetVersion() override;
  // False beyond the first pass.
  bool Prepare(TaskItem* task) override;

  // The frames to encode: the format's count, else the frame rate times the
  // length in whole seconds (rounded up); the length is the context's, else
  // the task's duration.
  static int FrameCount(const VideoFormatInfo& video, const TaskItem* task);
};

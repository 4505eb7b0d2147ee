// The x264 encoder: runs the x264 program on the raw frames (its standard
// input) or on the source file, writing an H.264 elementary stream, in one,
// two or three passes.
//
// Prepare builds the command line from the videoenc.x264 preferences by
// switch tables (see CPrefTree::BuildOptions for their template rules):
// the profile, preset and tuning table; without a preset the frame-type,
// signal, motion and profile tables; the stream table always. Later passes
// read the statistics of the first from the task's own pass-log file, so
// parallel jobs never share one. Passes that write no output go to the
// null device.
//
// The object belongs to its transcode context and is used by the context's
// threads as CVideoEncoder describes; Prepare runs on the context's thread.
#pragma once

#include "encoders/videoencoder.h"

class CX264 : public CVideoEncoder {
 public:
  const char* GetName() override { return "x264"; }
  std::string GetFileExt(TaskItem*) override { return "264"; }
  std::string GetVersion() override;
  // False when the current pass is beyond the pass count.
  bool Prepare(TaskItem* task) override;

 private:
  // The --video-filter chain of crop and resize for an encoder that
  // filters the picture itself; empty when nothing is to be done.
  std::string FilterChain(TaskItem* task, int outWidth, int outHeight);
  // The --threads switch.
  std::string Threads(TaskItem* task, bool lastPass, int outWidth, int outHeight);
};

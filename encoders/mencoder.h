// The MEncoder encoder: runs MEncoder as the video encoder. It reads the
// raw frames from the video pipe, or decodes the source itself with the
// player's options and filters; it writes AVI, raw streams, MPEG program
// streams or a container of its FFmpeg muxer; it encodes the video with
// its Xvid, x264 or libavcodec back end and the audio itself; and it can
// hand decoded PCM back to the job over the decoded-audio pipe, being then
// also the job's audio source.
//
// Prepare builds the line for one of up to three passes; earlier passes
// write raw video to the null device, statistics go to the task's own
// pass-log file. The switch tables are written with ':' between the
// suboptions (see CPrefTree::BuildOptions for the template rules).
//
// ParseProgress reads MEncoder's last status line ("Pos: 12.3s 308f (50%)
// 25.00fps Trem: 1min 3mb A-V:0.000 [800:128]"): position, frames and
// frames per second, the remaining time, the output size and the video and
// audio bitrates. The remaining time goes into the context's progress
// record; the session's figure in the core context is only set while a
// single job runs, so parallel jobs never overwrite each other's.
//
// The object belongs to its transcode context; Prepare, Open and Start run
// on the context's thread, ParseProgress on its monitor thread.
#pragma once

#include "encoders/encoderline.h"
#include "encoders/videoencoder.h"

class CMencoder : public CVideoEncoder {
 public:
  const char* GetName() override { return "MEncoder"; }
  std::string GetFileExt(TaskItem* task) override;
  std::string GetVersion() override;
  // False beyond the pass count and for Xvid in three passes.
  bool Prepare(TaskItem* task) override;
  bool Open(CTranscodeContext* ctx) override;
  // With the decoded-audio pipe: reads the WAV header MEncoder writes there
  // first and takes its format as this source's.
  void OnStarted() override;
  void ParseProgress(const char* text, int length, EncoderProgress* progress) override;

  // The audio switches of the last pass.
  std::string AudioOptions(TaskItem* task);

 private:
  std::string Input(TaskItem* task, CTranscodeContext* ctx);
  std::string OutputFormat(TaskItem* task);
  std::string VideoCodec(TaskItem* task, CTranscodeContext* ctx, bool* refused);
  std::string Xvid(CTranscodeContext* ctx, bool* refused);
  std::string X264();
  std::string Lavc(CTranscodeContext* ctx);

  CTranscodeContext* context_ = nullptr;
  CConsoleLines console_;
};

// The FFmpeg encoder: runs FFmpeg as the video encoder, usually with the
// audio encoded in the same process, and often writing the final container
// itself. Its inputs come over inherited pipes (PCM as s16le, frames as a
// YUV4MPEG2 stream or the source's own blocks) or from the source file,
// which FFmpeg then reads itself.
//
// Prepare builds the line for one of at most two passes: rate control,
// motion options or preset files, crop, padding, size and deinterlacing
// when the encoder filters the picture itself, the display aspect, the
// task's own pass-log file, and one set of audio options per output track
// (the first before the output, each further one after it). A pass that
// writes no output goes to the null device.
//
// ParseProgress reads FFmpeg's last complete status line ("frame= ...
// size= ... time= ... bitrate= ..."); its frames per second are reckoned over the time
// since this pass's program started, so parallel jobs never mix their
// clocks.
//
// The object belongs to its transcode context; Prepare runs on the
// context's thread, ParseProgress on its monitor thread.
#pragma once

#include "encoders/encoderline.h"
#include "encoders/videoencoder.h"

#include <atomic>
#include <cstdint>

class CFFmpeg : public CVideoEncoder {
 public:
  const char* GetName() override { return "FFmpeg"; }
  // "mp4" for the psp format, else the container's extension.
  std::string GetFileExt(TaskItem* task) override;
  std::string GetVersion() override;
  // False for three passes, a pass beyond the count, a video format FFmpeg
  // has no codec for, and Flash video from audio of a rate it cannot carry
  // without resampling.
  bool Prepare(TaskItem* task) override;
  void OnStarted() override;
  void ParseProgress(const char* text, int length, EncoderProgress* progress) override;

  // The audio options of output track n (0 is the first).
  std::string AudioOptions(int track);

  // When this pass's program started (GetTickCount32); 0 before a start.
  std::atomic<uint32_t> startTick{0};

 private:
  // The motion, rate and codec-flag switches and the preset files of a
  // line that encodes (not a stream copy).
  std::string CodecOptions(TaskItem* task, CTranscodeContext* ctx);
  // Crop, padding, size and deinterlacing done by FFmpeg itself.
  std::string FilterOptions(TaskItem* task);

  CConsoleLines console_;
};

// The -fpre switches of a ';'-separated preset list: an absolute path as
// it is, any other name in the folder (relative to the program folder
// unless absolute), with ".ffpreset" added when the name lacks it.
std::string FFmpegPresetSwitches(const std::string& list, const std::string& folder);

// The GPU H.264 encoder: runs the CUDA encoder program on the raw frames
// (its standard input) or the source file, in one pass.
//
// Before the program starts, the GPU check runs: the driver library and
// its video-encoding library must load (platform/gpu.h), and the program's
// own "-detectgpu" answer must say "Yes". A host without the driver, the
// program or a GPU gets a clear message and the start fails; the command
// line itself is built whatever the host has.
//
// The start appends a verification token: a decimal number of the current
// time that the encoder program checks against its own clock. It carries
// no secret: anyone can build it from the time.
//
// The object belongs to its transcode context; Prepare and Start run on the
// context's thread.
#pragma once

#include "encoders/videoencoder.h"

#include <cstdint>

class CCudaEnc : public CVideoEncoder {
 public:
  const char* GetName() override { return "CUDA H.264"; }
  std::string GetFileExt(TaskItem*) override { return "264"; }
  std::string GetVersion() override;
  // False for two or more passes, or a pass beyond the count.
  bool Prepare(TaskItem* task) override;
  // The GPU and program checks, then the program with the token appended.
  bool Start(const char* command) override;

  // Both driver libraries load and the program answers "-detectgpu" with
  // "Yes" within kGpuCheckMs; otherwise false (an answer without "Yes",
  // or what a program that hangs said by then, is shown to the user).
  bool DetectGpu();
  static constexpr int kGpuCheckMs = 10000;
  int gpuCheckMs = kGpuCheckMs;  // tests shorten it

  // The token of a moment (ms since the epoch), and whether that moment is
  // so close to the token's next change that the program could reckon the
  // next one.
  static std::string VerifyToken(int64_t epochMs);
  static bool NearTokenChange(int64_t epochMs);
  static constexpr int64_t kTokenPeriodMs = 10000;
  static constexpr int64_t kTokenMarginMs = 250;
  static constexpr int kTokenWaitMs = 25;
  // How long a child reading the video pipe must live to count as started.
  static constexpr int kAliveWaitMs = 1000;
};

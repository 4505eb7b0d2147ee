// Stand-ins for encoder classes that the factories create but that are
// built later: the large video encoders (x264, CUDA, JM, MEncoder, FFmpeg).
// They carry the constants the factories and the job read (flags,
// extension, version probe) and refuse to prepare, with a clear error,
// until the real classes replace them.
#pragma once

#include "encoders/videoencoder.h"

// Logs that the encoder is not available in this build; returns false.
bool StandInRefuse(CEncoder* e);

// The video encoders of later work: the factory sets their table constants.
class CStandInVideoEncoder : public CVideoEncoder {
 public:
  bool Prepare(TaskItem*) override { return StandInRefuse(this); }
};

class CX264 : public CStandInVideoEncoder {
 public:
  const char* GetName() override { return "x264"; }
  std::string GetFileExt(TaskItem*) override { return "264"; }
  std::string GetVersion() override;
};
class CCudaEnc : public CStandInVideoEncoder {
 public:
  const char* GetName() override { return "CUDA H.264"; }
  std::string GetFileExt(TaskItem*) override { return "264"; }
};
class CJMEnc : public CStandInVideoEncoder {
 public:
  const char* GetName() override { return "JM Encoder"; }
  std::string GetFileExt(TaskItem*) override { return "264"; }
  std::string GetVersion() override;
};
class CMencoder : public CStandInVideoEncoder {
 public:
  const char* GetName() override { return "MEncoder"; }
  std::string GetFileExt(TaskItem* task) override;
  std::string GetVersion() override;
};
class CFFmpeg : public CStandInVideoEncoder {
 public:
  const char* GetName() override { return "FFmpeg"; }
  std::string GetFileExt(TaskItem* task) override;
  std::string GetVersion() override;
};

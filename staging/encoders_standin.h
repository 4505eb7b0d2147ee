// Stand-ins for encoder classes that the factories create but that are
// built later: the MEncoder and FFmpeg video encoders.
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

// The Dirac encoder: drives the Dirac encoder library (videoenc.dirac.path,
// the interface of platform/modules/dirac/diracapi.h) inside the program.
// Frames come through WriteVideo on the video encode thread; the encoded
// stream goes into the destination (a .drc file).
//
// Contract: Open loads the library, fills the context record from the
// preset (preset 0: from the videoenc.dirac preferences) and creates the
// encoder; false when any of it fails. Start creates or truncates the
// destination. WriteVideo loads one frame and writes every unit the
// encoder has ready: the frame's length, or -1 on a failure. Close(0)
// writes the end of the sequence, commits and closes the file; Close(1)
// does nothing. Shutdown closes the encoder and unloads the library.
// SetContainer answers true only for kContainerDefault: the encoder
// writes the bare stream, and a muxer that wraps bare streams (FFmpeg's
// takes Dirac) puts it into the container.
//
// Threads: Open, Start and Shutdown on the transcode context's thread;
// WriteVideo and Close on the video encode thread.
#pragma once

#include "encoders/dll.h"
#include "encoders/videoencoder.h"
#include "platform/modules/dirac/diracapi.h"

#include <memory>

class CDirac : public CVideoEncoder {
 public:
  CDirac() = default;
  ~CDirac() override;

  void Close(int stream) override;                       // 1
  int WriteVideo(const void* data, int bytes) override;  // 2
  const char* GetName() override { return "Dirac"; }     // 5
  std::string GetFileExt(TaskItem*) override { return "drc"; }  // 17
  bool Open(CTranscodeContext* ctx) override;            // 18
  void Shutdown() override;                              // 19
  bool Start(const char* destination) override;          // 33
  bool WriteWaveHeader(const uint8_t*) override { return false; }  // 34
  bool SetContainer(int index, CTranscodeContext* ctx) override;   // 38

  static constexpr int kOutputBufferBytes = 1 << 20;

  // Fields, in order.
  CDll library;
  dirac_encoder_init_fn encoderInit = nullptr;
  dirac_encoder_context_init_fn contextInit = nullptr;
  dirac_encoder_load_fn encoderLoad = nullptr;
  dirac_encoder_output_fn encoderOutput = nullptr;
  dirac_encoder_end_sequence_fn endSequence = nullptr;
  dirac_encoder_context_t context{};
  dirac_encoder_t* encoder = nullptr;  // the library's; closed by Shutdown
  std::unique_ptr<unsigned char[]> buffer;
  int frames = 0;
  int outFd = -1;

 private:
  bool WriteOut(const unsigned char* data, int size);
};

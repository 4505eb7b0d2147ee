// The Monkey's Audio decoder: decodes in process through the library named
// by audioenc.ape.path (loaded by name, platform/module.h), which must
// answer the interface version 3990; and ProbeApeFile, which fills a
// task's first audio stream from a file's header.
//
// The decoder logs through a logger of its own ("APE Decoder"). A seek
// looks for the block nearest to the asked time and stops at the ends of
// the file, so a start past the end of a file ends at its end.
//
// Threads: one decoder object is used by the context's thread and its
// audio decode thread, one at a time; objects are independent.
#pragma once

#include "platform/module.h"
#include "platform/modules/mac/mac.h"
#include "core/source.h"

class CAPEDecoder : public CAudioSource {
 public:
  CAPEDecoder();
  ~CAPEDecoder() override;
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  int Seek(int positionMs) override;
  int ReadAudio(void* buffer, int length) override;

  // Loads the library and checks its interface; false (unloaded) when it
  // cannot serve.
  bool LoadApeDecoder();
  // Opens a file with the loaded library; false (and the library unloaded)
  // when it cannot.
  bool OpenApeFile(const std::string& file);
  // The library's answer for an information field.
  int64_t GetInfo(int field);

  CLogger apeLog{"APE Decoder"};
  int apeBlockAlign = 0;  // bytes of one block (one sample of every channel)
  int64_t totalBlocks = 0;
  int32_t apeLengthMs = 0;

 private:
  CModule library_;
  ApeDecompressEntries mac_;
  ApeDecompressor* decompressor_ = nullptr;
};

// Fills the task's first audio stream (made when missing), its duration and
// container text from a Monkey's Audio file; false when the library or the
// file cannot be opened.
bool ProbeApeFile(TaskItem* task);

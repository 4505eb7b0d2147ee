// The Monkey's Audio encoder: compresses the PCM in process through the
// MAC library named by audioenc.ape.path (our codecs/MACDll.so), at the
// level audioenc.ape.level selects.
//
// It runs no tool: Prepare builds nothing, Start loads the library, checks
// its interface version and starts a compressor on the destination file;
// WriteAudio hands each buffer to the compressor; Finish completes the
// file, destroys the compressor and frees the library. The library is held
// only between Start and Finish (or the destructor). The output is always a
// file: the destination "-" (a stream read back through ReadOutput) is
// refused, so no file named "-" is ever written.
//
// Start and Finish run on the transcode context's thread, WriteAudio on the
// audio encode thread; the job orders them, the object takes no lock.
#pragma once

#include "encoders/audioencoder.h"
#include "platform/module.h"
#include "platform/modules/mac/mac.h"

#include <string>

class CApe : public CAudioEncoder {
 public:
  CApe();
  ~CApe() override;

  int WriteAudio(const void* data, int bytes) override;                        // 3
  bool Prepare(TaskItem*) override { return true; }                            // 7
  void SetPriority(int) override {}                                            // 14
  std::string GetFileExt(TaskItem*) override { return "ape"; }                 // 17
  bool Start(const char* destination, TaskItem* task, const char* command) override;  // 18
  void Finish() override;                                                      // 19
  // True once started, as long as the library took every buffer and,
  // after Finish, completed the file.
  bool Succeeded(const char* destination) override;

  // The library's level for an audioenc.ape.level entry (0 fast .. 4
  // insane); values outside the list take the nearest entry.
  static int CompressionLevel(int entry);

 private:
  bool LoadLibrary();
  // Destroys the compressor (finishing it first when asked) and frees the
  // library; the code of the finish, or kApeSuccess.
  int Release(bool finish);
  void LogFailure(int code);

  CModule library_;
  ApeCompressEntries mac_;
  ApeCompressor* compressor_ = nullptr;  // owned; destroyed through mac_.destroy
  bool started_ = false;
  bool failed_ = false;
};

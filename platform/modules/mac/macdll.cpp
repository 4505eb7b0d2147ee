// The library's exported entry points: thin C wrappers over the compressor
// and the decompressor that keep C++ exceptions inside the library.
#include "apecompressor.h"
#include "apedecompressor.h"
#include "mac.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>
#include <new>

// Empty derived types that add no state and give the C functions handle types of their own. Create
// and Destroy both use the derived type, so the delete does not rely on a virtual destructor in
// the base.
struct ApeCompressor : CApeCompressor {};
struct ApeDecompressor : CApeDecompressor {};

namespace {

// A caller that does not want the code may pass null.
void SetError(int* error, int code) {
  if (error) *error = code;
}

// Callers get codes, never decoder messages on their console.
void SilenceDecoderLog() {
  // The FFmpeg log level is process-wide. Setting it just once means a level the host program
  // chooses later is not overwritten by the next Create.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Passes on whatever code fn returns. A std::bad_alloc thrown inside becomes kApeErrorMemory, so
// running out of memory reaches a C caller as an ordinary result.
template <typename Fn>
int Guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return kApeErrorMemory;
  }
}

}  // namespace

extern "C" {

// The match is exact: an older and a newer version number both give -1.
MAC_EXPORT int GetInterfaceCompatibility(int version, int, void*) { return version == kApeInterfaceVersion ? 0 : -1; }

MAC_EXPORT ApeCompressor* c_APECompress_Create(int* error) {
  ApeCompressor* c = new (std::nothrow) ApeCompressor;
  SetError(error, c ? kApeSuccess : kApeErrorMemory);
  return c;
}

MAC_EXPORT void c_APECompress_Destroy(ApeCompressor* compressor) { delete compressor; }

MAC_EXPORT int c_APECompress_Start(ApeCompressor* compressor, const char* outputFile, const ApeWaveFormat* format,
                                   int64_t maxAudioBytes, int level, const void* headerData, int headerBytes) {
  if (!compressor) return kApeErrorBadParameter;
  return Guarded([&] { return compressor->Start(outputFile, format, maxAudioBytes, level, headerData, headerBytes); });
}

MAC_EXPORT int c_APECompress_AddData(ApeCompressor* compressor, const void* data, int bytes) {
  if (!compressor) return kApeErrorBadParameter;
  return Guarded([&] { return compressor->AddData(data, bytes); });
}

MAC_EXPORT int c_APECompress_Finish(ApeCompressor* compressor, const void* terminatingData, int terminatingBytes,
                                    int wavTerminatingBytes) {
  if (!compressor) return kApeErrorBadParameter;
  return Guarded([&] { return compressor->Finish(terminatingData, terminatingBytes, wavTerminatingBytes); });
}

MAC_EXPORT ApeDecompressor* c_APEDecompress_Create(const char* file, int* error) {
  // Must come before Open, so that messages logged while opening the file are covered too.
  SilenceDecoderLog();
  ApeDecompressor* d = new (std::nothrow) ApeDecompressor;
  if (!d) {
    SetError(error, kApeErrorMemory);
    return nullptr;
  }
  int rc = Guarded([&] { return d->Open(file); });
  SetError(error, rc);
  if (rc != kApeSuccess) {
    // A decompressor whose Open failed is not handed out: the caller gets null and the code, and
    // has nothing to destroy.
    delete d;
    return nullptr;
  }
  return d;
}

MAC_EXPORT void c_APEDecompress_Destroy(ApeDecompressor* decompressor) { delete decompressor; }

MAC_EXPORT int c_APEDecompress_GetData(ApeDecompressor* decompressor, void* buffer, int blocks,
                                       int* blocksRetrieved) {
  if (!decompressor) {
    // A caller that loops on the count must not act on a stale one.
    if (blocksRetrieved) *blocksRetrieved = 0;
    return kApeErrorBadParameter;
  }
  return Guarded([&] { return decompressor->GetData(buffer, blocks, blocksRetrieved); });
}

MAC_EXPORT int c_APEDecompress_Seek(ApeDecompressor* decompressor, int64_t block) {
  if (!decompressor) return kApeErrorBadParameter;
  return decompressor->Seek(block);
}

MAC_EXPORT int64_t c_APEDecompress_GetInfo(ApeDecompressor* decompressor, int field) {
  // No error code is available here, so a null handle reads as 0 for every field.
  return decompressor ? decompressor->GetInfo(field) : 0;
}

}  // extern "C"

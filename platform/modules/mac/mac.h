// The Monkey's Audio library interface: the entry points the program's APE
// encoder and APE decoder call by name, shared by the library (codecs/
// MACDll.so) and its callers, which look the functions up through CModule.
//
// Compress side: c_APECompress_Create makes a compressor; Start opens the
// output file and fixes the PCM format and the compression level; AddData
// takes interleaved little-endian PCM (8-bit unsigned, 16- or 24-bit signed)
// in any amounts; Finish writes the last frame, the seek table and the
// header; Destroy frees the compressor (and closes an unfinished output,
// which is then not a valid file). Decompress side: c_APEDecompress_Create
// opens a file, GetData delivers interleaved PCM in the file's own sample
// format, Seek moves to a block, GetInfo answers the fields below.
//
// Return conventions: functions returning int answer kApeSuccess (0) or one
// of the ApeError codes; the Create functions answer a null handle on
// failure and store the code through their error pointer when it is not
// null. A handle is used by one thread at a time; different handles are
// independent. Nothing is shown to the user and nothing is logged.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FQ_MAC_LIBRARY)
#define MAC_EXPORT __attribute__((visibility("default")))
#else
#define MAC_EXPORT
#endif

// The interface version the library implements (the format version of the
// files it writes).
enum { kApeInterfaceVersion = 3990 };

enum ApeError {
  kApeSuccess = 0,
  kApeErrorIoRead = 1000,           // the input cannot be read
  kApeErrorIoWrite = 1001,          // the output cannot be created or written
  kApeErrorInvalidInputFile = 1002, // not a Monkey's Audio file this library decodes
  kApeErrorUnsupportedFormat = 1003, // a PCM format the library cannot compress
  kApeErrorBadParameter = 1004,     // a null handle or pointer, a bad level, a call out of order
  kApeErrorTooLarge = 1005,         // more data than the size limit or the format's 4 GiB
  kApeErrorNoAudio = 1006,          // Finish without a single whole block
  kApeErrorDecode = 1007,           // corrupt audio data (a frame failed its checksum)
  kApeErrorSeekPastEnd = 1008,      // a seek beyond the last block; the position is the end
  kApeErrorMemory = 1009,
};

// Compression levels (the level field of the file).
enum ApeLevel {
  kApeLevelFast = 1000,
  kApeLevelNormal = 2000,
  kApeLevelHigh = 3000,
  kApeLevelExtraHigh = 4000,
  kApeLevelInsane = 5000,
};

// c_APECompress_Start: no limit on the audio bytes; no WAV header given,
// the decoder is to make one.
enum { kApeNoSizeLimit = -1, kApeCreateWavHeader = -1 };

// The PCM format record (the published WAVE format's fields).
struct ApeWaveFormat {
  uint16_t formatTag;  // 1 = PCM, the only tag accepted
  uint16_t channels;   // 1 or 2
  uint32_t sampleRate;
  uint32_t bytesPerSecond;  // sampleRate * blockAlign
  uint16_t blockAlign;      // channels * bitsPerSample / 8
  uint16_t bitsPerSample;   // 8, 16 or 24
  uint16_t extraBytes;      // 0
};

// Fields of c_APEDecompress_GetInfo.
enum ApeInfoField {
  kApeInfoSampleRate = 1003,
  kApeInfoBitsPerSample = 1004,
  kApeInfoChannels = 1006,
  kApeInfoBlockAlign = 1007,       // bytes of one block (one sample of every channel)
  kApeInfoCurrentMs = 2001,        // the position of the next block GetData delivers
  kApeInfoTotalBlocks = 2002,
  kApeInfoLengthMs = 2003,
  kApeInfoAverageBitrate = 2005,   // kbit/s over the whole file
};

typedef struct ApeCompressor ApeCompressor;
typedef struct ApeDecompressor ApeDecompressor;

// 0 when the caller's interface version is the one this library implements;
// displayWarning and parentWindow are accepted and unused (nothing is shown).
MAC_EXPORT int GetInterfaceCompatibility(int version, int displayWarning, void* parentWindow);

MAC_EXPORT ApeCompressor* c_APECompress_Create(int* error);
MAC_EXPORT void c_APECompress_Destroy(ApeCompressor* compressor);
// Creates (or truncates) outputFile. maxAudioBytes limits the PCM bytes
// AddData accepts (kApeNoSizeLimit: none). headerData/headerBytes is a WAV
// header to store in the file as it stands; null with kApeCreateWavHeader
// stores none.
MAC_EXPORT int c_APECompress_Start(ApeCompressor* compressor, const char* outputFile, const ApeWaveFormat* format,
                                   int64_t maxAudioBytes, int level, const void* headerData, int headerBytes);
MAC_EXPORT int c_APECompress_AddData(ApeCompressor* compressor, const void* data, int bytes);
// Completes the file. terminatingData (terminatingBytes) is appended after
// the audio; the last wavTerminatingBytes of it are the WAV file's own tail
// and are recorded as such. Input that ends inside a block is an error; the
// whole blocks before it are still written.
MAC_EXPORT int c_APECompress_Finish(ApeCompressor* compressor, const void* terminatingData, int terminatingBytes,
                                    int wavTerminatingBytes);

MAC_EXPORT ApeDecompressor* c_APEDecompress_Create(const char* file, int* error);
MAC_EXPORT void c_APEDecompress_Destroy(ApeDecompressor* decompressor);
// Delivers up to blocks blocks into buffer (blocks * block align bytes);
// *blocksRetrieved is 0 at the end. A corrupt frame answers kApeErrorDecode
// for this call, is skipped, and the following frames are still delivered.
MAC_EXPORT int c_APEDecompress_GetData(ApeDecompressor* decompressor, void* buffer, int blocks, int* blocksRetrieved);
// Moves to the block (0 = the start). A block past the end answers
// kApeErrorSeekPastEnd and leaves the position at the end.
MAC_EXPORT int c_APEDecompress_Seek(ApeDecompressor* decompressor, int64_t block);
// The field's value; 0 for a field the library does not know.
MAC_EXPORT int64_t c_APEDecompress_GetInfo(ApeDecompressor* decompressor, int field);

// Entry point types for callers that load the library by name.
typedef int (*ApeGetInterfaceCompatibilityFn)(int, int, void*);
typedef ApeCompressor* (*ApeCompressCreateFn)(int*);
typedef void (*ApeCompressDestroyFn)(ApeCompressor*);
typedef int (*ApeCompressStartFn)(ApeCompressor*, const char*, const ApeWaveFormat*, int64_t, int, const void*, int);
typedef int (*ApeCompressAddDataFn)(ApeCompressor*, const void*, int);
typedef int (*ApeCompressFinishFn)(ApeCompressor*, const void*, int, int);
typedef ApeDecompressor* (*ApeDecompressCreateFn)(const char*, int*);
typedef void (*ApeDecompressDestroyFn)(ApeDecompressor*);
typedef int (*ApeDecompressGetDataFn)(ApeDecompressor*, void*, int, int*);
typedef int (*ApeDecompressSeekFn)(ApeDecompressor*, int64_t);
typedef int64_t (*ApeDecompressGetInfoFn)(ApeDecompressor*, int);

#ifdef __cplusplus
}

// The entry points of each side, looked up through symbol (a name in, the
// address or null out). Resolve answers false when one is missing.
struct ApeCompressEntries {
  ApeCompressCreateFn create = nullptr;
  ApeCompressDestroyFn destroy = nullptr;
  ApeCompressStartFn start = nullptr;
  ApeCompressAddDataFn addData = nullptr;
  ApeCompressFinishFn finish = nullptr;

  template <typename Lookup>
  bool Resolve(Lookup&& symbol) {
    create = reinterpret_cast<ApeCompressCreateFn>(symbol("c_APECompress_Create"));
    destroy = reinterpret_cast<ApeCompressDestroyFn>(symbol("c_APECompress_Destroy"));
    start = reinterpret_cast<ApeCompressStartFn>(symbol("c_APECompress_Start"));
    addData = reinterpret_cast<ApeCompressAddDataFn>(symbol("c_APECompress_AddData"));
    finish = reinterpret_cast<ApeCompressFinishFn>(symbol("c_APECompress_Finish"));
    return create && destroy && start && addData && finish;
  }
};

struct ApeDecompressEntries {
  ApeDecompressCreateFn create = nullptr;
  ApeDecompressDestroyFn destroy = nullptr;
  ApeDecompressGetDataFn getData = nullptr;
  ApeDecompressSeekFn seek = nullptr;
  ApeDecompressGetInfoFn getInfo = nullptr;

  template <typename Lookup>
  bool Resolve(Lookup&& symbol) {
    create = reinterpret_cast<ApeDecompressCreateFn>(symbol("c_APEDecompress_Create"));
    destroy = reinterpret_cast<ApeDecompressDestroyFn>(symbol("c_APEDecompress_Destroy"));
    getData = reinterpret_cast<ApeDecompressGetDataFn>(symbol("c_APEDecompress_GetData"));
    seek = reinterpret_cast<ApeDecompressSeekFn>(symbol("c_APEDecompress_Seek"));
    getInfo = reinterpret_cast<ApeDecompressGetInfoFn>(symbol("c_APEDecompress_GetInfo"));
    return create && destroy && getData && seek && getInfo;
  }
};
#endif

/*
 * Decodes Monkey's Audio in process through functions resolved at run time from a library. Open
 * chains loading the library, opening the file and reading its format; ReadAudio then pulls whole
 * blocks up to the byte limit, and Seek moves by time. The library, its entry table and the
 * decompressor are released together by Shutdown. ProbeApeFile runs the same load and open steps
 * on a temporary decoder to describe a task.
 */
#include "sources/apedecoder.h"

#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"

namespace {

// The seek is taken as reached within this many ms of the asked time.
constexpr int64_t kSeekToleranceMs = 200;

}  // namespace

CAPEDecoder::CAPEDecoder() : CAudioSource("APE Decoder") {
  // The decoder's messages go to its own logger; the root's stays unnamed.
  logger.SetName("");
}

CAPEDecoder::~CAPEDecoder() { Shutdown(); }

const char* CAPEDecoder::GetName() { return "APE Decoder"; }

bool CAPEDecoder::LoadApeDecoder() {
  if (library_.IsLoaded()) return true;
  if (!library_.Load(GetPrefString("audioenc.ape.path"))) {
    apeLog.LogString("Cannot load the Monkey's Audio library: " + library_.Error(), true);
    return false;
  }
  auto compatibility = library_.Function<ApeGetInterfaceCompatibilityFn>("GetInterfaceCompatibility");
  const bool complete = mac_.Resolve([this](const char* name) { return library_.Symbol(name); });
  // An answer of 0 accepts the version asked for. When Resolve fails, mac_ may be partly filled,
  // so it is cleared below.
  if (!compatibility || compatibility(kApeInterfaceVersion, 1, nullptr) != 0 || !complete) {
    apeLog.LogString("The Monkey's Audio library does not offer the decoder interface", true);
    library_.Free();
    mac_ = ApeDecompressEntries();
    return false;
  }
  return true;
}

bool CAPEDecoder::OpenApeFile(const std::string& file) {
  int error = 0;
  decompressor_ = mac_.create ? mac_.create(file.c_str(), &error) : nullptr;
  if (!decompressor_) {
    apeLog.Log("Error opening APE file");
    library_.Free();
    // The entries point into the library just freed; another attempt must start from
    // LoadApeDecoder.
    mac_ = ApeDecompressEntries();
    return false;
  }
  return true;
}

int64_t CAPEDecoder::GetInfo(int field) { return decompressor_ ? mac_.getInfo(decompressor_, field) : 0; }

bool CAPEDecoder::Open(CTranscodeContext* ctx) {
  const std::string path = GetSourcePath(ctx ? ctx->owner : nullptr);
  if (path.empty() || !LoadApeDecoder() || !OpenApeFile(path)) return false;
  apeBlockAlign = static_cast<int>(GetInfo(kApeInfoBlockAlign));
  apeLengthMs = static_cast<int32_t>(GetInfo(kApeInfoLengthMs));
  totalBlocks = GetInfo(kApeInfoTotalBlocks);
  // The total is in bytes: 441000 blocks of 4 bytes make 1764000.
  SetFormat(static_cast<int>(GetInfo(kApeInfoSampleRate)), static_cast<int>(GetInfo(kApeInfoChannels)),
            static_cast<int>(GetInfo(kApeInfoBitsPerSample)), totalBlocks * apeBlockAlign);
  // ReadAudio divides by the block size, so a file that reports none is refused.
  if (apeBlockAlign <= 0) {
    Shutdown();
    return false;
  }
  return true;
}

int CAPEDecoder::ReadAudio(void* buffer, int length) {
  if (!decompressor_ || !buffer || apeBlockAlign <= 0 || bytesRead >= byteLimit) return -1;
  uint64_t want = length > 0 ? static_cast<uint64_t>(length) : 0;
  // The rest is cut to a multiple of 4, then to whole blocks: with 1002 bytes left and 4-byte
  // blocks, 1000 bytes or 250 blocks are asked for.
  if (bytesRead + want > byteLimit) want = (byteLimit - bytesRead) & ~static_cast<uint64_t>(3);
  const int blocks = static_cast<int>(want / static_cast<uint64_t>(apeBlockAlign));
  if (blocks <= 0) return -1;
  int retrieved = 0;
  if (mac_.getData(decompressor_, buffer, blocks, &retrieved) != kApeSuccess)
    apeLog.Log("Decompression error (continuing with checksum, but file is probably corrupt)");
  // Blocks retrieved before an error are still delivered and counted.
  const int bytes = retrieved * apeBlockAlign;
  if (bytes <= 0) return -1;
  bytesRead += static_cast<uint64_t>(bytes);
  return bytes;
}

int CAPEDecoder::Seek(int positionMs) {
  if (!decompressor_ || apeLengthMs <= 0 || totalBlocks <= 0) return 0;
  const int64_t target = positionMs > 0 ? positionMs : 0;
  // The block is taken in proportion: 2500 of 10000 ms in 441000 blocks gives 110250. The product
  // can pass 32 bits, hence the 64-bit target.
  int64_t block = target * totalBlocks / apeLengthMs;
  if (block > totalBlocks) block = totalBlocks;
  mac_.seek(decompressor_, block);
  // Step block by block towards the time; a step that moves nothing (an
  // end of the file) ends the search.
  int64_t at = GetInfo(kApeInfoCurrentMs);
  while (at < target - kSeekToleranceMs && block < totalBlocks) {
    mac_.seek(decompressor_, ++block);
    const int64_t next = GetInfo(kApeInfoCurrentMs);
    if (next == at) break;
    at = next;
  }
  while (at > target + kSeekToleranceMs && block > 0) {
    mac_.seek(decompressor_, --block);
    const int64_t next = GetInfo(kApeInfoCurrentMs);
    if (next == at) break;
    at = next;
  }
  return static_cast<int>(at);
}

void CAPEDecoder::Shutdown() {
  // destroy belongs to the library, so it must run before Free. Clearing the pointer keeps the
  // destructor from destroying it again after an explicit Shutdown.
  if (decompressor_ && mac_.destroy) mac_.destroy(decompressor_);
  decompressor_ = nullptr;
  library_.Free();
  mac_ = ApeDecompressEntries();
}

bool ProbeApeFile(TaskItem* task) {
  if (!task || !task->source) return false;
  CAPEDecoder ape;
  if (!ape.LoadApeDecoder() || !ape.OpenApeFile(task->source)) return false;
  AudioStreamInfo* a = task->audioStreams ? task->audioStreams : AppendAudioStream(task);
  a->sampleRate = static_cast<int32_t>(ape.GetInfo(kApeInfoSampleRate));
  a->sampleBits = static_cast<int32_t>(ape.GetInfo(kApeInfoBitsPerSample));
  a->channels = static_cast<int32_t>(ape.GetInfo(kApeInfoChannels));
  // The library counts in thousands of bits per second: 705 becomes 705000.
  a->bitrate = static_cast<int32_t>(ape.GetInfo(kApeInfoAverageBitrate) * 1000);
  task->durationMs = static_cast<int32_t>(ape.GetInfo(kApeInfoLengthMs));
  ReplaceString(&task->containerFormat, "APE");
  ReplaceString(&a->codec, "Monkey's Audio");
  ape.Shutdown();
  return true;
}

/*
 * Compresses PCM in process through function entries that LoadLibrary resolves at run time. Start
 * fills a wave format from inputFormat and opens the compressor, WriteAudio feeds it, and Finish,
 * the later failure paths and the destructor all tear down through Release. A non-null compressor_
 * marks a running encode, while started_ and failed_ outlive Release so that Succeeded can still
 * answer after Finish.
 */
#include "encoders/apeencoder.h"

#include "core/prefs.h"

#include <cstring>

namespace {

// audioenc.ape.level entries: fast, normal, high, extra high, insane.
constexpr int kLevelOfEntry[] = {kApeLevelFast, kApeLevelNormal, kApeLevelHigh, kApeLevelExtraHigh,
                                 kApeLevelInsane};
constexpr int kLevelEntries = sizeof kLevelOfEntry / sizeof kLevelOfEntry[0];

constexpr uint16_t kWaveFormatPcm = 1;

}  // namespace

CApe::CApe() = default;

// Passing false drops a compressor that is still open without completing its file; after Finish
// there is none left to destroy.
CApe::~CApe() { Release(false); }

int CApe::CompressionLevel(int entry) {
  if (entry < 0) entry = 0;
  if (entry >= kLevelEntries) entry = kLevelEntries - 1;
  return kLevelOfEntry[entry];
}

void CApe::LogFailure(int code) { logger.LogIdFormat("APE_FAILED", static_cast<long long>(code)); }

bool CApe::LoadLibrary() {
  if (!library_.Load(GetPrefString("audioenc.ape.path"))) {
    logger.LogIdFormat("APE_LIBRARY", library_.Error().c_str());
    return false;
  }
  auto compatibility = library_.Function<ApeGetInterfaceCompatibilityFn>("GetInterfaceCompatibility");
  bool complete = mac_.Resolve([this](const char* name) { return library_.Symbol(name); });
  if (!compatibility || compatibility(kApeInterfaceVersion, 1, nullptr) != 0 || !complete) {
    // The message is built before Release, while library_ still holds the path it names.
    logger.LogIdFormat("APE_LIBRARY", (library_.Path() + ": not a compatible Monkey's Audio library").c_str());
    Release(false);
    return false;
  }
  return true;
}

bool CApe::Start(const char* destination, TaskItem*, const char*) {
  started_ = false;
  failed_ = false;
  if (!destination || std::strcmp(destination, "-") == 0) {
    logger.LogId("APE_NO_PIPE", true);
    return false;
  }
  // SetFormat must have supplied a format first; testing it before LoadLibrary means nothing is
  // loaded without one.
  if (!inputFormat || !LoadLibrary()) return false;

  ApeWaveFormat format{};
  format.formatTag = kWaveFormatPcm;
  format.channels = static_cast<uint16_t>(inputFormat->channels);
  format.sampleRate = static_cast<uint32_t>(inputFormat->sampleRate);
  format.bitsPerSample = static_cast<uint16_t>(inputFormat->bitsPerSample);
  // Bytes per sample frame: 2 channels of 16 bits give 4, so 44100 Hz makes 176400 bytes per
  // second below.
  format.blockAlign = static_cast<uint16_t>(inputFormat->channels * inputFormat->bitsPerSample / 8);
  format.bytesPerSecond = format.sampleRate * format.blockAlign;
  format.extraBytes = 0;

  int error = 0;
  compressor_ = mac_.create(&error);
  if (!compressor_) {
    LogFailure(error);
    Release(false);
    return false;
  }
  int level = CompressionLevel(GetPrefInt("audioenc.ape.level"));
  int rc = mac_.start(compressor_, destination, &format, kApeNoSizeLimit, level, nullptr, kApeCreateWavHeader);
  if (rc != kApeSuccess) {
    LogFailure(rc);
    Release(false);
    return false;
  }
  started_ = true;
  return true;
}

int CApe::WriteAudio(const void* data, int bytes) {
  if (!compressor_) return -1;
  int rc = mac_.addData(compressor_, data, bytes);
  if (rc != kApeSuccess) {
    if (!failed_) LogFailure(rc);
    failed_ = true;
    return -1;
  }
  return bytes;
}

// The order matters: finish and destroy are code inside the library, so it is freed last, after
// the entries pointing into it are cleared.
int CApe::Release(bool finish) {
  int rc = kApeSuccess;
  if (compressor_) {
    if (finish) rc = mac_.finish(compressor_, nullptr, 0, 0);
    mac_.destroy(compressor_);
    compressor_ = nullptr;
  }
  mac_ = ApeCompressEntries{};
  library_.Free();
  return rc;
}

void CApe::Finish() {
  if (!library_.IsLoaded()) return;
  // Read before Release, which sets compressor_ to null.
  bool started = compressor_ != nullptr;
  int rc = Release(true);
  if (started && rc != kApeSuccess) {
    // A failure already logged by WriteAudio is not logged a second time.
    if (!failed_) LogFailure(rc);
    failed_ = true;
  }
}

bool CApe::Succeeded(const char*) { return started_ && !failed_; }

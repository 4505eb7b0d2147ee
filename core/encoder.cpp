/*
 * Supplies the common ground for encoders: the audio format arithmetic of a source, default
 * answers for the encoder interface, control of an attached child process and a WAV header writer.
 * An encoder that runs a program calls CreateProcessObject first; SetPriority, Suspend, PauseFor
 * and ReadOutput then act on that process. Without one they do nothing or return a failure value.
 * The encoder owns the process object and ends it in its destructor.
 */
#include "core/encoder.h"

#include "core/childprocess.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "platform/system.h"

#include <unistd.h>

#include <cstring>

namespace {
// Writes byte by byte, so the result is little-endian whatever the host's byte order.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

int CSource::SetFormat(int rate, int channelCount, int bits, int64_t bytes) {
  if (bits == 0) bits = 16;
  sampleRate = rate;
  channels = channelCount;
  bitsPerSample = bits;
  // Has to precede the division, which needs the new blockAlign: 176400 bytes of 16-bit stereo at
  // 4 bytes a block give 44100 samples.
  DeriveRates();
  // With a block size of 0 the earlier sampleCount stays and is returned.
  if (blockAlign != 0) sampleCount = static_cast<int32_t>(bytes / blockAlign);
  return sampleCount;
}

void CSource::DeriveRates() {
  // Counts come from decoder headers and stream records; a product that
  // does not fit is an unknown (0), never an overflow.
  auto fit = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0; };
  // Widened to 64 bits before multiplying, so that fit sees the true product.
  blockAlign = fit(static_cast<int64_t>(channels) * bitsPerSample / 8);
  bytesPerSecond = fit(static_cast<int64_t>(sampleRate) * blockAlign);
}

CEncoder::CEncoder() = default;

CEncoder::~CEncoder() { DestroyProcessObject(); }

bool CEncoder::IsReady(int) { return true; }
void CEncoder::Close(int) {}
int CEncoder::WriteVideo(const void*, int) { return -1; }
int CEncoder::WriteAudio(const void*, int) { return -1; }
bool CEncoder::IsAudioEncoder(int) { return false; }
std::string CEncoder::GetVersion() { return {}; }
bool CEncoder::Prepare(TaskItem*) { return true; }
int CEncoder::GetBitrate(TaskItem*) { return 0; }
int CEncoder::QueryTask(TaskItem*) { return 0; }

int CEncoder::Suspend(int resume) {
  if (!process) return 0;
  // The process's Suspend takes true to resume and false to halt, as PauseFor uses it.
  return process->Suspend(resume != 0) ? 1 : 0;
}

// Blocks the calling thread for the whole pause.
void CEncoder::PauseFor(int ms) {
  if (ms <= 0 || !process) return;
  process->Suspend(false);
  SleepMs(static_cast<unsigned>(ms));
  process->Suspend(true);
}

// The returned pointer is only lent; it ends with the next CreateProcessObject or
// DestroyProcessObject.
CChildProcess* CEncoder::CreateProcessObject(uint32_t processFlags) {
  // A process object still attached would be lost; it is ended first.
  DestroyProcessObject();
  process = new CChildProcess();
  process->Init(0);
  process->Init(processFlags);
  return process;
}

void CEncoder::DestroyProcessObject() {
  if (!process) return;
  process->Close();
  delete process;
  // Cleared so that a later call, such as the destructor's, finds nothing to end.
  process = nullptr;
}

void CEncoder::SetPriority(int priorityClass) {
  uint32_t cls = static_cast<uint32_t>(priorityClass);
  // A class of 0 means the one from the preferences.
  if (cls == 0) cls = GetPriorityClassFromPrefs();
  if (!process) return;
  process->SetPriority(cls);
  const uint32_t mask = static_cast<uint32_t>(GetPrefInt("overall.audio.encAffinity"));
  // A mask of 0 leaves the affinity as it is.
  if (mask != 0) process->SetAffinity(mask);
}

int CEncoder::ReadOutput(void* buffer, int bytes) {
  if (!process) return -1;
  return process->ReadFull(buffer, bytes);
}

bool CEncoder::HasListEntry(const char* text) {
  // No text means no restriction, so it matches even when there is no list.
  if (!text) return true;
  if (!accepts) return false;
  // Whole entries only: "ac3" is not an entry of "eac3|dts".
  const size_t n = std::strlen(text);
  const char* p = accepts;
  for (;;) {
    const char* end = std::strchr(p, '|');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // Comparing lengths first keeps "dt" from matching the entry "dts".
    if (len == n && std::strncmp(p, text, n) == 0) return true;
    if (!end) return false;
    p = end + 1;
  }
}

std::string CEncoder::GetFileExt(TaskItem*) { return fileExt; }

// Fills 44 bytes, which the caller's buffer must hold, and returns the data size plus 36, the
// value of the RIFF size field for a known length: 176400 bytes give 176436.
int64_t MakeWavHeader(uint8_t* header, int sampleRate, int channels, int bits, int64_t dataBytes) {
  uint32_t size;
  int64_t result;
  // The upper limit leaves room for the 36 added to the 32-bit size; a negative length also counts
  // as unknown.
  if (dataBytes < 0 || dataBytes > 0xFFFFFFFFLL - 36) {
    size = kWavUnknownSize;
    result = static_cast<int64_t>(kWavUnknownSize) + 36;
  } else {
    size = static_cast<uint32_t>(dataBytes);
    result = dataBytes + 36;
  }
  // Counts of a stream record from outside: the product must not overflow.
  const uint32_t blockAlign = static_cast<uint32_t>(static_cast<int64_t>(channels) * bits / 8);
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, size + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  PutLe32(header + 16, 16);
  // Format tag 1 is uncompressed PCM.
  PutLe16(header + 20, 1);
  PutLe16(header + 22, static_cast<uint32_t>(channels));
  PutLe32(header + 24, static_cast<uint32_t>(sampleRate));
  PutLe32(header + 28, static_cast<uint32_t>(sampleRate) * blockAlign);
  PutLe16(header + 32, blockAlign);
  PutLe16(header + 34, static_cast<uint32_t>(bits));
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, size);
  return result;
}

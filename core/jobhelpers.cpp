/*
 * Turns preferences and media formats into the numbers a job needs: process and thread priorities,
 * frame byte counts and the derived fields of a WAV header. A thread's priority goes from
 * preference to level in one function and from level to nice value in the next. The WAV code
 * patches the caller's header in place through the little-endian helpers.
 */
#include "core/jobhelpers.h"

#include "core/childprocess.h"

#include "core/encoder.h"
#include "core/prefs.h"
#include "core/task.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Assembled byte by byte, so neither the header's alignment nor the machine's byte order matters.
uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void WriteLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void WriteLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Offsets of the canonical header.
constexpr int kRiffSizeAt = 4, kChannelsAt = 22, kRateAt = 24, kByteRateAt = 28, kBlockAlignAt = 32,
              kBitsAt = 34, kDataSizeAt = 40;
constexpr int kNiceStep = 5;

}  // namespace

uint32_t GetPriorityClassFromPrefs() {
  switch (GetPrefInt("overall.generic.priority")) {
    case 1: return kPriorityIdle;
    case 2:
    case 3: return kPriorityBelowNormal;
    case 4: return kPriorityNormal;
    case 5: return kPriorityAboveNormal;
    default: return kPriorityBelowNormal;
  }
}

int GetThreadPriorityFromPrefs(bool* change) {
  const int p = GetPrefInt("overall.generic.priority");
  // Preferences 0 and 3 give the same level, so this flag tells them apart: with 3 the thread is
  // set to the process's nice value, with 0 it isn't touched.
  if (change) *change = p != 0;
  switch (p) {
    case 0: return kThreadNormal;
    case 1: return kThreadLowest;
    case 2: return kThreadBelowNormal;
    case 3: return kThreadNormal;
    case 4: return kThreadAboveNormal;
    default: return kThreadBelowNormal;
  }
}

int SetThreadPriorityFromPrefs(pid_t thread) {
  bool change = false;
  const int priority = GetThreadPriorityFromPrefs(&change);
  if (!change) return kThreadNormal;
  if (thread == 0) thread = static_cast<pid_t>(syscall(SYS_gettid));
  // -1 is also a valid nice value, so only errno, cleared beforehand, shows a failure.
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (base == -1 && errno != 0) return kThreadNormal;
  // A higher priority is a lower nice value, hence the subtraction: from base 0, kThreadLowest
  // gives 0 - (-2 * 5) = 10; from base 15 it would give 25 and is held at 19.
  const int nice = std::min(19, std::max(-20, base - priority * kNiceStep));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) != 0) return kThreadNormal;
  return priority;
}

int GetFrameSize(int width, int height, int colorKind) {
  // Widened before the multiplication so that large dimensions don't overflow an int. 720 x 576 in
  // i420 is 414,720 pixels and 622,080 bytes.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  int64_t bytes;
  if (colorKind == 2) bytes = pixels * 2;
  else if (colorKind == 3) bytes = pixels * 3;
  else bytes = pixels * 3 / 2;
  if (bytes < 0 || bytes > INT32_MAX) return 0;
  return static_cast<int>(bytes);
}

void UpdateWavHeader(uint8_t* header, const CSource* format) {
  if (!header) return;
  if (format) {
    WriteLE16(header + kBitsAt, format->bitsPerSample ? static_cast<uint32_t>(format->bitsPerSample) : 16);
    WriteLE32(header + kRateAt, format->sampleRate ? static_cast<uint32_t>(format->sampleRate) : 44100);
    WriteLE16(header + kChannelsAt, format->channels ? static_cast<uint32_t>(format->channels) : 2);
  }
  // Read back from the header, so a null format works with the fields already there. Two channels
  // of 16 bits at 44100 Hz give block align 4 and byte rate 176,400.
  const uint32_t channels = ReadLE16(header + kChannelsAt);
  const uint32_t bits = ReadLE16(header + kBitsAt);
  const uint32_t blockAlign = channels * bits / 8;
  WriteLE16(header + kBlockAlignAt, blockAlign);
  WriteLE32(header + kByteRateAt, blockAlign * ReadLE32(header + kRateAt));
  // Added in 64 bits, since a data size near the 32-bit limit would otherwise wrap to a small
  // number.
  const uint64_t riff = uint64_t(ReadLE32(header + kDataSizeAt)) + 36;
  WriteLE32(header + kRiffSizeAt, riff > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(riff));
}

void ClearTaskTags(TaskItem* task) {
  if (!task) return;
  FreeAndNull(&task->title);
  FreeAndNull(&task->artist);
  FreeAndNull(&task->album);
  FreeAndNull(&task->comment);
  FreeAndNull(&task->genre);
  task->year = 0;
  task->ClearFlag(kTaskHasTags);
}

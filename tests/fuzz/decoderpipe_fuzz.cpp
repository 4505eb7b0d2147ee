// The decoder pipe header and the frames after it, as a video source reads
// them from a decoder: a header is accepted only with a frame size a
// decoder can send, a frame rate it keeps is plausible when the task has
// one to give, and reading never delivers more than the pipe held.
//
// Input: [flags byte][4-byte little-endian context length in ms][the bytes
// of the video pipe]. Flag 1: the source also reads the task's audio; the
// bytes after the length are then [2-byte little-endian count N][N bytes
// of the audio pipe][the bytes of the video pipe]. Flag 2: the task has a
// 25/1 video stream to take the rate from.
#include "core/task.h"
#include "core/source.h"
#include "core/transcodecontext.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t kWithAudio = 1;
constexpr uint8_t kWithTaskRate = 2;
// The highest frame rate a header keeps.
constexpr double kMaxRate = 120.0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const int32_t lengthMs = static_cast<int32_t>(static_cast<uint32_t>(data[1]) | (static_cast<uint32_t>(data[2]) << 8) |
                                                (static_cast<uint32_t>(data[3]) << 16) |
                                                (static_cast<uint32_t>(data[4]) << 24));
  const uint8_t* pipe = data + 5;
  size_t pipeSize = size - 5;
  const uint8_t* audio = nullptr;
  size_t audioSize = 0;
  if (flags & kWithAudio) {
    if (pipeSize < 2) return 0;
    audioSize = static_cast<size_t>(pipe[0]) | (static_cast<size_t>(pipe[1]) << 8);
    if (audioSize > pipeSize - 2) audioSize = pipeSize - 2;
    audio = pipe + 2;
    pipe += 2 + audioSize;
    pipeSize -= 2 + audioSize;
  }

  TaskItem task;
  VideoStreamInfo stream;
  stream.fpsNum = 25;
  stream.fpsDen = 1;
  if (flags & kWithTaskRate) task.videoStreams = &stream;
  CTranscodeContext ctx(0);
  ctx.owner = &task;
  ctx.length = lengthMs;

  CVideoSource s;
  s.videoFd = fuzzinput::BytesAsDescriptor(pipe, pipeSize);
  if (s.videoFd < 0) return 0;
  if (flags & kWithAudio) {
    s.hasAudio = true;
    s.videoAudioFd = fuzzinput::BytesAsDescriptor(audio, audioSize);
  }
  const bool ok = s.ReadPipeHeaders(&ctx);
  task.videoStreams = nullptr;
  if (!ok) return 0;

  if (!IsPlausibleFrameSize(s.videoFormat)) __builtin_trap();
  if (flags & kWithTaskRate) {
    if (s.videoFormat.fpsDen == 0) __builtin_trap();
    if (static_cast<double>(s.videoFormat.fpsNum) / s.videoFormat.fpsDen > kMaxRate) __builtin_trap();
  }
  const int frameSize = s.SetupFrames(&ctx);
  if (frameSize <= 0) __builtin_trap();
  // A frame larger than the whole pipe cannot arrive: no buffer for it.
  if (static_cast<size_t>(frameSize) <= pipeSize) {
    std::vector<uint8_t> frame(static_cast<size_t>(frameSize));
    size_t delivered = 0;
    for (;;) {
      const int r = s.ReadFrame(frame.data());
      if (r < 0) break;
      if (r != frameSize) __builtin_trap();
      delivered += static_cast<size_t>(r);
      if (delivered > pipeSize) __builtin_trap();
    }
    if (s.frameCount > s.frameLimit) __builtin_trap();
  }
  if (s.hasAudio) {
    uint8_t buffer[4096];
    while (s.ReadAudio(buffer, sizeof buffer) > 0) {
    }
    if (s.bytesRead + kWavHeaderSize > audioSize) __builtin_trap();
    s.CAudioSource::GetPosition();
  }
  return 0;
}

// A decoder program of the tests: speaks the decoder pipe protocol.
//
//   fake_decoder --video-fd N [--audio-fd M] [--frames K] [--width W]
//                [--height H] [--kind C] [--fps NUM/DEN] [--length L]
//                [--audio-bytes B] [--die-mid-frame] [--linger MS]
//                [--exit-at-once] [--rate R] [--channels C] [--bits B]
//                [--pattern] [--const L,R] [--frame-delay MS] [--hold MS]
//                [--exit-code N] [--no-header] [--wm-audio-record L]
//                [--noise] [--gate PATH]
//
// On the video descriptor: a 32-bit little-endian length L (36 unless
// given), L bytes of the video description, then K frames, each filled
// with its frame number (with --noise: pseudo-random bytes, a picture
// that no encoder can squeeze). On the audio descriptor: the 44-byte WAV header
// (44100 Hz, 2 channels, 16 bits unless given; unknown size) and B bytes of
// PCM: byte i holds i, or with --pattern sample n of channel c holds
// n * 16 + c, or with --const every left sample holds L and every right
// one R. --frame-delay sleeps between frames; --hold keeps the
// descriptors open that long after the data, like a decoder that stalls.
// --gate writes the first half of the PCM and the rest only once PATH
// exists (or the reader is gone): until a test opens the gate, the encoder
// is sure to be waiting for input it was promised. With
// --die-mid-frame half of one more frame is written and the program kills
// itself. --linger keeps it running that long after writing. --exit-at-once
// writes nothing; --exit-code is the program's exit code (0 unless given).
// --no-header writes the frames alone (as the JM decoder does).
// --wm-audio-record L puts the Windows Media decoder's audio format record
// on the audio descriptor instead of the WAV header: a 32-bit length L and
// L bytes of six 32-bit fields (44100, 2, 16, 0, 4, 176400).
#include "fakeio.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using fakeio::Put32;
using fakeio::WriteAll;

namespace {

// Waits until the file exists; false when the pipe's reader goes first.
bool WaitForGate(const char* path, int fd) {
  constexpr int kLookMs = 10;
  while (access(path, F_OK) != 0) {
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, kLookMs) > 0 && (p.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int videoFd = -1, audioFd = -1, frames = 0, width = 16, height = 8, kind = 0, length = 36, linger = 0;
  long audioBytes = 0;
  int fpsNum = 25, fpsDen = 1, exitCode = 0, wmAudioRecord = -1;
  bool dieMidFrame = false, exitAtOnce = false, pattern = false, constant = false, noHeader = false, noise = false;
  int rate = 44100, channels = 2, bits = 16, frameDelay = 0, hold = 0;
  long constL = 0, constR = 0;
  const char* gate = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--video-fd") videoFd = atoi(next());
    else if (a == "--audio-fd") audioFd = atoi(next());
    else if (a == "--frames") frames = atoi(next());
    else if (a == "--width") width = atoi(next());
    else if (a == "--height") height = atoi(next());
    else if (a == "--kind") kind = atoi(next());
    else if (a == "--length") length = atoi(next());
    else if (a == "--audio-bytes") audioBytes = atol(next());
    else if (a == "--linger") linger = atoi(next());
    else if (a == "--die-mid-frame") dieMidFrame = true;
    else if (a == "--exit-at-once") exitAtOnce = true;
    else if (a == "--rate") rate = atoi(next());
    else if (a == "--channels") channels = atoi(next());
    else if (a == "--bits") bits = atoi(next());
    else if (a == "--pattern") pattern = true;
    else if (a == "--noise") noise = true;
    else if (a == "--frame-delay") frameDelay = atoi(next());
    else if (a == "--hold") hold = atoi(next());
    else if (a == "--gate") gate = next();
    else if (a == "--exit-code") exitCode = atoi(next());
    else if (a == "--no-header") noHeader = true;
    else if (a == "--wm-audio-record") wmAudioRecord = atoi(next());
    else if (a == "--const") {
      const char* v = next();
      constant = true;
      constL = atol(v);
      const char* comma = strchr(v, ',');
      constR = comma ? atol(comma + 1) : 0;
    }
    else if (a == "--fps") {
      const char* v = next();
      fpsNum = atoi(v);
      const char* slash = strchr(v, '/');
      fpsDen = slash ? atoi(slash + 1) : 1;
    }
  }
  if (exitAtOnce) return exitCode;
  signal(SIGPIPE, SIG_IGN);

  if (audioFd >= 0 && wmAudioRecord >= 0) {
    uint8_t rec[4 + 64] = {0};
    Put32(rec, static_cast<uint32_t>(wmAudioRecord));
    const uint32_t fields[6] = {44100, 2, 16, 0, 4, 176400};
    for (int i = 0; i < 6; ++i) Put32(rec + 4 + 4 * i, fields[i]);
    WriteAll(audioFd, rec, 4 + static_cast<size_t>(wmAudioRecord > 64 ? 64 : wmAudioRecord));
    std::vector<uint8_t> pcm(static_cast<size_t>(audioBytes));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i);
    WriteAll(audioFd, pcm.data(), pcm.size());
    close(audioFd);
  } else if (audioFd >= 0) {
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    Put32(h + 4, 0x7ffff000 + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    const int block = channels * bits / 8;
    h[20] = 1, h[21] = 0, h[22] = static_cast<uint8_t>(channels), h[23] = 0;
    Put32(h + 24, static_cast<uint32_t>(rate));
    Put32(h + 28, static_cast<uint32_t>(rate * block));
    h[32] = static_cast<uint8_t>(block), h[33] = 0, h[34] = static_cast<uint8_t>(bits), h[35] = 0;
    memcpy(h + 36, "data", 4);
    Put32(h + 40, 0x7ffff000);
    WriteAll(audioFd, h, sizeof h);
    std::vector<uint8_t> pcm(static_cast<size_t>(audioBytes));
    const int width = bits / 8;
    for (size_t i = 0; i < pcm.size(); ++i) {
      if (!pattern && !constant) {
        pcm[i] = static_cast<uint8_t>(i);
        continue;
      }
      const size_t sample = i / static_cast<size_t>(width);
      const long c = static_cast<long>(sample % static_cast<size_t>(channels));
      const long v = pattern ? static_cast<long>(sample / static_cast<size_t>(channels)) * 16 + c : (c == 0 ? constL : constR);
      pcm[i] = static_cast<uint8_t>(static_cast<unsigned long>(v) >> (8 * (i % static_cast<size_t>(width))));
    }
    const size_t before = gate ? pcm.size() / 2 : pcm.size();
    if (WriteAll(audioFd, pcm.data(), before) && gate && WaitForGate(gate, audioFd))
      WriteAll(audioFd, pcm.data() + before, pcm.size() - before);
    if (hold > 0) usleep(static_cast<useconds_t>(hold) * 1000);
    close(audioFd);
  }

  if (videoFd >= 0) {
    uint8_t len[4];
    Put32(len, static_cast<uint32_t>(length));
    if (!noHeader) WriteAll(videoFd, len, 4);
    uint8_t rec[64] = {0};
    const uint32_t fields[9] = {static_cast<uint32_t>(kind), static_cast<uint32_t>(width),
                                static_cast<uint32_t>(height), 'p', static_cast<uint32_t>(fpsNum),
                                static_cast<uint32_t>(fpsDen), 1, 1, static_cast<uint32_t>(frames)};
    for (int i = 0; i < 9; ++i) Put32(rec + 4 * i, fields[i]);
    if (length > 0 && !noHeader) WriteAll(videoFd, rec, static_cast<size_t>(length > 64 ? 64 : length));
    const size_t frameSize =
        kind == 2 ? size_t(width) * height * 2 : kind == 3 ? size_t(width) * height * 3 : size_t(width) * height * 3 / 2;
    std::vector<uint8_t> frame(frameSize);
    for (int f = 0; f < frames; ++f) {
      if (noise) {
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rand());
      } else {
        memset(frame.data(), f & 0xff, frame.size());
      }
      if (!WriteAll(videoFd, frame.data(), frame.size())) break;
      if (frameDelay > 0) usleep(static_cast<useconds_t>(frameDelay) * 1000);
    }
    if (hold > 0) usleep(static_cast<useconds_t>(hold) * 1000);
    if (dieMidFrame) {
      WriteAll(videoFd, frame.data(), frame.size() / 2);
      raise(SIGKILL);
    }
  }
  if (linger > 0) usleep(static_cast<useconds_t>(linger) * 1000);
  return exitCode;
}

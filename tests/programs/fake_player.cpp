// A player in slave mode for the tests: its console on standard output,
// slave commands on standard input, the decoder pipe protocol on the
// descriptors it is given.
//
//   fake_player --video-fd N [--frames K] [--banner whole|split|none]
//               [--console-kb KB] [--answer] [--linger MS]
//
// It prints a greeting, then the playback banner ("Starting playback...")
// in one write, split over two writes 50 ms apart, or not at all (a quiet
// player), then KB kilobytes of status lines, and then writes the video
// header (36 bytes, 16x8 i420, 25 fps) and K frames filled with their
// number. With --answer it answers "get_time_pos" on its standard input
// with "ANS_TIME_POSITION=1.5"; without, it reads its input and says
// nothing.
#include "fakeio.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using fakeio::Put32;
using fakeio::WriteAll;

namespace {
bool Say(const std::string& s) { return WriteAll(1, s.data(), s.size()); }
}  // namespace

int main(int argc, char** argv) {
  int videoFd = -1, frames = 0, consoleKb = 0, linger = 0;
  bool answer = false;
  std::string banner = "whole";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--video-fd") videoFd = atoi(next());
    else if (a == "--frames") frames = atoi(next());
    else if (a == "--banner") banner = next();
    else if (a == "--console-kb") consoleKb = atoi(next());
    else if (a == "--answer") answer = true;
    else if (a == "--linger") linger = atoi(next());
  }
  std::thread slave([answer] {
    std::string pending;
    char buf[256];
    for (;;) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        if (answer && pending.compare(0, nl, "get_time_pos") == 0) Say("ANS_TIME_POSITION=1.5\n");
        pending.erase(0, nl + 1);
      }
    }
  });
  slave.detach();
  Say("Fake player 1.0\nPlaying the file.\n");
  if (banner == "whole") {
    Say("Starting playback...\n");
  } else if (banner == "split") {
    Say("Starting play");
    usleep(50000);
    Say("back...\n");
  }
  const std::string status(79, '.');
  for (int k = 0; k < consoleKb * 1024 / 80; ++k) Say(status + "\n");
  if (videoFd >= 0) {
    uint8_t head[40];
    Put32(head, 36);
    const uint32_t rec[9] = {0, 16, 8, 'p', 25, 1, 1, 1, static_cast<uint32_t>(frames)};
    for (int i = 0; i < 9; ++i) Put32(head + 4 + 4 * i, rec[i]);
    WriteAll(videoFd, head, sizeof head);
    std::vector<uint8_t> frame(16 * 8 * 3 / 2);
    for (int f = 0; f < frames; ++f) {
      memset(frame.data(), f & 0xff, frame.size());
      if (!WriteAll(videoFd, frame.data(), frame.size())) break;
    }
    close(videoFd);
  }
  if (linger > 0) usleep(static_cast<useconds_t>(linger) * 1000);
  return 0;
}

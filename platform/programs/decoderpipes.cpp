/*
 * Converts a decoding tool's YUV4MPEG2 and WAV output into the length-prefixed or WAV-headed
 * streams a reader expects. StartPumps makes one pipe per wanted output and forks; the child runs
 * PumpVideo and PumpAudio on separate threads while the parent gets the write ends for the tool.
 * Each pump parses the incoming header, writes the new one, then forwards the media through
 * MoveBytes or MoveRest, using its own buffer only to change the frame rate or drop a trailing
 * header. Pipes cannot be rewound, so the parsing helpers must consume exactly the header or
 * marker bytes and leave the next media byte unread. The two threads share nothing but the
 * read-only plan and the descriptor arrays.
 */
#include "platform/programs/decoderpipes.h"

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace standin {

namespace {

// The longest YUV4MPEG2 header and frame-marker line read.
constexpr size_t kMaxY4mLine = 1024;
// The intermediate pipes are as large as an unprivileged process may make
// them, so that a tool writing one stream ahead of the other never waits
// for the reader of the other.
constexpr int kToolPipeSize = 1 << 20;
// A chunk before "data" larger than this is not a real WAV stream header.
constexpr uint32_t kMaxSkippedChunk = 1 << 20;
// Low enough that adding the 36 header bytes gives 0x7FFFF024, which still fits a signed 32-bit
// size.
constexpr uint32_t kWavUnknown = 0x7FFFF000;
// Nine 32-bit fields; it must stay in step with the fields array in PumpVideo, as the next size
// must with the six fields in PumpAudio.
constexpr int kVideoRecordSize = 36;
constexpr int kAudioRecordSize = 24;
constexpr int kColorI420 = 0;
constexpr size_t kSpliceChunk = 1 << 20;
constexpr int kWavTagPcm = 1;
constexpr int kWavTagExtensible = 0xFFFE;
// Also the number of bytes PumpAudio holds back when it looks for a trailing header.
constexpr size_t kWavHeaderBytes = 44;

// Shifting instead of copying the integer makes the bytes little-endian on any host.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Each byte is widened to unsigned before the shift; a plain promotion to int would move a high
// top byte into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

bool WriteFully(int fd, const void* data, size_t n) { return WriteAll(fd, data, n) == static_cast<ssize_t>(n); }

// Reads exactly n bytes; false when the data ended first or on an error.
bool ReadExact(int fd, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Discards by reading, since a pipe cannot seek.
bool Skip(int fd, size_t n) {
  uint8_t buf[4096];
  while (n > 0) {
    size_t k = std::min(n, sizeof buf);
    if (!ReadExact(fd, buf, k)) return false;
    n -= k;
  }
  return true;
}

// Reads up to a newline (dropped); false at the end of the data or for a
// line longer than kMaxY4mLine. ended tells the first from the second.
bool ReadLine(int fd, std::string* line, bool* ended) {
  line->clear();
  *ended = false;
  for (;;) {
    // One byte per read, because whatever follows the newline belongs to the next reader and could
    // not be put back.
    char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    // An end or read error before the first character sets ended; after a partial line it stays
    // false, so the caller can report a damaged stream.
    if (r <= 0) {
      *ended = line->empty();
      return false;
    }
    if (c == '\n') return true;
    if (line->size() >= kMaxY4mLine) return false;
    line->push_back(c);
  }
}

// 1 for a frame marker read, 0 at the end of the stream, -1 for anything
// else. The usual marker "FRAME\n" takes one read.
int ReadFrameMarker(int fd) {
  // Exactly the length of "FRAME\n", so the usual marker is read without touching pixel data. When
  // the sixth byte is a space, parameters follow and ReadLine takes the rest up to the newline.
  char m[6];
  size_t got = 0;
  while (got < sizeof m) {
    ssize_t r = read(fd, m + got, sizeof m - got);
    if (r < 0 && errno == EINTR) continue;
    // Ending between frames is a normal end of stream; ending inside a marker is not.
    if (r <= 0) return got == 0 ? 0 : -1;
    got += static_cast<size_t>(r);
  }
  if (std::memcmp(m, "FRAME", 5) != 0) return -1;
  if (m[5] == '\n') return 1;
  if (m[5] != ' ') return -1;
  std::string rest;
  bool ended = false;
  return ReadLine(fd, &rest, &ended) ? 1 : -1;
}

// Asks for no more than the bytes still owed, so data after the n bytes stays in the pipe.
bool CopyBytes(int in, int out, size_t n) {
  uint8_t buf[65536];
  while (n > 0) {
    size_t k = std::min(n, sizeof buf);
    ssize_t r = read(in, buf, k);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (!WriteFully(out, buf, static_cast<size_t>(r))) return false;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Parses "30000:1001" into 30000 and 1001, leaving the outputs untouched on failure. Zero is
// accepted, because "0:0" stands for an unknown aspect; a caller that needs values above zero
// tests for that itself.
bool PositiveRatio(const std::string& text, int* num, int* den) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  // The first number must stop right at the colon, which rejects text such as "25x:1".
  if (end != text.c_str() + colon) return false;
  long d = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (*end || n < 0 || d < 0 || n > INT32_MAX || d > INT32_MAX) return false;
  *num = static_cast<int>(n);
  *den = static_cast<int>(d);
  return true;
}

// A smaller pipe than asked for still works.
bool MakeToolPipe(int fds[2]) { return MakePipe(&fds[0], &fds[1], kToolPipeSize); }

void CloseIf(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

// Splits the line at spaces and lets the first letter of each token select the field: "W640 H480
// F25:1" gives 640, 480 and 25/1. Work is done on a local copy, so the caller's header changes
// only on success.
bool ParseY4mHeader(const std::string& line, Y4mHeader* out) {
  Y4mHeader h;
  if (line.compare(0, 10, "YUV4MPEG2 ") != 0) return false;
  bool rate = false;
  size_t pos = 10;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const std::string tok = line.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty()) continue;
    const std::string v = tok.substr(1);
    switch (tok[0]) {
      case 'W': h.width = std::atoi(v.c_str()); break;
      case 'H': h.height = std::atoi(v.c_str()); break;
      // A frame rate is mandatory, so the result is remembered and tested after the loop; a bad
      // aspect merely falls back to unknown.
      case 'F': rate = PositiveRatio(v, &h.fpsNum, &h.fpsDen) && h.fpsNum > 0 && h.fpsDen > 0; break;
      case 'A':
        if (!PositiveRatio(v, &h.aspectNum, &h.aspectDen)) h.aspectNum = h.aspectDen = 0;
        break;
      case 'I': h.interlace = (v == "t" || v == "b") ? v[0] : 'p'; break;
      case 'C': h.chroma = v; break;
      default: break;  // X extensions
    }
  }
  if (h.width <= 0 || h.height <= 0 || h.width > 32768 || h.height > 32768 || !rate) return false;
  // A header without a C token keeps the default "420jpeg" and passes.
  if (h.chroma.compare(0, 3, "420") != 0) return false;
  *out = h;
  return true;
}

// A full-size luma plane plus two quarter-size chroma planes: 640x480 gives 460800 bytes. Widening
// before multiplying keeps the product out of int arithmetic.
size_t Y4mFrameBytes(const Y4mHeader& h) {
  return static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * 3 / 2;
}

// Walks the chunks in order and stops right after the "data" chunk's size field, so the next read
// from fd yields the first sample. The result is stored only once all checks have passed.
bool ReadWavStreamHeader(int fd, WavFormat* out, std::string* error) {
  uint8_t riff[12];
  if (!ReadExact(fd, riff, sizeof riff)) {
    *error = "the decoder wrote no WAV header";
    return false;
  }
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *error = "the decoder's audio is not a WAV stream";
    return false;
  }
  WavFormat f;
  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[8];
    if (!ReadExact(fd, chunk, sizeof chunk)) {
      *error = "the WAV stream ended before its data";
      return false;
    }
    const uint32_t size = Get32(chunk + 4);
    // Tested before the size limit, since the data chunk may be of any size, including a
    // placeholder from a tool that cannot know its length yet.
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *error = "the WAV stream has no format before its data";
        return false;
      }
      f.dataSize = size;
      break;
    }
    // Also bounds the buffer allocated for the format chunk below.
    if (size > kMaxSkippedChunk) {
      *error = "the WAV stream has an oversized chunk before its data";
      return false;
    }
    // RIFF chunks are padded to an even length, so a size of 17 occupies 18 bytes; without the
    // extra byte the next chunk header would be read one byte off.
    const size_t padded = size + (size & 1);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      std::vector<uint8_t> fmt(padded);
      if (!ReadExact(fd, fmt.data(), fmt.size())) {
        *error = "the WAV stream ended in its format";
        return false;
      }
      f.tag = static_cast<int>(Get16(fmt.data()));
      f.channels = static_cast<int>(Get16(fmt.data() + 2));
      f.rate = static_cast<int>(Get32(fmt.data() + 4));
      f.bits = static_cast<int>(Get16(fmt.data() + 14));
      // The extensible record keeps the real format tag in the first two bytes of its sub-format,
      // at offset 24. A shorter record keeps the extensible tag and fails the PCM test below.
      if (f.tag == kWavTagExtensible && size >= 40) f.tag = static_cast<int>(Get16(fmt.data() + 24));
      haveFormat = true;
    } else if (!Skip(fd, padded)) {
      *error = "the WAV stream ended before its data";
      return false;
    }
  }
  if (f.tag != kWavTagPcm) {
    *error = "the decoder's audio is not integer PCM";
    return false;
  }
  // A rate field above the int range turns negative in the cast and is refused here too.
  if (f.channels < 1 || f.channels > 64 || f.rate < 1 || f.rate > 10000000 || f.bits < 8 || f.bits > 64 ||
      f.bits % 8 != 0) {
    *error = "the WAV stream's format is not a plausible PCM format";
    return false;
  }
  *out = f;
  return true;
}

void PutCanonicalWavHeader(const WavFormat& f, uint8_t out[44]) {
  // A streaming placeholder such as 0xFFFFFFFF becomes the unknown size, which also keeps the
  // addition below from wrapping.
  const uint32_t data = (f.dataSize == 0 || f.dataSize > kWavUnknown) ? kWavUnknown : f.dataSize;
  const uint32_t align = static_cast<uint32_t>(f.channels * f.bits / 8);
  std::memcpy(out, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
  Put32(out + 4, data + 36);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  Put32(out + 16, 16);
  Put16(out + 20, kWavTagPcm);
  Put16(out + 22, static_cast<uint32_t>(f.channels));
  Put32(out + 24, static_cast<uint32_t>(f.rate));
  // Bytes per second: 48000 Hz stereo at 16 bits has an align of 4 and gives 192000.
  Put32(out + 28, static_cast<uint32_t>(f.rate) * align);
  Put16(out + 32, align);
  Put16(out + 34, static_cast<uint32_t>(f.bits));
  std::memcpy(out + 36, "data", 4);
  Put32(out + 40, data);
}

bool MoveBytes(int in, int out, size_t n) {
  while (n > 0) {
    // Capped at the bytes left, so the marker of the next frame is not moved along with this one.
    ssize_t r = splice(in, nullptr, out, nullptr, std::min(n, kSpliceChunk), SPLICE_F_MOVE);
    if (r < 0 && errno == EINTR) continue;
    // A refused splice has moved nothing, so the copy carries on with the same remaining count.
    if (r < 0 && errno == EINVAL) return CopyBytes(in, out, n);
    if (r <= 0) return false;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool MoveRest(int in, int out) {
  for (;;) {
    ssize_t r = splice(in, nullptr, out, nullptr, kSpliceChunk, SPLICE_F_MOVE);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EINVAL) {
      uint8_t buf[65536];
      // Once splice is refused, this loop finishes the stream; it leaves only by returning.
      for (;;) {
        ssize_t k = read(in, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return k == 0;
        if (!WriteFully(out, buf, static_cast<size_t>(k))) return false;
      }
    }
    if (r <= 0) return r == 0;
  }
}

bool PumpVideo(int in, int out, int fpsNum, int fpsDen) {
  std::string line;
  bool ended = false;
  if (!ReadLine(in, &line, &ended)) {
    // A tool that wrote nothing at all gets no message here, only the false result.
    if (!ended) std::fprintf(stderr, "decoder pipe: the video stream has no YUV4MPEG2 header\n");
    return false;
  }
  Y4mHeader h;
  if (!ParseY4mHeader(line, &h)) {
    std::fprintf(stderr, "decoder pipe: unusable YUV4MPEG2 header \"%s\" (4:2:0 frames with a size and rate needed)\n",
                 line.c_str());
    return false;
  }
  // Cross-multiplying compares the rates exactly: 25:1 and 50:2 both give 50, so no conversion
  // takes place.
  const bool convert = fpsNum > 0 && fpsDen > 0 &&
                       static_cast<int64_t>(fpsNum) * h.fpsDen != static_cast<int64_t>(h.fpsNum) * fpsDen;
  uint8_t rec[4 + kVideoRecordSize];
  // An unknown or half-zero aspect is sent as square pixels, 1:1.
  const int aspectNum = h.aspectNum > 0 && h.aspectDen > 0 ? h.aspectNum : 1;
  const int aspectDen = h.aspectNum > 0 && h.aspectDen > 0 ? h.aspectDen : 1;
  const int32_t fields[9] = {kColorI420,
                             h.width,
                             h.height,
                             h.interlace,
                             convert ? fpsNum : h.fpsNum,
                             convert ? fpsDen : h.fpsDen,
                             aspectNum,
                             aspectDen,
                             0};
  // The length counts the record alone, not its own four bytes.
  Put32(rec, kVideoRecordSize);
  for (int i = 0; i < 9; ++i) Put32(rec + 4 * i + 4, static_cast<uint32_t>(fields[i]));
  if (!WriteFully(out, rec, sizeof rec)) return true;  // the reader left
  const size_t frame = Y4mFrameBytes(h);
  std::vector<uint8_t> held(convert ? frame : 0);
  // Output frames due after input frame n: (n + 1) x output rate / input
  // rate, rounded.
  const int64_t scale = static_cast<int64_t>(h.fpsNum) * fpsDen;
  const int64_t step = static_cast<int64_t>(fpsNum) * h.fpsDen;
  int64_t written = 0;
  for (int64_t n = 0;; ++n) {
    const int marker = ReadFrameMarker(in);
    if (marker == 0) return true;
    if (marker < 0) {
      std::fprintf(stderr, "decoder pipe: the video stream lost its frame markers\n");
      return false;
    }
    if (!convert) {
      if (!MoveBytes(in, out, frame)) return true;  // a short last frame or the reader left
      continue;
    }
    // The frame is read even when it will be left out, as the next marker lies behind it.
    if (!ReadExact(in, held.data(), frame)) return true;
    // From 25 to 30 fps, scale is 25 and step is 30, so due runs 1, 2, 4, 5, 6 and the third frame
    // is written twice. From 50 to 25 it runs 1, 1, 2 and the second frame is dropped. Deriving
    // due from n each time keeps rounding errors from adding up.
    for (const int64_t due = ((n + 1) * step * 2 + scale) / (scale * 2); written < due; ++written)
      if (!WriteFully(out, held.data(), frame)) return true;
  }
}

bool PumpAudio(int in, int out, AudioFraming framing, bool dropTrailingHeader) {
  WavFormat f;
  std::string error;
  if (!ReadWavStreamHeader(in, &f, &error)) {
    std::fprintf(stderr, "decoder pipe: %s\n", error.c_str());
    return false;
  }
  if (framing == AudioFraming::kWavHeader) {
    uint8_t h[44];
    PutCanonicalWavHeader(f, h);
    if (!WriteFully(out, h, sizeof h)) return true;
  } else {
    uint8_t rec[4 + kAudioRecordSize];
    const uint32_t align = static_cast<uint32_t>(f.channels * f.bits / 8);
    const uint32_t fields[6] = {static_cast<uint32_t>(f.rate), static_cast<uint32_t>(f.channels),
                                static_cast<uint32_t>(f.bits), 0, align, static_cast<uint32_t>(f.rate) * align};
    Put32(rec, kAudioRecordSize);
    for (int i = 0; i < 6; ++i) Put32(rec + 4 + 4 * i, fields[i]);
    if (!WriteFully(out, rec, sizeof rec)) return true;
  }
  // From here on a failed move just means the stream is over, so its result is not passed on.
  if (!dropTrailingHeader) {
    MoveRest(in, out);
    return true;
  }
  std::vector<uint8_t> buf(65536 + kWavHeaderBytes);
  size_t held = 0;
  for (;;) {
    ssize_t r = read(in, buf.data() + held, buf.size() - held);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    held += static_cast<size_t>(r);
    // With 44 bytes or fewer, all of them might be the trailing header, so none can be passed on
    // yet.
    if (held <= kWavHeaderBytes) continue;
    const size_t pass = held - kWavHeaderBytes;
    if (!WriteFully(out, buf.data(), pass)) return true;
    // The kept bytes move to the front for the next read to append to. With 1000 bytes held, 956
    // go out and 44 stay; when fewer than 44 go out the ranges overlap, hence memmove.
    std::memmove(buf.data(), buf.data() + pass, kWavHeaderBytes);
    held = kWavHeaderBytes;
  }
  const bool trailer = held == kWavHeaderBytes && std::memcmp(buf.data(), "RIFF", 4) == 0 &&
                       std::memcmp(buf.data() + 8, "WAVEfmt ", 8) == 0;
  // The held bytes are ordinary sound unless they form a header; a stream shorter than 44 bytes is
  // also written out here.
  if (!trailer) WriteFully(out, buf.data(), held);
  return true;
}

std::string FdPath(int fd) { return "/dev/fd/" + std::to_string(fd); }

bool StartPumps(const PumpPlan& plan, int* videoToolFd, int* audioToolFd) {
  int v[2] = {-1, -1}, a[2] = {-1, -1};
  *videoToolFd = *audioToolFd = -1;
  if ((plan.videoOut >= 0 && !MakeToolPipe(v)) || (plan.audioOut >= 0 && !MakeToolPipe(a))) {
    std::fprintf(stderr, "decoder pipe: cannot create a pipe: %s\n", std::strerror(errno));
    return false;
  }
  // Empties the stdio buffers before the process splits, so pending text does not exist in both
  // copies.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "decoder pipe: cannot start the pump: %s\n", std::strerror(errno));
    return false;
  }
  // The child must drop the tool's write ends: while it held one itself, its reads would never see
  // the end of data.
  if (pid == 0) {
    // The pump holds no end of the program's console pipes, so the program
    // sees their end when the tool ends.
    CloseIf(v[1]);
    CloseIf(a[1]);
    // A write after the reader has gone then fails with EPIPE, and the pump function returns
    // instead of the whole process dying with the other stream unfinished.
    signal(SIGPIPE, SIG_IGN);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      close(null);
    }
    // One thread per stream, because a tool blocked on a full audio pipe would stop sending video,
    // and the reverse. Each closes its own descriptors when done, so one stream can end while the
    // other goes on. The joins keep the captured references valid.
    std::thread video, audio;
    if (v[0] >= 0)
      video = std::thread([&] {
        PumpVideo(v[0], plan.videoOut, plan.fpsNum, plan.fpsDen);
        close(v[0]);
        close(plan.videoOut);
      });
    if (a[0] >= 0)
      audio = std::thread([&] {
        PumpAudio(a[0], plan.audioOut, plan.audioFraming, plan.dropTrailingHeader);
        close(a[0]);
        close(plan.audioOut);
      });
    if (video.joinable()) video.join();
    if (audio.joinable()) audio.join();
    // Leaves without running the exit handlers and static destructors inherited from the parent.
    _exit(0);
  }
  // The parent keeps only the write ends. A read end left here would hide the pump's exit from the
  // tool, and an output left open would keep its reader from seeing the end.
  CloseIf(v[0]);
  CloseIf(a[0]);
  CloseIf(plan.videoOut);
  CloseIf(plan.audioOut);
  // MakePipe sets close-on-exec; clearing it lets these ends survive the exec that starts the
  // tool.
  for (int fd : {v[1], a[1]})
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
  *videoToolFd = v[1];
  *audioToolFd = a[1];
  return true;
}

}  // namespace standin

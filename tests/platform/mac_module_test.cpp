// The Monkey's Audio library module, loaded by name as the program loads
// it: files it writes are decoded bit for bit by Debian's ffmpeg (checksums
// checked) and by its own decompression side.
#include "platform/module.h"
#include "platform/modules/mac/mac.h"
#include "support/pcmsignals.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kBlocksPerFrame = 73728;  // what the library writes
constexpr int kLevels[] = {kApeLevelFast, kApeLevelNormal, kApeLevelHigh, kApeLevelExtraHigh, kApeLevelInsane};

struct MacLibrary {
  CModule module;
  ApeGetInterfaceCompatibilityFn compatibility = nullptr;
  ApeCompressEntries compress;
  ApeDecompressEntries decompress;

  MacLibrary() {
    // As the preference names it.
    EXPECT_TRUE(module.Load(std::string(FQ_PROG_DIR) + "/codecs/MACDll.dll")) << module.Error();
    compatibility = module.Function<ApeGetInterfaceCompatibilityFn>("GetInterfaceCompatibility");
    auto symbol = [this](const char* name) { return module.Symbol(name); };
    EXPECT_TRUE(compatibility && compress.Resolve(symbol) && decompress.Resolve(symbol));
  }
};

MacLibrary& Library() {
  static MacLibrary library;
  return library;
}

ApeWaveFormat Format(int channels, int bits, int rate = 44100) {
  ApeWaveFormat f{};
  f.formatTag = 1;
  f.channels = static_cast<uint16_t>(channels);
  f.sampleRate = static_cast<uint32_t>(rate);
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.bytesPerSecond = f.sampleRate * f.blockAlign;
  f.bitsPerSample = static_cast<uint16_t>(bits);
  return f;
}

struct Extras {
  std::string header;  // WAV header to store
  std::string tail;    // terminating data; all of it counts as the WAV tail
  int chunk = 32768;   // bytes per AddData
};

// Compresses the PCM into path; the first failing call's code, else 0.
int Compress(const std::string& path, const std::string& pcm, const ApeWaveFormat& format, int level,
             const Extras& extras = {}) {
  MacLibrary& lib = Library();
  int error = -1;
  ApeCompressor* c = lib.compress.create(&error);
  EXPECT_NE(nullptr, c);
  EXPECT_EQ(kApeSuccess, error);
  int rc = lib.compress.start(c, path.c_str(), &format, kApeNoSizeLimit, level,
                             extras.header.empty() ? nullptr : extras.header.data(),
                             extras.header.empty() ? kApeCreateWavHeader : static_cast<int>(extras.header.size()));
  for (size_t at = 0; rc == kApeSuccess && at < pcm.size(); at += static_cast<size_t>(extras.chunk)) {
    size_t n = std::min(pcm.size() - at, static_cast<size_t>(extras.chunk));
    rc = lib.compress.addData(c, pcm.data() + at, static_cast<int>(n));
  }
  if (rc == kApeSuccess)
    rc = lib.compress.finish(c, extras.tail.empty() ? nullptr : extras.tail.data(), static_cast<int>(extras.tail.size()),
                            static_cast<int>(extras.tail.size()));
  lib.compress.destroy(c);
  return rc;
}

// Everything our decompression side delivers, read in calls of a given
// number of blocks; rc receives the first non-zero code.
std::string Decompress(ApeDecompressor* d, int blocksPerCall, int* rc = nullptr) {
  MacLibrary& lib = Library();
  int align = static_cast<int>(lib.decompress.getInfo(d, kApeInfoBlockAlign));
  std::vector<char> buffer(static_cast<size_t>(blocksPerCall * align));
  std::string out;
  for (;;) {
    int got = -1;
    int code = lib.decompress.getData(d, buffer.data(), blocksPerCall, &got);
    if (code != kApeSuccess && rc && *rc == kApeSuccess) *rc = code;
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(got * align));
  }
  return out;
}

std::string DecompressFile(const std::string& path, int* error = nullptr) {
  int rc = -1;
  ApeDecompressor* d = Library().decompress.create(path.c_str(), &rc);
  if (error) *error = rc;
  if (!d) return "<not opened>";
  std::string out = Decompress(d, 4096);
  Library().decompress.destroy(d);
  return out;
}

uint32_t Read32(const std::string& file, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t Read16(const std::string& file, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Le32(uint32_t v) { return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }

std::string Samples16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += Bytes({v & 0xFF, (v >> 8) & 0xFF});
  return s;
}

// The descriptor and header of a one-frame file at level 1000 without a
// stored WAV header, followed by the seek table entry of the frame.
std::string OneFrameHeaders(uint32_t audioBytes, uint32_t blocks, int channels) {
  std::string h = "MAC " + Bytes({0x96, 0x0F, 0, 0}) + Le32(52) + Le32(24) + Le32(4) + Le32(0) + Le32(audioBytes) +
                  Le32(0) + Le32(0) + std::string(16, '\0');
  h += Bytes({0xE8, 0x03, 0x20, 0x00}) + Le32(kBlocksPerFrame) + Le32(blocks) + Le32(1);
  h += Bytes({16, 0, channels, 0}) + Le32(44100) + Le32(0x50);
  return h;
}

}  // namespace

TEST(MacModule, InterfaceVersionIsChecked) {
  EXPECT_EQ(0, Library().compatibility(kApeInterfaceVersion, 1, nullptr));
  EXPECT_NE(0, Library().compatibility(3950, 1, nullptr));
}

// Frames whose every bit is known: each pins down another part of the
// coding (headers, checksum and silence frame; predictor, range coder and
// word order of a mono and of a stereo frame).
TEST(MacModule, KnownFramesAreWrittenByteForByte) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string pcm;
    int channels;
    std::string expected;
  } rows[] = {
      {"stereo silence", std::string(44100 * 4, '\0'), 2,
       OneFrameHeaders(12, 44100, 2) + Bytes({0x5D, 0x41, 0x49, 0xBB, 3, 0, 0, 0, 0, 0, 0, 0})},
      {"mono ramp and extremes", Samples16({0, 100, 200, 300, 250, -50, -32768, 32767}), 1,
       OneFrameHeaders(32, 8, 1) + Bytes({0x00, 0x14, 0x7F, 0x28, 0x95, 0x04, 0x00, 0x00, 0xEA, 0x9E, 0x3F,
                                          0x6B, 0x0D, 0xF3, 0x7F, 0x82, 0x7C, 0x8C, 0x00, 0x80, 0x98, 0xBA,
                                          0xA6, 0x92, 0xC6, 0x0F, 0x42, 0x00, 0x00, 0x00, 0x20, 0x8C})},
      {"stereo pairs", Samples16({10, -10, 20, -20, 1000, 1000, -5, 7}), 2,
       OneFrameHeaders(20, 4, 2) + Bytes({0x81, 0xD4, 0xB1, 0x51, 0x88, 0xF9, 0x05, 0x00, 0xE5, 0xF9,
                                          0x90, 0x0A, 0x53, 0xB3, 0x7F, 0x7D, 0x00, 0xF0, 0xDF, 0xC9})},
  };
  for (const Row& r : rows) {
    std::string path = dir.file("known.ape");
    ASSERT_EQ(kApeSuccess, Compress(path, r.pcm, Format(r.channels, 16), kApeLevelFast)) << r.name;
    EXPECT_EQ(r.expected, ReadFile(path)) << r.name;
    std::string decoded;
    EXPECT_TRUE(DecodeWithFfmpeg(path, 16, &decoded)) << r.name;
    EXPECT_EQ(r.pcm, decoded) << r.name;
  }
}

// One case of the lossless tables: the file written, what went in.
namespace {

struct Case {
  std::string what;
  std::string pcm;
  int bits;
};

// Decodes every case's file with ffmpeg (in one run) and with our own
// decompression side, and compares both with the input.
void ExpectLossless(const std::vector<Case>& cases, const std::vector<std::string>& files) {
  std::vector<FfmpegDecode> decodes;
  for (size_t i = 0; i < cases.size(); ++i) {
    FfmpegDecode d;
    d.file = files[i];
    d.bits = cases[i].bits;
    decodes.push_back(d);
  }
  DecodeWithFfmpeg(decodes);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(decodes[i].ok) << c.what << ": " << decodes[i].errors;
    EXPECT_TRUE(decodes[i].pcm == c.pcm) << c.what << " (ffmpeg)";
    int rc = -1;
    EXPECT_TRUE(DecompressFile(files[i], &rc) == c.pcm) << c.what << " (own side)";
    EXPECT_EQ(kApeSuccess, rc) << c.what;
  }
}

}  // namespace

// Every signal, layout, sample size and level: ffmpeg and our own
// decompression side give back exactly the input.
TEST(MacModule, EverySignalFormatAndLevelIsLossless) {
  TempDir dir;
  const int blocks = 2500;
  std::vector<Case> cases;
  std::vector<std::string> files;
  for (int bits : {8, 16, 24})
    for (int channels : {1, 2})
      for (PcmSignal signal : kAllPcmSignals)
        for (int level : kLevels) {
          std::string what = std::string(PcmSignalName(signal)) + " " + std::to_string(bits) + " bit " +
                             std::to_string(channels) + " ch level " + std::to_string(level);
          std::string pcm = MakePcm(signal, blocks, channels, bits, static_cast<uint32_t>(cases.size() + 1));
          std::string path = dir.file("t" + std::to_string(cases.size()) + ".ape");
          ASSERT_EQ(kApeSuccess, Compress(path, pcm, Format(channels, bits), level)) << what;
          EXPECT_EQ(level, Read16(ReadFile(path), 52)) << what;
          cases.push_back({what, pcm, bits});
          files.push_back(path);
        }
  ExpectLossless(cases, files);
}

// Lengths around the frame size, for the fastest and the slowest level and
// 16- and 24-bit: the seek table, the last frame's size and the frame
// count are right, and PCM fed in odd amounts splits blocks across calls.
TEST(MacModule, LengthsAroundFrameBoundaries) {
  TempDir dir;
  struct Layout {
    int bits, channels;
    PcmSignal signal;
    int chunk;
  } layouts[] = {{16, 2, PcmSignal::kNoise, 32768}, {24, 2, PcmSignal::kSine, 32767}, {16, 1, PcmSignal::kSquare, 3}};
  const int lengths[] = {1, 2, kBlocksPerFrame - 1, kBlocksPerFrame, kBlocksPerFrame + 1, 2 * kBlocksPerFrame + 1000};
  std::vector<Case> cases;
  std::vector<std::string> files;
  for (const Layout& l : layouts)
    for (int blocks : lengths)
      for (int level : {kApeLevelFast, kApeLevelInsane}) {
        if (l.chunk < 4 && blocks > kBlocksPerFrame + 1) continue;  // tiny calls are slow enough
        std::string what = std::to_string(blocks) + " blocks " + std::to_string(l.bits) + " bit " +
                           std::to_string(l.channels) + " ch level " + std::to_string(level);
        std::string pcm = MakePcm(l.signal, blocks, l.channels, l.bits);
        std::string path = dir.file("len" + std::to_string(cases.size()) + ".ape");
        Extras extras;
        extras.chunk = l.chunk;
        ASSERT_EQ(kApeSuccess, Compress(path, pcm, Format(l.channels, l.bits), level, extras)) << what;
        std::string file = ReadFile(path);
        uint32_t frames = (static_cast<uint32_t>(blocks) + kBlocksPerFrame - 1) / kBlocksPerFrame;
        EXPECT_EQ(frames, Read32(file, 64)) << what;
        EXPECT_EQ(static_cast<uint32_t>(blocks) - (frames - 1) * kBlocksPerFrame, Read32(file, 60)) << what;
        EXPECT_EQ(4 * frames, Read32(file, 16)) << what;
        EXPECT_EQ(76 + 4 * frames, Read32(file, 76)) << what;  // the first frame follows the seek table
        EXPECT_EQ(file.size() - 76 - 4 * frames, Read32(file, 24)) << what;
        cases.push_back({what, pcm, l.bits});
        files.push_back(path);
      }
  ExpectLossless(cases, files);
}

TEST(MacModule, StoredWavHeaderAndTerminatingData) {
  TempDir dir;
  std::string pcm = MakePcm(PcmSignal::kSine, 5000, 2, 16);
  Extras extras;
  extras.header = "RIFF" + std::string(40, 'h');
  extras.tail = "tail-of-wav!";
  std::string path = dir.file("wav.ape");
  ASSERT_EQ(kApeSuccess, Compress(path, pcm, Format(2, 16), kApeLevelNormal, extras));
  std::string file = ReadFile(path);
  EXPECT_EQ(44u, Read32(file, 20));
  EXPECT_EQ(12u, Read32(file, 32));
  EXPECT_EQ(0u, Read16(file, 54));  // no "create a header" flag: one is stored
  EXPECT_EQ(extras.header, file.substr(80, 44));
  EXPECT_EQ(124u, Read32(file, 76));
  EXPECT_EQ(extras.tail, file.substr(file.size() - extras.tail.size()));
  std::string decoded, errors;
  EXPECT_TRUE(DecodeWithFfmpeg(path, 16, &decoded, &errors)) << errors;
  EXPECT_TRUE(decoded == pcm);
  EXPECT_TRUE(DecompressFile(path) == pcm);
  // Without them: the decoder is told to make the header.
  ASSERT_EQ(kApeSuccess, Compress(path, pcm, Format(2, 16), kApeLevelNormal));
  EXPECT_EQ(32u, Read16(ReadFile(path), 54));
}

TEST(MacModule, DecompressInfoAndSeeking) {
  TempDir dir;
  MacLibrary& lib = Library();
  const int blocks = 2 * kBlocksPerFrame + 5000;
  std::string pcm = MakePcm(PcmSignal::kNoise, blocks, 2, 16);
  std::string path = dir.file("seek.ape");
  ASSERT_EQ(kApeSuccess, Compress(path, pcm, Format(2, 16, 48000), kApeLevelHigh));
  int rc = -1;
  ApeDecompressor* d = lib.decompress.create(path.c_str(), &rc);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(kApeSuccess, rc);
  EXPECT_EQ(48000, lib.decompress.getInfo(d, kApeInfoSampleRate));
  EXPECT_EQ(16, lib.decompress.getInfo(d, kApeInfoBitsPerSample));
  EXPECT_EQ(2, lib.decompress.getInfo(d, kApeInfoChannels));
  EXPECT_EQ(4, lib.decompress.getInfo(d, kApeInfoBlockAlign));
  EXPECT_EQ(blocks, lib.decompress.getInfo(d, kApeInfoTotalBlocks));
  EXPECT_EQ(int64_t{blocks} * 1000 / 48000, lib.decompress.getInfo(d, kApeInfoLengthMs));
  int64_t fileBits = static_cast<int64_t>(std::filesystem::file_size(path)) * 8;
  EXPECT_EQ(fileBits / (int64_t{blocks} * 1000 / 48000), lib.decompress.getInfo(d, kApeInfoAverageBitrate));
  EXPECT_EQ(0, lib.decompress.getInfo(d, 9999));
  EXPECT_EQ(0, lib.decompress.getInfo(d, kApeInfoCurrentMs));

  // Into the middle of the second frame, back to the start, into the last.
  for (int64_t block : {int64_t{kBlocksPerFrame} + 12345, int64_t{0}, int64_t{blocks} - 17, int64_t{7}}) {
    ASSERT_EQ(kApeSuccess, lib.decompress.seek(d, block)) << block;
    EXPECT_EQ(block * 1000 / 48000, lib.decompress.getInfo(d, kApeInfoCurrentMs)) << block;
    std::string rest = Decompress(d, 1000);
    EXPECT_TRUE(rest == pcm.substr(static_cast<size_t>(block) * 4)) << block;
    EXPECT_EQ(int64_t{blocks} * 1000 / 48000, lib.decompress.getInfo(d, kApeInfoCurrentMs)) << block;
  }
  // Past the end: an answer at once, nothing more to read, the position at
  // the end; exactly the end is no error.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kApeErrorSeekPastEnd, lib.decompress.seek(d, int64_t{blocks} + 1000000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(int64_t{blocks} * 1000 / 48000, lib.decompress.getInfo(d, kApeInfoCurrentMs));
  EXPECT_EQ("", Decompress(d, 1000));
  EXPECT_EQ(kApeSuccess, lib.decompress.seek(d, blocks));
  EXPECT_EQ("", Decompress(d, 1000));
  EXPECT_EQ(kApeErrorBadParameter, lib.decompress.seek(d, -1));
  // A seek after the end still works.
  ASSERT_EQ(kApeSuccess, lib.decompress.seek(d, 3));
  EXPECT_TRUE(Decompress(d, 4096) == pcm.substr(12));
  lib.decompress.destroy(d);
}

TEST(MacModule, CompressRefusesWhatItCannotWrite) {
  TempDir dir;
  MacLibrary& lib = Library();
  std::string path = dir.file("bad.ape");
  ApeWaveFormat threeChannels = Format(2, 16), twelveBits = Format(2, 16), misaligned = Format(2, 16),
                notPcm = Format(2, 16), noRate = Format(2, 16);
  threeChannels.channels = 3;
  threeChannels.blockAlign = 6;
  twelveBits.bitsPerSample = 12;
  misaligned.blockAlign = 3;
  notPcm.formatTag = 3;
  noRate.sampleRate = 0;
  struct Row {
    const char* what;
    const char* file;
    ApeWaveFormat format;
    int level;
    int expected;
  } rows[] = {
      {"3 channels", path.c_str(), threeChannels, kApeLevelFast, kApeErrorUnsupportedFormat},
      {"12 bits", path.c_str(), twelveBits, kApeLevelFast, kApeErrorUnsupportedFormat},
      {"block align", path.c_str(), misaligned, kApeLevelFast, kApeErrorUnsupportedFormat},
      {"float tag", path.c_str(), notPcm, kApeLevelFast, kApeErrorUnsupportedFormat},
      {"no rate", path.c_str(), noRate, kApeLevelFast, kApeErrorUnsupportedFormat},
      {"level 1500", path.c_str(), Format(2, 16), 1500, kApeErrorBadParameter},
      {"level 6000", path.c_str(), Format(2, 16), 6000, kApeErrorBadParameter},
      {"no file name", "", Format(2, 16), kApeLevelFast, kApeErrorBadParameter},
      {"missing folder", "/nonexistent-folder/x.ape", Format(2, 16), kApeLevelFast, kApeErrorIoWrite},
  };
  for (const Row& r : rows) {
    int error = -1;
    ApeCompressor* c = lib.compress.create(&error);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(r.expected, lib.compress.start(c, r.file, &r.format, kApeNoSizeLimit, r.level, nullptr,
                                            kApeCreateWavHeader))
        << r.what;
    EXPECT_EQ(kApeErrorBadParameter, lib.compress.addData(c, "abcd", 4)) << r.what << ": not started";
    lib.compress.destroy(c);
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // No audio at all is no file; calls after Finish are refused.
  ApeCompressor* c = lib.compress.create(nullptr);
  ApeWaveFormat f = Format(2, 16);
  ASSERT_EQ(kApeSuccess, lib.compress.start(c, path.c_str(), &f, kApeNoSizeLimit, kApeLevelFast, nullptr, -1));
  EXPECT_EQ(kApeErrorBadParameter, lib.compress.start(c, path.c_str(), &f, kApeNoSizeLimit, kApeLevelFast, nullptr, -1));
  EXPECT_EQ(kApeErrorNoAudio, lib.compress.finish(c, nullptr, 0, 0));
  EXPECT_EQ(kApeErrorBadParameter, lib.compress.addData(c, "abcd", 4));
  EXPECT_EQ(kApeErrorBadParameter, lib.compress.finish(c, nullptr, 0, 0));
  lib.compress.destroy(c);

  // A size limit is kept; input ending inside a block is reported, and the
  // whole blocks before it are still a valid file.
  c = lib.compress.create(nullptr);
  ASSERT_EQ(kApeSuccess, lib.compress.start(c, path.c_str(), &f, 10, kApeLevelFast, nullptr, -1));
  EXPECT_EQ(kApeSuccess, lib.compress.addData(c, "abcdefgh", 8));
  EXPECT_EQ(kApeErrorTooLarge, lib.compress.addData(c, "abcd", 4));
  EXPECT_EQ(kApeSuccess, lib.compress.addData(c, "ab", 2));
  EXPECT_EQ(kApeErrorBadParameter, lib.compress.finish(c, nullptr, 0, 0));
  lib.compress.destroy(c);
  std::string decoded;
  EXPECT_TRUE(DecodeWithFfmpeg(path, 16, &decoded));
  EXPECT_EQ("abcdefgh", decoded);

  // A write error (a full disc) ends the file with an error.
  c = lib.compress.create(nullptr);
  ASSERT_EQ(kApeSuccess, lib.compress.start(c, "/dev/full", &f, kApeNoSizeLimit, kApeLevelFast, nullptr, -1));
  std::string pcm = MakePcm(PcmSignal::kNoise, kBlocksPerFrame + 10, 2, 16);
  EXPECT_EQ(kApeErrorIoWrite, lib.compress.addData(c, pcm.data(), static_cast<int>(pcm.size())));
  EXPECT_EQ(kApeErrorIoWrite, lib.compress.addData(c, pcm.data(), 4));
  EXPECT_EQ(kApeErrorIoWrite, lib.compress.finish(c, nullptr, 0, 0));
  lib.compress.destroy(c);
}

TEST(MacModule, DecompressRefusesWhatItCannotRead) {
  TempDir dir;
  MacLibrary& lib = Library();
  std::string good = dir.file("good.ape");
  const int blocks = kBlocksPerFrame + 20000;
  std::string pcm = MakePcm(PcmSignal::kSine, blocks, 2, 16);
  ASSERT_EQ(kApeSuccess, Compress(good, pcm, Format(2, 16), kApeLevelNormal));
  std::string file = ReadFile(good);

  // A name that a URL reader would take for another protocol is a file.
  std::string wav = dir.write("a.wav", "RIFF" + std::string(100, '\0'));
  struct Row {
    std::string what, path;
    int expected;
  } rows[] = {
      {"missing", dir.file("missing.ape"), kApeErrorIoRead},
      {"not APE", wav, kApeErrorInvalidInputFile},
      {"headers cut", dir.write("cut.ape", file.substr(0, 60)), kApeErrorInvalidInputFile},
      {"empty", dir.write("empty.ape", ""), kApeErrorInvalidInputFile},
      {"protocol-like name", "pipe:0", kApeErrorIoRead},
      {"no name", "", kApeErrorBadParameter},
  };
  for (const Row& r : rows) {
    int rc = -1;
    EXPECT_EQ(nullptr, lib.decompress.create(r.path.c_str(), &rc)) << r.what;
    EXPECT_EQ(r.expected, rc) << r.what;
  }

  // A damaged first frame is reported and the second frame still comes.
  std::string damaged = file;
  damaged[400] = static_cast<char>(damaged[400] ^ 0x5A);
  int rc = -1;
  ApeDecompressor* d = lib.decompress.create(dir.write("damaged.ape", damaged).c_str(), &rc);
  ASSERT_NE(nullptr, d);
  int firstError = kApeSuccess;
  std::string out = Decompress(d, 4096, &firstError);
  lib.decompress.destroy(d);
  EXPECT_EQ(kApeErrorDecode, firstError);
  std::string secondFrame = pcm.substr(static_cast<size_t>(kBlocksPerFrame) * 4);
  ASSERT_GE(out.size(), secondFrame.size());
  EXPECT_TRUE(out.substr(out.size() - secondFrame.size()) == secondFrame);

  // A file cut inside its last frame ends the reading with an error.
  d = lib.decompress.create(dir.write("short.ape", file.substr(0, file.size() - 1000)).c_str(), &rc);
  ASSERT_NE(nullptr, d);
  firstError = kApeSuccess;
  out = Decompress(d, 4096, &firstError);
  lib.decompress.destroy(d);
  EXPECT_EQ(kApeErrorDecode, firstError);
  EXPECT_LE(out.size(), pcm.size());
}

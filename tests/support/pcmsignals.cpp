/*
 * Generates PCM test signals as raw bytes and gets PCM back from encoded files through ffmpeg, so
 * that a test can compare the two. The decode runs through the shell into a ".decoded" file beside
 * the input, which is read into memory and then removed. The batch form tries one run for the
 * whole list and falls back on the single-file form.
 */
#include "pcmsignals.h"

#include "testsupport.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

const char* PcmSignalName(PcmSignal signal) {
  switch (signal) {
    case PcmSignal::kSine: return "sine";
    case PcmSignal::kNoise: return "noise";
    case PcmSignal::kSquare: return "square";
    case PcmSignal::kExtremes: return "extremes";
    case PcmSignal::kSameChannels: return "same channels";
    case PcmSignal::kSilence: return "silence";
    case PcmSignal::kTiny: return "tiny";
  }
  return "?";
}

std::string MakePcm(PcmSignal signal, int blocks, int channels, int bits, uint32_t seed) {
  // For 16 bits the range is -32768 to 32767, for 8 bits -128 to 127; samples stay signed until
  // they are written out.
  const int32_t hi = (1 << (bits - 1)) - 1, lo = -hi - 1;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> full(lo, hi), tiny(-3, 3);
  std::string out;
  out.reserve(static_cast<size_t>(blocks) * channels * (bits / 8));
  for (int i = 0; i < blocks; ++i) {
    int32_t first = 0;
    for (int c = 0; c < channels; ++c) {
      int32_t v = 0;
      switch (signal) {
        // Adding c shifts each channel by one radian, so the channels differ.
        case PcmSignal::kSine: v = static_cast<int32_t>(0.9 * hi * std::sin(2 * M_PI * 440.0 * i / 44100 + c)); break;
        case PcmSignal::kNoise: v = full(random); break;
        // Each level lasts 50 samples, lo first, which makes a period of 100.
        case PcmSignal::kSquare: v = (i / 50) % 2 ? hi : lo; break;
        case PcmSignal::kExtremes: v = (i + c) % 2 ? hi : lo; break;
        case PcmSignal::kSameChannels: v = c == 0 ? static_cast<int32_t>(0.5 * hi * std::sin(i / 7.0)) : first; break;
        case PcmSignal::kSilence: v = 0; break;
        case PcmSignal::kTiny: v = tiny(random); break;
      }
      if (c == 0) first = v;
      // 8-bit samples are stored unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
      if (bits == 8) out.push_back(static_cast<char>(v + 128));
      // Low byte first: -2 in 24 bits is written as FE FF FF.
      for (int b = 0; bits > 8 && b < bits / 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
    }
  }
  return out;
}

namespace {

const char* RawFormat(int bits) { return bits == 8 ? "u8" : bits == 16 ? "s16le" : "s24le"; }
const char* RawCodec(int bits) { return bits == 8 ? "pcm_u8" : bits == 16 ? "pcm_s16le" : "pcm_s24le"; }
std::string InputArgs(const std::string& file) { return " -err_detect crccheck+explode -i " + ShellQuote(file); }
std::string OutputArgs(const std::string& file, int bits) {
  return std::string(" -f ") + RawFormat(bits) + " -c:a " + RawCodec(bits) + " -y " + ShellQuote(file + ".decoded");
}
const char kFfmpeg[] = "ffmpeg -nostdin -v error";

}  // namespace

bool DecodeWithFfmpeg(const std::string& file, int bits, std::string* pcm, std::string* errors) {
  std::string messages;
  int rc = RunShell(kFfmpeg + InputArgs(file) + OutputArgs(file, bits), &messages);
  if (errors) *errors = messages;
  // On failure *pcm keeps what it held before.
  if (rc != 0) return false;
  *pcm = ReadFile(file + ".decoded");
  std::remove((file + ".decoded").c_str());
  return true;
}

void DecodeWithFfmpeg(std::vector<FfmpegDecode>& files) {
  std::string inputs, outputs;
  for (size_t i = 0; i < files.size(); ++i) {
    inputs += InputArgs(files[i].file);
    // ffmpeg applies options to the output that follows them, so each file gets its own map,
    // format and codec; "-map 2:a" takes the audio of the third input.
    outputs += " -map " + std::to_string(i) + ":a" + OutputArgs(files[i].file, files[i].bits);
  }
  std::string messages;
  bool all = !files.empty() && RunShell(kFfmpeg + inputs + outputs, &messages) == 0;
  for (FfmpegDecode& f : files) {
    if (all) {
      f.ok = true;
      f.pcm = ReadFile(f.file + ".decoded");
      std::remove((f.file + ".decoded").c_str());
    } else {
      f.ok = DecodeWithFfmpeg(f.file, f.bits, &f.pcm, &f.errors);
    }
  }
}

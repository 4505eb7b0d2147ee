// Stand-in for the JM (H.264 reference) encoder program, which Debian does
// not ship: takes its command line and encodes the raw i420 frames with
// Debian's x264 into a raw H.264 (Annex B) stream, as the reference
// encoder writes.
//
//   lencod [-d defaults.cfg] [-f config.cfg ...] [-p Key=Value ...]
//
// Settings come from the files (lines "Key = Value", '#' starts a comment)
// and then the -p switches, later ones winning. InputFile "pipe:N" is the
// inherited descriptor N, any other name a file; OutputFile is the stream
// written. Settings and what x264 is given for them:
//   SourceWidth, SourceHeight  --input-res (both needed)
//   OutputWidth, OutputHeight  a resize filter when they differ
//   FrameRate                  --fps (30 when not given)
//   FramesToBeEncoded          --frames (0: all)
//   Bitrate (bits/s)           --bitrate in kbit/s (constant quantiser
//                              QPISlice, else --crf 23, without it)
//   ProfileIDC 66, 77, 88, 100 --profile baseline, main, main, high
//   LevelIDC                   --level (30 is 3.0)
//   NumberBFrames              --bframes
//   SymbolMode 0               --no-cabac
//   NumberReferenceFrames      --ref
//   SearchRange                --merange (at least 4)
//   DisableSubpelME 1          --subme 0
//   Transform8x8Mode 0         --no-8x8dct
//   WeightedPrediction 0       --weightp 0
//   PicInterlace 1 or 2        --interlaced
// Every other setting is accepted and has no effect (named on standard
// error).
#include "platform/programs/mplayerline.h"
#include "platform/programs/standin.h"

#include <fstream>
#include <map>
#include <set>

using namespace standin;

namespace {

const char kUsage[] = "usage: lencod [-d file] [-f file] [-p Key=Value ...]";

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// "Key = Value" (a '#' starts a comment); false for anything else.
bool SplitSetting(const std::string& text, std::string* key, std::string* value) {
  std::string t = text.substr(0, text.find('#'));
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  if (value->size() >= 2 && value->front() == '"' && value->back() == '"') *value = value->substr(1, value->size() - 2);
  return !key->empty();
}

bool ReadConfig(const std::string& path, std::map<std::string, std::string>* settings) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "lencod: cannot read the configuration %s\n", path.c_str());
    return false;
  }
  std::string line, key, value;
  while (std::getline(in, line))
    if (SplitSetting(line, &key, &value)) (*settings)[key] = value;
  return true;
}

long long Number(const std::map<std::string, std::string>& s, const char* key, long long fallback) {
  auto it = s.find(key);
  long long v = 0;
  return it != s.end() && WholeNumber(it->second, &v) ? v : fallback;
}

// The settings this program maps; the rest are named as ignored.
const std::set<std::string> kMapped = {
    "InputFile",     "OutputFile",      "SourceWidth",      "SourceHeight",          "OutputWidth",
    "OutputHeight",  "FrameRate",       "FramesToBeEncoded", "Bitrate",              "ProfileIDC",
    "LevelIDC",      "NumberBFrames",   "SymbolMode",       "NumberReferenceFrames", "SearchRange",
    "DisableSubpelME", "Transform8x8Mode", "WeightedPrediction", "PicInterlace",     "QPISlice",
    "RateControlEnable"};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc || (a != "-d" && a != "-f" && a != "-p")) {
      std::fprintf(stderr, "lencod: unknown argument %s\n%s\n", a.c_str(), kUsage);
      return 2;
    }
    const std::string v = argv[++i];
    std::string key, value;
    if (a == "-p") {
      if (!SplitSetting(v, &key, &value)) {
        std::fprintf(stderr, "lencod: -p %s is not Key=Value\n", v.c_str());
        return 2;
      }
      s[key] = value;
    } else if (!ReadConfig(v, &s)) {
      return 2;
    }
  }
  for (const auto& kv : s)
    if (!kMapped.count(kv.first)) std::fprintf(stderr, "lencod: %s has no effect here\n", kv.first.c_str());
  const long long w = Number(s, "SourceWidth", 0), h = Number(s, "SourceHeight", 0);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || s["OutputFile"].empty() || s["InputFile"].empty())
    return Usage("lencod: SourceWidth, SourceHeight, InputFile and OutputFile are needed");
  std::string input = s["InputFile"];
  if (input.compare(0, 5, "pipe:") == 0) {
    const int fd = ParseInheritedFd(input.substr(5));
    if (fd < 0) {
      std::fprintf(stderr, "lencod: %s is not an open descriptor\n", input.c_str());
      return 2;
    }
    input = FdPath(fd);
  } else if (input[0] == '-') {
    input = "./" + input;  // a file, never a switch
  }
  const std::string fps = s.count("FrameRate") && !s["FrameRate"].empty() ? s["FrameRate"] : "30";
  std::vector<std::string> args = {FindSystemTool("x264"), "--quiet", "--demuxer", "raw", "--input-csp", "i420",
                                   "--input-res", std::to_string(w) + "x" + std::to_string(h), "--fps", fps};
  if (long long n = Number(s, "FramesToBeEncoded", 0); n > 0) args.insert(args.end(), {"--frames", std::to_string(n)});
  const long long ow = Number(s, "OutputWidth", w), oh = Number(s, "OutputHeight", h);
  if ((ow != w || oh != h) && ow > 0 && oh > 0)
    args.insert(args.end(), {"--video-filter", "resize:" + std::to_string(ow) + "," + std::to_string(oh)});
  const long long bitrate = Number(s, "Bitrate", 0);
  if (bitrate > 0 && Number(s, "RateControlEnable", 1) != 0)
    args.insert(args.end(), {"--bitrate", std::to_string(std::max(1LL, bitrate / 1000))});
  else if (s.count("QPISlice"))
    args.insert(args.end(), {"--qp", std::to_string(Number(s, "QPISlice", 28))});
  else
    args.insert(args.end(), {"--crf", "23"});
  switch (Number(s, "ProfileIDC", 0)) {
    case 66: args.insert(args.end(), {"--profile", "baseline"}); break;
    case 77:
    case 88: args.insert(args.end(), {"--profile", "main"}); break;
    case 100: args.insert(args.end(), {"--profile", "high"}); break;
    default: break;
  }
  if (long long l = Number(s, "LevelIDC", 0); l > 0)
    args.insert(args.end(), {"--level", std::to_string(l / 10) + "." + std::to_string(l % 10)});
  if (s.count("NumberBFrames")) args.insert(args.end(), {"--bframes", std::to_string(Number(s, "NumberBFrames", 0))});
  if (Number(s, "SymbolMode", 1) == 0) args.push_back("--no-cabac");
  if (long long r = Number(s, "NumberReferenceFrames", 0); r > 0) args.insert(args.end(), {"--ref", std::to_string(r)});
  if (long long r = Number(s, "SearchRange", 0); r > 0)
    args.insert(args.end(), {"--merange", std::to_string(std::max(4LL, r))});
  if (Number(s, "DisableSubpelME", 0) == 1) args.insert(args.end(), {"--subme", "0"});
  if (s.count("Transform8x8Mode") && Number(s, "Transform8x8Mode", 1) == 0) args.push_back("--no-8x8dct");
  if (s.count("WeightedPrediction") && Number(s, "WeightedPrediction", 1) == 0)
    args.insert(args.end(), {"--weightp", "0"});
  if (Number(s, "PicInterlace", 0) > 0) args.push_back("--interlaced");
  args.insert(args.end(), {"--muxer", "raw", "-o", s["OutputFile"], input});
  return Exec(args);
}

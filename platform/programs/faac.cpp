// Stand-in for the FAAC encoder, which Debian does not ship: takes the line
// the AAC encoder class writes ("faac [-q N | -b N] [--mpeg-vers 2|4]
// [--tns] [--title T --artist A --album B --comment C] -o FILE -") and
// encodes the WAV stream on its standard input with FFmpeg's AAC encoder,
// which reads the pipe itself (no copy of the audio here). An output ending
// in .m4a or .mp4 is an MP4 file with the tags, anything else ADTS (which
// carries none, as with FAAC); "-o -" writes ADTS to the standard output.
// Files are written beside the output and renamed over it only when the
// encoder succeeded.
#include "platform/programs/standin.h"

using namespace standin;

namespace {

// FAAC's quality 100 is about 128 kbit/s for stereo; FFmpeg's encoder is
// steered by bitrate.
constexpr long long kDefaultQuality = 100;
constexpr long long kMinQuality = 10, kMaxQuality = 500;
constexpr long long kMinKbps = 8, kMaxKbps = 576;
constexpr double kKbpsPerQuality = 1.28;

struct Line {
  long long kbps = 0;
  bool mpeg2 = false;
  bool tns = false;
  std::vector<std::pair<std::string, std::string>> tags;
  std::string input, output;
};

bool IsMp4Output(const std::string& path) {
  const std::string ext = ExtOf(path);
  return ext == "m4a" || ext == "mp4";
}

// Reads the line; an error text when it is not one FAAC takes.
std::string ReadLine(const std::vector<std::string>& a, Line* line) {
  long long quality = kDefaultQuality;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& s = a[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= a.size()) return false;
      *out = a[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    if (s == "-q") {
      if (!value(&v) || !WholeNumber(v, &n) || n < kMinQuality || n > kMaxQuality) return "bad quality for -q";
      quality = n;
      line->kbps = 0;
    } else if (s == "-b") {
      if (!value(&v) || !WholeNumber(v, &n) || n < kMinKbps || n > kMaxKbps) return "bad bitrate for -b";
      line->kbps = n;
    } else if (s == "--mpeg-vers") {
      if (!value(&v) || (v != "2" && v != "4")) return "--mpeg-vers takes 2 or 4";
      line->mpeg2 = v == "2";
    } else if (s == "--tns") {
      line->tns = true;
    } else if (s == "--title" || s == "--artist" || s == "--album" || s == "--comment") {
      if (!value(&v)) return s + " needs a text";
      line->tags.push_back({s.substr(2), v});
    } else if (s == "-o") {
      if (!value(&line->output) || line->output.empty()) return "-o needs a file";
    } else if (s == "-" || (!s.empty() && s[0] != '-')) {
      if (!line->input.empty()) return "more than one input";
      line->input = s;
    } else {
      return "unknown option " + s;
    }
  }
  if (line->input.empty()) return "no input";
  if (line->output.empty()) return "no output (-o)";
  if (line->kbps == 0) line->kbps = static_cast<long long>(quality * kKbpsPerQuality);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    std::printf("Freeware Advanced Audio Coder\nFAAC stand-in on FFmpeg's AAC encoder\n");
    return 0;
  }
  Line line;
  const std::string error = ReadLine(a, &line);
  if (!error.empty()) return Usage(("faac: " + error).c_str());

  std::vector<std::string> args = FFmpegBase();
  args.insert(args.end(), {"-f", "wav", "-i", line.input == "-" ? "pipe:0" : FileArg(line.input), "-vn", "-c:a", "aac",
                           "-b:a", std::to_string(line.kbps) + "k", "-aac_tns", line.tns ? "1" : "0"});
  if (line.output == "-" || !IsMp4Output(line.output)) {
    args.insert(args.end(), {"-f", "adts"});
    if (line.mpeg2) args.insert(args.end(), {"-write_mpeg2", "1"});
    if (line.output == "-") {
      args.push_back("pipe:1");
      return Exec(args);
    }
  } else {
    for (const auto& [key, text] : line.tags) args.insert(args.end(), {"-metadata", key + "=" + text});
    const std::vector<std::string> format = Mp4FormatArgs(ExtOf(line.output));
    args.insert(args.end(), format.begin(), format.end());
  }
  return RunIntoFile(args, line.output);
}

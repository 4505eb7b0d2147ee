// Stand-in for the FFmpeg program: takes the command lines the program
// writes for FFmpeg and hands Debian's ffmpeg the same job in the form it
// accepts, then replaces itself with it (no copy of the media).
//
// The decoder sources' lines (a YUV4MPEG2 or WAV stream to a pipe) are
// served by the decoder side (ffmpegdecoder.h).
//
// Translations (a command line already in the current form passes
// unchanged):
//  - stream-copy switches written among an input's options (after the
//    input they belong to, before the next "-i") go to the output;
//  - a frame size given for a container input (not raw video) is dropped:
//    it only applies to raw frames;
//  - switches written after the output file move in front of it;
//  - "-newaudio" is dropped: the "-map" switches already pick every track;
//  - AMV output gets the audio its format needs (22050 Hz mono, unless the
//    line names a rate or channel count for the output) and the audio block
//    size its muxer needs (one video frame's worth of samples) unless the
//    line names one.
#include "platform/programs/standin.h"
#include "platform/programs/ffmpegdecoder.h"

#include <set>

using namespace standin;

namespace {

// Switches without a value; every other switch takes one.
const std::set<std::string> kFlags = {
    "-y", "-n", "-an", "-vn", "-sn", "-dn", "-copyts", "-newaudio", "-newvideo", "-deinterlace", "-nostdin",
    "-hide_banner", "-shortest", "-stats", "-nostats", "-benchmark", "-re", "-ignore_unknown", "-nr", "-intra",
    "-psnr", "-vstats", "-dump", "-hex", "-version", "-formats", "-codecs", "-encoders", "-decoders", "-h", "-help"};

// The one audio sample rate of the AMV format.
constexpr long long kAmvSampleRate = 22050;

struct Group {
  std::vector<std::string> opts;
  std::string target;  // the input or output file
};

bool IsCopySwitch(const std::string& a) {
  return a == "-acodec" || a == "-vcodec" || a == "-c" || a == "-codec" || a == "-c:a" || a == "-c:v";
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::vector<std::string> line(argv + 1, argv + argc); IsFFmpegDecoderLine(line))
    return RunFFmpegDecoderLine(line);
  std::vector<Group> inputs, outputs;
  std::vector<std::string> pending;
  bool structured = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-i" && i + 1 < argc) {
      inputs.push_back({pending, argv[++i]});
      pending.clear();
    } else if (a.size() > 1 && a[0] == '-') {
      pending.push_back(a);
      if (!kFlags.count(a)) {
        if (i + 1 >= argc) {
          structured = false;
          break;
        }
        pending.push_back(argv[++i]);
      }
    } else {
      outputs.push_back({pending, a});
      pending.clear();
    }
  }
  std::vector<std::string> args = {FindSystemTool("ffmpeg")};
  if (!structured || inputs.empty() || outputs.empty()) {
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    return Exec(args);
  }
  // Trailing switches belong to the last output.
  outputs.back().opts.insert(outputs.back().opts.end(), pending.begin(), pending.end());

  std::vector<std::string> moved;
  for (Group& g : inputs) {
    bool rawFrames = false;
    for (size_t k = 0; k + 1 < g.opts.size(); ++k)
      if (g.opts[k] == "-f" && g.opts[k + 1] == "rawvideo") rawFrames = true;
    std::vector<std::string> kept;
    for (size_t k = 0; k < g.opts.size(); ++k) {
      const std::string& o = g.opts[k];
      bool hasValue = !kFlags.count(o) && k + 1 < g.opts.size();
      if (hasValue && IsCopySwitch(o) && g.opts[k + 1] == "copy") {
        moved.push_back(o);
        moved.push_back("copy");
        ++k;
      } else if (hasValue && o == "-s" && !rawFrames) {
        ++k;
      } else if (o == "-newaudio") {
        continue;
      } else {
        kept.push_back(o);
        if (hasValue) kept.push_back(g.opts[++k]);
      }
    }
    g.opts = kept;
  }
  // The AMV format carries 22050 Hz mono audio only, in blocks of exactly
  // one frame's worth of samples: audio of any other form is converted.
  std::string fps;
  for (const Group& g : inputs)
    for (size_t k = 0; k + 1 < g.opts.size(); ++k)
      if (g.opts[k] == "-r") fps = g.opts[k + 1];
  for (Group& g : outputs) {
    bool amv = false, sized = false, rated = false, mixed = false;
    for (size_t k = 0; k + 1 < g.opts.size(); ++k) {
      if (g.opts[k] == "-f" && g.opts[k + 1] == "amv") amv = true;
      if (g.opts[k] == "-block_size") sized = true;
      if (g.opts[k] == "-ar") rated = true;
      if (g.opts[k] == "-ac") mixed = true;
    }
    if (!amv) continue;
    if (!rated) g.opts.insert(g.opts.end(), {"-ar", std::to_string(kAmvSampleRate)});
    if (!mixed) g.opts.insert(g.opts.end(), {"-ac", "1"});
    long long num = std::atoll(fps.c_str()), den = 1;
    size_t slash = fps.find('/');
    if (slash != std::string::npos) den = std::atoll(fps.c_str() + slash + 1);
    long long ar = kAmvSampleRate;
    for (size_t k = 0; k + 1 < g.opts.size(); ++k)
      if (g.opts[k] == "-ar") ar = std::atoll(g.opts[k + 1].c_str());
    if (!sized && ar > 0 && num > 0 && den > 0) g.opts.insert(g.opts.end(), {"-block_size", std::to_string(ar * den / num)});
  }
  for (Group& g : inputs) {
    args.insert(args.end(), g.opts.begin(), g.opts.end());
    args.push_back("-i");
    args.push_back(g.target);
  }
  for (size_t n = 0; n < outputs.size(); ++n) {
    Group& g = outputs[n];
    if (n == 0) args.insert(args.end(), moved.begin(), moved.end());
    for (size_t k = 0; k < g.opts.size(); ++k) {
      const std::string& o = g.opts[k];
      if (o == "-newaudio") continue;
      args.push_back(o);
      if (!kFlags.count(o) && k + 1 < g.opts.size()) args.push_back(g.opts[++k]);
    }
    args.push_back(g.target);
  }
  return Exec(args);
}

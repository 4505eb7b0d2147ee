// Stand-in for the JM (H.264 reference) decoder program:
//
//   ldecod -i input [-i input2 ...] -o output
//
// decodes the H.264 streams with Debian's ffmpeg into raw i420 frames (no
// header, as the reference decoder writes them). An output "fd:N" is the
// inherited descriptor N, any other output a file. Several inputs (also
// written "-iNAME") are decoded one after the other into one output.
#include "platform/programs/ffmpegdecoder.h"
#include "platform/programs/mplayerline.h"
#include "platform/programs/standin.h"

using namespace standin;

int main(int argc, char** argv) {
  const char kUsage[] = "usage: ldecod -i input [-i input ...] -o fd:N|output";
  std::vector<std::string> inputs;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-i" || a == "-o") && i + 1 < argc) {
      (a == "-i" ? inputs.emplace_back() : output) = argv[++i];
    } else if (a.size() > 2 && a.compare(0, 2, "-i") == 0) {
      inputs.push_back(a.substr(2));
    } else {
      std::fprintf(stderr, "ldecod: unknown argument %s\n%s\n", a.c_str(), kUsage);
      return 2;
    }
  }
  if (inputs.empty() || output.empty()) return Usage(kUsage);
  std::string target;
  if (output.compare(0, 3, "fd:") == 0) {
    const int fd = ParseInheritedFd(output.substr(3));
    if (fd < 0) {
      std::fprintf(stderr, "ldecod: %s is not an open descriptor\n", output.c_str());
      return 2;
    }
    target = "pipe:" + std::to_string(fd);
  } else {
    target = FileArg(output);
  }
  std::vector<std::string> args = FFmpegBase();
  for (const std::string& in : inputs) args.insert(args.end(), {"-i", FFmpegInputArg(in)});
  if (inputs.size() > 1) {
    std::string graph;
    for (size_t k = 0; k < inputs.size(); ++k) graph += "[" + std::to_string(k) + ":v:0]";
    graph += "concat=n=" + std::to_string(inputs.size()) + ":v=1:a=0[v]";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]"});
  } else {
    args.insert(args.end(), {"-map", "0:v:0"});
  }
  args.insert(args.end(), {"-an", "-sn", "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", target});
  return Exec(args);
}

// Stand-in for the ASF re-multiplexer: rewrites an ASF/WMV file into a
// fresh ASF container (stream copy) through Debian's ffmpeg.
//
//   asfbin -i input -o output
#include "platform/programs/standin.h"

using namespace standin;

int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-i" || a == "-o") && i + 1 < argc) (a == "-i" ? in : out) = argv[++i];
    else if (!a.empty() && a[0] == '-') continue;
    else return Usage("usage: asfbin -i input -o output");
  }
  if (in.empty() || out.empty()) return Usage("usage: asfbin -i input -o output");
  if (!FileExists(in)) {
    std::fprintf(stderr, "cannot open %s\n", in.c_str());
    return 1;
  }
  std::vector<std::string> args = FFmpegBase();
  args.insert(args.end(), {"-i", FileArg(in), "-map", "0", "-c", "copy", "-f", "asf", FileArg(out)});
  return Exec(args);
}

// Stand-in for the x264 program: passes the command line the program
// writes to Debian's x264 with the switches that x264 renamed or dropped
// translated, then replaces itself with it.
//   --no-psnr, --no-ssim     dropped (neither is computed unless asked for)
//   --fullrange on|off       --range pc|tv
//   --pictiming              --pic-struct
//   a size "WxH" after the input (the old way of giving raw input's size)
//                            --input-res WxH
//   --input-csp yuy2         --input-csp yuyv (the same packed 4:2:2)
#include "platform/programs/standin.h"

#include <regex>

using namespace standin;

int main(int argc, char** argv) {
  std::vector<std::string> args = {FindSystemTool("x264")};
  const std::regex size("[0-9]+x[0-9]+");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-psnr" || a == "--no-ssim") continue;
    if (a == "--fullrange" && i + 1 < argc) {
      const std::string v = argv[++i];
      args.insert(args.end(), {"--range", v == "off" ? "tv" : "pc"});
    } else if (a == "--input-csp" && i + 1 < argc && std::string(argv[i + 1]) == "yuy2") {
      args.insert(args.end(), {"--input-csp", "yuyv"});
      ++i;
    } else if (a == "--pictiming") {
      args.push_back("--pic-struct");
    } else if (std::regex_match(a, size) && std::string(argv[i - 1]) != "--input-res") {
      args.insert(args.end(), {"--input-res", a});
    } else {
      args.push_back(a);
    }
  }
  return Exec(args);
}

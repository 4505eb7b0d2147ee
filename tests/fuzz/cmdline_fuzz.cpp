// The command-line splitter and its inverse: Q(x) splits back to exactly x;
// the quoted parts of the input joined into one line split back to those
// parts, and so do the program's own arguments joined for the command line,
// each one token that is an option only when it was written bare.
#include "app/cmdline.h"
#include "core/childprocess.h"
#include "fuzz_support.h"

namespace {
constexpr size_t kMaxArguments = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = SplitAtNul(data, size, kMaxArguments);
  for (std::string& a : args) a = UpToNul(a);
  std::string quotedLine;
  for (const std::string& a : args) {
    FUZZ_CHECK(SplitCommandLine(Q(a).c_str()) == std::vector<std::string>{a});
    quotedLine += (quotedLine.empty() ? "" : " ") + Q(a);
  }
  FUZZ_CHECK(SplitCommandLine(quotedLine.c_str()) == args);

  std::vector<bool> quoted;
  std::string joined = JoinCommandLine(args);
  FUZZ_CHECK(SplitCommandLine(joined.c_str(), &quoted) == args);
  for (size_t i = 0; i < args.size(); ++i)
    FUZZ_CHECK(quoted[i] == (args[i].empty() || args[i].find_first_of(" \t\"") != std::string::npos));

  // Any text splits into tokens that quote back to the same split.
  std::string line = args[0];
  std::vector<std::string> tokens = SplitCommandLine(line.c_str());
  std::string requoted;
  for (const std::string& t : tokens) requoted += (requoted.empty() ? "" : " ") + Q(t);
  FUZZ_CHECK(SplitCommandLine(requoted.c_str()) == tokens);
  return 0;
}

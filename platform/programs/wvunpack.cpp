// Stand-in for the WavPack decoder: takes the line the WavPack source
// writes ("wvunpack -r [--skip=N] file -", raw PCM to the standard output)
// and runs Debian's wvunpack, which names its output with "-o -" and reads
// a lone "-" as its input. Everything else passes unchanged; the decoder
// then replaces this process (no copy of the audio).
#include "platform/programs/standin.h"

using namespace standin;

int main(int argc, char** argv) {
  std::vector<std::string> args = {FindSystemTool("wvunpack"), "-q"};
  std::vector<std::string> rest(argv + 1, argv + argc);
  bool hasInput = false;
  for (size_t i = 0; i + 1 < rest.size(); ++i)
    if (rest[i].empty() || rest[i][0] != '-' || rest[i] == "-") hasInput = true;
  // A trailing "-" after an input file is the output.
  const bool stdoutOutput = hasInput && !rest.empty() && rest.back() == "-";
  if (stdoutOutput) rest.pop_back();
  args.insert(args.end(), rest.begin(), rest.end());
  if (stdoutOutput) {
    args.push_back("-o");
    args.push_back("-");
  }
  return Exec(args);
}

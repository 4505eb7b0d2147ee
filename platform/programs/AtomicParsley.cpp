// Stand-in for the MP4 atom tool: writes a copy of an MPEG-4 file with the
// atoms its settings file asks for, through Debian's AtomicParsley.
//
//   AtomicParsley input output [settings]
//
// The settings file holds one AtomicParsley option a line, as "name=value"
// or a bare "name" ("stik=Movie" is --stik Movie); empty lines, lines
// starting with ';' or '#' and [section] lines are skipped. Without
// settings (or with none to apply) the output is a plain copy. The output
// appears only when the run succeeded.
#include "platform/programs/standin.h"

#include <fstream>

using namespace standin;

namespace {

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The options of the settings file; false when it cannot be read.
bool ReadSettings(const std::string& path, std::vector<std::string>* options) {
  if (path.empty()) return true;
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    std::string name = Trimmed(line.substr(0, eq));
    while (!name.empty() && name[0] == '-') name.erase(0, 1);
    if (name.empty()) continue;
    options->push_back("--" + name);
    if (eq != std::string::npos) options->push_back(Trimmed(line.substr(eq + 1)));
  }
  return true;
}

// Copies input to output through a temporary file beside it.
int CopyInto(const std::string& input, const std::string& output) {
  std::ifstream in(input, std::ios::binary);
  const std::string temp = TempBeside(output, ExtOf(output));
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  if (in && out && std::rename(temp.c_str(), output.c_str()) == 0) return 0;
  std::remove(temp.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage("usage: AtomicParsley input output [settings]");
  const std::string input = argv[1], output = argv[2];
  std::vector<std::string> options;
  if (!FileExists(input) || !ReadSettings(argc == 4 ? argv[3] : "", &options)) {
    std::fprintf(stderr, "cannot read %s\n", FileExists(input) ? argv[3] : input.c_str());
    return 1;
  }
  if (options.empty()) return CopyInto(input, output);
  const std::string temp = TempBeside(output, ExtOf(output));
  std::vector<std::string> args = {FindSystemTool("AtomicParsley"), input};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", temp});
  const int rc = Run(args);
  if (rc == 0 && FileExists(temp) && std::rename(temp.c_str(), output.c_str()) == 0) return 0;
  std::remove(temp.c_str());
  return rc ? rc : 1;
}

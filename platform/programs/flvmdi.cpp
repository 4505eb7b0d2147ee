// Stand-in for the FLV metadata injector: adds the onMetaData tag (with the
// key-frame index) to an FLV file in place, through Debian's yamdi. The file
// is replaced only when yamdi succeeded.
//
//   flvmdi file [/x] [/k] [/l]
//
// /x also writes the metadata beside the file as <file without .flv>.xml,
// /l adds the onLastSecond event; the key-frame index (/k) is always
// written.
#include "platform/programs/standin.h"

using namespace standin;

int main(int argc, char** argv) {
  std::string file;
  bool xml = false, lastSecond = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = Lower(argv[i]);
    if (a == "/x") xml = true;
    else if (a == "/l") lastSecond = true;
    else if (a == "/k") continue;
    else if (file.empty()) file = argv[i];
    else return Usage("usage: flvmdi file [/x] [/k] [/l]");
  }
  if (file.empty()) return Usage("usage: flvmdi file [/x] [/k] [/l]");
  if (!FileExists(file)) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    return 1;
  }
  const std::string temp = TempBeside(file, "flv");
  std::vector<std::string> args = {FindSystemTool("yamdi"), "-i", file, "-o", temp};
  if (xml) {
    const size_t dot = file.find_last_of('.');
    const size_t slash = file.find_last_of('/');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    args.insert(args.end(), {"-x", (hasExt ? file.substr(0, dot) : file) + ".xml"});
  }
  if (lastSecond) args.push_back("-l");
  const int rc = Run(args);
  if (rc == 0 && std::rename(temp.c_str(), file.c_str()) == 0) return 0;
  std::remove(temp.c_str());
  return rc ? rc : 1;
}

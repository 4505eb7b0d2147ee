// Stand-in for the transport-stream multiplexer: reads its meta file and
// joins the listed streams into an MPEG transport stream (or a Blu-ray
// M2TS) through Debian's ffmpeg (stream copy only).
//
//   tsMuxeR meta-file output
//
// The meta file holds a MUXOPT line and one line per stream:
//   V_MPEG4/ISO/AVC, "file.264", insertSEI, contSPS
//   A_AAC, "file.m4a", track=1
// A file name between quotes is read by the command-line rules (a quote
// inside it is written \", backslashes before a quote are doubled).
// With --blu-ray or --avchd, or an output that is a folder, the stream is
// written as 00000.m2ts inside that folder.
#include "platform/cmdline.h"
#include "platform/programs/standin.h"

#include <fstream>
#include <sstream>

using namespace standin;

namespace {

std::string TrimText(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

struct Stream {
  std::string codec, file;
  int track = 0;  // 1-based track inside a container file, 0 = first of its kind
  std::string fps;
};

// Splits one stream line at commas outside double quotes. A quoted file
// name follows the command-line rules the muxer writes it with, so quotes,
// backslashes and commas inside it are the name's own.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  const char* p = line.c_str();
  for (;;) {
    out.push_back(cmdline::ReadArgument(p, ",", " \t\r\n"));
    if (*p != ',') break;
    ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage("usage: tsMuxeR meta-file output");
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot open meta file %s\n", argv[1]);
    return 1;
  }
  std::vector<Stream> streams;
  bool bluRay = false;
  std::string line;
  while (std::getline(in, line)) {
    line = TrimText(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 6, "MUXOPT") == 0) {
      std::istringstream opts(line.substr(6));
      for (std::string o; opts >> o;) {
        if (o == "--blu-ray" || o == "--avchd") bluRay = true;
      }
      continue;
    }
    std::vector<std::string> f = Fields(line);
    if (f.size() < 2) continue;
    Stream s;
    s.codec = f[0];
    s.file = f[1];
    for (size_t i = 2; i < f.size(); ++i) {
      if (f[i].compare(0, 6, "track=") == 0) s.track = std::atoi(f[i].c_str() + 6);
      else if (f[i].compare(0, 4, "fps=") == 0) s.fps = f[i].substr(4);
    }
    if (!FileExists(s.file)) {
      std::fprintf(stderr, "cannot open %s\n", s.file.c_str());
      return 1;
    }
    streams.push_back(s);
  }
  if (streams.empty()) {
    std::fprintf(stderr, "no streams in %s\n", argv[1]);
    return 1;
  }
  std::string out = argv[2];
  if (bluRay || DirExists(out)) {
    if (!DirExists(out) && mkdir(out.c_str(), 0777) != 0) {
      std::fprintf(stderr, "cannot create %s\n", out.c_str());
      return 1;
    }
    if (out.back() != '/') out += '/';
    out += "00000.m2ts";
  }

  std::vector<std::string> args = FFmpegBase();
  for (const Stream& s : streams) {
    AddRawRate(args, s.file, s.fps);
    args.insert(args.end(), {"-i", FileArg(s.file)});
  }
  for (size_t k = 0; k < streams.size(); ++k) {
    const Stream& s = streams[k];
    std::string kind = s.codec.compare(0, 2, "V_") == 0 ? "v" : "a";
    std::string map = std::to_string(k) + ":" + kind + ":" + std::to_string(s.track > 0 ? s.track - 1 : 0);
    args.insert(args.end(), {"-map", map});
  }
  args.insert(args.end(), {"-c", "copy", "-f", "mpegts"});
  if (ExtOf(out) == "m2ts") args.insert(args.end(), {"-mpegts_m2ts_mode", "1"});
  args.push_back(FileArg(out));
  return Exec(args);
}

// Stand-in for the MP4 creator: joins streams into an MP4 file, hints an
// existing file for streaming, or extracts one track, through Debian's
// ffmpeg (stream copy only). The output appears only when the run
// succeeded.
//
//   mp4creator [-allow-avi-files] [-rate=r] [switches] -create=file [-hint=n] ... dest
//   mp4creator [switches] file [-hint=n]          (hints or optimises file in place)
//   mp4creator input -o output -extract=track
//   mp4creator -version
#include "platform/programs/standin.h"

#include <cstdio>

using namespace standin;

namespace {

bool Value(const std::string& a, const char* name, std::string* v) {
  size_t n = std::strlen(name);
  if (a.compare(0, n, name) != 0) return false;
  *v = a.substr(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> creates, positional;
  std::string rate, extract, out, v;
  bool hint = false, optimize = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-version") {
      std::printf("mp4creator stand-in 1.0 (remuxing with ffmpeg)\n");
      return 0;
    }
    if (Value(a, "-create=", &v)) creates.push_back(v);
    else if (Value(a, "-rate=", &v)) rate = v;
    else if (Value(a, "-extract=", &v)) extract = v;
    else if (Value(a, "-hint=", &v) || a == "-hint") hint = true;
    else if (a == "-optimize") optimize = true;
    else if (a == "-o" && i + 1 < argc) out = argv[++i];
    else if (!a.empty() && a[0] == '-') continue;  // compliance, profile, MTU and interleave switches
    else positional.push_back(a);
  }
  if (positional.size() != 1) return Usage("usage: mp4creator -create=file ... destination");
  const std::string& file = positional[0];

  std::vector<std::string> args = FFmpegBase();
  if (!extract.empty()) {
    int track = std::atoi(extract.c_str());
    if (out.empty() || track < 1) return Usage("usage: mp4creator input -o output -extract=track");
    args.insert(args.end(), {"-i", FileArg(file), "-map", "0:" + std::to_string(track - 1), "-c", "copy"});
    std::string ext = ExtOf(out);
    if (ext == "aac") args.insert(args.end(), {"-f", "adts"});
    else if (ext == "264" || ext == "h264") args.insert(args.end(), {"-f", "h264"});
    else if (ext == "m4v" || ext == "cmp") args.insert(args.end(), {"-f", "m4v"});
    return RunIntoFile(args, out);
  }

  std::string flags;
  if (hint) flags += "+rtphint";
  if (optimize) flags += "+faststart";

  if (creates.empty()) {
    // Hint or optimise an existing file: rewrite it beside itself and
    // replace it only when the rewrite succeeded.
    if (!FileExists(file)) {
      std::fprintf(stderr, "cannot open %s\n", file.c_str());
      return 1;
    }
    if (flags.empty()) return 0;
    std::string temp = TempBeside(file, "mp4");
    // Hint tracks of an earlier run are made anew, not copied.
    args.insert(args.end(), {"-i", FileArg(file), "-map", "0:v?", "-map", "0:a?", "-c", "copy", "-movflags", flags, "-f", "mp4",
                             FileArg(temp)});
    int rc = Run(args);
    if (rc != 0 || std::rename(temp.c_str(), file.c_str()) != 0) {
      std::remove(temp.c_str());
      return rc ? rc : 1;
    }
    return 0;
  }

  for (const std::string& c : creates) {
    if (!FileExists(c)) {
      std::fprintf(stderr, "cannot open %s\n", c.c_str());
      return 1;
    }
    AddRawRate(args, c, rate);
    args.insert(args.end(), {"-i", FileArg(c)});
  }
  for (size_t k = 0; k < creates.size(); ++k) args.insert(args.end(), {"-map", std::to_string(k)});
  args.insert(args.end(), {"-c", "copy"});
  if (!flags.empty()) args.insert(args.end(), {"-movflags", flags});
  const std::vector<std::string> format = Mp4FormatArgs(ExtOf(file));
  args.insert(args.end(), format.begin(), format.end());
  return RunIntoFile(args, file);
}

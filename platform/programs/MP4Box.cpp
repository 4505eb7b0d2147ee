// Stand-in for the MP4 multiplexer: joins elementary streams and container
// tracks into an MP4/3GP/MOV file, or extracts one raw track, through
// Debian's ffmpeg (stream copy only). The output appears only when the run
// succeeded.
//
//   MP4Box [-tmp dir] [switches] [-3gp] [-quiet] -add file[#video|#audio][:fps=r][:par=n:d] ... dest
//   MP4Box input -out output -raw track      (also: -raw track input -out output)
//   MP4Box -version
#include "platform/programs/standin.h"

using namespace standin;

namespace {

struct Track {
  std::string file;
  std::string kind;  // "video", "audio" or "" (every stream)
  std::string fps;
  std::string par;   // "n:d"
};

// file#video:fps=25:par=1:1 → its parts. The last '#' followed by a known
// kind ends the file name, so a '#' inside the name stays in it.
Track ParseAdd(const std::string& arg) {
  Track t;
  t.file = arg;
  for (const char* kind : {"video", "audio"}) {
    std::string mark = std::string("#") + kind;
    size_t at = arg.rfind(mark);
    if (at == std::string::npos) continue;
    size_t end = at + mark.size();
    if (end != arg.size() && arg[end] != ':') continue;
    t.file = arg.substr(0, at);
    t.kind = kind;
    std::string rest = arg.substr(end);
    size_t p = 0;
    while (p < rest.size()) {
      if (rest.compare(p, 5, ":fps=") == 0) {
        size_t q = rest.find(':', p + 5);
        t.fps = rest.substr(p + 5, q == std::string::npos ? std::string::npos : q - p - 5);
        p = q == std::string::npos ? rest.size() : q;
      } else if (rest.compare(p, 5, ":par=") == 0) {
        size_t q = rest.find(':', p + 5);
        q = q == std::string::npos ? std::string::npos : rest.find(':', q + 1);
        t.par = rest.substr(p + 5, q == std::string::npos ? std::string::npos : q - p - 5);
        p = q == std::string::npos ? rest.size() : q;
      } else {
        size_t q = rest.find(':', p + 1);
        p = q == std::string::npos ? rest.size() : q;
      }
    }
    break;
  }
  return t;
}

const char* RawFormatFor(const std::string& ext) {
  if (ext == "aac") return "adts";
  if (ext == "264" || ext == "h264" || ext == "avc") return "h264";
  if (ext == "m4v" || ext == "cmp") return "m4v";
  if (ext == "mp3") return "mp3";
  if (ext == "mp2") return "mp2";
  if (ext == "amr") return "amr";
  if (ext == "263") return "h263";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Track> tracks;
  std::vector<std::string> positional;
  std::string out, raw;
  bool threeGp = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-version") {
      std::printf("MP4Box stand-in 1.0 (remuxing with ffmpeg)\n");
      return 0;
    }
    if ((a == "-add" || a == "-tmp" || a == "-inter" || a == "-out" || a == "-raw") && i + 1 >= argc)
      return Usage("missing value after an option");
    if (a == "-add") tracks.push_back(ParseAdd(argv[++i]));
    else if (a == "-out") out = argv[++i];
    else if (a == "-raw") raw = argv[++i];
    else if (a == "-tmp" || a == "-inter") ++i;
    else if (a == "-3gp") threeGp = true;
    else if (!a.empty() && a[0] == '-') continue;  // layout and compatibility switches: nothing to do
    else positional.push_back(a);
  }

  std::vector<std::string> args = FFmpegBase();
  if (!raw.empty()) {
    if (positional.size() != 1 || out.empty()) return Usage("usage: MP4Box input -out output -raw track");
    int track = std::atoi(raw.c_str());
    if (track < 1) return Usage("track numbers start at 1");
    args.insert(args.end(), {"-i", FileArg(positional[0]), "-map", "0:" + std::to_string(track - 1), "-c", "copy"});
    if (const char* f = RawFormatFor(ExtOf(out))) args.insert(args.end(), {"-f", f});
    return RunIntoFile(args, out);
  }

  if (tracks.empty() || positional.size() != 1) return Usage("usage: MP4Box -add file ... destination");
  const std::string& dest = positional[0];
  for (const Track& t : tracks) {
    if (!FileExists(t.file)) {
      std::fprintf(stderr, "cannot open %s\n", t.file.c_str());
      return 1;
    }
    AddRawRate(args, t.file, t.fps);
    args.insert(args.end(), {"-i", FileArg(t.file)});
  }
  for (size_t k = 0; k < tracks.size(); ++k) {
    const Track& t = tracks[k];
    std::string map = std::to_string(k);
    if (t.kind == "video") map += ":v:0";
    else if (t.kind == "audio") map += ":a:0";
    args.insert(args.end(), {"-map", map});
  }
  args.insert(args.end(), {"-c", "copy"});
  // The pixel aspect of a raw H.264 stream goes into its parameter sets.
  for (size_t k = 0, v = 0; k < tracks.size(); ++k) {
    const Track& t = tracks[k];
    if (t.kind == "video") {
      std::string ext = ExtOf(t.file);
      if (!t.par.empty() && (ext == "264" || ext == "h264" || ext == "avc")) {
        std::string sar = t.par;
        for (char& c : sar)
          if (c == ':') c = '/';
        args.insert(args.end(), {"-bsf:v:" + std::to_string(v), "h264_metadata=sample_aspect_ratio=" + sar});
      }
      ++v;
    }
  }
  const std::vector<std::string> format = Mp4FormatArgs(threeGp ? "3gp" : ExtOf(dest));
  args.insert(args.end(), format.begin(), format.end());
  return RunIntoFile(args, dest);
}

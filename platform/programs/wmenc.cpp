// Stand-in for the Windows Media encoder program: encodes raw frames and
// PCM read from inherited descriptors into an ASF (WMV) file with Debian's
// ffmpeg, then replaces itself with it (no copy of the media).
//
//   wmenc -m 2 -o output -vcodec NAME -vb BITS [rate switches]
//         -fpsnum N -fpsden D -vi FD -width W -height H
//         -acodec NAME -aformat TEXT -ai FD -srate HZ -channels N
//
// The video descriptor carries I420 frames of the given size, the audio one
// 16-bit little-endian PCM of the given rate and channels (no header).
// With "-m 1" it decodes instead (wmdecoder.h).
//
// Codecs: "WMV7" is ffmpeg's wmv1 (Windows Media Video 7), "WMV8" and
// "WMV9" are wmv2 (there is no WMV9 encoder in ffmpeg); "WMA7" is wmav1,
// "WMA8" and "WMA9" (also the Professional and Lossless variants) are
// wmav2. "wmv1", "wmv2", "wmav1" and "wmav2" name ffmpeg's codecs directly.
//
// Rate switches:
//   -vb BITS        -b:v (bits per second)
//   -vmode 1        constant quality: -q:v from -vq (0-100 to 31-1), no -b:v
//   -vmode 2        constant rate: -minrate and -maxrate at -vb
//   -peakrate BITS  -maxrate
//   -vbuffer MS     -bufsize of that many milliseconds at the highest rate
//                   (one second without it), where -peakrate or -vmode 2
//                   set a highest rate
//   -aformat TEXT   "128 kbps, 44 kHz, stereo": -b:a, -ar and -ac of the output
//   -amode, -abuffer, -m  accepted, no effect (the audio codecs have one mode)
#include "platform/programs/standin.h"
#include "platform/programs/wmdecoder.h"

#include <map>

using namespace standin;

namespace {

const char kUsage[] =
    "usage: wmenc -m 2 -o output -vcodec WMV7|WMV8|WMV9 -vb bits -fpsnum n -fpsden d -vi fd -width w -height h\n"
    "       [-acodec WMA7|WMA8|WMA9 -aformat text -ai fd -srate hz -channels n]";

std::string VideoCodec(std::string name) {
  name = Lower(name);
  if (name == "wmv1" || name == "wmv2") return name;
  std::string compact;
  for (char c : name)
    if (c != ' ') compact += c;
  if (compact.compare(0, 4, "wmv7") == 0) return "wmv1";
  if (compact.compare(0, 4, "wmv8") == 0 || compact.compare(0, 4, "wmv9") == 0) return "wmv2";
  return "";
}

std::string AudioCodec(std::string name) {
  name = Lower(name);
  if (name == "wmav1" || name == "wmav2") return name;
  std::string compact;
  for (char c : name)
    if (c != ' ') compact += c;
  if (compact.compare(0, 4, "wma7") == 0) return "wmav1";
  if (compact.compare(0, 4, "wma8") == 0 || compact.compare(0, 4, "wma9") == 0) return "wmav2";
  return "";
}

// A positive whole number, or -1.
long long Positive(const std::string& s) {
  long long v = -1;
  return WholeNumber(s, &v) && v > 0 ? v : -1;
}

bool OpenFd(const std::string& s) { return InheritedFd(s) >= 0; }

// The number in front of the unit word ("128 kbps" gives 128 for "kbps"),
// 0 when there is none.
double NumberBefore(const std::string& text, const std::string& unit) {
  std::string t = Lower(text);
  size_t at = t.find(unit);
  if (at == std::string::npos) return 0;
  size_t end = at;
  while (end > 0 && t[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && ((t[start - 1] >= '0' && t[start - 1] <= '9') || t[start - 1] == '.')) --start;
  return start < end ? std::atof(t.substr(start, end - start).c_str()) : 0;
}

// Output sample rate for a "kHz" figure: 44 is 44100, 22 is 22050, 11 is 11025.
long long RateOf(double khz) {
  if (khz <= 0) return 0;
  if (khz == 44) return 44100;
  if (khz == 22) return 22050;
  if (khz == 11) return 11025;
  return static_cast<long long>(khz * 1000 + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::vector<std::string> line(argv + 1, argv + argc); IsWmDecoderLine(line)) return RunWmDecoderLine(line);
  static const char* const kKnown[] = {"-m",       "-o",     "-vcodec", "-vb",      "-vmode",  "-vq",
                                       "-amode",   "-peakrate", "-vbuffer", "-abuffer", "-fpsnum", "-fpsden",
                                       "-vi",      "-width", "-height", "-acodec",  "-aformat", "-ai",
                                       "-srate",   "-channels"};
  std::map<std::string, std::string> sw;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool known = false;
    for (const char* k : kKnown) known = known || a == k;
    if (!known) {
      std::fprintf(stderr, "wmenc: unknown argument %s\n%s\n", a.c_str(), kUsage);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "wmenc: %s needs a value\n", a.c_str());
      return 2;
    }
    sw[a] = argv[++i];
  }
  auto get = [&](const char* k) { return sw.count(k) ? sw[k] : std::string(); };
  if (argc == 1 || get("-o").empty()) return Usage(kUsage);
  bool video = sw.count("-vi") > 0, audio = sw.count("-ai") > 0;
  if (!video && !audio) return Usage("wmenc: neither -vi nor -ai given");

  std::vector<std::string> args = FFmpegBase();
  std::vector<std::string> out;
  if (video) {
    long long w = Positive(get("-width")), h = Positive(get("-height"));
    long long num = Positive(get("-fpsnum")), den = Positive(get("-fpsden"));
    std::string codec = VideoCodec(get("-vcodec").empty() ? "WMV9" : get("-vcodec"));
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || num <= 0 || den <= 0)
      return Usage("wmenc: -width, -height, -fpsnum and -fpsden must be positive numbers");
    if (!OpenFd(get("-vi"))) {
      std::fprintf(stderr, "wmenc: -vi %s is not an open descriptor\n", get("-vi").c_str());
      return 2;
    }
    if (codec.empty()) {
      std::fprintf(stderr, "wmenc: no encoder for the video codec \"%s\"\n", get("-vcodec").c_str());
      return 2;
    }
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", std::to_string(w) + "x" + std::to_string(h),
                             "-framerate", std::to_string(num) + "/" + std::to_string(den), "-i", "pipe:" + get("-vi")});
    out.insert(out.end(), {"-map", "0:v:0", "-c:v", codec});
    long long vb = Positive(get("-vb")), peak = Positive(get("-peakrate")), buffer = Positive(get("-vbuffer"));
    int mode = std::atoi(get("-vmode").c_str());
    if (mode == 1) {
      long long q = std::atoll(get("-vq").c_str());
      if (q < 0) q = 0;
      if (q > 100) q = 100;
      long long scale = 31 - q * 30 / 100;
      out.insert(out.end(), {"-q:v", std::to_string(scale)});
    } else if (vb > 0) {
      out.insert(out.end(), {"-b:v", std::to_string(vb)});
      if (mode == 2) out.insert(out.end(), {"-minrate", std::to_string(vb), "-maxrate", std::to_string(vb)});
    }
    if (peak > 0 && mode != 2) out.insert(out.end(), {"-maxrate", std::to_string(peak)});
    long long top = std::max(peak, vb);
    // The buffer bounds the rate only where a highest rate is set.
    if (top > 0 && (peak > 0 || mode == 2))
      out.insert(out.end(), {"-bufsize", std::to_string(top * (buffer > 0 ? buffer : 1000) / 1000)});
  }
  if (audio) {
    long long rate = Positive(get("-srate")), channels = Positive(get("-channels"));
    std::string codec = AudioCodec(get("-acodec").empty() ? "WMA9" : get("-acodec"));
    if (rate <= 0 || channels <= 0 || channels > 8)
      return Usage("wmenc: -srate and -channels must be positive numbers");
    if (!OpenFd(get("-ai"))) {
      std::fprintf(stderr, "wmenc: -ai %s is not an open descriptor\n", get("-ai").c_str());
      return 2;
    }
    if (codec.empty()) {
      std::fprintf(stderr, "wmenc: no encoder for the audio codec \"%s\"\n", get("-acodec").c_str());
      return 2;
    }
    args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(rate), "-ac", std::to_string(channels), "-i",
                             "pipe:" + get("-ai")});
    out.insert(out.end(), {"-map", std::string(video ? "1" : "0") + ":a:0", "-c:a", codec});
    std::string format = get("-aformat");
    double kbps = NumberBefore(format, "kbps");
    out.insert(out.end(), {"-b:a", std::to_string(kbps > 0 ? static_cast<long long>(kbps * 1000) : 128000)});
    if (long long r = RateOf(NumberBefore(format, "khz")); r > 0) out.insert(out.end(), {"-ar", std::to_string(r)});
    std::string f = Lower(format);
    if (f.find("mono") != std::string::npos) out.insert(out.end(), {"-ac", "1"});
    else if (f.find("stereo") != std::string::npos) out.insert(out.end(), {"-ac", "2"});
  }
  args.insert(args.end(), out.begin(), out.end());
  args.insert(args.end(), {"-f", "asf", FileArg(get("-o"))});
  return Exec(args);
}

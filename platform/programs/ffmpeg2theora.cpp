// Stand-in for the Theora encoder program: encodes Ogg Theora video and
// Vorbis audio with Debian's ffmpeg (libtheora, libvorbis).
//
//   ffmpeg2theora -o output [switches] video-input [audio-input] [switches]
//
// An input "pipe:N" is the inherited descriptor N: the video one carries a
// YUV4MPEG2 stream, the audio one a WAV header and PCM (its length field is
// not trusted: the pipe is read to its end). Any other input is a file; an
// empty audio input takes the audio of the video input.
//
// Switches and what ffmpeg is given for them:
//   --video-quality Q, -v Q    -q:v Q (0-10)
//   --video-rate-target K, -V  -b:v Kk
//   --audio-quality Q, -a Q    -q:a Q (-1-10)
//   --audio-rate-target K, -A  -b:a Kk
//   --samplerate R, -H R       -ar R
//   --channels N, -c N         -ac N
//   --width W, -x W / --height H, -y H   scale filter (a missing side keeps the shape)
//   --framerate F, -F F        -r F
//   --keyint N, -K N           -g N
//   --noaudio / --novideo      -an / -vn
//   --title, --artist, --date, --copyright, --license, --comment  stream tags
//   --speed N, --optimize, --no-skeleton, --nosubtitles  accepted, no effect
// Any other switch is refused.
//
// ffmpeg runs as a child writing the output file itself; this program reads
// its progress and the Ogg pages written so far and prints a status line
//   "  0:00:01.50 audio: 80kbps video: 420kbps\r"
// every half second, with each stream's bitrate so far. Its exit code is
// ffmpeg's (128 + signal when ffmpeg was killed).
#include "platform/programs/standin.h"

#include <signal.h>
#include <sys/prctl.h>

#include <cstdint>
#include <map>

using namespace standin;

namespace {

const char kUsage[] =
    "usage: ffmpeg2theora -o output [--video-quality Q | --video-rate-target kbps]\n"
    "       [--audio-quality Q | --audio-rate-target kbps] [--samplerate Hz] video-input [audio-input]";

// Sums the bytes of the Theora and Vorbis streams in a growing Ogg file.
class OggCounter {
 public:
  explicit OggCounter(const std::string& path) : path_(path) {}
  ~OggCounter() {
    if (fd_ >= 0) close(fd_);
  }
  // Reads the complete pages added since the last call.
  void Update() {
    if (broken_) return;
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (;;) {
      uint8_t head[27 + 255];
      if (pread(fd_, head, 27, offset_) != 27) return;
      if (std::memcmp(head, "OggS", 4) != 0) {
        broken_ = true;  // not an Ogg file (or not written from the start)
        return;
      }
      int segments = head[26];
      if (pread(fd_, head + 27, static_cast<size_t>(segments), offset_ + 27) != segments) return;
      long body = 0;
      for (int i = 0; i < segments; ++i) body += head[27 + i];
      uint32_t serial = head[14] | head[15] << 8 | head[16] << 16 | static_cast<uint32_t>(head[17]) << 24;
      long pageBytes = 27 + segments + body;
      struct stat st;
      if (fstat(fd_, &st) != 0 || st.st_size < offset_ + pageBytes) return;
      if (head[5] & 2) {  // first page of a stream: its kind
        char id[7] = {};
        if (pread(fd_, id, sizeof id, offset_ + 27 + segments) == static_cast<ssize_t>(sizeof id)) {
          if (std::memcmp(id, "\x80theora", 7) == 0) kind_[serial] = 'v';
          else if (std::memcmp(id, "\x01vorbis", 7) == 0) kind_[serial] = 'a';
        }
      }
      auto k = kind_.find(serial);
      if (k != kind_.end()) (k->second == 'v' ? videoBytes : audioBytes) += pageBytes;
      offset_ += pageBytes;
    }
  }
  bool Valid() const { return !broken_ && !kind_.empty(); }

  long long videoBytes = 0, audioBytes = 0;

 private:
  std::string path_;
  int fd_ = -1;
  off_t offset_ = 0;
  bool broken_ = false;
  std::map<uint32_t, char> kind_;
};

struct Options {
  std::string output;
  std::vector<std::string> inputs;
  std::vector<std::string> video = {"-c:v", "libtheora"};
  std::vector<std::string> audio = {"-c:a", "libvorbis"};
  std::vector<std::string> common;  // tags and the like
  bool videoRate = false, audioRate = false, videoQuality = false, audioQuality = false;
  bool noAudio = false, noVideo = false;
  std::string width, height;
};

bool IsNumber(const std::string& s, bool fraction) {
  if (!fraction) return WholeNumber(s, nullptr);
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0;
}

// Reads the command line into o; false (with a message) for a switch this
// program does not know or a value that is missing or not a number.
bool ParseArgs(int argc, char** argv, Options* o) {
  static const std::map<std::string, std::string> kTags = {{"--title", "title"},         {"--artist", "artist"},
                                                            {"--date", "date"},           {"--copyright", "copyright"},
                                                            {"--license", "license"},     {"--comment", "comment"}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](bool number, bool fraction = false) -> const char* {
      if (i + 1 >= argc || (number && !IsNumber(argv[i + 1], fraction))) {
        std::fprintf(stderr, "ffmpeg2theora: %s needs %s\n", a.c_str(), number ? "a number" : "a value");
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "-o" || a == "--output") {
      if (!(v = value(false))) return false;
      o->output = v;
    } else if (a == "--video-quality" || a == "-v") {
      if (!(v = value(true, true))) return false;
      o->video.insert(o->video.end(), {"-q:v", v});
      o->videoQuality = true;
    } else if (a == "--video-rate-target" || a == "-V") {
      if (!(v = value(true))) return false;
      o->video.insert(o->video.end(), {"-b:v", std::string(v) + "k"});
      o->videoRate = true;
    } else if (a == "--audio-quality" || a == "-a") {
      if (!(v = value(true, true))) return false;
      o->audio.insert(o->audio.end(), {"-q:a", v});
      o->audioQuality = true;
    } else if (a == "--audio-rate-target" || a == "-A") {
      if (!(v = value(true))) return false;
      o->audio.insert(o->audio.end(), {"-b:a", std::string(v) + "k"});
      o->audioRate = true;
    } else if (a == "--samplerate" || a == "-H") {
      if (!(v = value(true))) return false;
      o->audio.insert(o->audio.end(), {"-ar", v});
    } else if (a == "--channels" || a == "-c") {
      if (!(v = value(true))) return false;
      o->audio.insert(o->audio.end(), {"-ac", v});
    } else if (a == "--width" || a == "-x") {
      if (!(v = value(true))) return false;
      o->width = v;
    } else if (a == "--height" || a == "-y") {
      if (!(v = value(true))) return false;
      o->height = v;
    } else if (a == "--framerate" || a == "-F") {
      if (!(v = value(false))) return false;
      o->video.insert(o->video.end(), {"-r", v});
    } else if (a == "--keyint" || a == "-K") {
      if (!(v = value(true))) return false;
      o->video.insert(o->video.end(), {"-g", v});
    } else if (a == "--speed") {
      if (!value(true)) return false;
    } else if (a == "--optimize" || a == "--no-skeleton" || a == "--nosubtitles") {
      continue;
    } else if (a == "--noaudio") {
      o->noAudio = true;
    } else if (a == "--novideo") {
      o->noVideo = true;
    } else if (kTags.count(a)) {
      if (!(v = value(false))) return false;
      o->common.insert(o->common.end(), {"-metadata", kTags.at(a) + "=" + v});
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "ffmpeg2theora: unknown option %s\n", a.c_str());
      return false;
    } else {
      o->inputs.push_back(a);
    }
  }
  if (o->output.empty() || o->inputs.empty() || o->inputs.size() > 2) {
    std::fprintf(stderr, "%s\n", kUsage);
    return false;
  }
  if ((o->videoRate && o->videoQuality) || (o->audioRate && o->audioQuality)) {
    std::fprintf(stderr, "ffmpeg2theora: give either a quality or a rate target per stream\n");
    return false;
  }
  return true;
}

// The descriptor of "pipe:N", -1 for anything else; -2 when N is not an
// open descriptor.
int PipeFd(const std::string& input) {
  if (input.compare(0, 5, "pipe:") != 0 || !WholeNumber(input.substr(5), nullptr)) return -1;
  int fd = InheritedFd(input.substr(5));
  return fd >= 0 ? fd : -2;
}

// Adds one input; false (with a message) when it cannot be read.
bool AddInput(std::vector<std::string>& args, const std::string& input, bool audio, std::vector<int>* pipes) {
  int fd = PipeFd(input);
  if (fd == -2) {
    std::fprintf(stderr, "ffmpeg2theora: %s is not an open descriptor\n", input.c_str());
    return false;
  }
  if (fd >= 0) {
    pipes->push_back(fd);
    if (audio) args.insert(args.end(), {"-f", "wav", "-ignore_length", "1"});
    else args.insert(args.end(), {"-f", "yuv4mpegpipe"});
  } else if (!FileExists(input)) {
    std::fprintf(stderr, "ffmpeg2theora: cannot open %s\n", input.c_str());
    return false;
  }
  args.insert(args.end(), {"-i", fd >= 0 ? input : FileArg(input)});
  return true;
}

// Read by the signal handlers; cleared before the child is reaped, so a
// forwarded signal can only reach ffmpeg or its zombie, never a later
// process that was given the same pid.
volatile sig_atomic_t g_child = -1;

// "H:MM:SS.ss" with two blanks in front.
std::string TimeText(long long ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "  %lld:%02lld:%02lld.%02lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000 / 10);
  return buf;
}

void Forward(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

void PrintStatus(long long timeUs, OggCounter& ogg, long long totalBytes, bool audio, bool video) {
  if (timeUs <= 0) return;
  ogg.Update();
  long long ms = timeUs / 1000;
  auto kbps = [&](long long bytes) { return static_cast<int>(bytes * 8 / ms); };
  long long v = ogg.Valid() ? ogg.videoBytes : totalBytes, a = ogg.Valid() ? ogg.audioBytes : 0;
  std::string line = TimeText(ms);
  if (audio && a > 0) line += " audio: " + std::to_string(kbps(a)) + "kbps";
  if (video && v > 0) line += " video: " + std::to_string(kbps(v)) + "kbps";
  std::printf("%s\r", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::string version;
    RunCapture({FindSystemTool("ffmpeg"), "-hide_banner", "-version"}, &version);
    std::printf("ffmpeg2theora (Ogg Theora and Vorbis through %s)\n%s\n",
                version.substr(0, version.find('\n')).c_str(), kUsage);
    return 0;
  }
  Options o;
  if (!ParseArgs(argc, argv, &o)) return 2;
  bool wantAudio = !o.noAudio, wantVideo = !o.noVideo;
  if (!wantAudio && !wantVideo) return Usage("ffmpeg2theora: nothing to encode");

  std::vector<std::string> args = FFmpegBase();
  std::vector<int> pipes;
  if (!AddInput(args, o.inputs[0], false, &pipes)) return 1;
  // The audio comes from its own input, or from the video input's file.
  std::string audioMap = "0:a:0?";
  if (wantAudio && o.inputs.size() > 1 && !o.inputs[1].empty()) {
    if (!AddInput(args, o.inputs[1], true, &pipes)) return 1;
    audioMap = "1:a:0";
  }
  if (wantVideo) {
    args.insert(args.end(), {"-map", "0:v:0"});
    if (!o.videoRate && !o.videoQuality) o.video.insert(o.video.end(), {"-q:v", "6"});
    if (!o.width.empty() || !o.height.empty())
      o.video.insert(o.video.end(), {"-vf", "scale=" + (o.width.empty() ? std::string("-2") : o.width) + ":" +
                                               (o.height.empty() ? std::string("-2") : o.height)});
    args.insert(args.end(), o.video.begin(), o.video.end());
  }
  if (wantAudio) {
    args.insert(args.end(), {"-map", audioMap});
    if (!o.audioRate && !o.audioQuality) o.audio.insert(o.audio.end(), {"-q:a", "1"});
    args.insert(args.end(), o.audio.begin(), o.audio.end());
  }
  args.insert(args.end(), o.common.begin(), o.common.end());

  int prog[2];
  if (pipe(prog) != 0) return 127;
  args.insert(args.end(), {"-nostats", "-stats_period", "0.5", "-progress", "pipe:" + std::to_string(prog[1]),
                           "-f", "ogg", FileArg(o.output)});
  std::fflush(nullptr);
  pid_t parent = getpid();
  g_child = fork();
  if (g_child < 0) return 127;
  if (g_child == 0) {
    close(prog[0]);
    // ffmpeg goes with this program when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    _exit(Exec(args));
  }
  close(prog[1]);
  // Only ffmpeg holds the inputs now: when it ends, the writer sees it.
  for (int fd : pipes) close(fd);
  signal(SIGTERM, Forward);
  signal(SIGINT, Forward);

  OggCounter ogg(o.output);
  FILE* in = fdopen(prog[0], "r");
  long long timeUs = 0, totalBytes = 0;
  char line[512];
  while (in && std::fgets(line, sizeof line, in)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string key = l.substr(0, eq), val = l.substr(eq + 1);
    if (key == "out_time_us" && IsNumber(val, false)) timeUs = std::atoll(val.c_str());
    else if (key == "total_size" && IsNumber(val, false)) totalBytes = std::atoll(val.c_str());
    else if (key == "progress") PrintStatus(timeUs, ogg, totalBytes, wantAudio, wantVideo);
  }
  if (in) std::fclose(in);
  const pid_t child = g_child;
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0)
    if (errno != EINTR) return 127;
  g_child = -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    PrintStatus(timeUs, ogg, totalBytes, wantAudio, wantVideo);
    std::printf("\n");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

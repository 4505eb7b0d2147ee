#include "platform/programs/mplayerline.h"

#include "platform/programs/standin.h"

#include <set>

namespace standin {

namespace {

// Options of the lines the program writes that take a value. Any other
// option is read as a flag; a value is never taken for an option.
const std::set<std::string> kValued = {
    "-vf", "-vf-add", "-af", "-af-add", "-vo", "-ao", "-vc", "-ac", "-afm", "-vfm", "-sws", "-lavdopts", "-ss",
    "-endpos", "-channels", "-rate", "-srate", "-demuxer", "-audio-demuxer", "-rawaudio", "-rawvideo",
    "-dvd-device", "-cdrom-device", "-chapter", "-subcp", "-sub", "-vobsub", "-sid", "-aid", "-vid", "-aspect",
    "-edl", "-cache", "-alang", "-slang", "-fps", "-sub-fuzziness", "-subpos", "-subdelay", "-sub-bg-alpha",
    "-sub-bg-color", "-subfont-autoscale", "-subfont-text-scale", "-subfont-blur", "-subfont-outline", "-subwidth",
    "-subfont", "-frames", "-wid", "-input", "-dumpfile", "-ofps", "-of", "-ovc", "-oac", "-o", "-rawvidopts",
    "-pcmopts", "-lavcopts", "-x264encopts", "-xvidencopts", "-lameopts", "-faacopts", "-mpegopts", "-lavfopts",
    "-passlogfile", "-ffourcc", "-audiofile", "-audio-preload", "-delay", "-mc", "-autosync", "-geometry",
    "-colorkey", "-vid", "-volume", "-speed", "-osdlevel", "-loop", "-nocache", "-font", "-zoom", "-xy"};

// MEncoder's own switches, which a decoding line turned into an mplayer
// line leaves out (flags and valued ones).
const std::set<std::string> kEncoderOnly = {"-of", "-ovc", "-oac", "-o", "-noodml", "-noskip", "-ffourcc",
                                            "-lavcopts", "-lavfopts", "-mpegopts", "-passlogfile"};
// What else an encoding line carries that the mplayer decoding its audio
// for the program leaves out: the video and the encoders' settings.
const std::set<std::string> kAudioReturnDrops = {"-vf", "-vf-add", "-sws", "-ofps", "-x264encopts", "-xvidencopts",
                                                 "-lameopts", "-faacopts", "-pcmopts", "-delay", "-vid", "-sid",
                                                 "-sub", "-vobsub", "-nosub"};

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The value of a "key=value" sub-option ("pipe" in "pcm:fast:pipe=0x5"),
// or empty.
std::string SubOption(const std::string& value, const std::string& key) {
  for (const std::string& part : Split(value, ':'))
    if (part.compare(0, key.size() + 1, key + "=") == 0) return part.substr(key.size() + 1);
  return {};
}

// The video filters Debian's mplayer runs in place of those it lacks.
std::string MapVideoFilters(const std::string& chain, std::vector<std::string>* notes) {
  std::vector<std::string> filters = Split(chain, ',');
  for (std::string& f : filters) {
    const std::string name = f.substr(0, f.find('='));
    if (f == "format=i420") {
      f = "format=yv12";
    } else if (name == "mcdeint") {
      notes->push_back("the mcdeint filter is not in this MPlayer build: yadif deinterlaces instead");
      f = "yadif";
    } else if (name == "dint") {
      notes->push_back("the dint filter fails in this MPlayer build: yadif deinterlaces instead");
      f = "yadif";
    } else if (name == "bmovl") {
      // The overlay pipe is named by its descriptor; the filter opens a name.
      std::vector<std::string> params = Split(f.substr(f.find('=') + 1), ':');
      if (params.size() == 3 && ParseInheritedFd(params[2]) >= 0) {
        params[2] = FdPath(ParseInheritedFd(params[2]));
        f = "bmovl=" + Join(params, ':');
      }
    }
  }
  return Join(filters, ',');
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "pipe:N" naming an inherited descriptor as a file name.
bool PipeName(const std::string& arg, std::string* path) {
  if (arg.compare(0, 5, "pipe:") != 0) return false;
  const int fd = ParseInheritedFd(arg.substr(5));
  if (fd < 0) return false;
  *path = FdPath(fd);
  return true;
}

std::string X264Options(const std::string& value, std::vector<std::string>* notes) {
  std::vector<std::string> opts = Split(value, ':');
  for (std::string& o : opts) {
    if (o == "pictiming") o = "pic_struct";
    else if (o == "b_pyramid") o = "b_pyramid=normal";
    else if (o == "nob_pyramid") o = "b_pyramid=none";
    else continue;
    notes->push_back("x264 option renamed to " + o);
  }
  return Join(opts, ':');
}

// libavcodec suboptions after which Debian's mencoder names the option as
// without effect and ends without writing anything: they are left out.
const std::set<std::string> kLavcWithoutEffect = {"vme", "obmc", "qns", "naq"};

std::string LavcOptions(const std::string& value, std::vector<std::string>* notes) {
  std::vector<std::string> kept;
  for (const std::string& o : Split(value, ':')) {
    if (kLavcWithoutEffect.count(o.substr(0, o.find('=')))) {
      notes->push_back("libavcodec option " + o + " left out: it has no effect here");
      continue;
    }
    kept.push_back(o);
  }
  return Join(kept, ':');
}

// Sets the video pump up for the descriptor named by text; false (with the
// line's error) when it names none.
bool TakeVideoPipe(ToolLine* line, const std::string& text) {
  line->pumps.videoOut = ParseInheritedFd(text);
  if (line->pumps.videoOut >= 0) return true;
  line->error = "the video pipe \"" + text + "\" is not an open descriptor";
  return false;
}

bool TakeAudioPipe(ToolLine* line, const std::string& text) {
  line->pumps.audioOut = ParseInheritedFd(text);
  if (line->pumps.audioOut >= 0) return true;
  line->error = "the audio pipe \"" + text + "\" is not an open descriptor";
  return false;
}

void AddVideoOutput(ToolLine* line) {
  line->args.push_back("-vo");
  line->args.push_back("yuv4mpeg:file=");
  line->videoSlot = static_cast<int>(line->args.size()) - 1;
}

// The WAV output into the audio pump, in 16-bit integer samples.
void AddAudioOutput(ToolLine* line) {
  line->args.push_back("-ao");
  line->args.push_back("pcm:waveheader:fast:file=");
  line->audioSlot = static_cast<int>(line->args.size()) - 1;
  line->args.push_back("-af-add");
  line->args.push_back("format=s16le");
}

// One option of a player line and its value, as Debian's mplayer takes
// them, appended to the line.
void AddPlayerOption(ToolLine* line, const std::string& opt, const std::string* value) {
  auto& out = line->args;
  if (!value) {
    if (opt == "-parse-only") {
      out.insert(out.end(), {"-frames", "0"});
    } else {
      out.push_back(opt);
    }
    return;
  }
  std::string v = *value;
  if (opt == "-vc" && v == "coreavc") {
    line->notes.push_back("-vc coreavc is a Windows decoder: dropped, FFmpeg's H.264 decoder decodes");
    return;
  }
  if (opt == "-vf" || opt == "-vf-add") v = MapVideoFilters(v, &line->notes);
  if (opt == "-af-add" && v.compare(0, 7, "volume=") == 0) {
    // The track and album gains: "volume=gain:clipping:1" and ":2". This
    // build's volume filter takes its third value for something else and
    // runs once per stream, so the first output's gain is kept alone.
    const std::vector<std::string> params = Split(v.substr(7), ':');
    if (params.size() == 3 && params[2] == "2") {
      line->notes.push_back("the album gain (volume with :2) is for a second output: dropped");
      return;
    }
    if (params.size() == 3 && params[2] == "1") v = "volume=" + params[0] + ":" + params[1];
  }
  if (opt == "-subcp" && Lower(v) == "cp65001") v = "utf-8";
  if (opt == "-rate") {
    line->notes.push_back("-rate is -srate in this MPlayer build");
    out.insert(out.end(), {"-srate", v});
    return;
  }
  out.push_back(opt);
  out.push_back(v);
}

// A frame rate as "num/den", a whole number or a decimal number.
bool ParseFrameRate(const std::string& text, int* num, int* den) {
  long long n = 0, d = 1;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    if (!WholeNumber(text.substr(0, slash), &n) || !WholeNumber(text.substr(slash + 1), &d)) return false;
  } else if (!WholeNumber(text, &n)) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v > 0) || v > 1000) return false;
    n = static_cast<long long>(v * 1000 + 0.5);
    d = 1000;
  }
  if (n <= 0 || d <= 0 || n > 1000000 || d > 1000000) return false;
  *num = static_cast<int>(n);
  *den = static_cast<int>(d);
  return true;
}

}  // namespace

int ParseInheritedFd(const std::string& text) {
  long long v = -1;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    v = std::strtoll(text.c_str() + 2, &end, 16);
    if (!end || *end) return -1;
    return InheritedFd(std::to_string(v));
  }
  return InheritedFd(text);
}

ToolLine TranslateMPlayerLine(const std::vector<std::string>& in) {
  ToolLine line;
  line.tool = "mplayer";
  bool endOfOptions = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& a = in[i];
    if (endOfOptions || a.size() < 2 || a[0] != '-') {
      line.args.push_back(a);
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      line.args.push_back(a);
      continue;
    }
    if (a == "-subcc" && !(i + 1 < in.size() && IsNumber(in[i + 1]))) {
      line.args.insert(line.args.end(), {"-subcc", "1"});
      continue;
    }
    if (!kValued.count(a) || i + 1 >= in.size()) {
      AddPlayerOption(&line, a, nullptr);
      continue;
    }
    const std::string& v = in[++i];
    if (a == "-vo" && v.compare(0, 7, "yuvpipe") == 0) {
      if (!TakeVideoPipe(&line, SubOption(v, "fd"))) return line;
      AddVideoOutput(&line);
    } else if (a == "-ao" && v.compare(0, 3, "pcm") == 0 && !SubOption(v, "pipe").empty()) {
      if (!TakeAudioPipe(&line, SubOption(v, "pipe"))) return line;
      AddAudioOutput(&line);
    } else {
      AddPlayerOption(&line, a, &v);
    }
  }
  return line;
}

ToolLine TranslateMEncoderLine(const std::vector<std::string>& in) {
  std::string rawvid, pcm;
  bool toNull = false, frameno = false;
  for (size_t i = 0; i + 1 < in.size(); ++i) {
    if (in[i] == "-rawvidopts") rawvid = SubOption(in[i + 1], "pipe");
    if (in[i] == "-pcmopts") pcm = SubOption(in[i + 1], "pipe");
    if (in[i] == "-o") toNull = in[i + 1] == "NUL" || in[i + 1] == "/dev/null";
    if (in[i] == "-ovc") frameno = in[i + 1] == "frameno";
  }
  if (!rawvid.empty() || (!pcm.empty() && (toNull || frameno))) {
    // A decoding line: the same decoding by mplayer, into the pumps.
    std::vector<std::string> player = {"-benchmark"};
    if (!rawvid.empty()) player.insert(player.end(), {"-vo", "yuvpipe:fd=" + rawvid});
    else player.insert(player.end(), {"-vo", "null", "-vc", "null"});
    if (!pcm.empty()) player.insert(player.end(), {"-ao", "pcm:waveheader:fast:pipe=" + pcm});
    std::string ofps;
    for (size_t i = 0; i < in.size(); ++i) {
      const std::string& a = in[i];
      std::string path;
      const bool valued = kValued.count(a) && i + 1 < in.size();
      if (a == "-rawvidopts" || a == "-pcmopts" || a == "-ofps" || kEncoderOnly.count(a)) {
        if (a == "-ofps" && valued) ofps = in[i + 1];
        if (valued) ++i;
      } else if (valued) {
        player.push_back(a);
        player.push_back(in[++i]);
      } else {
        player.push_back(PipeName(a, &path) ? path : a);
      }
    }
    ToolLine line = TranslateMPlayerLine(player);
    if (!ofps.empty() && !ParseFrameRate(ofps, &line.pumps.fpsNum, &line.pumps.fpsDen))
      line.error = "the output frame rate \"" + ofps + "\" is not a rate";
    return line;
  }
  ToolLine line;
  // An encoding line: Debian's mencoder with renamed pieces. Decoded PCM
  // for the program ("-oac pcm -pcmopts pipe=N" with an output file) comes
  // from an mplayer decoding the same input beside it, and mencoder itself
  // encodes no audio.
  line.tool = "mencoder";
  if (!pcm.empty()) {
    std::vector<std::string> player = {"-benchmark", "-vo", "null", "-vc", "null",
                                       "-ao", "pcm:waveheader:fast:pipe=" + pcm};
    for (size_t i = 0; i < in.size(); ++i) {
      const std::string& a = in[i];
      std::string path;
      const bool valued = kValued.count(a) && i + 1 < in.size();
      if (PipeName(a, &path)) {
        line.error = "decoded audio cannot be returned from raw video read from a pipe";
        return line;
      }
      if (kEncoderOnly.count(a) || kAudioReturnDrops.count(a)) {
        if (valued) ++i;
      } else if (valued) {
        player.push_back(a);
        player.push_back(in[++i]);
      } else {
        player.push_back(a);
      }
    }
    line.companions.push_back(TranslateMPlayerLine(player));
  }
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& a = in[i];
    std::string path;
    if (!pcm.empty() && (a == "-oac" || a == "-pcmopts") && i + 1 < in.size()) {
      if (a == "-oac") line.args.push_back("-nosound");
      ++i;
      continue;
    }
    if (a.size() < 2 || a[0] != '-' || !kValued.count(a) || i + 1 >= in.size()) {
      line.args.push_back(a == "NUL" ? "/dev/null" : PipeName(a, &path) ? path : a);
      continue;
    }
    std::string v = in[++i];
    if (a == "-x264encopts") v = X264Options(v, &line.notes);
    if (a == "-lavcopts") v = LavcOptions(v, &line.notes);
    if (a == "-o" && v == "NUL") v = "/dev/null";
    if (a == "-audiofile" && PipeName(v, &path)) v = path;
    line.args.push_back(a);
    line.args.push_back(v);
  }
  return line;
}

int RunToolLine(ToolLine line, const char* name) {
  for (const std::string& n : line.notes) std::fprintf(stderr, "%s: %s\n", name, n.c_str());
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name, line.error.c_str());
    return 2;
  }
  for (ToolLine& beside : line.companions) {
    if (!beside.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", name, beside.error.c_str());
      return 2;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      // Nothing of the program's console: its end is the tool's.
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) dup2(null, 0), dup2(null, 1), close(null);
      _exit(RunToolLine(std::move(beside), name));
    }
    // The pipes the companion writes are its own.
    for (int fd : {beside.pumps.videoOut, beside.pumps.audioOut})
      if (fd >= 0) close(fd);
  }
  if (line.pumps.videoOut >= 0 || line.pumps.audioOut >= 0) {
    int video = -1, audio = -1;
    if (!StartPumps(line.pumps, &video, &audio)) return 1;
    if (line.videoSlot >= 0) line.args[static_cast<size_t>(line.videoSlot)] += FdPath(video);
    if (line.audioSlot >= 0) line.args[static_cast<size_t>(line.audioSlot)] += FdPath(audio);
  }
  line.args.insert(line.args.begin(), FindSystemTool(line.tool.c_str()));
  return Exec(line.args);
}

}  // namespace standin

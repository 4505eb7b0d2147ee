// The translation of the FFmpeg command lines the program writes into the
// form Debian's ffmpeg (5.1) accepts. A line already in the current form
// passes unchanged. Header only: the FFmpeg stand-in runs it, and the tests
// read the translation of each line the encoders build.
//
// Structure: inputs are the "-i" targets with the switches written before
// each; outputs are the other plain arguments with the switches before
// them; switches after the last output belong to it. Translations:
//  - stream-copy switches written among an input's options (after the
//    input they belong to, before the next "-i") go to the output;
//  - a frame size given for a container input (not raw video) is dropped:
//    it only applies to raw frames;
//  - "-itsoffset", an input's switch, written among the output's options
//    goes in front of the last input;
//  - every output audio track after the first is written after the output
//    as its own options ended by "-newaudio": each gets its own stream
//    (the first track from the audio input, or the source; track n from
//    the source's audio stream n, when it has one) with its options for
//    that stream alone;
//  - picture switches FFmpeg dropped become filters, in the order the old
//    FFmpeg applied them: "-deinterlace" (yadif), "-cropleft/-croptop/
//    -cropright/-cropbottom" (crop), "-s" after a crop or pad (scale) and
//    "-padleft/-padtop/-padright/-padbottom" (pad, black bands around the
//    scaled picture);
//  - renamed switches: "-cqp" is "-qp", "-nr" "-noise_reduction", "-qns"
//    "-quantizer_noise_shaping"; the codec flag "part" is the MPEG-4
//    option "-data_partitioning 1"; x264's motion searches keep their
//    names and the others map to its nearest ("zero", "phods", "log", "x1"
//    to "dia", "epzs" to "hex", "full" to "esa");
//  - renamed codecs: "libfaac" is "aac", "webm" "libvpx"; the experimental
//    "sonic" and "sonicls" are allowed with "-strict -2";
//  - AMV output gets the audio its format needs (22050 Hz mono, unless the
//    line names a rate or channel count for the output) and the audio
//    block size its muxer needs (one video frame's worth of samples)
//    unless the line names one.
//  - a raw Dirac stream (".drc") as input: its demuxer numbers the frames
//    in ticks of its time base instead of frame durations, so the output
//    restamps the frames one frame's duration apart ("-bsf:v
//    setts=ts=N*DURATION") unless the line filters the video stream
//    itself.
#pragma once

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace ffmpegline {

// Switches without a value; every other switch takes one.
inline const std::set<std::string>& Flags() {
  static const std::set<std::string> kFlags = {
      "-y",      "-n",       "-an",          "-vn",      "-sn",        "-dn",       "-copyts",  "-newaudio",
      "-newvideo", "-deinterlace", "-nostdin", "-hide_banner", "-shortest", "-stats",  "-nostats", "-benchmark",
      "-re",     "-ignore_unknown", "-intra", "-psnr",    "-vstats",    "-dump",     "-hex",     "-version",
      "-formats", "-codecs",  "-encoders",   "-decoders", "-h",        "-help"};
  return kFlags;
}

// One switch with its value (empty for a flag).
struct Opt {
  std::string name;
  std::string value;
  bool hasValue = false;
};

struct Group {
  std::vector<Opt> opts;
  std::string target;  // the input or output file
};

// The one audio sample rate of the AMV format.
constexpr long long kAmvSampleRate = 22050;

inline bool IsFlag(const std::string& a) { return Flags().count(a) != 0; }

inline bool IsCopySwitch(const std::string& a) {
  return a == "-acodec" || a == "-vcodec" || a == "-c" || a == "-codec" || a == "-c:a" || a == "-c:v";
}

inline const Opt* Find(const std::vector<Opt>& opts, const char* name) {
  for (const Opt& o : opts)
    if (o.name == name) return &o;
  return nullptr;
}

inline void Append(std::vector<std::string>& args, const std::vector<Opt>& opts) {
  for (const Opt& o : opts) {
    args.push_back(o.name);
    if (o.hasValue) args.push_back(o.value);
  }
}

// Reads switches from args[i] on into opts until a plain argument or "-i";
// false when a switch lacks its value.
inline bool ReadSwitches(const std::vector<std::string>& args, size_t& i, std::vector<Opt>& opts) {
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "-i" || a.size() < 2 || a[0] != '-') return true;
    Opt o{a, "", false};
    if (!IsFlag(a)) {
      if (i + 1 >= args.size()) return false;
      o.value = args[++i];
      o.hasValue = true;
    }
    opts.push_back(o);
    ++i;
  }
  return true;
}

// x264's name for a motion search of the old FFmpeg.
inline std::string X264Search(const std::string& m) {
  if (m == "hex" || m == "umh" || m == "dia" || m == "esa" || m == "tesa") return m;
  if (m == "epzs") return "hex";
  if (m == "full") return "esa";
  return "dia";
}

// The picture switches FFmpeg dropped, as one filter chain; they leave
// opts. Empty when the line has none.
inline std::string PictureFilters(std::vector<Opt>& opts) {
  long long crop[4] = {0, 0, 0, 0}, pad[4] = {0, 0, 0, 0};  // left, top, right, bottom
  const char* const kCrop[4] = {"-cropleft", "-croptop", "-cropright", "-cropbottom"};
  const char* const kPad[4] = {"-padleft", "-padtop", "-padright", "-padbottom"};
  bool cropping = false, padding = false, deinterlace = false;
  std::string size;
  std::vector<Opt> kept;
  for (const Opt& o : opts) {
    bool taken = false;
    for (int k = 0; k < 4; ++k) {
      if (o.name == kCrop[k]) {
        crop[k] = std::atoll(o.value.c_str());
        cropping = taken = true;
      } else if (o.name == kPad[k]) {
        pad[k] = std::atoll(o.value.c_str());
        padding = taken = true;
      }
    }
    if (o.name == "-deinterlace") deinterlace = taken = true;
    if (!taken) kept.push_back(o);
  }
  if (!cropping && !padding && !deinterlace) return "";
  std::vector<Opt> rest;
  for (const Opt& o : kept) {
    if (o.name == "-s" && (cropping || padding)) size = o.value;
    else rest.push_back(o);
  }
  opts = rest;
  std::string chain;
  auto add = [&chain](const std::string& f) { chain += (chain.empty() ? "" : ",") + f; };
  if (deinterlace) add("yadif");
  if (cropping)
    add("crop=iw-" + std::to_string(crop[0] + crop[2]) + ":ih-" + std::to_string(crop[1] + crop[3]) + ":" +
        std::to_string(crop[0]) + ":" + std::to_string(crop[1]));
  const size_t x = size.find('x');
  if (x != std::string::npos) add("scale=" + size.substr(0, x) + ":" + size.substr(x + 1));
  if (padding)
    add("pad=iw+" + std::to_string(pad[0] + pad[2]) + ":ih+" + std::to_string(pad[1] + pad[3]) + ":" +
        std::to_string(pad[0]) + ":" + std::to_string(pad[1]));
  return chain;
}

// The renamed switches, codecs and flags of one output's options.
inline void RenameOutputSwitches(std::vector<Opt>& opts) {
  const Opt* vc = Find(opts, "-vcodec");
  const std::string vcodec = vc ? vc->value : "";
  std::vector<Opt> out;
  bool experimental = false, partitioned = false;
  for (Opt o : opts) {
    if (o.name == "-cqp") o.name = "-qp";
    else if (o.name == "-nr") o.name = "-noise_reduction";
    else if (o.name == "-qns") o.name = "-quantizer_noise_shaping";
    else if (o.name == "-me_method" && vcodec == "libx264") o.value = X264Search(o.value);
    if ((o.name == "-vcodec" || o.name == "-c:v") && o.value == "webm") o.value = "libvpx";
    if (o.name == "-acodec" || o.name.compare(0, 4, "-c:a") == 0) {
      if (o.value == "libfaac") o.value = "aac";
      if (o.value == "sonic" || o.value == "sonicls") experimental = true;
    }
    if (o.name == "-flags") {
      std::string kept;
      size_t p = 0;
      while (p < o.value.size()) {
        size_t next = o.value.find_first_of("+-", p + 1);
        if (next == std::string::npos) next = o.value.size();
        const std::string flag = o.value.substr(p, next - p);
        if (flag == "+part") partitioned = true;
        else kept += flag;
        p = next;
      }
      if (kept.empty()) continue;
      o.value = kept;
    }
    out.push_back(o);
  }
  if (partitioned) out.push_back({"-data_partitioning", "1", true});
  if (experimental && !Find(out, "-strict")) out.push_back({"-strict", "-2", true});
  opts = out;
}

// The audio options of output track n, for that track's stream alone.
inline std::vector<Opt> ForAudioStream(const std::vector<Opt>& opts, int n) {
  std::vector<Opt> out;
  const std::string streamSuffix = ":a:" + std::to_string(n);
  for (Opt o : opts) {
    if (o.name == "-newaudio") continue;
    if (o.name == "-ab") o.name = "-b" + streamSuffix;
    else if (o.name == "-acodec") o.name = "-c" + streamSuffix;
    else if (o.name == "-ar" || o.name == "-ac") o.name += streamSuffix;
    out.push_back(o);
  }
  return out;
}

inline bool IsAudioSwitch(const std::string& n) { return n == "-ab" || n == "-acodec" || n == "-ar" || n == "-ac"; }

// AMV output: 22050 Hz mono audio in blocks of one frame's worth of samples.
inline void AmvAudio(std::vector<Opt>& opts, const std::string& fps) {
  if (!Find(opts, "-ar")) opts.push_back({"-ar", std::to_string(kAmvSampleRate), true});
  if (!Find(opts, "-ac")) opts.push_back({"-ac", "1", true});
  long long num = std::atoll(fps.c_str()), den = 1;
  const size_t slash = fps.find('/');
  if (slash != std::string::npos) den = std::atoll(fps.c_str() + slash + 1);
  const long long ar = std::atoll(Find(opts, "-ar")->value.c_str());
  if (!Find(opts, "-block_size") && ar > 0 && num > 0 && den > 0)
    opts.push_back({"-block_size", std::to_string(ar * den / num), true});
}

// A raw Dirac stream, as the Dirac encoder writes it.
inline bool IsRawDirac(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "drc";
}

// The arguments (without the program) as Debian's ffmpeg takes them.
inline std::vector<std::string> Translate(const std::vector<std::string>& args) {
  std::vector<Group> inputs, outputs;
  std::vector<Opt> pending;
  size_t i = 0;
  while (i < args.size()) {
    if (!ReadSwitches(args, i, pending)) return args;
    if (i >= args.size()) break;
    if (args[i] == "-i") {
      if (i + 1 >= args.size()) return args;
      inputs.push_back({pending, args[i + 1]});
      i += 2;
    } else {
      outputs.push_back({pending, args[i]});
      ++i;
    }
    pending.clear();
  }
  if (inputs.empty() || outputs.empty()) return args;

  // After the last output: the further audio tracks, each ended by
  // -newaudio, and switches of the output itself (the stream maps among
  // them).
  std::vector<std::vector<Opt>> extraTracks;
  std::vector<Opt> track, own;
  for (const Opt& o : pending) {
    if (o.name == "-map") {
      own.push_back(o);
      continue;
    }
    track.push_back(o);
    if (o.name == "-newaudio") {
      extraTracks.push_back(track);
      track.clear();
    }
  }
  Group& out = outputs.back();
  out.opts.insert(out.opts.end(), own.begin(), own.end());
  out.opts.insert(out.opts.end(), track.begin(), track.end());

  std::vector<Opt> moved;
  std::string fps;
  bool rawDirac = false;
  for (Group& g : inputs) {
    rawDirac = rawDirac || IsRawDirac(g.target);
    const Opt* f = Find(g.opts, "-f");
    const bool rawFrames = f && f->value == "rawvideo";
    std::vector<Opt> kept;
    for (const Opt& o : g.opts) {
      if (o.hasValue && IsCopySwitch(o.name) && o.value == "copy") moved.push_back(o);
      else if (o.name == "-s" && o.hasValue && !rawFrames) continue;
      else if (o.name == "-newaudio") continue;
      else kept.push_back(o);
      if (o.name == "-r") fps = o.value;
    }
    g.opts = kept;
  }
  for (size_t n = 0; n < outputs.size(); ++n) {
    Group& g = outputs[n];
    std::vector<Opt> kept;
    for (const Opt& o : g.opts) {
      if (o.name == "-newaudio") continue;
      if (o.name == "-itsoffset") inputs.back().opts.push_back(o);
      else kept.push_back(o);
    }
    g.opts = kept;
    if (n == 0) g.opts.insert(g.opts.begin(), moved.begin(), moved.end());
    const std::string chain = PictureFilters(g.opts);
    if (!chain.empty()) {
      bool joined = false;
      for (Opt& o : g.opts)
        if (o.name == "-vf") {
          o.value = chain + "," + o.value;
          joined = true;
        }
      if (!joined) g.opts.push_back({"-vf", chain, true});
    }
    RenameOutputSwitches(g.opts);
    const Opt* f = Find(g.opts, "-f");
    if (f && f->value == "amv") AmvAudio(g.opts, fps);
    if (n == 0 && rawDirac && !Find(g.opts, "-bsf:v")) g.opts.push_back({"-bsf:v", "setts=ts=N*DURATION", true});
  }
  if (!extraTracks.empty()) {
    // Every track gets a stream of its own and its options for it alone.
    const std::string source = std::to_string(inputs.size() - 1);
    const std::string firstAudio = inputs.size() > 1 ? "0" : source;
    std::vector<Opt> opts;
    for (const Opt& o : out.opts)
      if (!IsAudioSwitch(o.name)) opts.push_back(o);
    if (!Find(out.opts, "-map")) {
      opts.push_back({"-map", source + ":v:0?", true});
      opts.push_back({"-map", firstAudio + ":a:0?", true});
    }
    std::vector<Opt> first;
    for (const Opt& o : out.opts)
      if (IsAudioSwitch(o.name)) first.push_back(o);
    const std::vector<Opt> firstOpts = ForAudioStream(first, 0);
    opts.insert(opts.end(), firstOpts.begin(), firstOpts.end());
    for (size_t n = 0; n < extraTracks.size(); ++n) {
      const int index = static_cast<int>(n) + 1;
      opts.push_back({"-map", source + ":a:" + std::to_string(index) + "?", true});
      std::vector<Opt> renamed = extraTracks[n];
      RenameOutputSwitches(renamed);
      const std::vector<Opt> own = ForAudioStream(renamed, index);
      opts.insert(opts.end(), own.begin(), own.end());
    }
    out.opts = opts;
  }

  std::vector<std::string> result;
  for (const Group& g : inputs) {
    Append(result, g.opts);
    result.push_back("-i");
    result.push_back(g.target);
  }
  for (const Group& g : outputs) {
    Append(result, g.opts);
    result.push_back(g.target);
  }
  return result;
}

}  // namespace ffmpegline

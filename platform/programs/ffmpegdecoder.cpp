/*
 * Recognises a command line that sends YUV4MPEG2 or WAV to a pipe, and rewrites it before handing
 * it to the system ffmpeg. One pass over the arguments sorts them: border switches, size and
 * filter are set aside, the rest is kept in its order. For video the set-aside values become a
 * single filter chain and ffmpeg writes straight to the caller's pipe. For audio a pump is started
 * first and ffmpeg writes to the pump's descriptor instead.
 */
#include "platform/programs/ffmpegdecoder.h"

#include "platform/programs/decoderpipes.h"
#include "platform/programs/standin.h"

#include <set>

namespace standin {

namespace {

// The values index the crop and pad arrays.
enum Side { kLeft, kTop, kRight, kBottom };

struct Border {
  const char* crop;
  const char* pad;
  Side side;
};
constexpr Border kBorders[] = {{"-cropleft", "-padleft", kLeft},
                               {"-croptop", "-padtop", kTop},
                               {"-cropright", "-padright", kRight},
                               {"-cropbottom", "-padbottom", kBottom}};

// Descriptors 0 to 2 don't count, so a line ending in "pipe:1" is not taken for a decoder line.
bool IsPipeOutput(const std::string& arg) {
  long long fd = -1;
  return arg.compare(0, 5, "pipe:") == 0 && WholeNumber(arg.substr(5), &fd) && fd > 2;
}

// The last -f wins, so an output format written after the inputs overrides one given for an input.
std::string OutputFormat(const std::vector<std::string>& args) {
  std::string format;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-f") format = args[i + 1];
  return format;
}

// The filters the old switches asked for, in the order the old ffmpeg ran
// them: deinterlace, crop, scale, pad.
std::string OldSwitchFilters(const std::string& own, bool deinterlace, const int crop[4], const std::string& size,
                             const int pad[4]) {
  std::vector<std::string> parts;
  if (!own.empty()) parts.push_back(own);
  if (deinterlace) parts.push_back("yadif");
  // Crops of 8 left, 8 right, 2 top and 4 bottom give "crop=iw-16:ih-6:8:2": the size left over,
  // then the offset of its corner.
  if (crop[kLeft] || crop[kTop] || crop[kRight] || crop[kBottom])
    parts.push_back("crop=iw-" + std::to_string(crop[kLeft] + crop[kRight]) + ":ih-" +
                    std::to_string(crop[kTop] + crop[kBottom]) + ":" + std::to_string(crop[kLeft]) + ":" +
                    std::to_string(crop[kTop]));
  if (!size.empty()) {
    std::string s = size;
    const size_t x = s.find('x');
    if (x != std::string::npos) s[x] = ':';
    parts.push_back("scale=" + s);
  }
  // Here iw and ih are the size after the scale step, so the bands surround the scaled picture.
  if (pad[kLeft] || pad[kTop] || pad[kRight] || pad[kBottom])
    parts.push_back("pad=iw+" + std::to_string(pad[kLeft] + pad[kRight]) + ":ih+" +
                    std::to_string(pad[kTop] + pad[kBottom]) + ":" + std::to_string(pad[kLeft]) + ":" +
                    std::to_string(pad[kTop]));
  std::string chain;
  for (const std::string& p : parts) chain += (chain.empty() ? "" : ",") + p;
  return chain;
}

// A border width as the old switches took it: a whole number of at least
// 0 (anything else counts as 0).
int BorderWidth(const std::string& text) {
  long long v = 0;
  // The upper bound keeps the cast, and the sum of two opposite borders, within int.
  return WholeNumber(text, &v) && v > 0 && v < 65536 ? static_cast<int>(v) : 0;
}

}  // namespace

std::string FFmpegInputArg(const std::string& name) {
  if (name == "-" || name.find("://") != std::string::npos) return name;
  return FileArg(name);
}

bool IsFFmpegDecoderLine(const std::vector<std::string>& args) {
  if (args.empty() || !IsPipeOutput(args.back())) return false;
  const std::string format = OutputFormat(args);
  return format == "yuv4mpegpipe" || format == "wav";
}

// Call it only for a line IsFFmpegDecoderLine accepted: an empty one would wrap the size below,
// and any format but yuv4mpegpipe is handled as WAV.
int RunFFmpegDecoderLine(const std::vector<std::string>& in) {
  const bool video = OutputFormat(in) == "yuv4mpegpipe";
  int crop[4] = {0, 0, 0, 0}, pad[4] = {0, 0, 0, 0};
  std::string size, own;
  bool deinterlace = false, readsStdin = false;
  std::vector<std::string> kept;
  const size_t last = in.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const std::string& a = in[i];
    // The output is the last argument and must not be swallowed as the value of a switch before
    // it.
    const bool hasValue = i + 1 < last;
    if (a == "-i" && hasValue) {
      readsStdin = readsStdin || in[i + 1] == "-";
      kept.push_back(a);
      kept.push_back(FFmpegInputArg(in[++i]));
      continue;
    }
    bool border = false;
    for (const Border& b : kBorders) {
      if (hasValue && a == b.crop) crop[b.side] = BorderWidth(in[i + 1]), border = true;
      if (hasValue && a == b.pad) pad[b.side] = BorderWidth(in[i + 1]), border = true;
    }
    if (border) {
      ++i;
    } else if (a == "-deinterlace") {
      deinterlace = true;
    } else if (video && a == "-s" && hasValue) {
      size = in[++i];
    } else if (video && (a == "-vf" || a == "-filter:v") && hasValue) {
      own = in[++i];
    } else if (video && a == "-vcodec" && hasValue && in[i + 1] == "rawvideo") {
      ++i;
    } else {
      kept.push_back(a);
    }
  }
  std::vector<std::string> args = {FindSystemTool("ffmpeg"), "-hide_banner", "-loglevel", "error"};
  if (!readsStdin) args.push_back("-nostdin");
  args.insert(args.end(), kept.begin(), kept.end());
  if (video) {
    const std::string chain = OldSwitchFilters(own, deinterlace, crop, size, pad);
    // Placed after the inputs, so that it applies to the output.
    if (!chain.empty()) args.insert(args.end(), {"-vf", chain});
    args.push_back(in[last]);
    return Exec(args);
  }
  PumpPlan plan;
  plan.audioOut = InheritedFd(in[last].substr(5));
  if (plan.audioOut < 0) {
    std::fprintf(stderr, "ffmpeg: the output %s is not an open descriptor\n", in[last].c_str());
    return 2;
  }
  int unused = -1, toolFd = -1;
  if (!StartPumps(plan, &unused, &toolFd)) return 1;
  // The original output was left out of the kept arguments; the pump's descriptor takes its place.
  args.insert(args.end(), {"-fflags", "+bitexact", "-map_metadata", "-1", "pipe:" + std::to_string(toolFd)});
  return Exec(args);
}

}  // namespace standin

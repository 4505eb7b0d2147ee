/*
 * Turns a decoding command line into an ffmpeg run. The switches go into a map, the descriptors
 * are checked, and ffprobe is asked about each stream type that has an output. Outputs without a
 * stream are closed before StartPumps gets the plan, and ffmpeg then writes to the descriptors
 * StartPumps hands back, not to the caller's. Exec comes last, so everything that can be refused
 * is refused before it.
 */
#include "platform/programs/wmdecoder.h"

#include "platform/programs/decoderpipes.h"
#include "platform/programs/ffmpegdecoder.h"
#include "platform/programs/mplayerline.h"
#include "platform/programs/standin.h"

#include <map>

namespace standin {

namespace {

const char kUsage[] = "usage: wmenc -m 1 -i source [-vi fd] [-ai fd]";

// Whether the file has a stream of that type ("v" or "a").
bool HasStreamOf(const std::string& source, const char* type) {
  std::string out;
  // ffprobe prints one index per matching stream, so empty output means there is none. A failed
  // run counts as no stream too.
  if (!RunCapture({FindSystemTool("ffprobe"), "-v", "error", "-select_streams", type, "-show_entries",
                   "stream=index", "-of", "csv=p=0", FFmpegInputArg(source)},
                  &out))
    return false;
  return !out.empty();
}

}  // namespace

bool IsWmDecoderLine(const std::vector<std::string>& args) {
  // The bound skips a "-m" in last place, which has no value. The first "-m" decides: "-m 2 -m 1"
  // gives false.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-m") return args[i + 1] == "1";
  return false;
}

int RunWmDecoderLine(const std::vector<std::string>& in) {
  std::map<std::string, std::string> sw;
  for (size_t i = 0; i < in.size(); ++i) {
    if ((in[i] != "-m" && in[i] != "-i" && in[i] != "-vi" && in[i] != "-ai") || i + 1 >= in.size()) {
      std::fprintf(stderr, "wmenc: unknown argument %s\n%s\n", in[i].c_str(), kUsage);
      return 2;
    }
    // A repeated switch keeps its last value.
    sw[in[i]] = in[i + 1];
    ++i;
  }
  const std::string source = sw["-i"];
  if (source.empty()) return Usage(kUsage);
  PumpPlan plan;
  plan.audioFraming = AudioFraming::kFormatRecord;
  for (const char* key : {"-vi", "-ai"}) {
    if (!sw.count(key)) continue;
    const int fd = ParseInheritedFd(sw[key]);
    if (fd < 0) {
      std::fprintf(stderr, "wmenc: %s %s is not an open descriptor\n", key, sw[key].c_str());
      return 2;
    }
    (key[1] == 'v' ? plan.videoOut : plan.audioOut) = fd;
  }
  if (plan.videoOut < 0 && plan.audioOut < 0) return Usage(kUsage);
  // A stream the source lacks gets no output: its descriptor just ends.
  if (plan.videoOut >= 0 && !HasStreamOf(source, "v")) close(plan.videoOut), plan.videoOut = -1;
  // Setting -1 after the close keeps the closed number out of the plan and out of the check below.
  if (plan.audioOut >= 0 && !HasStreamOf(source, "a")) close(plan.audioOut), plan.audioOut = -1;
  if (plan.videoOut < 0 && plan.audioOut < 0) {
    std::fprintf(stderr, "wmenc: %s has no stream to decode\n", source.c_str());
    return 1;
  }
  int video = -1, audio = -1;
  if (!StartPumps(plan, &video, &audio)) return 1;
  std::vector<std::string> args = FFmpegBase();
  args.insert(args.end(), {"-i", FFmpegInputArg(source)});
  if (video >= 0)
    args.insert(args.end(), {"-map", "0:v:0", "-an", "-sn", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe",
                             "pipe:" + std::to_string(video)});
  // The bitexact flag and the dropped metadata keep tag chunks out of the WAV header.
  if (audio >= 0)
    args.insert(args.end(), {"-map", "0:a:0", "-vn", "-sn", "-acodec", "pcm_s16le", "-fflags", "+bitexact",
                             "-map_metadata", "-1", "-f", "wav", "pipe:" + std::to_string(audio)});
  return Exec(args);
}

}  // namespace standin

// Stand-in for the FFmpeg program: takes the command lines the program
// writes for FFmpeg and hands Debian's ffmpeg the same job in the form it
// accepts (platform/programs/ffmpegline.h says how), then replaces itself
// with it (no copy of the media).
//
// The decoder sources' lines (a YUV4MPEG2 or WAV stream to a pipe) are
// served by the decoder side (ffmpegdecoder.h).
#include "platform/programs/ffmpegdecoder.h"
#include "platform/programs/ffmpegline.h"
#include "platform/programs/standin.h"

using namespace standin;

int main(int argc, char** argv) {
  const std::vector<std::string> line(argv + 1, argv + argc);
  if (IsFFmpegDecoderLine(line)) return RunFFmpegDecoderLine(line);
  std::vector<std::string> args = {FindSystemTool("ffmpeg")};
  const std::vector<std::string> translated = ffmpegline::Translate(line);
  args.insert(args.end(), translated.begin(), translated.end());
  return Exec(args);
}

// The FFmpeg stand-in's translation of the encoder's lines into what
// Debian's ffmpeg takes, row by row: renamed switches and codecs, picture
// switches as filters, further audio tracks as streams of their own, the
// audio offset in front of its input. The runs against the real ffmpeg are
// in ffmpeg_run_test.cpp.
#include "core/childprocess.h"
#include "platform/programs/ffmpegline.h"

#include <gtest/gtest.h>

namespace {

// Puts single blanks between the arguments and no quotes back, so an argument containing a blank
// would look like two. The rows keep to names and filter strings without blanks.
std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  // The separator depends on whether s is still empty, not on the position: {"-i", "a"} gives "-i
  // a", and an empty first argument would leave no trace.
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Splits the line into arguments, translates the list and joins the result, so that a row can hold
// whole lines on both sides although Translate works on lists.
std::string Translated(const char* line) { return Joined(ffmpegline::Translate(SplitCommandLine(line))); }

// Whole lines are compared, so the place of a switch counts as much as its value. Switches that
// the translation adds for the output, such as -map or -strict, stand just before the output's
// name. In the filter row, -cropleft 8 and -cropright 10 give iw-18 at x 8, and the two pads of 16
// give ih+32 at y 16.
TEST(FFmpegLine, Translations) {
  const struct {
    const char* name;
    // Adjacent string literals are joined without a blank, so each continuation has to begin with
    // its own or two arguments would run together.
    const char* line;
    // In the -newaudio rows the output's audio streams count from 0: -ab 96000 of the second track
    // becomes -b:a:1 96000. The -map counts inputs as well: with the audio pipe as input 0 and the
    // source as input 1, the second track is 1:a:1. The question mark lets ffmpeg go on when that
    // stream does not exist.
    const char* translated;
  } rows[] = {
      {"a current line passes unchanged", "-f s16le -ar 44100 -ac 2 -i pipe:6 -c:v libx264 -b:v 1000k out.mp4",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -c:v libx264 -b:v 1000k out.mp4"},
      {"the encoder's default line: x264's search, AAC",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -r 25/1 -s 720x576 -f yuv4mpegpipe -i pipe:5 -f mp4 -vcodec libx264"
       " -me_method epzs -bf 0 -b 1000000 -aspect 4:3 -ab 128000 -acodec libfaac -threads 3 -y o.mp4",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -r 25/1 -f yuv4mpegpipe -i pipe:5 -f mp4 -vcodec libx264"
       " -me_method hex -bf 0 -b 1000000 -aspect 4:3 -ab 128000 -acodec aac -threads 3 -y o.mp4"},
      {"a constant quantiser, noise reduction and shaping",
       "-i in.avi -vcodec libx264 -nr 400 -qns 1 -cqp 15 -y o.264",
       "-i in.avi -vcodec libx264 -noise_reduction 400 -quantizer_noise_shaping 1 -qp 15 -y o.264"},
      {"MPEG-4 searches keep their names; partitioning is an option of its own",
       "-i in.avi -vcodec mpeg4 -me_method zero -flags +part+aic -y o.avi",
       "-i in.avi -vcodec mpeg4 -me_method zero -flags +aic -y -data_partitioning 1 o.avi"},
      {"partitioning alone leaves no flags", "-i in.avi -vcodec mpeg4 -flags +part -y o.avi",
       "-i in.avi -vcodec mpeg4 -y -data_partitioning 1 o.avi"},
      {"x264's nearest searches", "-i a -vcodec libx264 -me_method full -y o.264",
       "-i a -vcodec libx264 -me_method esa -y o.264"},
      {"crop, scale, pad and deinterlace in the old order",
       "-i in.avi -vcodec mpeg4 -cropleft 8 -croptop 0 -cropright 10 -padtop 16 -padbottom 16 -s 352x288"
       " -deinterlace -y o.avi",
       "-i in.avi -vcodec mpeg4 -y -vf yadif,crop=iw-18:ih-0:8:0,scale=352:288,pad=iw+0:ih+32:0:16 o.avi"},
      {"a size without cropping stays a size", "-i in.avi -vcodec mpeg4 -s 352x288 -y o.avi",
       "-i in.avi -vcodec mpeg4 -s 352x288 -y o.avi"},
      {"deinterlacing before the user's own filters", "-i in.avi -deinterlace -vf hflip -y o.avi",
       "-i in.avi -vf yadif,hflip -y o.avi"},
      {"WebM and the experimental Sonic", "-i in.avi -vcodec webm -acodec sonic -y o.mkv",
       "-i in.avi -vcodec libvpx -acodec sonic -y -strict -2 o.mkv"},
      {"the audio offset goes in front of the source",
       "-r 25/1 -s 720x576 -i in.avi -f mp4 -vcodec libx264 -ab 128000 -acodec libmp3lame -itsoffset -0.12"
       " -threads 3 -y o.mp4",
       "-r 25/1 -itsoffset -0.12 -i in.avi -f mp4 -vcodec libx264 -ab 128000 -acodec libmp3lame -threads 3 -y o.mp4"},
      {"two audio tracks from the source",
       "-i in.mkv -f matroska -vcodec libx264 -ab 128000 -acodec libmp3lame -y o.mkv"
       " -ab 96000 -acodec ac3 -ar 48000 -newaudio",
       "-i in.mkv -f matroska -vcodec libx264 -y -map 0:v:0? -map 0:a:0? -b:a:0 128000 -c:a:0 libmp3lame"
       " -map 0:a:1? -b:a:1 96000 -c:a:1 ac3 -ar:a:1 48000 o.mkv"},
      {"three tracks, the first from the audio pipe",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -f yuv4mpegpipe -i pipe:5 -vcodec mpeg4 -ab 128000 -acodec libfaac"
       " -ac 1 -y o.mkv -ab 64000 -acodec libfaac -newaudio -ab 32000 -acodec mp2 -newaudio",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -f yuv4mpegpipe -i pipe:5 -vcodec mpeg4 -y -map 1:v:0? -map 0:a:0?"
       " -b:a:0 128000 -c:a:0 aac -ac:a:0 1 -map 1:a:1? -b:a:1 64000 -c:a:1 aac -map 1:a:2? -b:a:2 32000"
       " -c:a:2 mp2 o.mkv"},
      {"the copied video's maps stay, a further track is added",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -i in.mkv -f matroska -vcodec copy -ab 128000 -acodec ac3 -y o.mkv"
       " -map 1:0 -map 0:0 -ab 96000 -acodec ac3 -newaudio",
       "-f s16le -ar 44100 -ac 2 -i pipe:6 -i in.mkv -f matroska -vcodec copy -y -map 1:0 -map 0:0 -b:a:0 128000"
       " -c:a:0 ac3 -map 1:a:1? -b:a:1 96000 -c:a:1 ac3 o.mkv"},
      {"a switch without its value passes unchanged", "-i in.avi -vcodec", "-i in.avi -vcodec"},
      {"the FFmpeg muxer's raw Dirac stream is restamped frame by frame",
       "-i a.mp3 -acodec copy -r 25/1 -s 160x120 -i V.DRC -vcodec copy -aspect 1.33333 -y o.mkv -map 1:0 -map 0:0",
       "-i a.mp3 -r 25/1 -i V.DRC -acodec copy -vcodec copy -aspect 1.33333 -y -map 1:0 -map 0:0"
       " -bsf:v setts=ts=N*DURATION o.mkv"},
      {"a line's own video filter for the Dirac stream stays", "-i v.drc -vcodec copy -bsf:v null -y o.mp4",
       "-i v.drc -vcodec copy -bsf:v null -y o.mp4"},
  };
  // EXPECT_EQ lets the later rows run after a mismatch, and the name in the message tells which
  // row it was. Translated returns a std::string, so the contents are compared, not the pointers.
  for (const auto& r : rows) EXPECT_EQ(r.translated, Translated(r.line)) << r.name;
}

}  // namespace

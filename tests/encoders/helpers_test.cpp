// The format maps and the video helpers.
#include "encoders/ffmpegmaps.h"
#include "core/videohelpers.h"

#include "core/context.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "core/task.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

// Checks the lookups that turn container, codec and colour numbers into names, and the arithmetic
// behind frame bytes, frame rates, aspect fractions and output size. Tests that depend on
// preferences load them through TestPrefs first and then change them step by step, so an assertion
// rests on the changes above it as well as on the call it makes. The format name test also sets
// the process-wide task mode and puts it back to 0 at the end. The other cases work on local
// values such as an AspectRatio, an OutputSizeInput or a TaskItem.
TEST(FFmpegMaps, FormatNamesByContainer) {
  TestPrefs().Str("videoenc.ffmpeg.format", "").Int("overall.streaming.protocol", 0).Load();
  const std::pair<int, const char*> rows[] = {
      {2, "avi"},  {3, "mp4"},  {4, "matroska"}, {5, "vcd"},       {6, "vob"},       {7, "mpegts"},
      {9, "flv"},  {11, "asf"}, {12, "3gp"},     {13, "3g2"},      {14, "mov"},      {15, "ogg"},
      {16, "mjpeg"}, {17, "rm"}, {18, "dv"},     {19, "nut"},      {1, "rawvideo"},  {8, "rawvideo"},
      {10, "rawvideo"}, {20, "rawvideo"}};
  for (const auto& [code, name] : rows) EXPECT_EQ(name, GetFFmpegFormatName(code)) << code;
  SetPrefString("videoenc.ffmpeg.format", "psp");
  EXPECT_EQ("psp", GetFFmpegFormatName(2));
  g_coreContext.taskMode = 5;
  EXPECT_EQ("rtp", GetFFmpegFormatName(2));
  SetPrefInt("overall.streaming.protocol", 1);
  EXPECT_EQ("psp", GetFFmpegFormatName(2));
  g_coreContext.taskMode = 0;
}

TEST(FFmpegMaps, ContainerExtensions) {
  TestPrefs().Int("overall.video.format", 0).Load();
  struct Row {
    int container;
    // Changes the result for containers 3, 4 and 11, which have a separate audio name: 3 gives m4a
    // instead of mp4.
    bool audioOnly;
    const char* ext;
  } rows[] = {{2, false, "avi"}, {3, true, "m4a"},  {3, false, "mp4"},  {4, true, "mka"},  {4, false, "mkv"},
              {5, false, "mpg"}, {6, false, "mpg"}, {7, false, "ts"},   {9, false, "flv"}, {11, true, "wma"},
              {11, false, "wmv"}, {12, false, "3gp"}, {13, false, "3g2"}, {14, false, "mov"}, {15, false, "ogg"},
              {17, false, "rm"}};
  for (const auto& r : rows) EXPECT_EQ(r.ext, GetContainerExt(r.container, nullptr, r.audioOnly)) << r.container;
  // Containers without an extension of their own follow the video format.
  const std::pair<int, const char*> byFormat[] = {{0, "m4v"}, {4, "m4v"},  {15, "m4v"}, {1, "264"},  {2, "m1v"},
                                                  {3, "m2v"}, {5, "flv"},  {6, "ogg"},  {24, "ogg"}, {7, "asf"},
                                                  {9, "asf"}, {10, "drc"}, {11, "rm"},  {12, "263"}, {17, "avi"},
                                                  {22, "yuv"}, {13, "mpg"}, {99, "mpg"}};
  // Container 8 is held fixed so that just the video format varies. Format 99 shows the fallback,
  // mpg, for a number outside the known formats.
  for (const auto& [format, ext] : byFormat) {
    SetPrefInt("overall.video.format", format);
    EXPECT_EQ(ext, GetContainerExt(8, nullptr, false)) << format;
  }
}

TEST(FFmpegMaps, Codecs) {
  TestPrefs().Bool("overall.video.copy", false).Load();
  EXPECT_STREQ("libxvid", GetFFmpegVideoCodec(0));
  EXPECT_STREQ("libx264", GetFFmpegVideoCodec(1));
  EXPECT_STREQ("dirac", GetFFmpegVideoCodec(10));
  EXPECT_STREQ("snow", GetFFmpegVideoCodec(20));
  EXPECT_STREQ("webm", GetFFmpegVideoCodec(24));
  // Formats without an FFmpeg codec name give null, not an empty string, so callers have to test
  // the pointer before using it.
  for (int none : {9, 21, 22, 23, 25, -1}) EXPECT_EQ(nullptr, GetFFmpegVideoCodec(none)) << none;
  // Copying is decided before the format is looked up: format 9 gave null just above and now gives
  // "copy".
  SetPrefInt("overall.video.copy", 1);
  EXPECT_STREQ("copy", GetFFmpegVideoCodec(9));
  EXPECT_STREQ("libmp3lame", GetFFmpegAudioCodec("MP3"));
  EXPECT_STREQ("libfaac", GetFFmpegAudioCodec("LC-AAC"));
  EXPECT_STREQ("sonicls", GetFFmpegAudioCodec("Sonic LS"));
  EXPECT_STREQ("pcm_s16le", GetFFmpegAudioCodec("PCM"));
  // Audio names are matched by exact case: "MP3" was found above, "mp3" is not. Unknown names and
  // a null name both give null.
  EXPECT_EQ(nullptr, GetFFmpegAudioCodec("mp3"));
  EXPECT_EQ(nullptr, GetFFmpegAudioCodec("HE-AAC"));
  EXPECT_EQ(nullptr, GetFFmpegAudioCodec(nullptr));
}

TEST(VideoHelpers, FrameSizesAndColourNames) {
  // 720 * 576 is 414720 pixels. Format 0 takes one and a half bytes a pixel (622080), format 2 two
  // (829440) and format 3 three (1244160).
  EXPECT_EQ(622080, GetFrameSize(720, 576, 0));
  EXPECT_EQ(829440, GetFrameSize(720, 576, 2));
  EXPECT_EQ(1244160, GetFrameSize(720, 576, 3));
  // One pixel at one and a half bytes is cut down to 1, not rounded up.
  EXPECT_EQ(1, GetFrameSize(1, 1, 0));
  EXPECT_STREQ("i420", GetColorFormatName(0));
  EXPECT_STREQ("yv12", GetColorFormatName(1));
  EXPECT_STREQ("yuy2", GetColorFormatName(2));
  EXPECT_STREQ("bgr", GetColorFormatName(3));
  // Numbers outside 0 to 3, negative ones too, give an empty string, so the result can be printed
  // without a null check.
  EXPECT_STREQ("", GetColorFormatName(4));
  EXPECT_STREQ("", GetColorFormatName(-1));
}

TEST(VideoHelpers, FrameRateText) {
  // A whole rate is printed bare, 30000/1001 keeps its exact fraction, and 25/2 turns into a
  // decimal with three places.
  EXPECT_EQ("25", FormatFrameRateText(25, 1));
  EXPECT_EQ("30000/1001", FormatFrameRateText(30000, 1001));
  EXPECT_EQ("12.500", FormatFrameRateText(25, 2));
}

TEST(VideoHelpers, AspectFractions) {
  AspectRatio a(720, 576);
  // The frame alone is 720 / 576 = 1.25; times 16/15 that makes the display aspect 4:3.
  a.SetPixelAspect(16, 15);
  int n = 0, d = 0;
  EXPECT_NEAR(4.0 / 3.0, a.GetDisplayAspect(&n, &d), 1e-9);
  EXPECT_EQ(4, n);
  EXPECT_EQ(3, d);
  EXPECT_NEAR(16.0 / 15.0, a.GetPixelAspect(&n, &d), 1e-9);
  EXPECT_EQ(16, n);
  EXPECT_EQ(15, d);
  AspectRatio square(1280, 720);
  // A pixel aspect of 0:0 counts as square, so the display aspect is that of the frame, 1280 / 720
  // = 16:9.
  square.SetPixelAspect(0, 0);
  square.GetDisplayAspect(&n, &d);
  EXPECT_EQ(16, n);
  EXPECT_EQ(9, d);
  AspectRatio wide(1920, 1080);
  // A ratio set directly takes precedence over the 16:9 of the frame size; 2.35 reduces to 47/20.
  wide.ratio = 2.35;
  wide.GetDisplayAspect(&n, &d);
  EXPECT_EQ(47, n);
  EXPECT_EQ(20, d);
  // An irrational ratio keeps the denominator within 9999.
  AspectRatio odd(1000, 1000);
  // 355/113 is the closest fraction to this value until the denominator passes 16000, so the limit
  // of 9999 must end the search there.
  odd.ratio = 3.14159265358979;
  odd.GetDisplayAspect(&n, &d);
  EXPECT_LE(d, 9999);
  EXPECT_EQ(355, n);
  EXPECT_EQ(113, d);
  // A frame of no size falls back to 1:1 and never divides by its zero height.
  AspectRatio none(0, 0);
  EXPECT_EQ(1.0, none.GetPixelAspect(&n, &d));
  EXPECT_EQ(1, n);
  EXPECT_EQ(1, d);
}

// Scaling to 1280 wide with the height adjusted, no crop, no expansion.
TestPrefs ScaleTo1280Wide() {
  TestPrefs p;
  p.Bool("videofilter.scale.enabled", true)
      .Int("videofilter.scale.width", 1280)
      .Int("videofilter.scale.height", 0)
      .Int("videofilter.scale.adjust", 2)
      .Bool("videofilter.scale.shrinkOnly", false)
      .Int("videofilter.crop.mode", 0)
      .Bool("videofilter.expand.enabled", false);
  // Nothing is loaded yet: the caller chains its own aspect preferences on and then calls Load.
  return p;
}

TEST(VideoHelpers, OutputSize) {
  ScaleTo1280Wide()
      .Int("overall.video.ar", 1)
      .Int("overall.video.arNum", 0)
      .Int("overall.video.arDen", 0)
      .Load();
  OutputSizeInput in;
  in.hasVideo = true;
  in.streamWidth = 1920;
  in.streamHeight = 1080;
  in.aspectNum = 16;
  in.aspectDen = 9;
  int w = 0, h = 0;
  // The height preference is 0, so the height follows from the width: 1280 * 9 / 16 = 720.
  CalcOutputSizeFrom(in, &w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  // With adjust 0 both preferences are taken as they are, apart from the cut to a multiple of 8:
  // 854 becomes 848, while 480 already fits.
  SetPrefInt("videofilter.scale.adjust", 0);
  SetPrefInt("videofilter.scale.width", 854);
  SetPrefInt("videofilter.scale.height", 480);
  CalcOutputSizeFrom(in, &w, &h);
  EXPECT_EQ(848, w);
  EXPECT_EQ(480, h);
  // The task's own size wins while its flag is set.
  in.taskSizeSet = true;
  in.taskWidth = 640;
  in.taskHeight = 360;
  CalcOutputSizeFrom(in, &w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
  // Shrink only: a smaller stream keeps its size.
  in.taskSizeSet = false;
  in.streamWidth = 320;
  in.streamHeight = 240;
  SetPrefInt("videofilter.scale.shrinkOnly", 1);
  CalcOutputSizeFrom(in, &w, &h);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  // Adjust 1 from the display aspect with shrink: the width is kept.
  SetPrefInt("videofilter.scale.adjust", 1);
  SetPrefInt("overall.video.ar", 0);
  in.streamWidth = 1920;
  in.streamHeight = 1080;
  SetPrefInt("videofilter.scale.width", 640);
  SetPrefInt("videofilter.scale.height", 480);
  CalcOutputSizeFrom(in, &w, &h);  // w' = 480*16/9 = 853 > 640 → h = 640*480/853 = 360
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
  // Without scaling the stream's size, cut to multiples of 8.
  SetPrefInt("videofilter.scale.enabled", 0);
  SetPrefInt("videofilter.scale.adjust", 0);
  SetPrefInt("videofilter.scale.shrinkOnly", 0);
  in.streamWidth = 722;
  in.streamHeight = 578;
  CalcOutputSizeFrom(in, &w, &h);
  EXPECT_EQ(720, w);
  EXPECT_EQ(576, h);
  // Without video both results are written as 0; the 720x576 of the previous call must not
  // survive.
  in.hasVideo = false;
  CalcOutputSizeFrom(in, &w, &h);
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, h);
}

TEST(VideoHelpers, OutputSizeOfATask) {
  ScaleTo1280Wide()
      .Int("overall.video.ar", 0)
      .Load();
  TaskItem task;
  // Starting at -1 proves that the call writes zeros itself when the task has no video stream.
  int w = -1, h = -1;
  CalcOutputSize(&task, &w, &h);  // no video stream
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, h);
  // The stored size and the display aspect disagree on purpose: scaling by 720x576 would give a
  // height of 1024, by 16:9 it gives 720.
  VideoStreamInfo v;
  v.width = 720;
  v.height = 576;
  v.darNum = 16;
  v.darDen = 9;
  task.videoStreams = &v;
  CalcOutputSize(&task, &w, &h);  // height from the stream's display aspect: 1280 * 9 / 16
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  task.targetWidth = 640;
  task.targetHeight = 480;
  CalcOutputSize(&task, &w, &h);  // the task's size counts only with its flag
  EXPECT_EQ(720, h);
  task.flags.fetch_or(kTaskOwnSize);
  SetPrefInt("videofilter.scale.adjust", 0);
  CalcOutputSize(&task, &w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  // The stream is declared after the task and so is destroyed before it; clearing the pointer
  // keeps the task from ending with a dangling one.
  task.videoStreams = nullptr;
}

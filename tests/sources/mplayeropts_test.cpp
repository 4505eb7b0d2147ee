// The MPlayer option and filter-chain builders: golden texts, one row per
// case, and the chains run through Debian's mplayer to catch a spelling it
// does not take.
#include "core/childprocess.h"
#include "core/prefs.h"
#include "platform/text.h"
#include "sources/mplayeropts.h"
#include "sourcefixture.h"
#include "support/testsupport.h"

#include <functional>

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of CropRect, so
// it stands outside the unnamed namespace. A failed comparison then prints {0,85,720,405}, in the
// order x, y, width, height, instead of raw bytes.
void PrintTo(const CropRect& r, std::ostream* o) {
  *o << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "}";
}

namespace {

// The end of a decoding chain. The builder puts it after the preference filters and before the
// closing scale, as in hue=10,harddup,format=i420,scale. Playback rows pass null instead and
// expect screenshot in its place.
constexpr const char* kDecodeTail = "harddup,format=i420";

struct VideoFilterRow {
  const char* name;
  PrefValues prefs;
  const char* tail;
  // softskip is expected only with true here: the two softskip rows set the same preference and
  // differ in this flag and the tail.
  bool forEncoding;
  std::string expected;
  // Scan type given to the stream. Automatic deinterlacing (mode 2) passes over 'p' and adds its
  // filter for 't'; rows that leave it out get 'p'.
  char scan = 'p';
};

// Contrast 60 becomes 1.20 in eq2. With equal gammas one value leads the list; once they differ,
// that first field is empty and three values follow at the end. The closing scale is left out
// whenever scaling is enabled, even when the target equals the picture and no scale filter is
// written. The delogo times are seconds turned into frames: 2 gives 50 and 4.5 gives 112, which is
// 112.5 at 25 frames a second, cut down. Postprocessing and denoise mode 1 share a single pp
// filter, its parts joined by slashes.
const VideoFilterRow kVideoFilterRows[] = {
    {"playback_without_filters", {}, nullptr, false, " -vf screenshot,scale"},
    {"decoding_without_filters", {}, kDecodeTail, true, " -vf harddup,format=i420,scale"},
    {"equal_gammas", {{"videofilter.eq.contrast", "60"}}, kDecodeTail, true,
     " -vf eq2=1.00:1.20:0.00:1.00,harddup,format=i420,scale"},
    {"gammas_differ", {{"videofilter.eq.contrast", "60"}, {"videofilter.eq.gammaGreen", "1.2"}}, kDecodeTail, true,
     " -vf eq2=:1.20:0.00:1.00:1.00:1.20:1.00,harddup,format=i420,scale"},
    {"rotate_180_and_flip", {{"videofilter.rotate.mode", "5"}, {"videofilter.rotate.flip", "1"}}, kDecodeTail, true,
     " -vf flip,mirror,flip,harddup,format=i420,scale"},
    {"rotate_clockwise", {{"videofilter.rotate.mode", "2"}, {"videofilter.rotate.mirror", "1"}}, kDecodeTail, true,
     " -vf rotate=1,mirror,harddup,format=i420,scale"},
    {"expand_keeps_colons",
     {{"videofilter.expand.enabled", "1"}, {"videofilter.expand.width", "720"}, {"videofilter.expand.height", "576"},
      {"videofilter.expand.y", "32"}},
     kDecodeTail, true, " -vf expand=720:576::32,harddup,format=i420,scale"},
    {"expand_with_osd",
     {{"videofilter.expand.enabled", "1"}, {"videofilter.expand.width", "720"}, {"videofilter.expand.osd", "1"}},
     kDecodeTail, true, " -vf expand=720::::1,harddup,format=i420,scale"},
    {"yadif_when_enabled", {{"videofilter.deint.mode", "1"}, {"videofilter.deint.yadif", "1"}}, kDecodeTail, true,
     " -vf yadif=1,harddup,format=i420,scale"},
    {"auto_deinterlace_skips_progressive", {{"videofilter.deint.mode", "2"}}, kDecodeTail, true,
     " -vf harddup,format=i420,scale"},
    {"auto_deinterlace_takes_interlaced", {{"videofilter.deint.mode", "2"}, {"videofilter.deint.algorithm", "0"}},
     kDecodeTail, true, " -vf pp=lb,harddup,format=i420,scale", 't'},
    {"interlaced_output_never_deinterlaces", {{"videofilter.deint.mode", "1"}, {"overall.video.interlace", "1"}},
     kDecodeTail, true, " -vf harddup,format=i420,scale"},
    {"kerndeint_top_field_first",
     {{"videofilter.deint.mode", "1"}, {"videofilter.deint.algorithm", "6"}, {"videofilter.deint.kerndeint", "10:0"}},
     kDecodeTail, true, " -vf kerndeint=10:0::1,harddup,format=i420,scale", 't'},
    {"mcdeint", {{"videofilter.deint.mode", "1"}, {"videofilter.deint.algorithm", "8"}}, kDecodeTail, true,
     " -vf mcdeint=0,harddup,format=i420,scale"},
    {"postprocessing_joined_by_slashes",
     {{"videofilter.postproc.level", "1"}, {"videofilter.postproc.hdeblock", "1"}, {"videofilter.postproc.dering", "1"},
      {"videofilter.denoise.mode", "1"}},
     kDecodeTail, true, " -vf pp=al/ha/dr/tn:1:2:3,harddup,format=i420,scale"},
    {"denoise3d", {{"videofilter.denoise.mode", "2"}}, kDecodeTail, true,
     " -vf denoise3d=4:3:6,harddup,format=i420,scale"},
    {"hqdn3d", {{"videofilter.denoise.mode", "3"}, {"videofilter.denoise.luma", "2"}}, kDecodeTail, true,
     " -vf hqdn3d=2:3:6,harddup,format=i420,scale"},
    {"scaling_with_a_scaler",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.scale.algorithm", "3"}}, kDecodeTail, true,
     " -vf scale=640:480:0:0,harddup,format=i420 -sws 2"},
    {"bilinear_takes_cubic_parameters",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.scale.algorithm", "2"}}, kDecodeTail, true,
     " -vf scale=640:480:0:0:0:60,harddup,format=i420 -sws 1"},
    {"scaler_parameters_win",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.scale.algorithm", "2"}, {"videofilter.scale.param", "0.5"}},
     kDecodeTail, true, " -vf scale=640:480:0:0:0.5,harddup,format=i420 -sws 1"},
    {"scaling_to_the_same_size_is_no_filter",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.scale.width", "720"}, {"videofilter.scale.height", "576"}},
     kDecodeTail, true, " -vf harddup,format=i420"},
    {"crop_to_a_wider_target",
     {{"videofilter.crop.mode", "2"}, {"overall.video.ar", "2"}}, kDecodeTail, true,
     " -vf crop=720:405:0:85,harddup,format=i420,scale"},
    {"delogo_in_frames",
     {{"videofilter.delogo.enabled", "1"}, {"videofilter.delogo.x", "10"}, {"videofilter.delogo.y", "20"},
      {"videofilter.delogo.w", "30"}, {"videofilter.delogo.h", "40"}, {"videofilter.delogo.start", "2"},
      {"videofilter.delogo.end", "4.5"}},
     kDecodeTail, true, " -vf delogo=10:20:30:40:4:50:112,harddup,format=i420,scale"},
    {"sharpen_luma", {{"videofilter.unsharp.mode", "1"}}, kDecodeTail, true,
     " -vf unsharp=l5x5:0.5:,harddup,format=i420,scale"},
    {"blur_luma_and_chroma", {{"videofilter.unsharp.mode", "2"}, {"videofilter.unsharp.chroma", "1"}}, kDecodeTail,
     true, " -vf unsharp=l5x5:-0.5:c5x5:-0.5,harddup,format=i420,scale"},
    {"pullup", {{"videofilter.itf.type", "2"}}, kDecodeTail, true, " -vf pullup,harddup,format=i420,scale"},
    {"hue", {{"videofilter.eq.hue", "10"}}, kDecodeTail, true, " -vf hue=10,harddup,format=i420,scale"},
    {"extras", {{"videofilter.extra.swapuv", "1"}, {"videofilter.extra.options", "eq=3"}}, kDecodeTail, true,
     " -vf swapuv,eq=3,harddup,format=i420,scale"},
    {"softskip_when_encoding", {{"videoenc.mencoder.softskip", "1"}}, kDecodeTail, true,
     " -vf softskip,harddup,format=i420,scale"},
    {"no_softskip_for_playback", {{"videoenc.mencoder.softskip", "1"}}, nullptr, false, " -vf screenshot,scale"},
    {"playback_of_a_scaled_chain_adds_no_second_scale", {{"videofilter.scale.enabled", "1"}}, nullptr, false,
     " -vf scale=640:480:0:0,screenshot"},
};

void PrintTo(const VideoFilterRow& row, std::ostream* o) { *o << row.name; }

class VideoFilters : public SourceTest, public ::testing::WithParamInterface<VideoFilterRow> {};

// The whole string is compared, so the order of the filters, the separators and the leading blank
// count as much as the values.
TEST_P(VideoFilters, Chain) {
  const VideoFilterRow& row = GetParam();
  Apply(row.prefs);
  TaskItem* t = Task("/media/clip.avi");
  VideoLayout v;
  v.scan = row.scan;
  AddVideo(t, v);
  EXPECT_EQ(BuildVideoFilters(t, row.tail, row.forEncoding), row.expected);
}

// The row name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and refuses duplicates, so a new row needs a unique name of that form.
INSTANTIATE_TEST_SUITE_P(Rows, VideoFilters, ::testing::ValuesIn(kVideoFilterRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain needs a video stream: a task with only audio and a null task both give the empty string,
// without even the leading -vf.
TEST_F(SourceTest, NoVideoStreamGivesNoChain) {
  TaskItem* t = Task("/media/song.mp3");
  AddAudio(t);
  EXPECT_EQ(BuildVideoFilters(t, kDecodeTail, true), "");
  EXPECT_EQ(BuildVideoFilters(nullptr, kDecodeTail, true), "");
}

struct CropRow {
  const char* name;
  PrefValues prefs;
  VideoLayout video;
  // crop lies inside the picture. expand is the larger frame, with x and y as the place of the
  // picture in it; a zero width or height there means that this side is not changed. Empty braces
  // mean no crop or no expansion.
  CropRect crop, expand;
};

// The fitted rectangle follows from the size and the pixel aspect: 720x576 at 1.0 cut to 16:9 is
// 405 lines high, where the 4:3 display aspect would give 432. The display aspect must still be
// set, or nothing is fitted.
VideoLayout Stream(int w, int h, int darNum, int darDen, double pixelAspect) {
  VideoLayout v;
  v.width = w;
  v.height = h;
  v.darNum = darNum;
  v.darDen = darDen;
  v.pixelAspect = pixelAspect;
  return v;
}

// Cutting 720x576 to 16:9 keeps 720 times 9/16 = 405 lines and starts at (576 - 405) / 2 = 85.5,
// cut to 85. Widening 640x480 to 16:9 needs 480 times 16/9 = 853 columns, with the picture at 106.
// A manual rectangle from -8 with width 736 reaches 8 columns past either edge: the crop is
// clipped to the whole picture and the overhang becomes an expansion to 736 with the picture at 8.
// Margins are subtracted: 720 - 4 - 10 = 706 and 576 - 6 - 12 = 558.
const CropRow kCropRows[] = {
    {"crop_4_3_to_16_9", {{"videofilter.crop.mode", "2"}, {"overall.video.ar", "2"}}, Stream(720, 576, 4, 3, 1.0),
     {0, 85, 720, 405}, {}},
    {"crop_16_9_to_4_3",
     {{"videofilter.crop.mode", "2"}, {"overall.video.ar", "2"}, {"overall.video.arNum", "4"},
      {"overall.video.arDen", "3"}},
     Stream(640, 360, 16, 9, 1.0), {80, 0, 480, 360}, {}},
    {"expand_4_3_to_16_9", {{"videofilter.crop.mode", "3"}, {"overall.video.ar", "2"}}, Stream(640, 480, 4, 3, 1.0),
     {}, {106, 0, 853, 0}},
    {"expand_16_9_to_4_3",
     {{"videofilter.crop.mode", "3"}, {"overall.video.ar", "2"}, {"overall.video.arNum", "4"},
      {"overall.video.arDen", "3"}},
     Stream(640, 360, 16, 9, 1.0), {}, {0, 60, 0, 480}},
    {"same_aspect_changes_nothing", {{"videofilter.crop.mode", "2"}, {"overall.video.ar", "0"}},
     Stream(720, 576, 4, 3, 1.0), {}, {}},
    {"manual_rectangle",
     {{"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "8"}, {"videofilter.crop.top", "16"},
      {"videofilter.crop.width", "704"}, {"videofilter.crop.height", "544"}},
     Stream(720, 576, 4, 3, 1.0), {8, 16, 704, 544}, {}},
    {"manual_rectangle_left_of_the_picture_expands",
     {{"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "-8"}, {"videofilter.crop.width", "736"},
      {"videofilter.crop.height", "576"}},
     Stream(720, 576, 4, 3, 1.0), {0, 0, 720, 576}, {8, 0, 736, 0}},
    {"manual_rectangle_taller_than_the_picture",
     {{"videofilter.crop.mode", "1"}, {"videofilter.crop.width", "720"}, {"videofilter.crop.height", "600"}},
     Stream(720, 576, 4, 3, 1.0), {0, 0, 720, 576}, {0, 0, 0, 600}},
    {"margins",
     {{"videofilter.crop.mode", "4"}, {"videofilter.crop.left", "4"}, {"videofilter.crop.top", "6"},
      {"videofilter.crop.right", "10"}, {"videofilter.crop.bottom", "12"}},
     Stream(720, 576, 4, 3, 1.0), {4, 6, 706, 558}, {}},
    {"expand_preferences_without_crop",
     {{"videofilter.expand.width", "720"}, {"videofilter.expand.height", "600"}, {"videofilter.expand.y", "12"}},
     Stream(720, 576, 4, 3, 1.0), {}, {0, 12, 0, 600}},
    // A stream without a display aspect or a pixel aspect cannot be fitted
    // to a target aspect: those modes leave the picture as it is.
    {"crop_to_aspect_without_display_aspect", {{"videofilter.crop.mode", "2"}, {"overall.video.ar", "2"}},
     Stream(720, 576, 0, 0, 1.0), {}, {}},
    {"expand_to_aspect_without_pixel_aspect", {{"videofilter.crop.mode", "3"}, {"overall.video.ar", "2"}},
     Stream(720, 576, 4, 3, 0.0), {}, {}},
    {"target_from_a_missing_display_aspect", {{"videofilter.crop.mode", "3"}, {"overall.video.ar", "0"}},
     Stream(720, 576, 4, 0, 1.0), {}, {}},
};

void PrintTo(const CropRow& row, std::ostream* o) { *o << row.name; }

class CropGeometry : public SourceTest, public ::testing::WithParamInterface<CropRow> {};

TEST_P(CropGeometry, Rectangles) {
  const CropRow& row = GetParam();
  Apply(row.prefs);
  TaskItem* t = Task("/media/clip.mpg");
  AddVideo(t, row.video);
  CropRect crop, expand;
  ASSERT_TRUE(CalcCropExpand(t, &crop, &expand));
  EXPECT_EQ(crop, row.crop);
  EXPECT_EQ(expand, row.expand);
}

INSTANTIATE_TEST_SUITE_P(Rows, CropGeometry, ::testing::ValuesIn(kCropRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a picture size the call returns false and the option builder adds no text. This differs
// from the rows above that lack an aspect, where the call succeeds with empty rectangles.
TEST_F(SourceTest, CropGeometryNeedsAVideoSize) {
  CropRect crop, expand;
  TaskItem* audio = Task("/media/song.mp3");
  AddAudio(audio);
  EXPECT_FALSE(CalcCropExpand(audio, &crop, &expand));
  TaskItem* sizeless = Task("/media/clip.mpg");
  AddVideo(sizeless, Stream(0, 0, 4, 3, 1.0));
  EXPECT_FALSE(CalcCropExpand(sizeless, &crop, &expand));
  EXPECT_EQ(BuildCropExpandOptions(sizeless), "");
}

// Only the crop mode is set, so the rectangle comes from the task's own fields. The filter takes
// the size first and the offsets after it, unlike CropRect: 2, 4, 700, 560 becomes 700:560:2:4.
TEST_F(SourceTest, CropFromTheTasksOwnRectangle) {
  Apply({{"videofilter.crop.mode", "1"}});
  TaskItem* t = Task("/media/clip.mpg");
  AddVideo(t);
  t->cropLeft = 2;
  t->cropTop = 4;
  t->cropWidth = 700;
  t->cropHeight = 560;
  EXPECT_EQ(BuildCropExpandOptions(t), ",crop=700:560:2:4");
}

TEST_F(SourceTest, CropAndExpandFilterParts) {
  Apply({{"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "-8"}, {"videofilter.crop.width", "736"},
         {"videofilter.crop.height", "576"}});
  TaskItem* t = Task("/media/clip.mpg");
  AddVideo(t);
  // The crop has all four numbers, even zeros, while expand leaves a zero field empty: width 736,
  // no height, x 8 and no y give 736::8: with the colons kept. format=i420 comes with an
  // expansion, not with a crop alone.
  EXPECT_EQ(BuildCropExpandOptions(t), ",crop=720:576:0:0,expand=736::8:,format=i420");
  // Expansion alone (crop off) still gets its filter and the format.
  Apply({{"videofilter.expand.height", "600"}, {"videofilter.expand.y", "12"}});
  // No crop comes out although the first call had one: Apply has put the earlier crop settings
  // back to their defaults, and the builder reads the preferences on each call.
  EXPECT_EQ(BuildCropExpandOptions(t), ",expand=:600::12,format=i420");
}

struct AudioFilterRow {
  const char* name;
  PrefValues prefs;
  std::string expected;
  // Gain of the track itself, used when the normalisation preference is 3 or 4. The gain
  // preference is added to it: -2.5 + 1 = -1.5.
  float trackGain = 0;
  // Normalisation 4 (album) puts its volume filter behind the chain with -af-add when there is one
  // input track; with two tracks it falls back to the track form in -af.
  int inputTracks = 1;
  // The row that sets this expects no volume filter, neither from the gain preference nor from
  // normalisation.
  bool replayGain = false;
};

// The channel setting is a mode, not a count: 1 and 2 pick the left or the right channel as mono,
// 5 asks for six channels and 6 adds nothing. A gain of 70 is dropped as a whole, not limited to
// 60. Down-sampling only compares the target with the track's rate, so 48000 leaves the fixture's
// track alone and 22050 lowers it. With album normalisation and a gain of 1, the first added
// filter has -2 + 1 = -1 and a second one carries 1. Equalizer and delay lists end in a colon.
const AudioFilterRow kAudioFilterRows[] = {
    {"nothing_applies", {}, ""},
    {"gain_above_60_db_is_dropped", {{"audiofilter.volume.gain", "70"}}, ""},
    {"negative_gain_is_passed", {{"audiofilter.volume.gain", "-3"}}, " -af volume=-3:1"},
    {"six_channels_add_no_filter", {{"overall.audio.channels", "6"}}, ""},
    {"left_channel_as_mono", {{"overall.audio.channels", "1"}}, " -af channels=1:1:0:0"},
    {"right_channel_as_mono", {{"overall.audio.channels", "2"}}, " -af channels=1:1:1:0"},
    {"five_channels", {{"overall.audio.channels", "5"}}, " -af channels=6"},
    {"resample", {{"audiofilter.resample.samplerate", "48000"}}, " -af resample=48000:1:1"},
    {"precise_resample", {{"audiofilter.resample.samplerate", "48000"}, {"audiofilter.resample.precious", "1"}},
     " -af resample=48000:0:1"},
    {"lavc_resampler", {{"audiofilter.resample.samplerate", "22050"}, {"audiofilter.resample.lavcResampler", "1"}},
     " -af lavcresample=22050"},
    {"down_sampling_only_keeps_a_lower_rate",
     {{"audiofilter.resample.samplerate", "48000"}, {"audiofilter.resample.downSamplingOnly", "1"}}, ""},
    {"down_sampling_only_lowers",
     {{"audiofilter.resample.samplerate", "22050"}, {"audiofilter.resample.downSamplingOnly", "1"}},
     " -af resample=22050:1:1"},
    {"equalizer", {{"audiofilter.equalizer.enabled", "1"}, {"audiofilter.equalizer.band0", "3"},
                   {"audiofilter.equalizer.band9", "-1.5"}},
     " -af equalizer=3:0:0:0:0:0:0:0:0:-1.5:"},
    {"channel_routes",
     {{"audiofilter.channels.enabled", "1"}, {"audiofilter.channels.channel1", "2"},
      {"audiofilter.channels.channel2", "1"}},
     " -af channels=2:2:1:0:0:1"},
    {"surround", {{"audiofilter.surround.delay", "20"}}, " -af surround=20"},
    {"channel_delays", {{"audiofilter.delay.enabled", "1"}, {"audiofilter.delay.channel1", "10"}},
     " -af delay=10:0:0:0:0:0:"},
    {"extra_stereo", {{"audiofilter.extraStereo.enabled", "1"}}, " -af extrastereo=2.5"},
    {"volume_normalisation", {{"audiofilter.volume.normalization", "1"}}, " -af volnorm=1:0.25"},
    {"track_gain_adds_to_the_gain", {{"audiofilter.volume.normalization", "3"}, {"audiofilter.volume.gain", "1"}},
     " -af volume=-1.5:1", -2.5f},
    {"album_gain_after_the_chain",
     {{"audiofilter.volume.normalization", "4"}, {"audiofilter.compressor.enabled", "1"}},
     " -af comp -af-add volume=-2:1:1", -2.0f},
    {"album_gain_alone", {{"audiofilter.volume.normalization", "4"}, {"audiofilter.volume.gain", "1"}},
     " -af-add volume=-1:1:1 -af-add volume=1:1:2", -2.0f},
    {"album_gain_with_two_tracks_is_track_gain", {{"audiofilter.volume.normalization", "4"}}, " -af volume=-2:1",
     -2.0f, 2},
    {"own_analysis_passes_no_gain",
     {{"audiofilter.volume.gain", "-3"}, {"audiofilter.volume.normalization", "4"}}, "", -2.0f, 1, true},
    {"extra_filters", {{"audiofilter.extra.options", "hrtf"}, {"audiofilter.compressor.enabled", "1"}},
     " -af comp,hrtf"},
};

void PrintTo(const AudioFilterRow& row, std::ostream* o) { *o << row.name; }

class AudioFilters : public SourceTest, public ::testing::WithParamInterface<AudioFilterRow> {};

TEST_P(AudioFilters, Chain) {
  const AudioFilterRow& row = GetParam();
  Apply(row.prefs);
  TaskItem* t = Task("/media/song.mp3");
  AudioStreamInfo* a = AddAudio(t);
  a->trackGain = row.trackGain;
  CTranscodeContext* ctx = Context(t);
  ctx->inputTracks = row.inputTracks;
  ctx->replayGain = row.replayGain;
  EXPECT_EQ(BuildAudioFilters(t, a), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioFilters, ::testing::ValuesIn(kAudioFilterRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Down-sampling only needs a known track rate to compare with. With a rate of 0, or with no track
// at all, the requested 48000 is written as if that preference were off.
TEST_F(SourceTest, ResampleWithoutATrackRate) {
  Apply({{"audiofilter.resample.samplerate", "48000"}, {"audiofilter.resample.downSamplingOnly", "1"}});
  TaskItem* t = Task("/media/song.mp3");
  AudioLayout unknown;
  unknown.sampleRate = 0;
  EXPECT_EQ(BuildAudioFilters(t, AddAudio(t, unknown)), " -af resample=48000:1:1");
  EXPECT_EQ(BuildAudioFilters(t, nullptr), " -af resample=48000:1:1");
}

// What a case adds to its task before the options are built.
using TaskSetup = std::function<void(TaskItem*)>;

struct OptionsRow {
  const char* name;
  const char* path;
  PrefValues prefs;
  // video and track say whether the stream or null is handed to BuildMPlayerOptions; the task has
  // both streams in either case. forMEncoder brings in the encoder's own options and drops the
  // source options.
  bool video, track, forMEncoder;
  std::string expected;
  TaskSetup setup = nullptr;
};

// A player line has a blank before the source options even when there are none, hence the two
// blanks at the start and the single blank where nothing applies. An MEncoder line has no such
// slot. Times are milliseconds: 90500 gives -ss 90.5, and a start on the task (2000) wins over the
// preference. The aspect 1.25 is 720 / 576 with square pixels; with 16:9 as the pixel aspect it is
// 1.25 times 16/9 = 2.22222. That computed value is left out while cropping. A .idx subtitle goes
// to -vobsub without its extension.
const OptionsRow kOptionsRows[] = {
    {"audio_only_defaults", "/m/song.mp3", {}, false, true, false, "  -channels 2"},
    {"video_defaults", "/m/clip.avi", {}, true, true, false, "  -channels 2 -nosub -aspect 4:3"},
    {"extra_options_and_edl", "/m/clip.avi",
     {{"videosrc.mplayer.options", "-lavdopts fast"}, {"videosrc.mplayer.edl", "/m/cut list.edl"}}, false, false,
     false, " -edl \"/m/cut list.edl\" -lavdopts fast"},
    {"mencoder_gets_its_table_and_no_source_options", "/m/clip.avi",
     {{"videosrc.mplayer.options", "-lavdopts fast"}, {"videofilter.frame.noskip", "1"},
      {"muxer.mencoder.noodml", "1"}},
     true, false, true, " -noodml -noskip -nosub -aspect 4:3"},
    {"mencoder_forced_rate", "/m/clip.avi", {{"videofilter.frame.forced", "1"}}, true, false, true,
     " -ofps 25/1 -nosub -aspect 4:3"},
    {"mencoder_changed_rate", "/m/clip.avi",
     {{"videofilter.frame.enabled", "1"}, {"videofilter.frame.fps", "30000"}, {"videofilter.frame.fpsScale", "1001"}},
     true, false, true, " -ofps 30000/1001 -nosub -aspect 4:3"},
    {"stereo_downmix", "/m/song.mp3", {{"overall.audio.channels", "3"}}, false, true, false, "  -channels 2"},
    {"six_channel_setting_asks_nothing", "/m/song.mp3", {{"overall.audio.channels", "6"}}, false, true, false, " "},
    {"raw_audio", "/m/raw.pcm", {{"overall.decoding.srate", "48000"}, {"overall.decoding.channels", "1"}}, false,
     false, false, "  -demuxer rawaudio -rawaudio samplesize=2:rate=48000:channels=1"},
    {"raw_video", "/m/raw.yuv",
     {{"overall.decoding.width", "176"}, {"overall.decoding.height", "144"}, {"overall.decoding.color", "i420"}},
     false, false, false, "  -demuxer rawvideo -rawvideo w=176:h=144:format=i420"},
    {"forced_input_rate_and_channels", "/m/song.mp3",
     {{"overall.decoding.srate", "32000"}, {"overall.decoding.channels", "2"}}, false, false, false,
     "  -rate 32000 -channels 2"},
    {"start_from_the_preferences", "/m/song.mp3", {{"overall.decoding.startTime", "90500"}}, false, false, false,
     "  -ss 90.5"},
    {"start_from_the_task", "/m/song.mp3", {{"overall.decoding.startTime", "90500"}}, false, false, false, "  -ss 2",
     [](TaskItem* t) { t->begin = 2000; }},
    {"dvd_device_and_chapter", "dvd://2", {}, false, false, false, "  -dvd-device \"/mnt/my dvd\" -chapter 3-3",
     [](TaskItem* t) {
       t->discRoot = StrDup("/mnt/my dvd");
       // A single chapter is written as a range, 3-3, so that playback ends with it.
       t->chapter = 3;
     }},
    {"cdrom_device", "vcd://1", {}, false, false, false, "  -cdrom-device \"/dev/sr0\"",
     [](TaskItem* t) { t->discRoot = StrDup("/dev/sr0"); }},
    {"rendered_subtitles", "/m/clip.avi", {{"overall.subtitle.mode", "1"}}, true, false, false,
     "  -subcp cp65001 -sub-fuzziness 1 -subpos 100 -subfont-autoscale 3 -sub \"/m/clip one.srt\" -aspect 4:3",
     [](TaskItem* t) { t->subtitle = StrDup("/m/clip one.srt"); }},
    {"vobsub_without_extension", "/m/clip.avi",
     {{"overall.subtitle.mode", "1"}, {"overall.subtitle.codepage", "cp1252"}, {"overall.subtitle.encoding", "1"}},
     true, false, false,
     "  -subcp cp1252 -sub-fuzziness 1 -subpos 100 -subfont-autoscale 3 -utf8 -vobsub \"/m/clip\" -aspect 4:3",
     [](TaskItem* t) { t->subtitle = StrDup("/m/clip.idx"); }},
    {"subtitle_id", "/m/clip.avi", {}, true, false, false, "  -nosub -sid 2 -aspect 4:3",
     [](TaskItem* t) { t->subtitleId = 2; }},
    {"quiet_and_cache", "/m/song.mp3", {{"overall.ui.quiet", "1"}, {"overall.playback.cache", "512"}}, false, false,
     false, "  -really-quiet -cache 512"},
    {"transport_stream_uses_lavf", "/m/show.ts", {{"overall.decoding.aid", "1"}}, false, true, false,
     "  -channels 2 -demuxer lavf -aid 2"},
    {"audio_id_of_the_task", "/m/clip.avi", {{"overall.decoding.aid", "1"}}, false, true, false,
     "  -channels 2 -aid 5", [](TaskItem* t) { t->audioId = 5; }},
    {"audio_id_of_the_track", "/m/clip.avi", {{"overall.decoding.aid", "1"}}, false, true, false,
     "  -channels 2 -aid 7", [](TaskItem* t) { t->audioStreams->id = 7; }},
    {"joined_task_has_no_stream_ids", "/m/clip.avi", {{"overall.decoding.aid", "1"}}, true, true, false,
     "  -channels 2 -nosub -aspect 4:3", [](TaskItem* t) {
       // A task in a group gets neither -aid nor -vid, though both ids are set here and the
       // preferences ask for the audio id.
       t->group = 3;
       t->audioId = 5;
       t->videoId = 4;
     }},
    {"video_id_of_the_task", "/m/clip.avi", {}, true, false, false, "  -nosub -vid 4 -aspect 4:3",
     [](TaskItem* t) { t->videoId = 4; }},
    {"video_table", "/m/clip.avi", {{"overall.decoding.fps", "23.976"}, {"overall.decoding.rebuildAVIIndex", "1"}},
     true, false, false, "  -nosub -fps 23.976 -forceidx -aspect 4:3"},
    {"aspect_from_the_pixel_aspect", "/m/clip.avi", {{"overall.video.ar", "1"}}, true, false, false,
     "  -nosub -aspect 1.25"},
    {"aspect_from_the_preferences", "/m/clip.avi", {{"overall.video.ar", "2"}}, true, false, false,
     "  -nosub -aspect 16:9"},
    {"aspect_from_a_set_pixel_aspect", "/m/clip.avi", {{"overall.video.ar", "3"}}, true, false, false,
     "  -nosub -aspect 2.22222"},
    {"no_computed_aspect_while_cropping", "/m/clip.avi", {{"overall.video.ar", "3"}, {"videofilter.crop.mode", "1"}},
     true, false, false, "  -nosub"},
    {"matroska_demuxer", "/m/film.mkv", {}, false, false, false, "  -demuxer mkv"},
    {"ogg_decoder", "/m/song.ogg", {}, false, false, false, "  -ac vorbis -afm libvorbis"},
    {"no_demuxer_while_demuxing", "/m/film.mkv", {{"overall.demux.enabled", "1"}}, false, false, false, " "},
};

void PrintTo(const OptionsRow& row, std::ostream* o) { *o << row.name; }

class MPlayerOptions : public SourceTest, public ::testing::WithParamInterface<OptionsRow> {};

TEST_P(MPlayerOptions, Line) {
  const OptionsRow& row = GetParam();
  Apply(row.prefs);
  TaskItem* t = Task(row.path);
  VideoStreamInfo* v = AddVideo(t);
  AudioStreamInfo* a = AddAudio(t);
  // Runs after the streams are added, since a setup may change them: audio_id_of_the_track writes
  // through t->audioStreams, which must exist by then.
  if (row.setup) row.setup(t);
  // Null for a stream drops its part of the line: without a track the channel setting gives no
  // -channels, and without video there is no -nosub or -aspect.
  EXPECT_EQ(BuildMPlayerOptions(t, row.video ? v : nullptr, row.track ? a : nullptr, row.forMEncoder), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, MPlayerOptions, ::testing::ValuesIn(kOptionsRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks values that come from the transcoding context and not from preferences. With two input
// tracks a track id is passed even though the aid preference is not set; how it is formed depends
// on the demuxer.
TEST_F(SourceTest, OptionsFollowTheContext) {
  TaskItem* t = Task("/m/show.ts");
  AddAudio(t);
  AudioStreamInfo* second = AddAudio(t);
  second->id = 9;
  CTranscodeContext* ctx = Context(t);
  ctx->start = 1500;
  ctx->inputTracks = 2;
  t->begin = 9000;  // the context's start wins over the task's
  ctx->audioTrack = 1;
  // The .ts file goes through lavf, where the zero-based position counts: track 1 becomes -aid 2,
  // and the stream's own id 9 is not used. The start is 1500 ms, written as 1.5.
  EXPECT_EQ(BuildMPlayerOptions(t, nullptr, second, false), "  -channels 2 -ss 1.5 -demuxer lavf -aid 2");
  // The first track under lavf needs no id; elsewhere the track's own id.
  ctx->audioTrack = 0;
  EXPECT_EQ(BuildMPlayerOptions(t, nullptr, second, false), "  -channels 2 -ss 1.5 -demuxer lavf");
  TaskItem* avi = Task("/m/clip.avi");
  AddAudio(avi);
  AudioStreamInfo* other = AddAudio(avi);
  other->id = 9;
  Context(avi)->inputTracks = 2;
  EXPECT_EQ(BuildMPlayerOptions(avi, nullptr, other, false), "  -channels 2 -aid 9");
}

// Two subtitle files compete: one named in the preferences, which exists on disk, and one on the
// task. The first must win. Its name holds blanks and quotes, the characters that could split or
// end an argument.
TEST_F(SourceTest, ForcedSubtitleFileWinsWhenItExists) {
  TempDir dir;
  const std::string forced = dir.write("all \"tasks\".srt", "1\n00:00:00,000 --> 00:00:01,000\nx\n");
  Apply({{"overall.subtitle.mode", "1"}, {"overall.subtitle.file", forced.c_str()}});
  TaskItem* t = Task("/m/clip.avi");
  t->subtitle = StrDup("/m/clip.srt");
  VideoStreamInfo* v = AddVideo(t);
  const std::string line = BuildMPlayerOptions(t, v, nullptr, false);
  EXPECT_NE(line.find(" -sub " + Q(forced)), std::string::npos) << line;
  EXPECT_EQ(line.find("clip.srt"), std::string::npos) << line;
  // A name with a quote is still exactly one argument.
  const std::vector<std::string> args = SplitCommandLine(("mplayer" + line).c_str());
  // Splitting the line must give back the file name unchanged as one element; the program name is
  // put in front because a command line starts with one.
  EXPECT_NE(std::find(args.begin(), args.end(), forced), args.end());
}

// The chains and options as the player runs them on a short clip (the
// program's mplayer, which hands them to Debian's): a spelling it does not
// take fails the run or leaves a filter unopened.
class DebianPlayer : public SourceTest {
 protected:
  // Encodes one clip for the whole suite, since the cases only read it. It is one second of
  // 160x120 at 25 frames with two audio channels; the video layout in TakesTheChains repeats that
  // size. ASSERT_EQ may be used here because the function returns void.
  static void SetUpTestSuite() {
    clipDir_ = new TempDir;
    clip_ = clipDir_->file("clip.avi");
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                       "-f lavfi -i sine=duration=1 -ac 2 -c:v mpeg4 -c:a pcm_s16le " + ShellQuote(clip_)),
              0);
  }
  static void TearDownTestSuite() {
    delete clipDir_;
    clipDir_ = nullptr;
  }
  // Returns the player's output, with the exit code in front when it is not zero; the test
  // searches for that prefix. Three frames keep a run short, and the null outputs need neither a
  // display nor a sound device.
  static std::string Play(const std::string& options) {
    CChildProcess p(kCpStdout | kCpStderrToStdout | kCpGrowBuffer);
    // -noconfig all keeps a user's own MPlayer settings from changing the result. The options can
    // follow the 3 directly because they start with a blank.
    const std::string line = Q(std::string(FQ_PROG_DIR) + "/codecs/mplayer") +
                             " -nolirc -noconfig all -vo null -ao null -frames 3" + options + " " + Q(clip_);
    if (!p.Create(line.c_str())) return "cannot start mplayer";
    // Reading up to the end comes before waiting: a child that fills an unread pipe would block
    // and not exit.
    p.ReadAll();
    std::string out = p.Buffer() ? p.Buffer() : "";
    p.Wait(-1);
    int code = 0;
    p.IsRunning(&code);
    return code == 0 ? out : "exit " + std::to_string(code) + ": " + out;
  }
  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. clip_ is a
  // path inside this directory.
  static TempDir* clipDir_;
  static std::string clip_;
};
TempDir* DebianPlayer::clipDir_ = nullptr;
std::string DebianPlayer::clip_;

// Checks that the real player accepts the text; the tables above check the text itself. Each case
// joins options, video chain and audio chain in one command line, so a clash between them shows
// too.
TEST_F(DebianPlayer, TakesTheChains) {
  const PrefValues cases[] = {
      {},
      {{"videofilter.eq.contrast", "60"}, {"videofilter.eq.gammaGreen", "1.2"}, {"videofilter.eq.hue", "10"}},
      {{"videofilter.rotate.mode", "5"}, {"videofilter.rotate.flip", "1"}},
      {{"videofilter.deint.mode", "1"}, {"videofilter.postproc.level", "1"}, {"videofilter.postproc.hdeblock", "1"},
       {"videofilter.denoise.mode", "1"}},
      {{"videofilter.denoise.mode", "3"}, {"videofilter.unsharp.mode", "2"}, {"videofilter.unsharp.chroma", "1"}},
      {{"videofilter.crop.mode", "2"}, {"overall.video.ar", "2"}, {"videofilter.scale.enabled", "1"},
       {"videofilter.scale.algorithm", "2"}},
      {{"videofilter.crop.mode", "3"}, {"overall.video.ar", "2"}, {"videofilter.itf.type", "2"}},
      {{"videofilter.expand.enabled", "1"}, {"videofilter.expand.width", "176"}, {"videofilter.expand.height", "144"},
       {"videofilter.delogo.enabled", "1"}, {"videofilter.delogo.w", "20"}, {"videofilter.delogo.h", "20"},
       {"videofilter.delogo.x", "5"}, {"videofilter.delogo.y", "5"}},
      {{"audiofilter.resample.samplerate", "22050"}, {"audiofilter.equalizer.enabled", "1"},
       {"audiofilter.channels.enabled", "1"}, {"audiofilter.extraStereo.enabled", "1"},
       {"audiofilter.compressor.enabled", "1"}},
      {{"audiofilter.volume.normalization", "4"}, {"audiofilter.delay.enabled", "1"},
       {"audiofilter.surround.delay", "15"}, {"audiofilter.volume.gain", "-3"}},
  };
  for (const PrefValues& prefs : cases) {
    Apply(prefs);
    TaskItem* t = Task(clip_);
    // Must agree with the real clip, because crop and expand numbers are computed from this
    // layout. Cut to 16:9, 160x120 gives 160 times 9/16 = 90 lines.
    VideoStreamInfo* v = AddVideo(t, Stream(160, 120, 4, 3, 1.0));
    AudioStreamInfo* a = AddAudio(t);
    a->trackGain = -1.5f;
    // The decoding tail is used although the clip is played, so that harddup and format=i420 are
    // tried in the player as well.
    const std::string options = BuildMPlayerOptions(t, v, a, false) + BuildVideoFilters(t, kDecodeTail, true) +
                                BuildAudioFilters(t, a);
    const std::string out = Play(options);
    EXPECT_EQ(out.find("exit "), std::string::npos) << options << "\n" << out;
    // MPlayer can report a filter it does not open and still end with code 0, so the messages are
    // searched too.
    EXPECT_EQ(out.find("Couldn't open"), std::string::npos) << options << "\n" << out;
    EXPECT_EQ(out.find("Error parsing"), std::string::npos) << options << "\n" << out;
  }
}

}  // namespace

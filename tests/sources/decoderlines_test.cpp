// The decoder command lines: golden texts, one row per case. The pipes'
// write ends are 5 (video, or the audio decoders' pipe) and 6 (audio).
#include "core/childprocess.h"
#include "core/context.h"
#include "core/task.h"
#include "sources/audiosources.h"
#include "sources/decoderlines.h"
#include "sources/probes.h"
#include "sources/videosources.h"
#include "sourcefixture.h"

#include <functional>

namespace {

// Checks the exact text of the command lines that the decoder sources build from preferences, a
// task and a context. A row of the table passes through one parameterised test: its preferences
// are applied, a task with a video and an audio stream and a context are made, the row's setup
// adjusts them, and Build creates the matching source and returns its line for comparison. The
// order of these values matters, because the test turns video on for those before kLame and for
// kIdentify. Separate tests at the end cover grouped tasks, the thread count and the VLC check
// line.
enum class Line {
  kMPlayer,
  kMEncoder,
  kFFmpeg,
  kJM,
  kWM,
  kVLC,
  kLame,
  kFlac,
  kWavPack,
  kMPlayerAudio,
  kMEncoderAudio,
  kFFmpegAudio,
  kIdentify,
};

// The two ends differ so that a line with the pipes swapped would not match. The expected texts
// show them in each tool's own spelling, such as fd=5, pipe:5 or pipe=0x00000005.
constexpr int kVideoEnd = 5;
constexpr int kAudioEnd = 6;

// What a case does to its task and context (and the source's own fields)
// before the line is built.
struct Case {
  // Neither pointer has a default, so both must be assigned before a setup or Build uses the case.
  TaskItem* task;
  CTranscodeContext* ctx;
  // Drives two things for a video source: its own hasAudio field and whether it is given the audio
  // pipe end or -1.
  bool hasAudio = true;
  // Copied to feedInput for the video sources and for the MPlayer and MEncoder audio sources. The
  // other lines ignore it, so setting it in their rows changes nothing.
  bool feed = false;
  // Read for the MEncoder video line alone; -1 stands for no descriptor.
  int feedFd = -1, overlayFd = -1;
};
using Setup = std::function<void(Case&)>;

// One golden case. The name becomes part of the test's name, so it must be unique and hold just
// letters, digits and underscores. The expected text is compared character by character, double
// spaces included.
struct LineRow {
  const char* name;
  Line line;
  const char* path;
  PrefValues prefs;
  std::string expected;
  // An empty function tests as false, so a row without a setup runs on the task and context as
  // they were made.
  Setup setup = nullptr;
};

// Makes a fresh source for each call, so no field set for one row can reach the next. The case
// must already be in its final state, since its values are copied into the source here.
std::string Build(Line line, Case& c) {
  // Shared by the video sources: it sets the base class fields first, because the line is built
  // from the source's state in the same call.
  auto video = [&](CVideoSource& s) {
    s.hasAudio = c.hasAudio;
    s.feedInput = c.feed;
    return s.GetCommandLine(c.ctx, kVideoEnd, c.hasAudio ? kAudioEnd : -1);
  };
  switch (line) {
    case Line::kMPlayer: {
      CMPlayerVideoSource s;
      return video(s);
    }
    case Line::kMEncoder: {
      CMEncoderVideoSource s;
      // Both descriptors have to be in place before the call below, which returns the finished
      // line. In the fed row 7 turns up as the input pipe:7 and 9 as the last number of
      // bmovl=1:0:9.
      s.feedReadFd = c.feedFd;
      s.overlayReadFd = c.overlayFd;
      return video(s);
    }
    case Line::kFFmpeg: {
      CFFmpegVideoSource s;
      return video(s);
    }
    case Line::kJM: {
      CJMDecSource s;
      return video(s);
    }
    case Line::kWM: {
      CWMVideoSource s;
      return video(s);
    }
    case Line::kVLC: {
      CVLCSource s;
      return video(s);
    }
    case Line::kLame: {
      CLameDecoder s;
      // This decoder and the next two are given no pipe end; their expected lines send the sound
      // to standard output, with a closing '-' or with -c.
      return s.BuildCommandLine(c.ctx);
    }
    case Line::kFlac: {
      CFLACDecoder s;
      return s.BuildCommandLine(c.ctx);
    }
    case Line::kWavPack: {
      CWavPackDecoder s;
      return s.BuildCommandLine(c.ctx);
    }
    case Line::kMPlayerAudio: {
      CMplayerSource s;
      s.feedInput = c.feed;
      // An audio source has a single pipe, so it gets descriptor 5 although the constant is named
      // for video.
      return s.BuildCommandLine(c.ctx, kVideoEnd);
    }
    case Line::kMEncoderAudio: {
      CMEncoderAudioSource s;
      s.feedInput = c.feed;
      return s.BuildCommandLine(c.ctx, kVideoEnd);
    }
    case Line::kFFmpegAudio: {
      CFFmpegAudioSource s;
      return s.BuildCommandLine(c.ctx, kVideoEnd);
    }
    case Line::kIdentify:
      // Built from the task and not the context, so a setup for an identify row has to change the
      // task to have an effect.
      return BuildIdentifyLine(c.task, true, -1);
  }
  // Reached only by a value without a case above. The empty text matches no row, so a decoder
  // added to the enum but not to the switch fails its test.
  return {};
}

// The two leading spaces belong to the expected text. With sound off, as in the next row,
// "-channels 2" drops out and the rest stays.
const char* const kPlainVideoOptions = "  -channels 2 -nosub -aspect 4:3";

// Raw strings keep the backslashes and quotes exactly as the tool would receive them. When a
// source's line changes on purpose, the text here must change with it, down to the spacing.
const LineRow kLineRows[] = {
    {"mplayer_decoding", Line::kMPlayer, "/m/clip.avi", {},
     R"("codecs\mplayer.exe" -quiet -benchmark -vf harddup,format=i420,scale -nomsgcolor -slave -vo yuvpipe:fd=5)" +
         std::string(kPlainVideoOptions) + R"( -ao pcm:waveheader:fast:pipe=6 "/m/clip.avi")"},
    {"mplayer_quiet_in_real_time_without_sound", Line::kMPlayer, "/m/clip.avi", {{"videosrc.mplayer.realtime", "1"}},
     R"("codecs\mplayer.exe" -really-quiet -vf harddup,format=i420,scale -nomsgcolor -slave -vo yuvpipe:fd=5  -nosub -aspect 4:3 -nosound "/m/clip.avi")",
     [](Case& c) {
       c.hasAudio = false;
       // The queue is global, so this value would outlast the row if the fixture's TearDown did
       // not reset it.
       g_queue.quiet = 1;
     }},
    {"mplayer_leaves_the_filters_to_the_encoder", Line::kMPlayer, "/m/clip.avi",
     {{"videofilter.generic.applicator", "1"}, {"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "8"},
      {"videofilter.crop.top", "16"}, {"videofilter.crop.width", "704"}, {"videofilter.crop.height", "544"},
      {"videofilter.eq.contrast", "60"}},
     R"("codecs\mplayer.exe" -quiet -benchmark -vf harddup,crop=704:544:8:16 -nomsgcolor -slave -vo yuvpipe:fd=5  -nosub -aspect 4:3 -nosound "/m/clip.avi")",
     [](Case& c) { c.hasAudio = false; }},
    {"mplayer_start", Line::kMPlayer, "/m/clip.avi", {},
     R"("codecs\mplayer.exe" -quiet -benchmark -vf harddup,format=i420,scale -nomsgcolor -slave -vo yuvpipe:fd=5  -ss 90.5 -nosub -aspect 4:3 -ss 90.5 -nosound "/m/clip.avi")",
     [](Case& c) {
       c.hasAudio = false;
       // Times are in milliseconds and the line has seconds: 90500 becomes 90.5. The option is
       // expected twice, once before and once after the aspect.
       c.ctx->start = 90500;
     }},
    {"mplayer_coreavc", Line::kMPlayer, "/m/clip.avi", {{"videosrc.mplayer.coreavc", "1"}},
     R"("codecs\mplayer.exe" -quiet -benchmark -vf harddup,format=i420,scale -nomsgcolor -slave -vo yuvpipe:fd=5  -nosub -aspect 4:3 -vc coreavc -nosound "/m/clip.avi")",
     [](Case& c) { c.hasAudio = false; }},
    {"mplayer_threads_for_h264", Line::kMPlayer, "/m/clip.mp4", {{"overall.video.decAffinity", "15"}},
     R"("codecs\mplayer.exe" -quiet -benchmark -vf harddup,format=i420,scale -nomsgcolor -slave -vo yuvpipe:fd=5  -nosub -aspect 4:3 -lavdopts threads=2 -nosound "/m/clip.mp4")",
     [](Case& c) {
       c.hasAudio = false;
       // Duplicated because the field holds heap text that is released with FreeAndNull. The row's
       // affinity of 15 has four bits set, and the line expects two threads.
       c.task->videoStreams->format = StrDup("avc1");
     }},
    {"mplayer_threads_from_the_preference", Line::kMPlayer, "/m/clip.avi", {{"videosrc.mplayer.threads", "3"}},
     R"("codecs\mplayer.exe" -quiet -benchmark -vf harddup,format=i420,scale -nomsgcolor -slave -vo yuvpipe:fd=5  -nosub -aspect 4:3 -lavdopts threads=3 -nosound "/m/clip.avi")",
     [](Case& c) { c.hasAudio = false; }},
    {"mencoder_decoding", Line::kMEncoder, "/m/clip.avi", {},
     R"("codecs\mencoder.exe" -quiet -of rawvideo -ovc raw -rawvidopts pipe=0x00000005 -channels 2 -nosub -aspect 4:3 -vf harddup,format=i420,scale -oac pcm -pcmopts pipe=0x00000006  "/m/clip.avi" -o NUL)"},
    {"mencoder_overlay_softskip_and_fed_input", Line::kMEncoder, "/m/clip.avi",
     {{"videofilter.overlay.enabled", "1"}, {"videofilter.overlay.hidden", "1"}, {"videoenc.mencoder.softskip", "1"}},
     R"("codecs\mencoder.exe" -quiet -of rawvideo -ovc raw -rawvidopts pipe=0x00000005 -nosub -aspect 4:3 -vf softskip,harddup,format=i420,softskip,bmovl=1:0:9,scale -nosound  pipe:7 -o NUL)",
     [](Case& c) {
       c.hasAudio = false;
       c.feed = true;
       // With feed on, the quoted path gives way to pipe:7 in the expected line.
       c.feedFd = 7;
       c.overlayFd = 9;
     }},
    {"mencoder_start_edl_and_options", Line::kMEncoder, "/m/clip.avi",
     {{"videosrc.mplayer.edl", "/m/cut.edl"}, {"videosrc.mencoder.options", "-vf-add flip"},
      {"videofilter.generic.applicator", "1"}},
     R"("codecs\mencoder.exe" -quiet -of rawvideo -ovc raw -rawvidopts pipe=0x00000005 -ss 1.5 -nosub -aspect 4:3 -vf harddup,format=i420 -ss 1.5 -nosound -edl /m/cut.edl -vf-add flip "/m/clip.avi" -o NUL)",
     [](Case& c) {
       c.hasAudio = false;
       // 1500 ms is written as 1.5 and, as in the MPlayer row, appears twice.
       c.ctx->start = 1500;
     }},
    {"ffmpeg_decoding", Line::kFFmpeg, "/m/clip.avi", {},
     R"("codecs\ffmpeg.exe" -i "/m/clip.avi"  -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)"},
    {"ffmpeg_crop_rounds_to_even", Line::kFFmpeg, "/m/clip.avi",
     {{"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "3"}, {"videofilter.crop.top", "5"}},
     R"("codecs\ffmpeg.exe" -i "/m/clip.avi"  -cropleft 2 -croptop 4 -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)"},
    {"ffmpeg_crop_on_every_side", Line::kFFmpeg, "/m/clip.avi",
     {{"videofilter.crop.mode", "4"}, {"videofilter.crop.left", "8"}, {"videofilter.crop.top", "6"},
      {"videofilter.crop.right", "11"}, {"videofilter.crop.bottom", "4"}},
     R"("codecs\ffmpeg.exe" -i "/m/clip.avi"  -cropleft 8 -croptop 6 -cropright 10 -cropbottom 4 -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)"},
    {"ffmpeg_pads_to_the_target_aspect", Line::kFFmpeg, "/m/wide.avi",
     {{"videofilter.crop.mode", "3"}, {"overall.video.ar", "2"}, {"overall.video.arNum", "4"},
      {"overall.video.arDen", "3"}},
     R"("codecs\ffmpeg.exe" -i "/m/wide.avi"  -padtop 60 -padbottom 60 -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)",
     [](Case& c) {
       VideoStreamInfo* v = c.task->videoStreams;
       // At 4:3 a width of 640 needs a height of 640 * 3 / 4 = 480. The picture has 360 lines, so
       // 120 are missing and each edge gets 60.
       v->width = 640;
       v->height = 360;
       v->darNum = 16;
       v->darDen = 9;
     }},
    {"ffmpeg_rate_size_deinterlace_start_and_length", Line::kFFmpeg, "/m/clip.avi",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.deint.mode", "1"}, {"videofilter.frame.enabled", "1"},
      {"videofilter.frame.fps", "30"}, {"videosrc.ffmpeg.options", "-threads 2"}},
     R"("codecs\ffmpeg.exe" -i "/m/clip.avi" -threads 2 -r 30 -s 640x480 -deinterlace -ss 2 -t 5.25 -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)",
     [](Case& c) {
       c.ctx->start = 2000;
       // 5250 ms gives -t 5.25 while a start of 2000 ms gives -ss 2, so no trailing zeros are
       // written.
       c.ctx->length = 5250;
     }},
    {"ffmpeg_never_enlarges_with_shrink_only", Line::kFFmpeg, "/m/small.avi",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.scale.shrinkOnly", "1"}},
     R"("codecs\ffmpeg.exe" -i "/m/small.avi"  -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)",
     [](Case& c) {
       // The row above gets -s 640x480 from the scale filter. This picture is smaller than that,
       // so with shrinkOnly set no -s may appear.
       c.task->videoStreams->width = 320;
       c.task->videoStreams->height = 240;
     }},
    {"ffmpeg_fed_input", Line::kFFmpeg, "/m/clip.avi", {},
     R"("codecs\ffmpeg.exe" -i -  -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)",
     [](Case& c) { c.feed = true; }},
    {"ffmpeg_capture", Line::kFFmpeg, "dshow://", {},
     R"("codecs\ffmpeg.exe" -f vfwcap -i 0  -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:5)"},
    {"jm_decoding", Line::kJM, "/m/clip.264", {}, R"("codecs\ldecod.exe" -i "/m/clip.264" -o fd:5)"},
    {"wm_decoding", Line::kWM, "/m/clip.wmv", {}, R"("codecs\wmenc.exe" -m 1 -i "/m/clip.wmv" -vi 5 -ai 6)"},
    {"vlc_decoding", Line::kVLC, "/m/clip.avi", {},
     R"("codecs\vlc\vlc.exe" "/m/clip.avi" vlc://quit --no-osd --no-crashdump --no-ffmpeg-hurry-up --vout=yuv --yuv-file="pipe:5" --aout=file --audiofile-file="pipe:6")"},
    {"vlc_start_length_size_deinterlace_and_options", Line::kVLC, "/m/clip.avi",
     {{"videofilter.scale.enabled", "1"}, {"videofilter.deint.mode", "1"},
      {"videosrc.vlc.options", "--no-sub-autodetect-file"}},
     R"("codecs\vlc\vlc.exe" "/m/clip.avi" vlc://quit --no-osd --no-crashdump --no-ffmpeg-hurry-up --start-time=1 --run-time=2.5 --no-sub-autodetect-file --width=640 --height=480 --deinterlace-mode blend --vout=yuv --yuv-file="pipe:5" --aout=none)",
     [](Case& c) {
       c.hasAudio = false;
       c.ctx->start = 1000;
       c.ctx->length = 2500;
     }},
    {"vlc_network_stream_has_no_times", Line::kVLC, "http://host/live.ts", {},
     R"("codecs\vlc\vlc.exe" "http://host/live.ts" vlc://quit --no-osd --no-crashdump --no-ffmpeg-hurry-up --vout=yuv --yuv-file="pipe:5" --aout=none)",
     [](Case& c) {
       c.hasAudio = false;
       // The start is set on purpose: for a network address the expected line must leave out
       // --start-time.
       c.ctx->start = 1000;
     }},
    {"vlc_capture_devices", Line::kVLC, "dshow://",
     {{"videosrc.vlc.dshowVideoDevice", "USB Cam"}, {"videosrc.vlc.dshowAudioDevice", "Mic"},
      {"videosrc.vlc.dshowSize", "640x480"}, {"videosrc.vlc.dshowFPS", "25"}, {"videosrc.vlc.dshowChroma", "YUY2"},
      {"videofilter.generic.applicator", "1"}, {"videofilter.deint.mode", "1"}},
     R"("codecs\vlc\vlc.exe" dshow:// --dshow-vdev="USB Cam" --dshow-adev="Mic" :dshow-size=640x480 :dshow-fps=25 :dshow-chroma=YUY2 --no-osd --no-crashdump --no-ffmpeg-hurry-up --vout=yuv --yuv-file="pipe:5" --aout=file --audiofile-file="pipe:6")"},
    {"lame_decoding", Line::kLame, "/m/song.mp3", {},
     R"("codecs\lame.exe" --silent --decode -t  "/m/song.mp3" -)"},
    {"lame_options", Line::kLame, "/m/song.mp3", {{"audiosrc.lame.options", "--nogap"}},
     R"("codecs\lame.exe" --silent --decode -t --nogap "/m/song.mp3" -)"},
    {"flac_skips_the_start_in_samples", Line::kFlac, "/m/song.flac", {},
     R"("codecs\flac.exe" --force-raw-format --endian=little --sign=signed -d -c --skip=96000 "/m/song.flac")",
     [](Case& c) {
       // The skip is counted in samples: 48000 a second times 2000 ms makes 96000. The WavPack row
       // below keeps the stream's initial rate, and its 66150 samples for 1500 ms come to 44100 a
       // second.
       c.task->audioStreams->sampleRate = 48000;
       c.ctx->start = 2000;
     }},
    {"wavpack_decoding", Line::kWavPack, "/m/song.wv", {},
     R"("codecs\wvunpack.exe" -r --skip=66150 "/m/song.wv" -)", [](Case& c) { c.ctx->start = 1500; }},
    {"mplayer_audio", Line::kMPlayerAudio, "/m/song.mp3", {},
     R"("codecs\mplayer.exe" -quiet -nomsgcolor -benchmark  -channels 2 -vo null -ao pcm:waveheader:fast:pipe=0x00000005 -vc null "/m/song.mp3")"},
    {"mplayer_audio_decodes_dummy_video_and_filters", Line::kMPlayerAudio, "/m/song.mp3",
     {{"audiosrc.mplayer.bypassVideo", "0"}, {"audiofilter.volume.gain", "-3"}},
     R"("codecs\mplayer.exe" -quiet -nomsgcolor -benchmark  -channels 2 -af volume=-3:1 -vo null -ao pcm:waveheader:fast:pipe=0x00000005 -vc dummy -)",
     [](Case& c) { c.feed = true; }},
    {"mplayer_audio_beside_video", Line::kMPlayerAudio, "/m/clip.avi", {},
     R"("codecs\mplayer.exe" -quiet -nomsgcolor -benchmark  -channels 2 -vo null -ao pcm:waveheader:fast:pipe=0x00000005 "/m/clip.avi")",
     [](Case& c) { c.ctx->videoEnabled = true; }},
    {"mencoder_audio", Line::kMEncoderAudio, "/m/film.mkv", {},
     R"("codecs\mencoder.exe" -quiet -oac pcm -pcmopts pipe=0x00000005 -ovc frameno -of rawvideo -channels 2 -demuxer mkv -o NUL "/m/film.mkv")"},
    {"ffmpeg_audio_start_and_resampling", Line::kFFmpegAudio, "/m/song.mp3",
     {{"audiofilter.resample.samplerate", "22050"}},
     R"("codecs\ffmpeg.exe" -i  "/m/song.mp3" -vn -ss 90.5 -ar 22050 -acodec pcm_s16le -f wav pipe:5)",
     [](Case& c) { c.ctx->start = 90500; }},
    {"ffmpeg_audio_never_raises_the_rate_when_asked", Line::kFFmpegAudio, "/m/song.mp3",
     {{"audiofilter.resample.samplerate", "44100"}, {"audiofilter.resample.downSamplingOnly", "1"}},
     R"("codecs\ffmpeg.exe" -i  "/m/song.mp3" -vn -acodec pcm_s16le -f wav pipe:5)",
     [](Case& c) { c.task->audioStreams->sampleRate = 22050; }},
    {"identify", Line::kIdentify, "/m/film.mkv", {},
     R"("codecs\mplayer.exe" "/m/film.mkv" -identify -nomsgcolor -vo null -ao null -channels 6 -quiet -demuxer mkv -parse-only)"},
    {"identify_dvd_title_chapter", Line::kIdentify, "dvd://1", {},
     R"("codecs\mplayer.exe" "dvd://1" -identify -nomsgcolor -vo null -ao null -channels 6 -quiet -dvd-device "/mnt/my dvd" -chapter 2-2 -parse-only)",
     [](Case& c) {
       c.task->discRoot = StrDup("/mnt/my dvd");
       // A single chapter is written as a range that starts and ends with it, 2-2. The disc folder
       // has a space in its name to show that it is quoted.
       c.task->chapter = 2;
     }},
    // Source files reach the decoder as files: quoted, a leading '-' and a
    // tool's own protocol prefix written as a name in the current folder.
    {"relative_name_with_a_dash", Line::kFlac, "-n \"x\".flac", {},
     R"("codecs\flac.exe" --force-raw-format --endian=little --sign=signed -d -c "./-n \"x\".flac")"},
    {"relative_name_with_a_protocol", Line::kFFmpegAudio, "concat:a.wav|b.wav", {},
     R"("codecs\ffmpeg.exe" -i  "./concat:a.wav|b.wav" -vn -acodec pcm_s16le -f wav pipe:5)"},
    {"address_of_another_scheme_is_no_file", Line::kMPlayerAudio, "file:///etc/passwd", {},
     R"("codecs\mplayer.exe" -quiet -nomsgcolor -benchmark  -channels 2 -vo null -ao pcm:waveheader:fast:pipe=0x00000005 -vc null "")"},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of LineRow. Without
// it a failure would print the row as raw bytes.
void PrintTo(const LineRow& row, std::ostream* o) { *o << row.name; }

class DecoderLines : public SourceTest, public ::testing::WithParamInterface<LineRow> {
 protected:
  void TearDown() override {
    // Runs after every row, failed ones too, so the row that sets the quiet flag cannot change the
    // lines of later ones.
    g_queue.quiet = 0;
    SourceTest::TearDown();
  }
};

TEST_P(DecoderLines, Golden) {
  const LineRow& row = GetParam();
  Apply(row.prefs);
  // The pointers are still unset here; the next lines fill them before any setup runs.
  Case c;
  c.task = Task(row.path);
  // Both streams are added whatever the decoder, so a setup can reach videoStreams and
  // audioStreams without a null check.
  AddVideo(c.task);
  AddAudio(c.task);
  c.ctx = Context(c.task);
  // Relies on the enum's order: kMPlayer to kVLC come before kLame. A new video decoder must go in
  // that range, or its row runs with video off.
  c.ctx->videoEnabled = row.line < Line::kLame || row.line == Line::kIdentify;
  // Comes after the defaults so that a row can override them, as mplayer_audio_beside_video does
  // by turning video back on, which removes "-vc null" from its line.
  if (row.setup) row.setup(c);
  const std::string line = Build(row.line, c);
  EXPECT_EQ(line, row.expected);
  // Whatever the line holds, its first argument is the tool.
  EXPECT_FALSE(SplitCommandLine(line.c_str()).empty());
}

// Uses the row names in place of indexes, so a single case can be picked with a filter such as
// Rows/DecoderLines.Golden/jm_decoding.
INSTANTIATE_TEST_SUITE_P(Rows, DecoderLines, ::testing::ValuesIn(kLineRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Tasks that share a group number are decoded as one input, so the context of the first must list
// both files and drop its length.
TEST_F(SourceTest, GroupedTasksJoinTheirFilesAndEndNoLength) {
  TaskItem* first = Task("/m/part one.vob");
  TaskItem* second = Task("/m/part \"two\".vob");
  // Stays outside the group; the full comparison of the JM arguments below shows that its file is
  // not picked up.
  Task("/m/other.vob");
  first->group = second->group = 4;
  AddVideo(first);
  CTranscodeContext* ctx = Context(first);
  // A lone task would get this as a -t option; a grouped one must not, since the length belongs to
  // a single file.
  ctx->length = 10000;
  CFFmpegVideoSource ffmpeg;
  // Splitting undoes the quoting, so the names with a space and with quotes can be compared as
  // plain text.
  const std::vector<std::string> args = SplitCommandLine(ffmpeg.GetCommandLine(ctx, kVideoEnd, -1).c_str());
  // The tool followed by an -i and a name for each of the two files; the rest of the line is
  // covered by the table.
  const std::vector<std::string> head(args.begin(), args.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"codecs\\ffmpeg.exe", "-i", "/m/part one.vob", "-i", "/m/part \"two\".vob"}));
  EXPECT_EQ(std::find(args.begin(), args.end(), "-t"), args.end());
  CJMDecSource jm;
  const std::vector<std::string> jmArgs = SplitCommandLine(jm.GetCommandLine(ctx, kVideoEnd, -1).c_str());
  EXPECT_EQ(jmArgs, (std::vector<std::string>{"codecs\\ldecod.exe", "-i", "/m/part one.vob", "-i",
                                              "/m/part \"two\".vob", "-o", "fd:5"}));
}

// Walks the thread count through its cases: an explicit request, a missing format, formats that
// gain threads, one that does not, and a machine with few processors.
TEST_F(SourceTest, DecoderThreads) {
  CoreContext* saved = g_core;
  // Points the global at the context changed below, so the processor count set here is the one in
  // use. Both are put back at the end for the tests that follow.
  g_core = &g_coreContext;
  const int savedCount = g_coreContext.systemInfo.processorCount;
  g_coreContext.systemInfo.processorCount = 8;
  TaskItem* t = Task("/m/clip.mkv");
  VideoStreamInfo* v = AddVideo(t);
  CTranscodeContext* ctx = Context(t);
  CMPlayerVideoSource s;
  // A requested count is returned as it is, even with no format text and eight processors.
  EXPECT_EQ(CMPlayerVideoSource::GetDecoderThreads(&s, ctx, 3), 3);
  EXPECT_EQ(CMPlayerVideoSource::GetDecoderThreads(&s, ctx, 0), 1) << "no format text";
  // The mixed spellings show that letter case does not matter and that "avc1" and "AVC" both
  // count. With eight processors each yields four threads.
  for (const char* format : {"avc1", "AVC", "H264", "WMV3", "wmv2"}) {
    v->format = StrDup(format);
    EXPECT_EQ(CMPlayerVideoSource::GetDecoderThreads(&s, ctx, 0), 4) << format;
    // Releases the text before the next round stores a new one, and leaves the field null after
    // the last.
    FreeAndNull(&v->format);
  }
  v->format = StrDup("XVID");
  EXPECT_EQ(CMPlayerVideoSource::GetDecoderThreads(&s, ctx, 0), 1);
  g_coreContext.systemInfo.processorCount = 3;
  // The format is still XVID, which gave 1 a moment ago, so too few processors decide the result
  // before the format does.
  EXPECT_EQ(CMPlayerVideoSource::GetDecoderThreads(&s, ctx, 0), 0) << "fewer than four processors";
  // The expectations above do not stop the test on failure, so these restoring lines are still
  // reached.
  g_coreContext.systemInfo.processorCount = savedCount;
  g_core = saved;
}

TEST_F(SourceTest, VlcCheckLine) {
  EXPECT_EQ(BuildVlcCheckLine(), R"("codecs\vlc\vlc.exe" --no-crashdump --vout none --aout none vlc://quit)");
}

}  // namespace

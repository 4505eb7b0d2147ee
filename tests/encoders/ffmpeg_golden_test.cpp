// The FFmpeg encoder's command lines, pinned row by row on the shipped
// preference defaults with a PAL source and PCM piped in: inputs, rate
// control, motion options and preset files, passes, filters, audio tracks,
// threads and output; and its extension by container and format.
#include "core/childprocess.h"
#include "encoders/ffmpegencoder.h"
#include "h264fixture.h"
#include "platform/files.h"

#include <gtest/gtest.h>

namespace {

// Pins the application folder on top of the base fixture, because bare preset names are turned
// into absolute paths under it. With /opt/fq/ the expected lines do not depend on where the tests
// were built.
class FFmpegGolden : public EncoderLineTest {
 protected:
  void SetUp() override {
    EncoderLineTest::SetUp();
    SetAppPathForTesting("/opt/fq/");
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, so that later tests find their programs under the real
    // folder again.
    SetAppPathForTesting(FQ_PROG_DIR);
    EncoderLineTest::TearDown();
  }

  // Every row on a fresh encoder writing MP4, fed frames and 44.1 kHz
  // stereo PCM over pipes, one output audio track.
  void RunTable(const GoldenRow* rows, size_t count) {
    RunGoldenRows(kVideoEncFFmpeg, kContainerMP4, &pcm_, rows, count);
  }

  // This format is what the audio input at the start of the lines reflects: 16 bits, 44100 Hz and
  // 2 channels become "-f s16le -ar 44100 -ac 2".
  CSource pcm_ = [] {
    CSource s;
    s.SetFormat(44100, 2, 16, 0);
    return s;
  }();
  NoteRecorder notes_;
};

// These macros are bare string literals, so the compiler joins them with the text around them into
// one expected line. Spaces count, including the double one after the program name. The $(...)
// parts stay as they are, since the encoder's line is compared before macro expansion.
#define FF "\"codecs\\ffmpeg.exe\"  -f s16le -ar 44100 -ac 2 -i pipe:6 -r 25/1 -s 720x576"
#define Y4M " -f yuv4mpegpipe -i pipe:5"
#define X264_PRESET " -fpre \"/opt/fq/presets/libx264-default.ffpreset\""
#define AAC " -ab $(AudioBitrate*1K) -acodec libfaac"
// The two spaces before -y are the gap where the user's own options go; the row with -movflags
// near the end of the table shows it filled.
#define OUT " -threads 3  -y \"$(DestFile)\""

TEST_F(FFmpegGolden, Lines) {
  // A row is a name, an optional change to the encoder, job or preferences, and the expected line.
  // A null change tests the defaults; a null line stands for a set-up that the encoder has to
  // refuse.
  const GoldenRow rows[] = {
      {"defaults: H.264 and AAC into MP4", nullptr,
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"constant quantiser 15 for H.264 at quality 50",
       [](CVideoEncoder*, TestJob&) {
         // Mode 1 asks for constant quality, so -cqp takes the place that -b has in the default
         // line.
         SetPrefInt("overall.video.mode", 1);
         SetPrefInt("overall.video.quality", 50);
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -cqp 15 -aspect 4:3" AAC OUT},
      {"quantiser scale 0 for MPEG-4 at quality 100",
       [](CVideoEncoder*, TestJob&) {
         // Format 4 selects mpeg4, which takes -qscale instead of -cqp and gets no libx264 preset
         // file. Quality runs against the quantiser: 100 gives 0 here, and 0 gives 31 in the next
         // row.
         SetPrefInt("overall.video.format", 4);
         SetPrefInt("overall.video.mode", 1);
         SetPrefInt("overall.video.quality", 100);
       },
       FF Y4M " -f mp4 -vcodec mpeg4 -me_method epzs -bf 0 -qscale 0 -aspect 4:3" AAC OUT},
      {"quantiser scale 31 at quality 0",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("overall.video.format", 4);
         SetPrefInt("overall.video.mode", 1);
         SetPrefInt("overall.video.quality", 0);
       },
       FF Y4M " -f mp4 -vcodec mpeg4 -me_method epzs -bf 0 -qscale 31 -aspect 4:3" AAC OUT},
      {"two passes, first: no audio, output discarded",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.mode", 3); },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -aspect 4:3 -pass 1 -passlogfile \"$(PassLogFile)\" -an -threads 3  -y NUL"},
      {"two passes, second",
       [](CVideoEncoder* e, TestJob&) {
         // Mode 3 has to be set along with the pass number. Pass 2 without it is refused two rows
         // further down, and mode 4 with its three passes is refused as well.
         SetPrefInt("overall.video.mode", 3);
         e->pass = 2;
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -aspect 4:3 -pass 2 -passlogfile \"$(PassLogFile)\"" AAC OUT},
      {"three passes", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.mode", 4); }, nullptr},
      {"a second pass of one", [](CVideoEncoder* e, TestJob&) { e->pass = 2; }, nullptr},
      {"a video format without an FFmpeg codec",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.format", 9); }, nullptr},
      {"Flash video from 48 kHz audio without resampling",
       [](CVideoEncoder*, TestJob& job) {
         // The source rate is changed on the task's audio stream, not in pcm_, and no resampling
         // is set, so this row raises the alert checked after the table.
         SetPrefInt("overall.video.format", 5);
         job.task.audioStreams->sampleRate = 48000;
       },
       nullptr},
      {"Flash video from 48 kHz audio, resampled in the encoder",
       [](CVideoEncoder* e, TestJob& job) {
         // The same 48 kHz source is accepted once resampling to 44100 is set and the encoder does
         // the audio filtering, which adds -ar 44100. The tail is spelled out because the flv line
         // has no -threads switch.
         SetPrefInt("overall.video.format", 5);
         SetPrefInt("audiofilter.resample.samplerate", 44100);
         job.task.audioStreams->sampleRate = 48000;
         e->SetContainer(kContainerFLV, &job.ctx);
         e->audioFilterInEncoder = true;
       },
       FF Y4M " -f flv -vcodec flv -me_method epzs -bf 0 -b $(VideoBitrate*1K) -aspect 4:3" AAC
              " -ar 44100  -y \"$(DestFile)\""},
      {"the user's preset files and rate limits",
       [](CVideoEncoder*, TestJob&) {
         // Three kinds of entry: a bare name is looked up in the application's preset folder and
         // gets the extension, while an absolute path is passed on unchanged. With this list the
         // line has no -me_method or -bf, though they stay when just the preset folder changes.
         SetPrefString("videoenc.ffmpeg.preset", "libx264-default;/srv/presets/fast.ffpreset;mine");
         // The three limits are multiplied by 1000 for the switches: 1835 becomes 1835000.
         SetPrefInt("videoenc.ffmpeg.vrcBufSize", 1835);
         SetPrefInt("videoenc.ffmpeg.vrcMinRate", 100);
         SetPrefInt("videoenc.ffmpeg.vrcMaxRate", 2500);
       },
       FF Y4M " -f mp4 -vcodec libx264 -bufsize 1835000 -minrate 100000 -maxrate 2500000" X264_PRESET
              " -fpre \"/srv/presets/fast.ffpreset\" -fpre \"/opt/fq/presets/mine.ffpreset\""
              " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"an absolute preset folder",
       [](CVideoEncoder*, TestJob&) { SetPrefString("videoenc.ffmpeg.presetDir", "/usr/share/ffpresets"); },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0 -fpre \"/usr/share/ffpresets/libx264-default.ffpreset\""
              " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"baseline H.264 at a level",
       [](CVideoEncoder*, TestJob&) {
         // The profile is expressed as a further preset file after the default one, not as a
         // switch: 1 adds the baseline file and 2, in the next row, the main file. The level is
         // passed on as the plain number 30.
         SetPrefInt("videoenc.x264.profile", 1);
         SetPrefInt("videoenc.x264.level", 30);
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -level 30 -bf 0" X264_PRESET
              " -fpre \"/opt/fq/presets/libx264-baseline.ffpreset\" -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"main H.264", [](CVideoEncoder*, TestJob&) { SetPrefInt("videoenc.x264.profile", 2); },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -fpre \"/opt/fq/presets/libx264-main.ffpreset\" -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"Xvid with data partitioning and advanced intra coding",
       [](CVideoEncoder*, TestJob&) {
         // Both flags share one -flags switch as +part+aic, and the two B-frames replace the
         // default -bf 0.
         SetPrefInt("overall.video.format", 0);
         SetPrefInt("videoenc.ffmpeg.part", 1);
         SetPrefInt("videoenc.ffmpeg.aic", 1);
         SetPrefInt("videoenc.ffmpeg.bframes", 2);
       },
       FF Y4M " -f mp4 -vcodec libxvid -me_method epzs -bf 2 -flags +part+aic -b $(VideoBitrate*1K) -aspect 4:3" AAC
              OUT},
      {"H.263 takes the codec flags and no thread switch",
       [](CVideoEncoder* e, TestJob& job) {
         // Without a container the output format is rawvideo. The advanced intra flag goes into
         // -flags as it does for Xvid, but the tail has no -threads, so OUT cannot be used.
         SetPrefInt("overall.video.format", 12);
         SetPrefInt("videoenc.ffmpeg.aic", 1);
         e->SetContainer(kContainerNone, &job.ctx);
       },
       FF Y4M " -f rawvideo -vcodec h263 -me_method epzs -bf 0 -flags +aic -b $(VideoBitrate*1K) -aspect 4:3" AAC
              "  -y \"$(DestFile)\""},
      {"motion options, rate limits and quantiser range",
       [](CVideoEncoder*, TestJob&) {
         // The order is part of the expectation: most options come before -bf and -b, but the
         // quantiser range follows the bitrate. Motion method 0 is written by its name, zero.
         SetPrefInt("overall.video.format", 4);
         SetPrefInt("videoenc.ffmpeg.me", 0);
         SetPrefInt("videoenc.ffmpeg.me_range", 16);
         SetPrefInt("videoenc.ffmpeg.mbd", 2);
         SetPrefInt("videoenc.ffmpeg.nr", 400);
         SetPrefInt("videoenc.ffmpeg.qns", 1);
         SetPrefInt("videoenc.ffmpeg.keyint", 250);
         SetPrefFloat("videoenc.ffmpeg.qcomp", 0.6f);
         SetPrefString("videoenc.ffmpeg.intra", "8,16,19");
         // Multiplied by 1000 like the tolerance below: 3000 becomes 3000000 and 500 becomes
         // 500000.
         SetPrefInt("videoenc.ffmpeg.vrcMaxRate", 3000);
         SetPrefInt("videoenc.ffmpeg.vbt", 500);
         SetPrefInt("videoenc.ffmpeg.vqmin", 2);
         SetPrefInt("videoenc.ffmpeg.vqmax", 20);
       },
       FF Y4M " -f mp4 -vcodec mpeg4 -me_method zero -me_range 16 -mbd 2 -nr 400 -qns 1 -g 250 -qcomp 0.6"
              " -intra_matrix 8,16,19 -maxrate 3000000 -bt 500000 -bf 0 -b $(VideoBitrate*1K) -qmin 2 -qmax 20"
              " -aspect 4:3" AAC OUT},
      {"the stream options",
       [](CVideoEncoder*, TestJob&) {
         // The tag and the two stream options come straight after the codec, ahead of the motion
         // options.
         SetPrefString("overall.video.fourcc", "avc1");
         SetPrefInt("videoenc.ffmpeg.copyts", 1);
         SetPrefInt("videoenc.ffmpeg.ps", 1400);
       },
       FF Y4M " -f mp4 -vcodec libx264 -vtag avc1 -copyts -ps 1400 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"a changed frame rate",
       [](CVideoEncoder*, TestJob& job) {
         // The context now asks for another rate than the piped frames have, so a second -r
         // appears among the output options while the input keeps -r 25/1.
         job.ctx.videoInfo.fpsNum = 30000;
         job.ctx.videoInfo.fpsDen = 1001;
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -r 30000/1001 -aspect 4:3" AAC OUT},
      {"size and deinterlacing in the encoder",
       [](CVideoEncoder* e, TestJob&) {
         // Scaling and deinterlacing reach the line because the encoder is told to do the
         // filtering itself.
         e->filterInEncoder = true;
         SetPrefInt("videofilter.scale.enabled", 1);
         SetPrefInt("videofilter.deint.mode", 1);
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -s 640x480 -deinterlace -aspect 4:3" AAC OUT},
      {"a crop of 700 from the left at 9: both sides even",
       [](CVideoEncoder* e, TestJob&) {
         // The bands are worked out first and then rounded down to even numbers: left 9 becomes 8,
         // and right is 720 - 9 - 700 = 11, which becomes 10. No height is set, so there is no
         // -cropbottom.
         e->filterInEncoder = true;
         SetPrefInt("videofilter.crop.mode", 1);
         SetPrefInt("videofilter.crop.left", 9);
         SetPrefInt("videofilter.crop.width", 700);
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -cropleft 8 -croptop 0 -cropright 10 -s 720x576 -aspect 4:3" AAC OUT},
      {"a crop on every side",
       [](CVideoEncoder* e, TestJob&) {
         // The far bands follow from the 720x576 source: 720 - 16 - 688 = 16 on the right and 576
         // - 8 - 560 = 8 at the bottom. All are even already, so nothing is rounded.
         e->filterInEncoder = true;
         SetPrefInt("videofilter.crop.mode", 1);
         SetPrefInt("videofilter.crop.left", 16);
         SetPrefInt("videofilter.crop.top", 8);
         SetPrefInt("videofilter.crop.width", 688);
         SetPrefInt("videofilter.crop.height", 560);
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -cropleft 16 -croptop 8 -cropright 16 -cropbottom 8 -s 720x576 -aspect 4:3" AAC
              OUT},
      {"padding around the picture, an odd right band made even",
       [](CVideoEncoder* e, TestJob&) {
         // Padding is the target size less the source and the near band: 737 - 720 - 8 = 9 on the
         // right, made 8, and 608 - 576 - 16 = 16 at the bottom.
         e->filterInEncoder = true;
         SetPrefInt("videofilter.expand.x", 8);
         SetPrefInt("videofilter.expand.y", 16);
         SetPrefInt("videofilter.expand.width", 737);
         SetPrefInt("videofilter.expand.height", 608);
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -padleft 8 -padtop 16 -padright 8 -padbottom 16 -s 720x576 -aspect 4:3" AAC OUT},
      {"the source read by FFmpeg itself: segment, audio delay, no piped audio",
       [](CVideoEncoder* e, TestJob& job) {
         // With no video pipe the input is the source file, and with no input format the PCM input
         // disappears as well.
         e->videoPipe = false;
         e->inputFormat = nullptr;
         // Start, length and delay are in milliseconds and written in seconds: 90500 gives -ss
         // 90.5, 30000 gives -t 30 and -120 gives -itsoffset -0.12.
         job.ctx.start = 90500;
         job.ctx.length = 30000;
         job.task.audioStreams->delay = -120;
       },
       "\"codecs\\ffmpeg.exe\"  -r 25/1 -s 720x576 -i \"$(SourceFile)\" -f mp4 -vcodec libx264 -ss 90.5 -t 30"
       " -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC " -itsoffset -0.12" OUT},
      {"an external audio file; the source's own blocks on the video pipe; fields",
       [](CVideoEncoder* e, TestJob& job) {
         e->inputFormat = nullptr;
         // The flag makes the named file the first input, where the PCM pipe would stand. The task
         // is given a pointer to a string literal, so nothing may write to it or free it.
         job.task.SetFlag(kTaskExtAudio);
         job.task.audioFile = const_cast<char*>("/music/the track.mp3");
         // Raw source blocks carry no Y4M framing, so -f yuv4mpegpipe is missing before pipe:5.
         // The encoder holds its format as const, hence the cast.
         const_cast<VideoFormatInfo*>(e->videoFormat)->colorKind = kColorRawBlocks;
         // Top field first gives -top 1 before the video input; 'b' in the next row gives -top 0.
         const_cast<VideoFormatInfo*>(e->videoFormat)->fieldOrder = 't';
       },
       "\"codecs\\ffmpeg.exe\"  -i \"/music/the track.mp3\" -r 25/1 -s 720x576 -top 1 -i pipe:5 -f mp4 -vcodec libx264"
       " -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"bottom field first",
       [](CVideoEncoder* e, TestJob&) { const_cast<VideoFormatInfo*>(e->videoFormat)->fieldOrder = 'b'; },
       "\"codecs\\ffmpeg.exe\"  -f s16le -ar 44100 -ac 2 -i pipe:6 -r 25/1 -s 720x576 -top 0" Y4M
       " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT},
      {"video copied with audio encoded: the streams mapped",
       [](CVideoEncoder*, TestJob& job) {
         // The preference and the context's flag are set together. Audio is the first input and
         // video the second, so the video maps from 1:0 and the audio from 0:0. No rate control or
         // aspect switch is written for a copied stream.
         SetPrefInt("overall.video.copy", 1);
         job.ctx.videoCopy = true;
       },
       FF Y4M " -f mp4 -vcodec copy" AAC OUT " -map 1:0 -map 0:0"},
      {"two output tracks: the second after the output",
       [](CVideoEncoder*, TestJob& job) { job.ctx.outputTracks = 2; },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT
              AAC " -newaudio"},
      {"audio copied", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.copy", 1); },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
              " -b $(VideoBitrate*1K) -aspect 4:3 -acodec copy" OUT},
      {"an audio format FFmpeg has no codec for",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.format", 4); },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3 -an" OUT},
      {"no output audio track", [](CVideoEncoder*, TestJob& job) { job.ctx.outputTracks = 0; },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3 -an" OUT},
      {"no audio at all",
       [](CVideoEncoder* e, TestJob&) {
         e->noAudio = true;
         e->inputFormat = nullptr;
       },
       "\"codecs\\ffmpeg.exe\"  -r 25/1 -s 720x576" Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
       " -b $(VideoBitrate*1K) -aspect 4:3" OUT},
      {"threads of the user, shared by two jobs",
       [](CVideoEncoder*, TestJob&) {
         // The user's 4 threads become 3 when two jobs run, which is more than an even share.
         SetPrefInt("videoenc.ffmpeg.threads", 4);
         g_coreContext.activeWorkers = 2;
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC
              " -threads 3  -y \"$(DestFile)\""},
      {"automatic threads shared by two jobs",
       [](CVideoEncoder*, TestJob&) {
         // Without a user setting the count comes from the processors: 8 of them and two jobs give
         // 7. With a single processor, in the next row, the switch is left out.
         g_coreContext.systemInfo.processorCount = 8;
         g_coreContext.activeWorkers = 2;
       },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC
              " -threads 7  -y \"$(DestFile)\""},
      {"one processor: no thread switch",
       [](CVideoEncoder*, TestJob&) { g_coreContext.systemInfo.processorCount = 1; },
       FF Y4M " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC
              "  -y \"$(DestFile)\""},
      {"the format named by the user and the user's options",
       [](CVideoEncoder*, TestJob&) {
         // The user's format replaces mp4 after -f, and the options fill the gap before -y.
         SetPrefString("videoenc.ffmpeg.format", "ipod");
         SetPrefString("videoenc.ffmpeg.options", "-movflags +faststart");
       },
       FF Y4M " -f ipod -vcodec libx264 -me_method epzs -bf 0" X264_PRESET " -b $(VideoBitrate*1K) -aspect 4:3" AAC
              " -threads 3 -movflags +faststart -y \"$(DestFile)\""},
  };
  RunTable(rows, std::size(rows));
  // The Flash refusal says why.
  bool alerted = false;
  // Looks through all alerts recorded so far, as other rows may have raised some too; one match is
  // enough.
  for (const Note& n : NoteRecorder::Of(kNotifyAlert))
    alerted |= n.text == "The sampling rate is not supported. Please enable resampling.";
  EXPECT_TRUE(alerted);
}

// The audio options of a track with the encoder filtering the audio: rate
// and the channel choice (both mono choices give one channel).
TEST_F(FFmpegGolden, AudioOptions) {
  // Channel choices are not channel counts at the low end: 0 writes no -ac, 1 and 2 both give one
  // channel and 3 gives two. From 4 to 6 the number is passed on as it is. A rate of 0 writes no
  // -ar.
  const struct {
    int channels, rate;
    const char* options;
  } rows[] = {
      {0, 0, AAC},
      {1, 0, AAC " -ac 1"},
      {2, 0, AAC " -ac 1"},
      {3, 48000, AAC " -ar 48000 -ac 2"},
      {4, 0, AAC " -ac 4"},
      {5, 0, AAC " -ac 5"},
      {6, 0, AAC " -ac 6"},
  };
  for (const auto& r : rows) {
    Reset();
    SetPrefInt("overall.audio.channels", r.channels);
    SetPrefInt("audiofilter.resample.samplerate", r.rate);
    // The test calls AudioOptions on the concrete class, so the factory's pointer is released,
    // cast and owned anew. The cast holds as long as this index creates a CFFmpeg.
    std::unique_ptr<CFFmpeg> e(static_cast<CFFmpeg*>(CreateVideoEncoder(kVideoEncFFmpeg).release()));
    e->audioFilterInEncoder = true;
    EXPECT_EQ(r.options, e->AudioOptions(0)) << r.channels;
    // A later track has the same options with -newaudio at the end.
    EXPECT_EQ(std::string(r.options) + " -newaudio", e->AudioOptions(1)) << r.channels;
  }
  // Clears the channel and rate choices of the last row before the codec choice is tested.
  Reset();
  std::unique_ptr<CFFmpeg> e(static_cast<CFFmpeg*>(CreateVideoEncoder(kVideoEncFFmpeg).release()));
  SetPrefInt("overall.audio.format", 1);
  EXPECT_EQ(" -ab $(AudioBitrate*1K) -acodec libmp3lame", e->AudioOptions(0));
  // With no audio the options are empty even for a second track, so -newaudio goes too.
  e->noAudio = true;
  EXPECT_EQ("", e->AudioOptions(1));
}

// The PCM on the pipe is declared with the sample size of its header, for
// the FFmpeg encoder and for the AMV encoder, whose line is FFmpeg's.
TEST_F(FFmpegGolden, PcmInputAsTheHeaderGivesIt) {
  // 8-bit PCM is unsigned, the larger sizes are signed and little-endian.
  const struct {
    int bits;
    const char* format;
  } sizes[] = {{8, "u8"}, {16, "s16le"}, {24, "s24le"}, {32, "s32le"}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.bits);
    CSource pcm;
    pcm.SetFormat(48000, 6, size.bits, 0);
    const std::string input = std::string(" -f ") + size.format + " -ar 48000 -ac 6 -i pipe:6";
    const std::string ffmpeg = "\"codecs\\ffmpeg.exe\" " + input + " -r 25/1 -s 720x576" Y4M
                               " -f mp4 -vcodec libx264 -me_method epzs -bf 0" X264_PRESET
                               " -b $(VideoBitrate*1K) -aspect 4:3" AAC OUT;
    // The row keeps a bare pointer into the string, which therefore has to outlive the run.
    const GoldenRow ffmpegRow[] = {{"FFmpeg", nullptr, ffmpeg.c_str()}};
    RunGoldenRows(kVideoEncFFmpeg, kContainerMP4, &pcm, ffmpegRow, 1);
    // AMV reads the frames from standard input instead of pipe:5, but its PCM still comes from
    // pipe:6. The output is mono although six channels go in.
    const std::string amv = "\"codecs\\amvenc.exe\" -y" + input +
                            " -r 25/1 -s 720x576 -f yuv4mpegpipe -i - -ac 1 -vcodec amv -f amv \"$(DestFile)\"";
    const GoldenRow amvRow[] = {{"AMV", nullptr, amv.c_str()}};
    RunGoldenRows(kVideoEncAMV, kContainerAVI, &pcm, amvRow, 1);
  }
}

TEST_F(FFmpegGolden, Presets) {
  // A trailing backslash on the folder does not double the separator, and a path with a drive
  // letter counts as absolute and keeps its backslashes.
  EXPECT_EQ(" -fpre \"/opt/fq/presets/libx264-default.ffpreset\" -fpre \"C:\\x264\\hq.ffpreset\"",
            FFmpegPresetSwitches("libx264-default;C:\\x264\\hq.ffpreset", "presets\\"));
  // An extension already present is not added again, the empty entry between the semicolons is
  // skipped, and the backslash in sub\b becomes a slash.
  EXPECT_EQ(" -fpre \"/opt/fq/presets/a.ffpreset\" -fpre \"/opt/fq/presets/sub/b.ffpreset\"",
            FFmpegPresetSwitches("a.ffpreset;;sub\\b", "presets"));
  EXPECT_EQ("", FFmpegPresetSwitches("", "presets"));
}

TEST_F(FFmpegGolden, Extensions) {
  // The container alone does not decide: M2TS gives 264 or m1v by video format, and the user's psp
  // format gives mp4 although the container is Matroska.
  const struct {
    int container, videoFormat;
    const char* format;
    const char* ext;
  } rows[] = {
      {kContainerMP4, 1, "", "mp4"},     {kContainerMatroska, 1, "", "mkv"}, {kContainerM2TS, 1, "", "264"},
      {kContainerM2TS, 2, "", "m1v"},    {kContainerNone, 12, "", "263"},    {kContainerMPEGTS, 1, "", "ts"},
      {kContainerMatroska, 1, "psp", "mp4"},
  };
  for (const auto& r : rows) {
    Reset();
    SetPrefInt("overall.video.format", r.videoFormat);
    SetPrefString("videoenc.ffmpeg.format", r.format);
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncFFmpeg));
    // The container is set after the preferences and without a context, and the extension is also
    // asked for without one, so neither call may depend on it here.
    e->SetContainer(r.container, nullptr);
    EXPECT_EQ(r.ext, e->GetFileExt(nullptr)) << r.container << " " << r.videoFormat;
  }
}

}  // namespace

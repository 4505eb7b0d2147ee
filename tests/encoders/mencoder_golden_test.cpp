// The MEncoder encoder's command lines, pinned row by row on the shipped
// preference defaults with a PAL source: input from the pipe or the file,
// output formats by pass and container, the Xvid, x264 and libavcodec back
// ends with their rate modes and passes, and the audio switches; and its
// extension by container.
#include "core/childprocess.h"
#include "encoders/mencoder.h"
#include "h264fixture.h"

#include <gtest/gtest.h>

namespace {

// Compares MEncoder command lines with literal text. A row names a case, may change the encoder,
// job or preferences, and gives the expected line; RunTable passes the rows to the shared runner
// with the same starting conditions. The macros hold recurring pieces of the line and are joined
// in the order the encoder writes them, so a change in option order or spacing shows up in many
// rows. Containers, Audio and Extensions have loops of their own, because they need another setup
// or check another method.
class MencoderGolden : public EncoderLineTest {
 protected:
  // Every row on a fresh encoder writing AVI, fed frames and 44.1 kHz
  // stereo PCM over pipes, MP3 audio.
  void RunTable(const GoldenRow* rows, size_t count) {
    // The lambda captures nothing; it can use kMp3 because that is a static constant. Audio
    // repeats this setting in its own loop.
    RunGoldenRows(kVideoEncMencoder, kContainerAVI, &pcm_, rows, count,
                  [] { SetPrefInt("overall.audio.format", kMp3); });
  }
  // The number selects the back end as well as the codec. In the rows below 0 is Xvid, 2 to 4 are
  // MPEG-1, MPEG-2 and MPEG-4 through libavcodec, 12 is H.263, 18 lossless JPEG, 19 Huffyuv and 22
  // raw video, while 6 has no back end and gives -ovc null.
  static void Format(int f) { SetPrefInt("overall.video.format", f); }

  static constexpr int kMp3 = 1;
  // A fixture member, so the address handed to the encoders stays valid for the whole test. 16
  // bits become samplesize=2 in PCM_IN.
  CSource pcm_ = [] {
    CSource s;
    s.SetFormat(44100, 2, 16, 0);
    return s;
  }();
};

// Ends in a space while the pieces after it begin with one, so the double space in the joined text
// is part of what is compared. Frames come in on pipe 5 and audio on pipe 6; 720x576 at 25 fps is
// the PAL source.
#define MENC "\"codecs\\mencoder.exe\" pipe:5 -demuxer rawvideo -rawvideo fps=25/1:w=720:h=576:format=i420 "
#define XVID_TABLES \
  ":trellis:chroma_me:quant_type=h263:bquant_ratio=150:bquant_offset=100:bvhq=0:me_quality=6:vhq=1"
// The pixel shape follows from 4:3 shown on 720x576: (4 / 3) / (720 / 576) = 16 / 15.
#define XVID " -ovc xvid -xvidencopts threads=3:par=ext:par_width=16:par_height=15"
#define PCM_IN " -audio-preload 0 -audio-demuxer rawaudio -rawaudio channels=2:rate=44100:samplesize=2 -audiofile pipe:6"
// Brings PCM_IN along, so a row that ends in MP3 also expects the audio input options.
#define MP3 PCM_IN " -oac mp3lame -lameopts vbr=2:q=2"
#define DEST " -o \"$(DestFile)\""
#define X264_ABR " -ovc x264 -x264encopts bitrate=$(VideoBitrate):qcomp=0.6"
#define X264_GENERAL ":dct_decimate:me=hex:me_range=16:fast_pskip"
// Used by the rows that leave the profile preference alone. Rows for profiles 2 and 3 use
// X264_MAIN, which lacks cabac and 8x8dct; the row for profile 3 writes 8x8dct itself, ahead of
// that piece.
#define X264_HIGH ":cabac:direct_pred=spatial:mixed_refs:trellis=1:8x8dct:weight_b"
#define X264_MAIN ":direct_pred=spatial:mixed_refs:trellis=1:weight_b"
// Stops after the equals sign, so the next literal must begin with the codec's name.
#define LAVC " -ovc lavc -lavcopts vcodec="

TEST_F(MencoderGolden, Xvid) {
  // A null line marks a case for which no command line is expected, such as three passes here.
  const GoldenRow rows[] = {
      {"defaults", [](CVideoEncoder*, TestJob&) { Format(0); },
       MENC XVID XVID_TABLES ":max_bframes=2:bitrate=$(VideoBitrate)" MP3 DEST},
      {"constant quality 70 is a fixed quantiser of 10",
       [](CVideoEncoder*, TestJob&) {
         Format(0);
         SetPrefInt("overall.video.mode", 1);
         // The fixed quantiser is 31 - 0.3 * quality, so 70 gives 31 - 21 = 10. The next row's 75
         // gives 31 - 22.5 = 8.5, which must not be rounded.
         SetPrefInt("overall.video.quality", 70);
       },
       MENC XVID XVID_TABLES ":max_bframes=2:fixed_quant=10" MP3 DEST},
      {"quality 75 keeps its fraction",
       [](CVideoEncoder*, TestJob&) {
         Format(0);
         SetPrefInt("overall.video.mode", 1);
         SetPrefInt("overall.video.quality", 75);
       },
       MENC XVID XVID_TABLES ":max_bframes=2:fixed_quant=8.5" MP3 DEST},
      {"a strict profile leaves out the tables and B-frames",
       [](CVideoEncoder*, TestJob&) {
         Format(0);
         SetPrefInt("videoenc.xvid.profile", 7);
         // Strict is what drops the tables and the B-frame option; the next row sets a profile
         // without it and keeps both.
         SetPrefInt("videoenc.xvid.strict", 1);
       },
       MENC XVID ":profile=asp2:bitrate=$(VideoBitrate)" MP3 DEST},
      {"a profile that is not strict keeps them",
       [](CVideoEncoder*, TestJob&) {
         Format(0);
         SetPrefInt("videoenc.xvid.profile", 16);
       },
       MENC XVID ":profile=dxnhdtv" XVID_TABLES ":max_bframes=2:bitrate=$(VideoBitrate)" MP3 DEST},
      {"MP4 takes no B-frames; DX50, interlacing, user's threads shared",
       [](CVideoEncoder* e, TestJob& job) {
         Format(0);
         // Replaces the AVI container the runner started with. For MP4 the B-frame count is
         // written out as 0 rather than left off.
         e->SetContainer(kContainerMP4, &job.ctx);
         SetPrefInt("videoenc.xvid.dx50", 1);
         SetPrefInt("overall.video.interlace", 1);
         SetPrefInt("videoenc.xvid.threads", 4);
         g_coreContext.activeWorkers = 2;
       },
       MENC " -of lavf -lavfopts format=mp4 -ffourcc DX50 -ovc xvid -xvidencopts threads=3:par=ext:par_width=16"
            ":par_height=15:interlacing" XVID_TABLES ":max_bframes=0:bitrate=$(VideoBitrate)" MP3 DEST},
      {"first of two passes, fast",
       [](CVideoEncoder*, TestJob&) {
         Format(0);
         // Mode 3 is two passes. The first one exists for its log, so the line expects no sound
         // and sends the video to NUL.
         SetPrefInt("overall.video.mode", 3);
         SetPrefInt("videoenc.xvid.turbo", 1);
       },
       MENC " -passlogfile \"$(PassLogFile)\" -of rawvideo" XVID XVID_TABLES
            ":max_bframes=2:bitrate=$(VideoBitrate):pass=1:turbo -nosound -o NUL"},
      {"second of two passes",
       [](CVideoEncoder* e, TestJob&) {
         Format(0);
         SetPrefInt("overall.video.mode", 3);
         // In this pass the pass number comes before the bitrate, the reverse of the first pass,
         // and the line must keep that order.
         e->pass = 2;
       },
       MENC " -passlogfile \"$(PassLogFile)\"" XVID XVID_TABLES ":max_bframes=2:pass=2:bitrate=$(VideoBitrate)" MP3
            DEST},
      {"three passes", [](CVideoEncoder*, TestJob&) {
         Format(0);
         SetPrefInt("overall.video.mode", 4);
       },
       nullptr},
      {"one processor, one thread",
       [](CVideoEncoder*, TestJob&) {
         Format(0);
         // Threads come to one and a half per processor, rounded down: 1 gives 1, and the 8 of the
         // next row gives 12.
         g_coreContext.systemInfo.processorCount = 1;
       },
       MENC " -ovc xvid -xvidencopts threads=1:par=ext:par_width=16:par_height=15" XVID_TABLES
            ":max_bframes=2:bitrate=$(VideoBitrate)" MP3 DEST},
      {"eight processors", [](CVideoEncoder*, TestJob&) {
         Format(0);
         g_coreContext.systemInfo.processorCount = 8;
       },
       MENC " -ovc xvid -xvidencopts threads=12:par=ext:par_width=16:par_height=15" XVID_TABLES
            ":max_bframes=2:bitrate=$(VideoBitrate)" MP3 DEST},
  };
  RunTable(rows, std::size(rows));
}

TEST_F(MencoderGolden, X264) {
  // No row sets the video format, so this back end is the one the default preferences choose. A
  // null setter leaves everything at its default.
  const GoldenRow rows[] = {
      {"defaults", nullptr,
       MENC X264_ABR X264_GENERAL X264_HIGH ":bframes=3:threads=auto:frameref=3:subq=7" MP3 DEST},
      {"constant rate factor", [](CVideoEncoder*, TestJob&) {
         SetPrefInt("overall.video.mode", 1);
         // Quality 70 becomes crf=15 here, where Xvid made it a quantiser of 10: each back end has
         // its own scale.
         SetPrefInt("overall.video.quality", 70);
       },
       MENC " -ovc x264 -x264encopts crf=15" X264_GENERAL X264_HIGH ":bframes=3:threads=auto:frameref=3:subq=7" MP3
            DEST},
      {"constant bitrate with its extras, loop filter, two threads",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("overall.video.mode", 2);
         SetPrefInt("videoenc.x264.qpmin", 10);
         SetPrefInt("videoenc.x264.vbv_bufsize", 2000);
         // Does not appear in the expected line: at a constant bitrate vbv_maxrate is the video
         // bitrate itself. The average bitrate row below does write the 3000.
         SetPrefInt("videoenc.x264.vbv_maxrate", 3000);
         SetPrefInt("videoenc.x264.deblockAlpha", 1);
         SetPrefInt("videoenc.x264.deblockBeta", -1);
         SetPrefInt("videoenc.x264.threads", 2);
       },
       MENC " -ovc x264 -x264encopts bitrate=$(VideoBitrate):vbv_maxrate=$(VideoBitrate):qcomp=0:qp_min=10"
            ":vbv_bufsize=2000" X264_GENERAL X264_HIGH ":bframes=3:deblock=1,-1:threads=2:frameref=3:subq=7" MP3 DEST},
      {"average bitrate extras, a single thread, the user's options",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.vbv_maxrate", 3000);
         // One thread is expressed by leaving the threads option out.
         SetPrefInt("videoenc.x264.threads", 1);
         // The user's text goes in after the general options and before the profile's, with a
         // colon added in front.
         SetPrefString("videoenc.x264.options", "psy-rd=1.0,0.0");
       },
       MENC X264_ABR ":vbv_maxrate=3000" X264_GENERAL ":psy-rd=1.0,0.0" X264_HIGH ":bframes=3:frameref=3:subq=7" MP3
            DEST},
      {"baseline: no CABAC and no B-frames whatever is set",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.profile", 1);
         // Baseline overrides this: the line says bframes=0 and nocabac.
         SetPrefInt("videoenc.x264.bframes", 5);
       },
       MENC X264_ABR X264_GENERAL ":nocabac:bframes=0:threads=auto:frameref=3:subq=7" MP3 DEST},
      {"main takes at least one B-frame",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("videoenc.x264.profile", 2);
         // Raised to 1 by the main profile.
         SetPrefInt("videoenc.x264.bframes", 0);
       },
       MENC X264_ABR X264_GENERAL X264_MAIN ":bframes=1:threads=auto:frameref=3:subq=7" MP3 DEST},
      {"high: all partitions and the 8x8 transform, then as main",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("videoenc.x264.profile", 3); },
       MENC X264_ABR X264_GENERAL ":partitions=all:8x8dct" X264_MAIN ":bframes=3:threads=auto:frameref=3:subq=7" MP3
            DEST},
      {"MOV takes no B-frames",
       [](CVideoEncoder* e, TestJob& job) { e->SetContainer(kContainerMOV, &job.ctx); },
       MENC " -of lavf -lavfopts format=mp4" X264_ABR X264_GENERAL X264_HIGH ":bframes=0:threads=auto:frameref=3:subq=7"
            MP3 DEST},
      {"first of three passes, fastest",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("overall.video.mode", 4);
         // The fastest first pass cuts reference frames and subpixel refinement to 1, whatever the
         // normal settings are.
         SetPrefInt("videoenc.x264.turbo", 2);
       },
       MENC " -passlogfile \"$(PassLogFile)\" -of rawvideo" X264_ABR X264_GENERAL X264_HIGH
            ":bframes=3:threads=auto:frameref=1:subq=1:pass=1 -nosound -o NUL"},
      {"second of three passes, with audio in the first passes",
       [](CVideoEncoder* e, TestJob&) {
         SetPrefInt("overall.video.mode", 4);
         SetPrefInt("videoenc.x264.turbo", 0);
         SetPrefInt("videoenc.mencoder.firstPassAudio", 1);
         // MEncoder numbers passes by role: 1 writes the log, 3 reads and updates it, and 2 reads
         // it for the final encode. The middle pass is therefore pass=3, and the last of three, in
         // the next row, is pass=2.
         e->pass = 2;
       },
       MENC " -passlogfile \"$(PassLogFile)\" -of rawvideo" X264_ABR X264_GENERAL X264_HIGH
            ":bframes=3:threads=auto:frameref=3:subq=7:pass=3 -oac pcm -o NUL"},
      {"third of three passes",
       [](CVideoEncoder* e, TestJob&) {
         SetPrefInt("overall.video.mode", 4);
         e->pass = 3;
       },
       MENC " -passlogfile \"$(PassLogFile)\"" X264_ABR X264_GENERAL X264_HIGH
            ":bframes=3:threads=auto:frameref=3:subq=7:pass=2" MP3 DEST},
      {"a fourth pass", [](CVideoEncoder* e, TestJob&) {
         SetPrefInt("overall.video.mode", 4);
         e->pass = 4;
       },
       nullptr},
  };
  RunTable(rows, std::size(rows));
}

TEST_F(MencoderGolden, Lavc) {
  const GoldenRow rows[] = {
      {"MPEG-4 with partitions and advanced intra coding",
       [](CVideoEncoder*, TestJob&) {
         Format(4);
         SetPrefInt("videoenc.ffmpeg.part", 1);
         SetPrefInt("videoenc.ffmpeg.aic", 1);
       },
       MENC LAVC "mpeg4:vdpart:aic:vbitrate=$(VideoBitrate):vme=4:aspect=4/3" MP3 DEST},
      {"MPEG-2 low delay at a constant bitrate",
       [](CVideoEncoder*, TestJob&) {
         Format(3);
         SetPrefInt("videoenc.ffmpeg.lowdelay", 1);
         // A constant bitrate is expressed by setting the minimum and maximum rates to the bitrate
         // as well, with the buffer size added.
         SetPrefInt("overall.video.mode", 2);
         SetPrefInt("videoenc.ffmpeg.vrcBufSize", 1835);
       },
       MENC LAVC "mpeg2video:lowdelay:vbitrate=$(VideoBitrate):vrc_minrate=$(VideoBitrate)"
                 ":vrc_maxrate=$(VideoBitrate):vrc_buf_size=1835:vme=4:aspect=4/3" MP3 DEST},
      {"H.263 at a quantiser of 12, advanced intra coding",
       [](CVideoEncoder*, TestJob&) {
         Format(12);
         SetPrefInt("videoenc.ffmpeg.aic", 1);
         // Partitioning is asked for but must not show up: for H.263 only the intra coding option
         // is written.
         SetPrefInt("videoenc.ffmpeg.part", 1);
         SetPrefInt("overall.video.mode", 1);
       },
       MENC LAVC "h263:aic:vqscale=12:vme=4:aspect=4/3" MP3 DEST},
      {"lossless JPEG and Huffyuv name their pixel formats",
       [](CVideoEncoder*, TestJob&) {
         Format(18);
         SetPrefInt("videoenc.ffmpeg.pred", 2);
       },
       MENC LAVC "ljpeg:format=BGR32:pred=2:vbitrate=$(VideoBitrate):vme=4:aspect=4/3" MP3 DEST},
      {"Huffyuv", [](CVideoEncoder*, TestJob&) { Format(19); },
       MENC LAVC "huffyuv:format=422P:pred=0:vbitrate=$(VideoBitrate):vme=4:aspect=4/3" MP3 DEST},
      {"the general table turned",
       [](CVideoEncoder*, TestJob&) {
         Format(2);
         SetPrefInt("videoenc.ffmpeg.greyscale", 1);
         // The preference is an index into a table of methods, not the option's value: 7 is
         // written as vme=1, while rows that leave it alone get vme=4.
         SetPrefInt("videoenc.ffmpeg.me", 7);
         SetPrefInt("videoenc.ffmpeg.mbd", 2);
         SetPrefInt("videoenc.ffmpeg.bframes", 2);
         SetPrefInt("videoenc.ffmpeg.obmc", 1);
         SetPrefInt("videoenc.ffmpeg.qpel", 1);
         SetPrefInt("videoenc.ffmpeg.subq", 8);
         SetPrefInt("videoenc.ffmpeg.trellis", 1);
         SetPrefInt("videoenc.ffmpeg.keyint", 250);
         SetPrefInt("videoenc.ffmpeg.nr", 100);
         SetPrefInt("videoenc.ffmpeg.qns", 2);
         SetPrefInt("videoenc.ffmpeg.naq", 1);
         SetPrefInt("videoenc.ffmpeg.vqmax", 20);
         SetPrefInt("videoenc.ffmpeg.vrcMaxRate", 4000);
       },
       MENC LAVC "mpeg1video:vbitrate=$(VideoBitrate):vrc_maxrate=4000:vqmax=20:gray:vme=1:mbd=2:vmax_b_frames=2"
                 ":obmc:qpel:subq=8:trell:keyint=250:nr=100:qns=2:naq:aspect=4/3" MP3 DEST},
      {"second of three passes",
       [](CVideoEncoder* e, TestJob&) {
         Format(4);
         SetPrefInt("overall.video.mode", 4);
         // A pass before the last gets vpass=3 and turbo with no turbo preference set; the last
         // pass of two, in the next row, has vpass=2 and no turbo.
         e->pass = 2;
       },
       MENC " -passlogfile \"$(PassLogFile)\" -of rawvideo" LAVC "mpeg4:vbitrate=$(VideoBitrate):vme=4:vpass=3:turbo"
            ":aspect=4/3 -nosound -o NUL"},
      {"second of two passes",
       [](CVideoEncoder* e, TestJob&) {
         Format(4);
         SetPrefInt("overall.video.mode", 3);
         e->pass = 2;
       },
       MENC " -passlogfile \"$(PassLogFile)\"" LAVC "mpeg4:vbitrate=$(VideoBitrate):vme=4:vpass=2:aspect=4/3" MP3 DEST},
      {"raw video", [](CVideoEncoder*, TestJob&) { Format(22); }, MENC " -ovc raw" MP3 DEST},
      {"a format without a back end here", [](CVideoEncoder*, TestJob&) { Format(6); }, MENC " -ovc null" MP3 DEST},
      {"video copied", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.video.copy", 1); },
       MENC " -ovc copy" MP3 DEST},
  };
  RunTable(rows, std::size(rows));
}

// Output formats by container in the last pass.
TEST_F(MencoderGolden, Containers) {
  // The MPEG writer switch matters for the VCD and VOB rows: 1 gives MEncoder's own mpeg output
  // with rate and size, 0 gives libavformat's mpg. Transport streams go through libavformat even
  // with it on. Container 0 and AVI need no output option.
  const struct {
    int container;
    int mpegWriter;
    const char* format;
  } rows[] = {
      {0, 1, ""},
      {kContainerAVI, 1, ""},
      {kContainerNone, 1, " -of rawvideo"},
      {kContainerVCD, 1, " -of mpeg -mpegopts vbitrate=$(VideoBitrate):format=mpeg2:vframerate=25:vwidth=720:vheight=576"},
      {kContainerVOB, 0, " -of lavf -lavfopts format=mpg"},
      {kContainerMPEGTS, 1, " -of lavf -lavfopts format=mpeg2ts"},
      {kContainerFLV, 1, " -of lavf -lavfopts format=flv"},
      {kContainerASF, 1, " -of lavf -lavfopts format=wmv"},
      {kContainerRealMedia, 1, " -of lavf -lavfopts format=rm"},
      {kContainerDV, 1, " -of lavf -lavfopts format=dv"},
      {kContainerNUT, 1, " -of lavf -lavfopts format=nut"},
  };
  for (const auto& r : rows) {
    Reset();
    SetPrefInt("videoenc.mencoder.mpegWriter", r.mpegWriter);
    SetPrefString("videoenc.ffmpeg.format", "nut");
    TestJob job;
    PalSource(job);
    std::unique_ptr<CVideoEncoder> e = Make(kVideoEncMencoder);
    e->noAudio = true;
    e->SetContainer(r.container, &job.ctx);
    ASSERT_TRUE(e->Prepare(&job.task)) << r.container;
    // No pipe is set up in this test, so the encoder reads the source file itself and the crop,
    // size and format of a raw input are absent.
    const std::string head = "\"codecs\\mencoder.exe\" \"$(SourceFile)\" -nosub -aspect 4:3 ";
    EXPECT_EQ(head + r.format + X264_ABR X264_GENERAL X264_HIGH
                  ":bframes=" + (r.container == kContainerMP4 ? "0" : "3") +
                  ":threads=auto:frameref=3:subq=7 -nosound" DEST,
              e->commandLine)
        << r.container;
    Forget(e.get());
  }
  // MEncoder's MPEG writer names the output size, scaled here.
  Reset();
  // With scaling on, the writer must be told 640x480 and not the source's 720x576. Only this part
  // of the line is searched for; the space at the end makes sure the height is matched in full.
  SetPrefInt("videofilter.scale.enabled", 1);
  TestJob job;
  PalSource(job);
  std::unique_ptr<CVideoEncoder> e = Make(kVideoEncMencoder);
  e->noAudio = true;
  e->SetContainer(kContainerVOB, &job.ctx);
  ASSERT_TRUE(e->Prepare(&job.task));
  EXPECT_NE(std::string::npos,
            e->commandLine.find(" -of mpeg -mpegopts vbitrate=$(VideoBitrate):format=mpeg2:vframerate=25:vwidth=640"
                                ":vheight=480 "))
      << e->commandLine;
  Forget(e.get());
}

// MEncoder decoding the source itself: how long, the player's options, the
// edit list and the audio delay.
TEST_F(MencoderGolden, SourceInput) {
  const GoldenRow rows[] = {
      {"the context's length, the edit list, the audio delay",
       [](CVideoEncoder* e, TestJob& job) {
         e->videoPipe = false;
         e->inputFormat = nullptr;
         // Times are in milliseconds and written in seconds: 12500 becomes -endpos 12.5, and the
         // delay of 250 becomes -delay 0.25.
         job.ctx.length = 12500;
         job.task.audioStreams->delay = 250;
         // The space in the path is there to show that the line quotes it.
         SetPrefString("videosrc.mplayer.edl", "/home/u/cuts list.edl");
       },
       "\"codecs\\mencoder.exe\" \"$(SourceFile)\" -endpos 12.5 -channels 2 -nosub -aspect 4:3"
       " -edl \"/home/u/cuts list.edl\" " X264_ABR X264_GENERAL
       X264_HIGH ":bframes=3:threads=auto:frameref=3:subq=7 -oac mp3lame -lameopts vbr=2:q=2 -delay 0.25" DEST},
      {"no context: the task's end less its start",
       [](CVideoEncoder* e, TestJob& job) {
         e->videoPipe = false;
         e->inputFormat = nullptr;
         job.task.contexts[0] = nullptr;
         // With no context the length is 4500 - 1000 = 3500 ms, written as -endpos 3.5, and the
         // start becomes -ss 1.
         job.task.begin = 1000;
         job.task.end = 4500;
       },
       "\"codecs\\mencoder.exe\" \"$(SourceFile)\" -endpos 3.5 -channels 2 -ss 1 -nosub -aspect 4:3 " X264_ABR X264_GENERAL X264_HIGH
       ":bframes=3:threads=auto:frameref=3:subq=7 -oac mp3lame -lameopts vbr=2:q=2" DEST},
      {"a decoding duration of the user's, an external audio file",
       [](CVideoEncoder* e, TestJob& job) {
         e->videoPipe = false;
         e->inputFormat = nullptr;
         // Takes the place of the context's length and gives -endpos 30.
         SetPrefInt("overall.decoding.duration", 30000);
         job.task.SetFlag(kTaskExtAudio);
         // The cast only satisfies the field's type; the literal must not be written to.
         job.task.audioFile = const_cast<char*>("/music/a b.mp3");
       },
       "\"codecs\\mencoder.exe\" \"$(SourceFile)\" -endpos 30 -channels 2 -nosub -aspect 4:3 " X264_ABR X264_GENERAL X264_HIGH
       ":bframes=3:threads=auto:frameref=3:subq=7 -audiofile \"/music/a b.mp3\" -oac mp3lame -lameopts vbr=2:q=2" DEST},
      {"the source's own blocks on the pipe, a frame rate to force",
       [](CVideoEncoder* e, TestJob&) {
         // Without a picture format the pipe carries the source's own bytes, so the rawvideo
         // options are gone and MEncoder detects the type itself.
         e->videoFormat = nullptr;
         SetPrefInt("videofilter.frame.forced", 1);
       },
       "\"codecs\\mencoder.exe\" pipe:5 -ofps 25 " X264_ABR X264_GENERAL X264_HIGH
       ":bframes=3:threads=auto:frameref=3:subq=7" MP3 DEST},
      {"the FourCC, the user's options, output on standard output",
       [](CVideoEncoder* e, TestJob&) {
         SetPrefString("overall.video.fourcc", "H264");
         SetPrefString("videoenc.mencoder.options", "-noskip");
         // Added to the flags already set. It makes the line carry -really-quiet, which keeps
         // messages out of the encoded data.
         e->flags |= kVefOutputOnStdout;
       },
       "\"codecs\\mencoder.exe\" pipe:5 -demuxer rawvideo -rawvideo fps=25/1:w=720:h=576:format=i420 -ffourcc H264"
       " -noskip" X264_ABR X264_GENERAL X264_HIGH ":bframes=3:threads=auto:frameref=3:subq=7 -really-quiet" MP3 DEST},
  };
  RunTable(rows, std::size(rows));
}

TEST_F(MencoderGolden, Audio) {
  // These lines cover the audio options alone, without a destination. Copying or lacking an
  // encoder still names the audio input; having no audio or no track leaves just -nosound.
  const GoldenRow rows[] = {
      {"LAME at an average bitrate, joint stereo, all frequencies",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("audioenc.lame.mode", 1);
         SetPrefInt("audioenc.lame.bitrate", 160);
         // The preference value 2 is written as mode=1, so the two scales differ.
         SetPrefInt("audioenc.lame.stereo", 2);
         SetPrefInt("audioenc.lame.allfreq", 1);
       },
       PCM_IN " -oac mp3lame -lameopts abr:br=160:highpassfreq=-1:lowpassfreq=-1:mode=1"},
      {"LAME at a constant bitrate",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("audioenc.lame.mode", 2);
         SetPrefInt("audioenc.lame.bitrate", 192);
       },
       PCM_IN " -oac mp3lame -lameopts cbr:br=192"},
      {"FAAC by quality",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.format", 3); },
       PCM_IN " -oac faac -faacopts quality=100:mpeg=4:object=2"},
      {"FAAC by bitrate, TNS, raw",
       [](CVideoEncoder*, TestJob&) {
         SetPrefInt("overall.audio.format", 3);
         SetPrefInt("audioenc.faac.mode", 1);
         SetPrefInt("audioenc.faac.tns", 1);
         SetPrefInt("audioenc.faac.raw", 1);
       },
       PCM_IN " -oac faac -faacopts br=128:mpeg=4:object=2:tns:raw"},
      {"PCM", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.format", 20); }, PCM_IN " -oac pcm"},
      {"AC3 through libavcodec",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.format", 7); },
       PCM_IN " -oac lavc -lavcopts acodec=ac3:abitrate=128"},
      {"a format without an encoder here",
       [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.format", 4); }, PCM_IN " -nosound"},
      {"copied", [](CVideoEncoder*, TestJob&) { SetPrefInt("overall.audio.copy", 1); }, PCM_IN " -oac copy"},
      {"decoded PCM back to the job",
       [](CVideoEncoder* e, TestJob&) { e->audioOutPipe = true; }, PCM_IN " -oac pcm -pcmopts pipe=7"},
      {"no audio", [](CVideoEncoder* e, TestJob&) { e->noAudio = true; }, " -nosound"},
      {"a context without the encoder's track",
       [](CVideoEncoder*, TestJob& job) { job.task.audioStreams = nullptr; }, " -nosound"},
  };
  for (const GoldenRow& row : rows) {
    Reset();
    // Set before the row's own changes, so that a row can choose another format.
    SetPrefInt("overall.audio.format", kMp3);
    TestJob job;
    PalSource(job);
    AudioStreamInfo audio;
    job.task.audioStreams = &audio;
    std::unique_ptr<CVideoEncoder> e = Make(kVideoEncMencoder);
    e->audioIn = true;
    e->inputFormat = &pcm_;
    // Called without a null check, so rows in this table must have a setter, unlike those given to
    // RunTable.
    row.set(e.get(), job);
    EXPECT_EQ(row.line, static_cast<CMencoder*>(e.get())->AudioOptions(&job.task)) << row.name;
    Forget(e.get());
  }
}

TEST_F(MencoderGolden, Extensions) {
  // Without a container the video format decides: 0 gives m4v, 1 gives 264, and MPEG-4 through
  // libavcodec falls to avi. With one, the container decides, so ASF gives wmv. Matroska ends as
  // avi.
  const struct {
    int container, videoFormat;
    const char* ext;
  } rows[] = {
      {kContainerNone, 0, "m4v"}, {kContainerNone, 1, "264"}, {kContainerNone, 12, "263"},
      {kContainerNone, 22, "yuv"}, {kContainerNone, 4, "avi"}, {kContainerMP4, 1, "mp4"},
      {kContainerVCD, 2, "mpg"},  {kContainerVOB, 3, "mpg"},  {kContainerMPEGTS, 1, "ts"},
      {kContainerFLV, 5, "flv"},  {kContainerASF, 4, "wmv"},  {kContainerMOV, 1, "mov"},
      {kContainerMatroska, 1, "avi"},
  };
  for (const auto& r : rows) {
    Reset();
    SetPrefInt("overall.video.format", r.videoFormat);
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncMencoder));
    e->SetContainer(r.container, nullptr);
    EXPECT_EQ(r.ext, e->GetFileExt(nullptr)) << r.container << " " << r.videoFormat;
  }
}

}  // namespace

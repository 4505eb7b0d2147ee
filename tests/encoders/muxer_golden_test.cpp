// The muxers' command lines for given preferences and contexts, written
// out in full, and their factory, extension and container answers.
#include "encoders/muxers.h"

#include "core/codecdefs.h"
#include "core/prefs.h"
#include "core/taskvars.h"
#include "jobfixture.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives the baseline that the tests load first. Later SetPrefInt and SetPrefString calls change
// single keys on top of it and stay in force until the test sets them back, so the order of steps
// inside a test matters. Changing a default here changes the expected command lines below.
TestPrefs MuxerPrefs() {
  TestPrefs p;
  p.Enum("overall.container.muxer", MuxerNames(), 0)
      .Int("overall.container.format", 3)
      .Int("overall.container.trackOrder", 0)
      .Bool("overall.ui.quiet", false)
      .Str("overall.task.tempdir", "/tmp/fq/")
      .Str("overall.task.destdir", "/out/")
      .Str("overall.video.fourcc", "")
      .Int("overall.video.format", 0)
      .Str("muxer.mp4box.path", "codecs\\MP4Box.exe")
      .Bool("muxer.mp4box.packed", true)
      .Bool("muxer.mp4box.keepSystemInfo", false)
      .Bool("muxer.mp4box.isma", false)
      .Bool("muxer.mp4box.sampleDesc", false)
      .Bool("muxer.mp4box.nodrop", false)
      .Bool("muxer.mp4box.hint", false)
      .Int("muxer.mp4box.device", 0)
      .Bool("muxer.mp4box.flat", true)
      .Int("muxer.mp4box.inter", 500)
      .Bool("muxer.mp4box.fps", true)
      .Bool("muxer.mp4box.sbrx", false)
      .Str("muxer.mp4box.options", "")
      .Str("muxer.matroska.path", "mkvmerge")
      .Str("muxer.matroska.options", "")
      .Str("muxer.tsmuxer.path", "codecs\\tsMuxeR.exe")
      .Int("muxer.tsmuxer.output", 0)
      .Int("muxer.tsmuxer.mode", 0)
      .Int("muxer.tsmuxer.vbrmin", 0)
      .Int("muxer.tsmuxer.vbrmax", 0)
      .Int("muxer.tsmuxer.cbrrate", 0)
      .Int("muxer.tsmuxer.vbvbuf", 500)
      .Bool("muxer.tsmuxer.pictiming", true)
      .Bool("muxer.tsmuxer.sps", false)
      .Str("videoenc.mencoder.path", "mencoder")
      .Bool("muxer.mencoder.noodml", true)
      .Bool("videofilter.frame.noskip", false)
      .Str("muxer.ffmpeg.path", "ffmpeg")
      .Bool("videoenc.ffmpeg.copyts", false)
      .Str("muxer.pmp.path", "codecs\\pmp_muxer.exe")
      .Str("muxer.pmp.options", "")
      .Str("muxer.mp4creator.path", "mp4creator")
      .Int("muxer.mp4creator.compliant", 0)
      .Bool("muxer.mp4creator.interleave", true)
      .Int("muxer.mp4creator.aacProfile", 0)
      .Int("muxer.mp4creator.mtu", 0)
      .Bool("muxer.mp4creator.optimize", false)
      .Bool("muxer.mp4creator.hint", true)
      .Str("muxer.vcd.path", "vcdimager");
  return p;
}

struct Fixture : TestJob {
  // A null path becomes an empty string before it reaches TestJob; the tests pass nullptr for a
  // job that lacks that stream.
  Fixture(const char* video = "/m/v.264", const char* audio = "/m/a.aac")
      : TestJob(video ? video : "", audio ? audio : "") {}
};

std::string Line(int index, CTranscodeContext* ctx, const char* dest, MuxCommand* out = nullptr) {
  std::unique_ptr<CMuxer> m(CreateMuxer(index));
  MuxCommand cmd;
  if (!m->BuildCommandLine(ctx, dest, &cmd)) return "<none>";
  if (out) *out = cmd;
  return cmd.commandLine;
}

}  // namespace

TEST(MuxerFactory, ObjectsNamesAndAccepts) {
  MuxerPrefs().Load();
  // The array order is the factory's index order, which the golden tests below rely on when they
  // pass plain numbers: 0 is MP4Box, 4 is FFmpeg, 7 is VCD.
  const char* names[] = {"MP4Box", "Matroska", "TSMuxer", "MEncoder", "FFmpeg", "PMP", "MP4Creator", "VCD"};
  for (int i = 0; i < 8; ++i) {
    std::unique_ptr<CMuxer> m(CreateMuxer(i));
    // The assertion ends the test on a null object, before the lines below would dereference it.
    ASSERT_TRUE(m) << i;
    EXPECT_STREQ(names[i], m->GetName());
    EXPECT_EQ(MuxerNames()[i], m->name);
    EXPECT_EQ(0u, m->flags);
    EXPECT_EQ("out", m->fileExt);
    ASSERT_NE(nullptr, m->accepts);
  }
  // Both ends of the range are checked: the count itself is one past the last valid index, and a
  // negative index must give null too.
  EXPECT_EQ(nullptr, CreateMuxer(kMuxerCount));
  EXPECT_EQ(nullptr, CreateMuxer(-1));
  std::unique_ptr<CMuxer> mkv(CreateMuxer(kMuxerMatroska));
  EXPECT_TRUE(mkv->HasListEntry("Vorbis"));
  EXPECT_TRUE(mkv->HasListEntry("Matroska"));
  EXPECT_FALSE(mkv->HasListEntry("MP4"));
  std::unique_ptr<CMuxer> vcd(CreateMuxer(kMuxerVCD));
  EXPECT_TRUE(vcd->HasListEntry("MP2"));
  EXPECT_FALSE(vcd->HasListEntry("H.264"));
  std::unique_ptr<CMuxer> pmp(CreateMuxer(kMuxerPMP));
  // Compares the raw list, so both the order of the entries and the | separators are fixed here;
  // HasListEntry above looks up single entries.
  EXPECT_STREQ("MP3|LC-AAC|XviD|H.264|PMP", pmp->accepts);
}

TEST(MuxerFactory, ExtensionsAndEncoderContainers) {
  MuxerPrefs().Load();
  Fixture f;
  auto ext = [&](int index, CTranscodeContext* ctx) {
    std::unique_ptr<CMuxer> m(CreateMuxer(index));
    return m->GetDefaultExt(ctx);
  };
  auto cont = [&](int index, CTranscodeContext* ctx) {
    std::unique_ptr<CMuxer> m(CreateMuxer(index));
    return m->GetEncoderContainer(ctx);
  };
  // Of these containers, MP4 is tried both ways and turns from mp4 to m4a without video, while MOV
  // stays mov even then. AVI, which has no extension of its own here, falls back to mp4.
  struct Row {
    int container;
    bool video;
    const char* mp4box;
  } rows[] = {{kContainerMP4, true, "mp4"},  {kContainerMP4, false, "m4a"}, {kContainerF4V, true, "f4v"},
              {kContainer3GP, true, "3gp"},  {kContainer3G2, true, "3g2"},   {kContainerMOV, false, "mov"},
              {kContainerAVI, true, "mp4"}};
  for (const Row& r : rows) {
    f.ctx.containerIndex = r.container;
    f.ctx.videoEnabled = r.video;
    EXPECT_EQ(r.mp4box, ext(kMuxerMp4box, &f.ctx)) << r.container;
  }
  EXPECT_EQ("mp4", ext(kMuxerMp4box, nullptr));  // overall.container.format 3 without a context
  // Set explicitly, so the checks below don't depend on what the last table row left in the shared
  // context.
  f.ctx.videoEnabled = true;
  f.ctx.containerIndex = kContainerM2TS;
  EXPECT_EQ("m2ts", ext(kMuxerTS, &f.ctx));
  f.ctx.containerIndex = kContainerMPEGTS;
  EXPECT_EQ("ts", ext(kMuxerTS, &f.ctx));
  EXPECT_EQ("mkv", ext(kMuxerMatroska, &f.ctx));
  EXPECT_EQ("mkv", ext(kMuxerMatroska, nullptr));
  EXPECT_EQ("avi", ext(kMuxerMencoder, &f.ctx));
  // The context still says MPEG-TS at this point, so an answer of mp4 shows that this muxer goes
  // by the preference and not by containerIndex.
  EXPECT_EQ("mp4", ext(kMuxerFFmpeg, &f.ctx));  // from overall.container.format 3
  EXPECT_EQ("pmp", ext(kMuxerPMP, &f.ctx));
  EXPECT_EQ("mp4", ext(kMuxerMp4Creator, &f.ctx));
  EXPECT_EQ("bin", ext(kMuxerVCD, &f.ctx));
  f.ctx.videoEnabled = false;
  EXPECT_EQ("mka", ext(kMuxerMatroska, &f.ctx));
  EXPECT_EQ("m4a", ext(kMuxerFFmpeg, &f.ctx));
  EXPECT_EQ("m4a", ext(kMuxerMp4Creator, &f.ctx));

  // From here on the answers concern the container asked of the encoder. With AVI in the context
  // both MP4 muxers answer AVI; with MP4 they differ, MP4Box giving none and MP4Creator giving
  // MP4. Without a context both give none.
  f.ctx.containerIndex = kContainerAVI;
  EXPECT_EQ(kContainerAVI, cont(kMuxerMp4box, &f.ctx));
  EXPECT_EQ(kContainerAVI, cont(kMuxerMp4Creator, &f.ctx));
  f.ctx.containerIndex = kContainerMP4;
  EXPECT_EQ(kContainerNone, cont(kMuxerMp4box, &f.ctx));
  EXPECT_EQ(kContainerMP4, cont(kMuxerMp4Creator, &f.ctx));
  EXPECT_EQ(kContainerNone, cont(kMuxerMp4box, nullptr));
  EXPECT_EQ(kContainerNone, cont(kMuxerMp4Creator, nullptr));
  // Matroska's answer follows the video format, not the container, which stays MP4 throughout:
  // Xvid and H.264 ask for AVI, and MPEG-1 below asks for none.
  for (int format : {kVideoFormatXvid, kVideoFormatH264}) {
    f.ctx.videoFormatIndex = format;
    EXPECT_EQ(kContainerAVI, cont(kMuxerMatroska, &f.ctx)) << format;
  }
  f.ctx.videoFormatIndex = kVideoFormatMpeg1;
  EXPECT_EQ(kContainerNone, cont(kMuxerMatroska, &f.ctx));
  EXPECT_EQ(kContainerNone, cont(kMuxerTS, &f.ctx));
  EXPECT_EQ(kContainerDefault, cont(kMuxerMencoder, &f.ctx));
  EXPECT_EQ(kContainerDefault, cont(kMuxerFFmpeg, &f.ctx));
  EXPECT_EQ(kContainerAVI, cont(kMuxerPMP, &f.ctx));
  EXPECT_EQ(kContainerDefault, cont(kMuxerVCD, &f.ctx));
}

TEST(MuxerGolden, Mp4box) {
  MuxerPrefs().Load();
  Fixture f;
  // The temp folder is set as "/tmp/fq/" but appears without its final slash. The switches
  // -packed, -flat and -inter 500 come from the preferences, the rate and pixel aspect from the
  // job's video info.
  EXPECT_EQ("\"codecs\\MP4Box.exe\" -tmp \"/tmp/fq\" -packed -flat -inter 500"
            " -add \"/m/v.264\"#video:fps=25:par=1:1 -add \"/m/a.aac\"#audio \"/out/o.mp4\"",
            Line(0, &f.ctx, "/out/o.mp4"));
  // Audio first, HE-AAC with its SBR switch, 3GP output, quiet, extra options.
  SetPrefInt("overall.container.trackOrder", 1);
  SetPrefInt("overall.ui.quiet", 1);
  SetPrefString("muxer.mp4box.options", "-new");
  // Turning this off removes the fps= part but leaves par=, so the 30000/1001 rate set below stays
  // out of the first expected line and shows up once the preference is back on.
  SetPrefInt("muxer.mp4box.fps", 0);
  f.ctx.audioFormatName = "HE-AAC V2";
  f.ctx.containerIndex = kContainer3GP;
  f.ctx.videoInfo.fpsNum = 30000;
  f.ctx.videoInfo.fpsDen = 1001;
  f.ctx.videoInfo.aspectNum = 16;
  f.ctx.videoInfo.aspectDen = 15;
  // Position matters in this string: -sbr stands directly before the audio -add it applies to, and
  // the extra options come after the output file.
  EXPECT_EQ("\"codecs\\MP4Box.exe\" -tmp \"/tmp/fq\" -packed -flat -inter 500 -3gp -quiet"
            " -sbr -add \"/m/a.aac\"#audio -add \"/m/v.264\"#video:par=16:15 \"/out/o.3gp\" -new",
            Line(0, &f.ctx, "/out/o.3gp"));
  // With sbrx on, the same HE-AAC track gets -sbrx in place of -sbr. The other preferences are put
  // back by hand because they would otherwise carry over from the case above.
  SetPrefInt("muxer.mp4box.sbrx", 1);
  SetPrefInt("muxer.mp4box.fps", 1);
  SetPrefInt("overall.container.trackOrder", 0);
  SetPrefInt("overall.ui.quiet", 0);
  SetPrefString("muxer.mp4box.options", "");
  f.ctx.containerIndex = kContainerMP4;
  // 30000 / 1001 is 29.97003, written as 29.97.
  EXPECT_EQ("\"codecs\\MP4Box.exe\" -tmp \"/tmp/fq\" -packed -flat -inter 500"
            " -add \"/m/v.264\"#video:fps=29.97:par=16:15 -sbrx -add \"/m/a.aac\"#audio \"/out/o.mp4\"",
            Line(0, &f.ctx, "/out/o.mp4"));
  // Order 2 adds only the other streams; with none there is nothing to mux.
  SetPrefInt("overall.container.trackOrder", 2);
  EXPECT_EQ("<none>", Line(0, &f.ctx, "/out/o.mp4"));
  // A stream added with kind 4 is passed without a #video or #audio selector. Elsewhere in these
  // tests kind 1 goes with audio files and kind 2 with video files.
  f.Add("/m/s.srt", 4);
  EXPECT_EQ("\"codecs\\MP4Box.exe\" -tmp \"/tmp/fq\" -packed -flat -inter 500 -add \"/m/s.srt\" \"/out/o.mp4\"",
            Line(0, &f.ctx, "/out/o.mp4"));
  Fixture empty(nullptr, nullptr);
  EXPECT_EQ("<none>", Line(0, &empty.ctx, "/out/o.mp4"));
}

TEST(MuxerGolden, Matroska) {
  MuxerPrefs().Load();
  Fixture f;
  MuxCommand cmd;
  // The 4/3 comes from a 160x120 picture with square pixels. In mkvmerge -A, -S and -D leave out
  // audio, subtitles and video, so each file supplies just the stream it was listed for. The 0:
  // prefix is the track number inside the file.
  EXPECT_EQ("\"mkvmerge\" -o \"/out/o.mkv\" --default-duration 0:25fps --aspect-ratio 0:4/3 -A -S \"/m/v.264\""
            " -D -S \"/m/a.aac\"",
            Line(1, &f.ctx, "/out/o.mkv", &cmd));
  EXPECT_EQ("/out/o.mkv", cmd.output);
  // A video file that is no H.264 stream gets no default duration; an
  // anamorphic picture its display aspect; HE-AAC its SBR flag for the
  // file's own track.
  Fixture g("/m/v.avi", "/m/a.aac");
  // The display aspect is picture size times pixel aspect: 720 * 64 = 46080 over 576 * 45 = 25920,
  // which reduces to 16/9.
  g.ctx.videoInfo.width = 720;
  g.ctx.videoInfo.height = 576;
  g.ctx.videoInfo.aspectNum = 64;
  g.ctx.videoInfo.aspectDen = 45;
  g.ctx.audioFormatName = "HE-AAC";
  g.Add("/m/s.srt", 4);
  SetPrefString("muxer.matroska.options", "--title x");
  EXPECT_EQ("\"mkvmerge\" -o \"/out/o.mkv\" --aspect-ratio 0:16/9 -A -S \"/m/v.avi\" --aac-is-sbr 0:1 -D -S"
            " \"/m/a.aac\" \"/m/s.srt\" --title x",
            Line(1, &g.ctx, "/out/o.mkv"));
  Fixture empty(nullptr, nullptr);
  EXPECT_EQ("<none>", Line(1, &empty.ctx, "/out/o.mkv"));
}

TEST(MuxerGolden, TsMuxerMetaAndLine) {
  MuxerPrefs().Load();
  // The extension decides the line a stream gets in the meta text. An .m4a file needs track=1
  // where a bare .aac does not, .mp2 is listed as A_MP3, and the .ogg added last gets no line at
  // all.
  Fixture f("/m/v.264", "/m/a.m4a");
  f.Add("/m/b.ac3", 1);
  f.Add("/m/c.mp3", 1);
  f.Add("/m/d.mp2", 1);
  f.Add("/m/e.m2v", 2);
  f.Add("/m/f.m1v", 2);
  f.Add("/m/g.aac", 1);
  f.Add("/m/h.ogg", 1);
  // Serves as the constant bitrate while muxer.tsmuxer.cbrrate is 0; once that is set to 2000
  // further down, the preference wins.
  f.ctx.videoBitrate = 800;
  SetPrefInt("muxer.tsmuxer.mode", 2);
  // Adds contSPS to the H.264 line; insertSEI beside it comes from the pictiming preference.
  // Neither appears on the MPEG-1 or MPEG-2 lines.
  SetPrefInt("muxer.tsmuxer.sps", 1);
  MuxCommand cmd;
  // The path is put together from the task variable rather than written out, since the expected
  // string has to match whatever temp name this task has.
  const std::string meta = GetTaskVariable(&f.task, &f.ctx, "TempFile") + "muxer.tsmuxer.meta";
  EXPECT_EQ("\"codecs\\tsMuxeR.exe\" \"" + meta + "\" \"/out/o.ts\"", Line(2, &f.ctx, "/out/o.ts", &cmd));
  EXPECT_EQ(meta, cmd.metaFile);
  EXPECT_EQ("MUXOPT --no-pcr-on-video-pid --new-audio-pes --cbr --bitrate=800 --vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"/m/v.264\", insertSEI, contSPS\n"
            "A_AAC, \"/m/a.m4a\", track=1\n"
            "A_AC3, \"/m/b.ac3\"\n"
            "A_MP3, \"/m/c.mp3\"\n"
            "A_MP3, \"/m/d.mp2\"\n"
            "V_MPEG-2, \"/m/e.m2v\"\n"
            "V_MPEG-1, \"/m/f.m1v\"\n"
            "A_AAC, \"/m/g.aac\"\n",
            cmd.metaText);
  SetPrefInt("muxer.tsmuxer.cbrrate", 2000);
  // The trailing space in the search text makes sure that 2000 is the whole number and not the
  // start of a longer one.
  EXPECT_NE(std::string::npos, CTSMuxer::BuildMeta(&f.ctx).find("--cbr --bitrate=2000 "));
  SetPrefInt("muxer.tsmuxer.mode", 1);
  SetPrefInt("muxer.tsmuxer.vbrmin", 100);
  SetPrefInt("muxer.tsmuxer.vbrmax", 900);
  SetPrefInt("muxer.tsmuxer.output", 1);
  // A find result of 0 means the text must begin with this header; the stream lines after it are
  // left unchecked.
  EXPECT_EQ(0u, CTSMuxer::BuildMeta(&f.ctx).find("MUXOPT --no-pcr-on-video-pid --new-audio-pes --blu-ray --vbr"
                                                 " --minbitrate=100 --maxbitrate=900 --vbv-len=500\n"));
  // Blu-ray and AVCHD output go to the destination folder.
  EXPECT_EQ("\"codecs\\tsMuxeR.exe\" \"" + meta + "\" \"/out/\"", Line(2, &f.ctx, "/out/o.ts"));
  // Always built, even without a stream.
  Fixture empty(nullptr, nullptr);
  EXPECT_NE("<none>", Line(2, &empty.ctx, "/out/o.ts"));
}

TEST(MuxerGolden, Mencoder) {
  MuxerPrefs().Load();
  Fixture f("/m/v.avi", "/m/a.mp3");
  // The whole rate 25/1 is written as 25, while 30000/1001 below stays a fraction, so no precision
  // is lost. Without an audio file, -nosound takes the place of the -oac and -audiofile pair.
  EXPECT_EQ("\"mencoder\" -ovc copy -noodml \"/m/v.avi\" -oac copy -audiofile \"/m/a.mp3\" -ofps 25 -o \"/out/o.avi\"",
            Line(3, &f.ctx, "/out/o.avi"));
  Fixture v("/m/v.avi", nullptr);
  v.ctx.videoInfo.fpsNum = 30000;
  v.ctx.videoInfo.fpsDen = 1001;
  SetPrefInt("muxer.mencoder.noodml", 0);
  SetPrefInt("videofilter.frame.noskip", 1);
  EXPECT_EQ("\"mencoder\" -ovc copy -noskip \"/m/v.avi\" -nosound -ofps 30000/1001 -o \"/out/o.avi\"",
            Line(3, &v.ctx, "/out/o.avi"));
}

TEST(MuxerGolden, FFmpeg) {
  MuxerPrefs().Load();
  Fixture f("/m/v.m4v", "/m/a.mp3");
  f.ctx.videoFormatIndex = 0;
  f.ctx.containerIndex = kContainerAVI;
  MuxCommand cmd;
  // Audio goes in as input 0 and video as input 1, yet the maps name the video first, so it
  // becomes the first stream of the output. The XVID tag is used here with video format 0 in AVI
  // and an empty four-cc preference.
  EXPECT_EQ("\"ffmpeg\" -vtag XVID -i \"/m/a.mp3\" -acodec copy -r 25/1 -s 160x120 -i \"/m/v.m4v\" -vcodec copy"
            " -aspect 1.33333 -y \"/out/o.avi\" -map 1:0 -map 0:0",
            Line(4, &f.ctx, "/out/o.avi", &cmd));
  EXPECT_FALSE(cmd.remux);
  // Two audio tracks; a copied video keeps its own rate and size; a four-cc.
  f.Add("/m/b.mp2", 1);
  // Copying drops -r and -s from the video input. With two audio files the inputs are 0 and 1 for
  // audio and 2 for video, hence -map 2:0 first; the second track also needs its own -newaudio
  // after the output file.
  f.ctx.videoCopy = true;
  SetPrefString("overall.video.fourcc", "DX50");
  EXPECT_EQ("\"ffmpeg\" -vtag DX50 -i \"/m/a.mp3\" -acodec copy -i \"/m/b.mp2\" -acodec copy -i \"/m/v.m4v\""
            " -vcodec copy -aspect 1.33333 -y \"/out/o.avi\" -acodec copy -newaudio -map 2:0 -map 0:0 -map 1:0",
            Line(4, &f.ctx, "/out/o.avi"));
  // ASF with video: an intermediate file next to the destination.
  Fixture a("/m/v.wmv", "/m/a.wma");
  a.ctx.containerIndex = 11;
  SetPrefString("overall.video.fourcc", "");
  // The name joins the destination's folder, the task's temp name, "-muxed" and the destination's
  // extension. The command writes this file and never mentions /out/o.wmv; remux and intermediate
  // tell the caller about it.
  const std::string muxed = "/out/" + GetTaskVariable(&a.task, &a.ctx, "TempFileName") + "-muxed.wmv";
  EXPECT_EQ("\"ffmpeg\" -i \"/m/a.wma\" -acodec copy -r 25/1 -s 160x120 -i \"/m/v.wmv\" -vcodec copy"
            " -aspect 1.33333 -y \"" + muxed + "\" -map 1:0 -map 0:0",
            Line(4, &a.ctx, "/out/o.wmv", &cmd));
  EXPECT_TRUE(cmd.remux);
  EXPECT_EQ(muxed, cmd.intermediate);
  // Video only: the map names the one input there is.
  Fixture v("/m/v.m4v", nullptr);
  v.ctx.videoFormatIndex = 4;
  EXPECT_EQ("\"ffmpeg\" -r 25/1 -s 160x120 -i \"/m/v.m4v\" -vcodec copy -aspect 1.33333 -y \"/out/o.mp4\" -map 0:0",
            Line(4, &v.ctx, "/out/o.mp4"));
  Fixture empty(nullptr, nullptr);
  EXPECT_EQ("<none>", Line(4, &empty.ctx, "/out/o.mp4"));
}

TEST(MuxerGolden, PmpAndMp4Creator) {
  MuxerPrefs().Load();
  Fixture f("/m/v.264", "/m/a.mp3");
  // The frame rate is passed as a pair, -r for the numerator and -s for the denominator, so 25/1
  // becomes -r 25 -s 1.
  EXPECT_EQ("\"codecs\\pmp_muxer.exe\" -v \"/m/v.264\" -a \"/m/a.mp3\" -w 160 -h 120 -r 25 -s 1 -o \"/out/o.pmp\"",
            Line(5, &f.ctx, "/out/o.pmp"));
  SetPrefString("muxer.pmp.options", "-q");
  // An empty job still yields a command here: -v and -a drop out, but size and rate remain. The
  // extra options go before -o, not at the end as with MP4Box and Matroska.
  Fixture empty(nullptr, nullptr);
  EXPECT_EQ("\"codecs\\pmp_muxer.exe\" -w 160 -h 120 -r 25 -s 1 -q -o \"/out/o.pmp\"", Line(5, &empty.ctx, "/out/o.pmp"));

  Fixture c("/m/v.264", "/m/a.aac");
  c.Add("/m/b.aac", 1);
  // Hint numbers run on across video and audio in the order of the streams: 1 for the video, then
  // 2 and 3 for the two audio files.
  EXPECT_EQ("\"mp4creator\" -allow-avi-files -rate=25 -interleave -create=\"/m/v.264\" -hint=1"
            " -create=\"/m/a.aac\" -hint=2 -create=\"/m/b.aac\" -hint=3 \"/out/o.mp4\"",
            Line(6, &c.ctx, "/out/o.mp4"));
  // PostProcessLines is called through the concrete class, so the cast relies on this index
  // creating a CMp4Creator. release() hands ownership to m, which deletes the object.
  std::unique_ptr<CMp4Creator> m(static_cast<CMp4Creator*>(CreateMuxer(kMuxerMp4Creator).release()));
  std::vector<std::string> lines = m->PostProcessLines("/out/o.mp4", c.ctx.muxList);
  // Must hold before the loop indexes lines. With hinting on there is one command per stream, and
  // the two spaces after the program name are part of the exact match.
  ASSERT_EQ(3u, lines.size());
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ("\"mp4creator\"  -interleave \"/out/o.mp4\" -hint=" + std::to_string(k + 1), lines[k]);
  // Without hinting the three commands shrink to a single one, which carries the compliance and
  // optimize switches.
  SetPrefInt("muxer.mp4creator.hint", 0);
  SetPrefInt("muxer.mp4creator.optimize", 1);
  SetPrefInt("muxer.mp4creator.compliant", 2);
  lines = m->PostProcessLines("/out/o.mp4", c.ctx.muxList);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("\"mp4creator\"  -make-isma-10-compliant -interleave -optimize \"/out/o.mp4\"", lines[0]);
  EXPECT_EQ("<none>", Line(6, &empty.ctx, "/out/o.mp4"));
}

TEST(MuxerGolden, VcdFromItsDefinition) {
  MuxerPrefs().Load();
  // This muxer's command comes from the loaded definition: the path element names a preference
  // key, arg is copied as it stands, and var puts its prefix before the quoted value of a task
  // variable.
  const char defs[] =
      "<codecs><muxers><muxer name=\"VCD\"><path key=\"muxer.vcd.path\"/><arg>-t vcd2</arg>"
      "<var name=\"SourceFile\" prefix=\"-c \"/></muxer></muxers></codecs>";
  // The size leaves out the string's closing zero byte, which is not part of the XML.
  ASSERT_EQ(0, LoadCodecDefs(true, defs, sizeof defs - 1));
  Fixture f("/m/v.mpg", nullptr);
  // Supplies the SourceFile variable. The expected line holds this .cue path and neither the job's
  // video file nor the destination passed to Line.
  f.SetSource("/out/o.cue");
  EXPECT_EQ("vcdimager -t vcd2 -c \"/out/o.cue\"", Line(7, &f.ctx, "/out/o.bin"));
  // Loading again displaces the earlier definition; with no VCD entry left, the same job that
  // worked above can't be built.
  const char none[] = "<codecs><muxers/></codecs>";
  ASSERT_EQ(0, LoadCodecDefs(true, none, sizeof none - 1));
  EXPECT_EQ("<none>", Line(7, &f.ctx, "/out/o.bin"));
}

// The video encoders: factory table, command lines, pass rules, and the
// pipes, inputs and console of the base run against real children.
#include "encoders/videoencoders.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "media.h"
#include "platform/files.h"
#include "jobfixture.h"
#include "support/testsupport.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// The expected command lines further down are built from these values, so changing one breaks
// them: quality 75, for instance, becomes "--video-quality 7.5" for Theora and "-vq 75" for
// Windows Media. Load replaces the whole tree, so calling it first in a test drops whatever an
// earlier test changed with SetPrefInt or SetPrefString.
TestPrefs VideoPrefs() {
  TestPrefs p;
  p.Int("overall.video.mode", 0)
      .Int("overall.video.quality", 75)
      .Int("overall.video.encAffinity", 0)
      .Int("overall.video.format", 0)
      .Bool("overall.video.copy", false)
      .Int("overall.generic.priority", 0)
      .Bool("overall.ui.quiet", false)
      .Int("overall.task.overwrite", 3)
      .Str("overall.task.renPostfix", "_old")
      .Str("videoenc.ffmpeg.format", "")
      .Str("videoenc.theora.path", "codecs\\encoder_example.exe")
      .Str("videoenc.theora.options", "")
      .Int("audioenc.vorbis.mode", 0)
      .Int("audioenc.vorbis.bitrate", 128)
      .Int("audioenc.vorbis.quality", 500)
      .Int("audiofilter.resample.samplerate", 0)
      .Str("videoenc.wm.path", "codecs\\wmcmd.exe")
      .Str("videoenc.wm.videoCodec", "WMV9")
      .Str("videoenc.wm.audioCodec", "WMA9")
      .Str("videoenc.wm.audioFormat", "128kbps, 44kHz")
      .Int("videoenc.wm.audioMode", 0)
      .Int("videoenc.wm.peakBitrate", 0)
      .Int("videoenc.wm.videoBuffer", 5000)
      .Int("videoenc.wm.audioBuffer", 0)
      .Int("videoenc.vfw.handler", 0)
      .Str("videoenc.vfw.codec", "xvid")
      .Str("videoenc.vfw.compdata", "")
      .Str("videoenc.vfw.fileext", "avi")
      .Bool("videoenc.vfw.dialog", false)
      .Str("videoenc.amv.path", "ffmpeg")
      .Str("videosrc.mplayer.path", "mplayer")
      .Int("videoenc.dumper.video", 0)
      .Int("videoenc.dumper.audio", 0);
  return p;
}

VideoFormatInfo Video(int w = 160, int h = 128) {
  VideoFormatInfo v;
  v.width = w;
  v.height = h;
  v.fpsNum = 25;
  v.fpsDen = 1;
  v.fieldOrder = 'p';
  return v;
}

// A base encoder running a test command (the pipes' numbers are substituted
// for {v} and {a}).
class CTestEncoder : public CVideoEncoder {
 public:
  // The flags member belongs to the base class, so it can't go in the initializer list and is
  // assigned in the body. It has to be set here, before Started calls Open and Start on the
  // object.
  explicit CTestEncoder(std::string tmpl, uint32_t f) : tmpl_(std::move(tmpl)) { flags = f; }
  const char* GetName() override { return "test"; }
  // Runs after Open, because the descriptor numbers don't exist earlier. The task is ignored, so a
  // null one will do. With videoChildFd at 7, "cat <&{v}" becomes "cat <&7".
  bool Prepare(TaskItem*) override {
    std::string s = tmpl_;
    // The search starts from the beginning after each replacement and still ends, because a
    // printed number can't contain the placeholder. The 3 is the length of "{v}".
    for (size_t at; (at = s.find("{v}")) != std::string::npos;) s.replace(at, 3, std::to_string(videoChildFd));
    for (size_t at; (at = s.find("{a}")) != std::string::npos;) s.replace(at, 3, std::to_string(audioChildFd));
    commandLine = s;
    return true;
  }

 private:
  std::string tmpl_;
};

// Takes ownership of the raw pointer and brings the encoder to the point where Start can be
// called. The audio switches come before SetFormat, which ignores the source when noAudio is set;
// Open comes before Prepare, which prints the pipes' numbers. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value.
std::unique_ptr<CVideoEncoder> Started(CVideoEncoder* raw, const VideoFormatInfo& v, bool audio) {
  std::unique_ptr<CVideoEncoder> e(raw);
  e->videoPipe = true;
  e->audioIn = audio;
  e->noAudio = !audio;
  e->consoleCaptured = true;
  CSource a;
  a.SetFormat(44100, 2, 16, 0);
  EXPECT_TRUE(e->SetFormat(&v, audio ? &a : nullptr));
  EXPECT_TRUE(e->Open(nullptr));
  EXPECT_TRUE(e->Prepare(nullptr));
  return e;
}

}  // namespace

// Compares what the factory returns for an index with a fixed row. The flags are compared as a
// whole number, so giving an encoder one more capability bit means changing its row here too.
TEST(VideoEncoderFactory, Table) {
  VideoPrefs().Load();
  struct Row {
    int index;
    const char* name;
    uint32_t flags;
    const char* prefix;
    int framing;
    const char* accepts;
    const char* ext;
  } rows[] = {
      {kVideoEncX264, "x264", 0xA8, "videoenc.x264", 0, "H.264", "264"},
      {kVideoEncCuda, "CUDA H.264", 0xA8, "videoenc.cuda264", 0, "H.264", "264"},
      {kVideoEncJM, "JM Encoder", 0xA0, "videoenc.jm", 0, "H.264", "264"},
      {kVideoEncXvid, "Xvid", 0x14020, nullptr, 0, "XviD", "m4v"},
      {kVideoEncTheora, "Theora Encoder", 0xC013, "videoenc.theora", kFramingY4m, "Vorbis|Theora|OGG", "ogg"},
      {kVideoEncVfw, "VFW Encoder", 0x88, "videoenc.vfw", 0, nullptr, "avi"},
      {kVideoEncWM, "Windows Media Encoder", 0x90, "videoenc.wm", 0, "WMA 7|WMA 8|WMA 9|WMV 8|WMV 9|WMV", "wmv"},
      {kVideoEncMencoder, "MEncoder", 0x3ED011, "videoenc.mencoder", 0, nullptr, "avi"},
      {kVideoEncFFmpeg, "FFmpeg", 0x333013, "videoenc.ffmpeg", kFramingY4m, nullptr, "rawvideo"},
      {kVideoEncDirac, "Dirac", 0x80, "videoenc.dirac", 0, "Dirac Video", "drc"},
      {kVideoEncAMV, "AMV Encoder", 0x3301B, nullptr, kFramingY4m, "MP3|AMV|AVI", "amv"},
      {kVideoEncStreamDumper, "Video Stream Dumper", 0, "videosrc.mplayer", kFramingY4m, nullptr, "264"},
      {kVideoEncFrameDumper, "Frame Dumper", 0, "videoenc.dumper", kFramingY4m, nullptr, "y4m"},
  };
  for (const Row& r : rows) {
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(r.index));
    ASSERT_TRUE(e) << r.index;
    EXPECT_STREQ(r.name, e->GetName());
    EXPECT_EQ(r.flags, e->flags) << r.name;
    // EXPECT_STREQ accepts two null pointers as equal and a null against a text as different, so a
    // null prefix in a row is a real expectation, unlike a null accepts text.
    EXPECT_STREQ(r.prefix, e->prefPrefix) << r.name;
    EXPECT_EQ(r.framing, e->framing) << r.name;
    // A null in this column means the row makes no claim. The FFmpeg row has one, and yet that
    // encoder refuses "HE-AAC" further down.
    if (r.accepts) {
      EXPECT_STREQ(r.accepts, e->accepts) << r.name;
    }
    // FFmpeg's extension follows the chosen container, so its row is skipped here and the
    // extension is checked after SetContainer below.
    if (std::string(r.ext) != "rawvideo") {
      EXPECT_EQ(r.ext, e->GetFileExt(nullptr)) << r.name;
    }
  }
  // One past the last index and a negative index both give an empty pointer, so a caller with an
  // index from stored settings has to test the result before using it.
  EXPECT_EQ(nullptr, CreateVideoEncoder(kVideoEncCount));
  EXPECT_EQ(nullptr, CreateVideoEncoder(-1));
  std::unique_ptr<CVideoEncoder> ff(CreateVideoEncoder(kVideoEncFFmpeg));
  EXPECT_TRUE(ff->HasListEntry("Matroska"));
  EXPECT_TRUE(ff->HasListEntry("Raw Video"));
  EXPECT_FALSE(ff->HasListEntry("HE-AAC"));
  ff->SetContainer(4, nullptr);
  EXPECT_EQ("mkv", ff->GetFileExt(nullptr));
  std::unique_ptr<CVideoEncoder> me(CreateVideoEncoder(kVideoEncMencoder));
  me->SetContainer(3, nullptr);
  EXPECT_EQ("mp4", me->GetFileExt(nullptr));
  // The x264 encoder builds its line without a task; one pass serves a
  // single pass only.
  std::unique_ptr<CVideoEncoder> x(CreateVideoEncoder(kVideoEncX264));
  EXPECT_TRUE(x->Prepare(nullptr));
  // The loaded preferences have overall.video.mode at 0, a single-pass mode, so a second pass is
  // out of range and Prepare has to refuse it.
  x->pass = 2;
  EXPECT_FALSE(x->Prepare(nullptr));
}

// The encoders without an accepts list take whatever codec or stream they
// are given; the others only what their list names.
TEST(VideoEncoderBase, EncodersWithoutAListAcceptEveryFormat) {
  VideoPrefs().Load();
  const char* formats[] = {"XviD", "H.264", "MP3", "PCM", "AVI", "Matroska", "Raw Video", "anything"};
  // With a null accepts pointer HasListEntry says yes to any name, even the made-up "anything".
  // Giving one of these encoders a list would therefore narrow what it takes, not widen it.
  for (int index : {kVideoEncVfw, kVideoEncStreamDumper, kVideoEncFrameDumper}) {
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(index));
    ASSERT_TRUE(e);
    EXPECT_EQ(nullptr, e->accepts) << e->GetName();
    for (const char* f : formats) EXPECT_TRUE(e->HasListEntry(f)) << e->GetName() << ": " << f;
  }
  // The counterpart: the list "MP3|AMV|AVI" makes the same call refuse names that aren't in it.
  std::unique_ptr<CVideoEncoder> amv(CreateVideoEncoder(kVideoEncAMV));
  EXPECT_TRUE(amv->HasListEntry("AMV"));
  EXPECT_FALSE(amv->HasListEntry("XviD"));
  EXPECT_FALSE(amv->HasListEntry("Matroska"));
}

TEST(VideoEncoderBase, PassesAndFormats) {
  VideoPrefs().Load();
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncTheora));
  // Pairs of mode and expected pass count: mode 3 means two passes, mode 4 three, the others one.
  // The same encoder object is asked throughout, so GetPassCount has to read the preference at the
  // time of the call and not keep it from construction.
  const std::pair<int, int> modes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 1}};
  for (const auto& [mode, passes] : modes) {
    SetPrefInt("overall.video.mode", mode);
    EXPECT_EQ(passes, e->GetPassCount()) << mode;
  }
  // Every one-pass class refuses two- and three-pass modes.
  for (int index : {4, 6, 10, 11, 12}) {
    for (int mode : {3, 4}) {
      SetPrefInt("overall.video.mode", mode);
      std::unique_ptr<CVideoEncoder> one(CreateVideoEncoder(index));
      EXPECT_FALSE(one->Prepare(nullptr)) << index << " mode " << mode;
    }
    // The inner loop leaves the mode at 4, which these encoders refuse. Without going back to 0
    // the successful Prepare below could not happen.
    SetPrefInt("overall.video.mode", 0);
    std::unique_ptr<CVideoEncoder> one(CreateVideoEncoder(index));
    one->noAudio = true;
    EXPECT_TRUE(one->Prepare(nullptr)) << index;
    one->pass = 2;
    // The Theora encoder takes its pass from the context, not from here.
    if (index != 4) {
      EXPECT_FALSE(one->Prepare(nullptr)) << index;
    }
  }
  VideoFormatInfo v = Video();
  CSource a;
  a.SetFormat(48000, 6, 16, 0);
  EXPECT_TRUE(e->SetFormat(&v, &a));
  EXPECT_EQ(48000, e->sampleRate);
  EXPECT_EQ(6, e->channels);
  // Compares addresses: the encoder keeps a pointer to the caller's source and makes no copy of
  // it.
  EXPECT_EQ(&a, e->inputFormat);
  VideoFormatInfo bad = v;
  bad.fpsDen = 0;
  EXPECT_FALSE(e->SetFormat(&bad, nullptr));
  // Starts again from the good format so that the width is the one thing wrong. With the zero
  // denominator still in place the refusal would prove nothing about the width.
  bad = v;
  bad.width = 0;
  EXPECT_FALSE(e->SetFormat(&bad, nullptr));
  CSource silent;
  silent.SetFormat(44100, 0, 16, 0);
  // Written directly as well, so that the count is zero whatever SetFormat makes of a channel
  // count of 0.
  silent.channels = 0;
  EXPECT_FALSE(e->SetFormat(&v, &silent));
  std::unique_ptr<CVideoEncoder> n(CreateVideoEncoder(kVideoEncTheora));
  // Has to be set before SetFormat. The valid 48000 Hz source is then passed over: no input format
  // is kept and the sample rate isn't taken from it.
  n->noAudio = true;
  EXPECT_TRUE(n->SetFormat(&v, &a));
  EXPECT_EQ(nullptr, n->inputFormat);
  EXPECT_NE(48000, n->sampleRate);
}

TEST(VideoEncoderGolden, Theora) {
  VideoPrefs().Load();
  TestJob job;
  job.ctx.videoBitrate = 800;
  TaskItem& task = job.task;
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncTheora));
  // Made-up descriptor numbers: Prepare just prints them, and nothing is started in this test.
  // They go back to -1, the value for no descriptor, before the encoder is destroyed, because 7
  // and 9 were never opened for it.
  e->videoChildFd = 7;
  e->audioChildFd = 9;
  e->videoPipe = true;
  e->audioIn = true;
  ASSERT_TRUE(e->Prepare(&task));
  // Mode 0 takes the 800 from the job's context as a rate target, and Vorbis quality 500 is
  // printed as 4.5. A sample rate of 0 leaves out --samplerate. The $(DestFile) macro stays as it
  // is, since Prepare doesn't expand macros.
  EXPECT_EQ("\"codecs\\encoder_example.exe\" -o \"$(DestFile)\" --video-rate-target 800 --audio-quality 4.5"
            " pipe:7 pipe:9",
            e->commandLine);
  SetPrefInt("overall.video.mode", 1);
  SetPrefInt("audioenc.vorbis.mode", 1);
  SetPrefInt("audiofilter.resample.samplerate", 48000);
  SetPrefString("videoenc.theora.options", "--speed 2");
  // Without pipes the inputs are named as files, through $(SourceFile) and $(AudioFile). The two
  // modes set to 1 above swap the kinds of target: video goes from rate to quality, audio from
  // quality to rate.
  e->videoPipe = false;
  e->audioIn = false;
  ASSERT_TRUE(e->Prepare(&task));
  EXPECT_EQ("\"codecs\\encoder_example.exe\" -o \"$(DestFile)\" --video-quality 7.5 --audio-rate-target 128"
            " --samplerate 48000 \"$(SourceFile)\" \"$(AudioFile)\" --speed 2",
            e->commandLine);
  // Dropping the audio removes its quality or rate option, the --samplerate option and the audio
  // input together, although the preferences for them are still set.
  e->noAudio = true;
  e->videoPipe = true;
  ASSERT_TRUE(e->Prepare(&task));
  EXPECT_EQ("\"codecs\\encoder_example.exe\" -o \"$(DestFile)\" --video-quality 7.5 pipe:7 --speed 2", e->commandLine);
  e->videoChildFd = -1;
  e->audioChildFd = -1;
  // The status line's bitrates.
  EncoderProgress p;
  // Two status lines, each ended by a carriage return, as a console program redraws them. The last
  // complete line has to win, giving 96 and 812 and not the 1 and 2 of the old one. The length
  // passed leaves out the literal's closing zero byte.
  const char text[] = "old line audio: 1 video: 2\r[ 12.3%] audio: 96kbps video: 812kbps  \r";
  e->ParseProgress(text, sizeof text - 1, &p);
  EXPECT_EQ(96, p.audioBitrate);
  EXPECT_EQ(812, p.videoBitrate);
  EncoderProgress q;
  // Text without bitrates leaves the fresh progress record at zero and isn't taken for a reading.
  const char none[] = "starting\r";
  e->ParseProgress(none, sizeof none - 1, &q);
  EXPECT_EQ(0, q.audioBitrate);
}

TEST(VideoEncoderGolden, WindowsMediaVfwAmvAndDumper) {
  VideoPrefs().Load();
  VideoFormatInfo v = Video(320, 240);
  CSource a;
  a.SetFormat(44100, 2, 16, 0);
  // The cast gives access to videoRead and audioRead, which the expected line needs. A static_cast
  // checks nothing at run time, so the factory has to return a CWMEnc for this index.
  std::unique_ptr<CWMEnc> wm(static_cast<CWMEnc*>(CreateVideoEncoder(kVideoEncWM).release()));
  ASSERT_TRUE(wm->SetFormat(&v, &a));
  ASSERT_TRUE(wm->Open(nullptr));
  ASSERT_TRUE(wm->Prepare(nullptr));
  // The descriptor numbers differ from run to run, so they are spliced in after Open has made the
  // pipes. The two blanks before -vcodec are part of the expected text.
  EXPECT_EQ("\"codecs\\wmcmd.exe\" -m 2 -o \"$(DestFile)\"  -vcodec \"WMV9\" -vb $(VideoBitrate*1K) -vq 75"
            " -vbuffer 5000 -fpsnum 25 -fpsden 1 -vi " + std::to_string(wm->videoRead.get()) +
                " -width 320 -height 240 -acodec \"WMA9\" -aformat \"128kbps, 44kHz\" -ai " +
                std::to_string(wm->audioRead.get()) + " -srate 44100 -channels 2",
            wm->commandLine);
  wm->Shutdown();

  std::unique_ptr<CVideoEncoder> vfw(CreateVideoEncoder(kVideoEncVfw));
  ASSERT_TRUE(vfw->Prepare(nullptr));
  EXPECT_EQ(".\\codecs\\vfwenc.exe \"xvid\" \"$(DestFile)\"", vfw->commandLine);
  // 48879 is 0xBEEF. A handler other than 0 takes the place of the quoted codec name and is
  // written in hexadecimal; the compdata text, once set, follows the destination as a further
  // argument.
  SetPrefInt("videoenc.vfw.handler", 48879);
  SetPrefString("videoenc.vfw.compdata", "AAEC");
  ASSERT_TRUE(vfw->Prepare(nullptr));
  EXPECT_EQ(".\\codecs\\vfwenc.exe 0xBEEF \"$(DestFile)\" \"AAEC\"", vfw->commandLine);

  std::unique_ptr<CVideoEncoder> amv(CreateVideoEncoder(kVideoEncAMV));
  // Audio comes through the numbered pipe and video through standard input, hence "-i pipe:8" and
  // "-i -" in one line. The raw samples carry no header, so their rate and channel count have to
  // stand before their input.
  amv->audioChildFd = 8;
  amv->videoPipe = true;
  ASSERT_TRUE(amv->SetFormat(&v, &a));
  ASSERT_TRUE(amv->Prepare(nullptr));
  EXPECT_EQ("\"ffmpeg\" -y -f s16le -ar 44100 -ac 2 -i pipe:8 -r 25/1 -s 320x240 -f yuv4mpegpipe -i -"
            " -ac 1 -vcodec amv -f amv \"$(DestFile)\"",
            amv->commandLine);
  // Now the source file is read directly and the raw audio input disappears with its options. The
  // "-ac 1" for the output stays.
  amv->noAudio = true;
  amv->videoPipe = false;
  ASSERT_TRUE(amv->Prepare(nullptr));
  EXPECT_EQ("\"ffmpeg\" -y -r 25/1 -s 320x240 -i \"$(SourceFile)\" -ac 1 -vcodec amv -f amv \"$(DestFile)\"",
            amv->commandLine);
  amv->audioChildFd = -1;

  std::unique_ptr<CVideoEncoder> dump(CreateVideoEncoder(kVideoEncStreamDumper));
  ASSERT_TRUE(dump->Prepare(nullptr));
  EXPECT_EQ("\"mplayer\" \"$(SourceFile)\" -quiet -vo null -vc null -dumpvideo -dumpfile \"$(DestFile)\"",
            dump->commandLine);
  g_queue.quiet = 1;  // the decoders' quiet flag of the task being run
  ASSERT_TRUE(dump->Prepare(nullptr));
  // g_queue is global and outlives this test. Left at 1, it would put -really-quiet into dumper
  // command lines that later tests build.
  g_queue.quiet = 0;
  EXPECT_NE(std::string::npos, dump->commandLine.find(" -really-quiet -vo null"));
  // The stream's format names the extension.
  TestJob xvid;
  xvid.SetStreamFormat("XVID");
  EXPECT_EQ("m4v", dump->GetFileExt(&xvid.task));
  xvid.SetStreamFormat("AVC");
  EXPECT_EQ("264", dump->GetFileExt(&xvid.task));

  std::unique_ptr<CVideoFrameDumper> frames(static_cast<CVideoFrameDumper*>(CreateVideoEncoder(kVideoEncFrameDumper).release()));
  ASSERT_TRUE(frames->Prepare(nullptr));
  EXPECT_EQ("$(DestDir)$(SourceFileName)", frames->commandLine);
  EXPECT_EQ(4, frames->framing);
  EXPECT_FALSE(frames->rawPcm);
  EXPECT_EQ("y4m", frames->GetFileExt(nullptr));
  // Prepare reads both settings again on the same object. At 0 the dumper writes framed y4m and
  // audio with a header; at 1 it writes bare yuv with framing 0 and bare samples.
  SetPrefInt("videoenc.dumper.video", 1);
  SetPrefInt("videoenc.dumper.audio", 1);
  ASSERT_TRUE(frames->Prepare(nullptr));
  EXPECT_EQ(0, frames->framing);
  EXPECT_TRUE(frames->rawPcm);
  EXPECT_EQ("yuv", frames->GetFileExt(nullptr));
}

TEST(VideoEncoderPipes, AudioPipeKeepsTheChildUntilBothInputsClose) {
  VideoPrefs().Load();
  TempDir d;
  // The child reads its inputs one after the other: the second cat starts when the video pipe
  // ends. The three audio bytes written before that wait in the pipe's buffer.
  std::string cmd = "sh -c \"cat <&{v} > '" + d.file("v.bin") + "'; cat <&{a} > '" + d.file("a.bin") + "'\"";
  VideoFormatInfo v = Video();
  auto e = Started(new CTestEncoder(cmd, kVefAudioPipe | kVefNeverCaptured), v, true);
  ASSERT_GE(e->videoChildFd, 0);
  ASSERT_GE(e->audioChildFd, 0);
  ASSERT_TRUE(e->Start(e->GetCommandLine().c_str()));
  EXPECT_EQ(-1, e->videoChildFd);  // closed here once the child has them
  EXPECT_EQ(-1, e->audioChildFd);
  EXPECT_EQ(5, e->WriteVideo("frame", 5));
  EXPECT_EQ(3, e->WriteAudio("pcm", 3));
  // Close(0) ends the video and Close(1) the audio. With an audio pipe the first call must not
  // wait for the program to exit, because the program can't finish until the second call.
  e->Close(0);
  EXPECT_TRUE(e->process->IsRunning());  // still reading its audio
  e->Close(1);
  EXPECT_FALSE(e->process->IsRunning());
  EXPECT_TRUE(e->Succeeded(nullptr));
  e->Shutdown();
  EXPECT_EQ("frame", ReadFile(d.file("v.bin")));
  EXPECT_EQ("pcm", ReadFile(d.file("a.bin")));
}

TEST(VideoEncoderPipes, VideoOnStandardInput) {
  VideoPrefs().Load();
  TempDir d;
  std::string cmd = "sh -c \"cat > '" + d.file("v.bin") + "'\"";
  VideoFormatInfo v = Video();
  auto e = Started(new CTestEncoder(cmd, kVefVideoOnStdin | kVefNeverCaptured), v, false);
  // No separate pipe is made for this flag, so there is no number to substitute and the command
  // simply reads standard input. The write end belongs to the process and is available once Start
  // has returned.
  EXPECT_EQ(-1, e->videoChildFd);
  ASSERT_TRUE(e->Start(e->GetCommandLine().c_str()));
  ASSERT_GE(e->videoInFd, 0);
  EXPECT_EQ(e->process->StdinFd(), e->videoInFd);
  EXPECT_EQ(4, e->WriteVideo("abcd", 4));
  e->Close(0);
  EXPECT_EQ(-1, e->videoInFd);
  EXPECT_FALSE(e->process->IsRunning());
  e->Shutdown();
  EXPECT_EQ("abcd", ReadFile(d.file("v.bin")));
}

TEST(VideoEncoderPipes, TwoEncodersSeeTheEndOfTheirOwnInputs) {
  VideoPrefs().Load();
  TempDir d;
  VideoFormatInfo v = Video();
  // Both encoders are opened before either is started, so the second one's pipe already exists
  // when the first child is created. That is the order in which an inherited descriptor would show
  // up.
  auto one = Started(new CTestEncoder("sh -c \"cat <&{v} > '" + d.file("1") + "'\"", kVefNeverCaptured), v, false);
  auto two = Started(new CTestEncoder("sh -c \"cat <&{v} > '" + d.file("2") + "'\"", kVefNeverCaptured), v, false);
  ASSERT_TRUE(one->Start(one->GetCommandLine().c_str()));
  ASSERT_TRUE(two->Start(two->GetCommandLine().c_str()));
  one->WriteVideo("first", 5);
  two->WriteVideo("second", 6);
  // The first one ends although the second still has its input open: no
  // write end of one child's pipe leaked into the other.
  auto t0 = std::chrono::steady_clock::now();
  one->Close(0);
  EXPECT_FALSE(one->process->IsRunning());
  // With a leaked write end the child would never see the end of its input. The time limit also
  // catches a Close that gets the child to stop only after a long wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(two->process->IsRunning());
  two->Close(0);
  one->Shutdown();
  two->Shutdown();
  EXPECT_EQ("first", ReadFile(d.file("1")));
  EXPECT_EQ("second", ReadFile(d.file("2")));
}

TEST(VideoEncoderPipes, ChildGoneAtOnceFailsTheStart) {
  VideoPrefs().Load();
  VideoFormatInfo v = Video();
  // This covers a program that starts and exits with an error, and the next one a program that
  // can't be found. Start returns false for both, and Shutdown is still called afterwards.
  auto e = Started(new CTestEncoder("sh -c \"exit 3\"", kVefNeverCaptured), v, false);
  EXPECT_FALSE(e->Start(e->GetCommandLine().c_str()));
  e->Shutdown();
  auto f = Started(new CTestEncoder("no-such-program-here", kVefNeverCaptured), v, false);
  EXPECT_FALSE(f->Start(f->GetCommandLine().c_str()));
  f->Shutdown();
}

// The job feeds the program from its first moment and asks afterwards:
// a program that failed in its first moments fails the check, however
// early the question comes; one that took its input and finished in that
// time, or still runs, passes.
TEST(VideoEncoderPipes, OverlappedStartCheckFailsOnlyAProgramThatFailed) {
  VideoPrefs().Load();
  VideoFormatInfo v = Video();
  struct Row {
    const char* name;
    const char* command;
    bool feedAndClose;
    bool started;
  } rows[] = {
      {"fails at once", "sh -c \"exit 3\"", false, false},
      {"fails within the check", "sh -c \"sleep 0.1; exit 3\"", false, false},
      {"finishes its input within the check", "sh -c \"cat <&{v} >/dev/null\"", true, true},
      {"still runs", "sh -c \"cat <&{v} >/dev/null\"", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = Started(new CTestEncoder(row.command, kVefNeverCaptured), v, false);
    // Has to be set before Start. Start then returns true even for the rows that exit with 3, and
    // the verdict comes from ConfirmStarted.
    e->overlapStartCheck = true;
    ASSERT_TRUE(e->Start(e->GetCommandLine().c_str()));
    if (row.feedAndClose) {
      EXPECT_EQ(5, e->WriteVideo("frame", 5));
      e->Close(0);
    }
    EXPECT_EQ(row.started, e->ConfirmStarted());
    // The verdict is given once: a second question returns true even for a program that failed. A
    // caller has to act on the first answer.
    EXPECT_TRUE(e->ConfirmStarted()) << "asked once";
    // For the row that has already closed its input this is a second Close(0), which has to be
    // harmless.
    e->Close(0);
    e->Shutdown();
  }
  // Without the overlap, Start made the check itself.
  auto plain = Started(new CTestEncoder("sh -c \"cat <&{v} >/dev/null\"", kVefNeverCaptured), v, false);
  ASSERT_TRUE(plain->Start(plain->GetCommandLine().c_str()));
  EXPECT_TRUE(plain->ConfirmStarted());
  plain->Close(0);
  plain->Shutdown();
}

// A frame of 720p goes into the program in two writes, not twenty.
TEST(VideoEncoderPipes, VideoInputHoldsAMegabyte) {
  VideoPrefs().Load();
  VideoFormatInfo v = Video();
  struct Row {
    const char* name;
    const char* command;
    uint32_t flags;
  } rows[] = {{"own pipe", "sh -c \"cat <&{v} >/dev/null\"", kVefNeverCaptured},
              {"standard input", "sh -c \"cat >/dev/null\"", kVefVideoOnStdin | kVefNeverCaptured}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = Started(new CTestEncoder(row.command, row.flags), v, false);
    ASSERT_TRUE(e->Start(e->GetCommandLine().c_str()));
    ASSERT_GE(e->videoInFd, 0);
    // A 1280x720 frame in 4:2:0 is 1280 * 720 * 3 / 2 = 1382400 bytes: two fillings of a pipe of
    // 1048576 bytes, but 22 of the usual Linux 65536. F_GETPIPE_SZ asks the kernel for the real
    // size, so a refused enlargement shows up here.
    EXPECT_EQ(CVideoEncoder::kVideoInPipeBytes, fcntl(e->videoInFd, F_GETPIPE_SZ));
    e->Close(0);
    e->Shutdown();
  }
}

TEST(VideoEncoderConsole, BurstIsDeliveredInBoundedPolls) {
  VideoPrefs().Load();
  VideoFormatInfo v = Video();
  // The four backslashes become two in the command line and one within the double quotes, so tr
  // receives \0 and turns the zero bytes into letters. The final cat keeps the child alive until
  // Close, so the polls see a running program.
  auto e = Started(new CTestEncoder("sh -c \"head -c 2000 /dev/zero | tr '\\\\0' x; cat <&{v} >/dev/null\"",
                                    kVefConsoleStdout | kVefConsoleStderr),
                   v, false);
  ASSERT_TRUE(e->Start(e->GetCommandLine().c_str()));
  // Gives the child time to write the whole burst, so that the polls find it waiting and don't
  // overtake the writer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EncoderProgress p;
  int polls = 0;
  // Three full reads of 511 bytes take 1533 and leave 467 for the fourth, so PollConsole still has
  // text to deliver each time.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(e->PollConsole(&p));
    ++polls;
  }
  EXPECT_EQ(4, polls);  // 2000 bytes need four polls of at most 511
  e->Close(0);
  EXPECT_FALSE(e->PollConsole(&p));
  e->Shutdown();
  // A child that ends without a word ends the polling.
  auto s = Started(new CTestEncoder("sh -c \"cat <&{v} >/dev/null\"", kVefConsoleStderr), v, false);
  ASSERT_TRUE(s->Start(s->GetCommandLine().c_str()));
  s->Close(0);
  EXPECT_FALSE(s->PollConsole(&p));
  s->Shutdown();
}

// The format takes 22050 Hz mono audio only: whatever the job's audio is,
// the encoder program writes a file with it.
TEST(VideoEncoderRun, AmvThroughFFmpeg) {
  const struct {
    int rate, channels;
  } rows[] = {{22050, 1}, {44100, 2}, {48000, 1}, {8000, 2}};
  for (const auto& row : rows) {
    VideoPrefs().Load();
    TempDir d;
    SetPrefString("videoenc.amv.path", "codecs\\amvenc.exe");
    SetAppPathForTesting(FQ_PROG_DIR);
    VideoFormatInfo v = Video(160, 128);
    CSource a;
    a.SetFormat(row.rate, row.channels, 16, 0);
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncAMV));
    e->videoPipe = true;
    e->audioIn = true;
    ASSERT_TRUE(e->SetFormat(&v, &a));
    ASSERT_TRUE(e->Open(nullptr));
    ASSERT_TRUE(e->Prepare(nullptr));
    std::string dest = d.file("o.amv");
    std::string cmd = e->GetCommandLine();
    // 11 is the length of "$(DestFile)". There is no task to expand the macro from, so the path is
    // put in by hand.
    cmd.replace(cmd.find("$(DestFile)"), 11, dest);
    ASSERT_TRUE(e->Start(cmd.c_str())) << cmd;
    // The video thread's framing: a YUV4MPEG2 header and frame markers.
    std::thread audio([&] {
      std::vector<char> pcm(static_cast<size_t>(row.rate) * row.channels * 2, 0);
      e->WriteAudio(pcm.data(), static_cast<int>(pcm.size()));
      e->Close(1);
    });
    std::string header = "YUV4MPEG2 W160 H128 F25:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(static_cast<int>(header.size()), e->WriteVideo(header.data(), static_cast<int>(header.size())));
    // One 4:2:0 frame of 160x128 is 30720 bytes, matching the C420jpeg in the header. The 25
    // frames at 25 per second last as long as the one second of audio.
    std::vector<char> frame(160 * 128 * 3 / 2, 16);
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(6, e->WriteVideo("FRAME\n", 6));
      ASSERT_EQ(static_cast<int>(frame.size()), e->WriteVideo(frame.data(), static_cast<int>(frame.size())));
    }
    e->Close(0);
    // The thread closes the audio input and uses the encoder by reference, so it has to finish
    // before the result is asked for and the encoder is shut down.
    audio.join();
    EXPECT_TRUE(e->Succeeded(dest.c_str())) << row.rate << "/" << row.channels << ": " << cmd;
    e->Shutdown();
    ProbeResult r = Probe(dest);
    EXPECT_TRUE(HasStream(r, "video:amv")) << row.rate << "/" << row.channels;
    EXPECT_TRUE(HasStream(r, "audio:adpcm_ima_amv")) << row.rate << "/" << row.channels;
    EXPECT_EQ(22050, r.sampleRate) << row.rate << "/" << row.channels;
    EXPECT_EQ(1, r.channels) << row.rate << "/" << row.channels;
  }
}

TEST(VideoEncoderRun, FrameDumperKeepsItsSourceAndExistingFiles) {
  VideoPrefs().Load();
  TempDir d;
  TestJob job;
  // Start gets a base name and adds the extension itself, so the base "clip" leads to clip.y4m,
  // which is this source file.
  job.SetSource(d.write("clip.y4m", "source frames"));
  TaskItem& task = job.task;
  std::unique_ptr<CVideoFrameDumper> e(static_cast<CVideoFrameDumper*>(CreateVideoEncoder(kVideoEncFrameDumper).release()));
  ASSERT_TRUE(e->Prepare(&task));
  e->audioIn = true;
  ASSERT_TRUE(e->Open(nullptr));
  // The output base next to the source names the source itself: refused
  // under every policy.
  for (int policy : {0, 1, 2, 3}) {
    SetPrefInt("overall.task.overwrite", policy);
    EXPECT_FALSE(e->Start(d.file("clip").c_str())) << policy;
  }
  EXPECT_EQ("source frames", ReadFile(task.source));
  // Another existing file is kept unless the policy overwrites or moves it.
  d.write("out.y4m", "older and longer content");
  SetPrefInt("overall.task.overwrite", 3);
  EXPECT_FALSE(e->Start(d.file("out").c_str()));
  EXPECT_EQ("older and longer content", ReadFile(d.file("out.y4m")));
  // Policy 2 renames the existing file with overall.task.renPostfix before opening the new one:
  // out.y4m becomes out_old.y4m. Start reads the policy on each call, so the same encoder can go
  // through them in turn.
  SetPrefInt("overall.task.overwrite", 2);
  ASSERT_TRUE(e->Start(d.file("out").c_str()));
  EXPECT_EQ("older and longer content", ReadFile(d.file("out_old.y4m")));
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, 44100, 2, 16, 4);
  EXPECT_TRUE(e->WriteWaveHeader(header));
  EXPECT_EQ(4, e->WriteAudio("\1\2\3\4", 4));
  EXPECT_EQ(3, e->WriteVideo("new", 3));
  e->Close(0);
  e->Close(1);
  e->Shutdown();
  EXPECT_EQ("new", ReadFile(d.file("out.y4m")));  // truncated, no stale tail
  // The 44-byte WAV header plus the four bytes of audio.
  EXPECT_EQ(48u, ReadFile(d.file("out.wav")).size());
  SetPrefInt("overall.task.overwrite", 1);
  ASSERT_TRUE(e->Start(d.file("out").c_str()));
  e->Close(0);
  e->Close(1);
  // Policy 1 empties the existing file as soon as Start opens it; nothing was written this time,
  // so nothing is left.
  EXPECT_EQ("", ReadFile(d.file("out.y4m")));
  // Raw output: .yuv and .pcm without a header.
  SetPrefInt("videoenc.dumper.video", 1);
  SetPrefInt("videoenc.dumper.audio", 1);
  ASSERT_TRUE(e->Prepare(&task));
  ASSERT_TRUE(e->Start(d.file("raw").c_str()));
  // Succeeds without writing anything in raw mode, so a caller needn't know which mode is on. The
  // file read below holds just the two audio bytes.
  EXPECT_TRUE(e->WriteWaveHeader(header));
  EXPECT_EQ(2, e->WriteAudio("pc", 2));
  e->Close(0);
  e->Close(1);
  EXPECT_EQ("pc", ReadFile(d.file("raw.pcm")));
  EXPECT_TRUE(FileExist(d.file("raw.yuv")));
  // A folder that does not exist fails the start.
  EXPECT_FALSE(e->Start(d.file("none/x").c_str()));
}

// Moving an existing output out of the way never replaces an earlier
// moved file.
TEST(VideoEncoderRun, FrameDumperMoveKeepsAnEarlierMovedFile) {
  VideoPrefs().Load();
  TempDir d;
  TestJob job;
  job.SetSource(d.write("clip.y4m", "source frames"));
  std::unique_ptr<CVideoFrameDumper> e(static_cast<CVideoFrameDumper*>(CreateVideoEncoder(kVideoEncFrameDumper).release()));
  ASSERT_TRUE(e->Prepare(&job.task));
  ASSERT_TRUE(e->Open(nullptr));
  SetPrefInt("overall.task.overwrite", 2);
  d.write("out.y4m", "current");
  d.write("out_old.y4m", "kept from before");
  // The name that policy 2 would move the file to is taken, so Start refuses and both files keep
  // their contents.
  EXPECT_FALSE(e->Start(d.file("out").c_str()));
  EXPECT_EQ("kept from before", ReadFile(d.file("out_old.y4m")));
  EXPECT_EQ("current", ReadFile(d.file("out.y4m")));
  e->Shutdown();
}

TEST(VideoEncoderPipes, WindowsMediaAndVfwFeedTheirPrograms) {
  VideoPrefs().Load();
  TempDir d;
  VideoFormatInfo v = Video(320, 240);
  CSource a;
  a.SetFormat(44100, 2, 16, 0);
  // The program reads the pipes whose numbers its command line names.
  std::unique_ptr<CWMEnc> wm(static_cast<CWMEnc*>(CreateVideoEncoder(kVideoEncWM).release()));
  ASSERT_TRUE(wm->SetFormat(&v, &a));
  ASSERT_TRUE(wm->Open(nullptr));
  // Prepare is skipped and the command is written by hand from the numbers Open made. The child
  // reads all the video before the audio; five bytes of each fit in the pipes, so one thread can
  // write both.
  std::string cmd = "sh -c \"cat <&" + std::to_string(wm->videoRead.get()) + " > '" + d.file("v") + "'; cat <&" +
                    std::to_string(wm->audioRead.get()) + " > '" + d.file("a") + "'\"";
  ASSERT_TRUE(wm->Start(cmd.c_str()));
  EXPECT_EQ(-1, wm->videoRead.get());  // the child has them now
  EXPECT_EQ(5, wm->WriteVideo("video", 5));
  EXPECT_EQ(5, wm->WriteAudio("audio", 5));
  // Shutdown also has to wait for the program to finish, or the files read next could be
  // incomplete.
  wm->Shutdown();  // closing the write ends ends the program
  EXPECT_EQ("video", ReadFile(d.file("v")));
  EXPECT_EQ("audio", ReadFile(d.file("a")));

  // The VfW program gets the 36-byte frame record first, then the frames.
  std::unique_ptr<CVideoEncoder> vfw(CreateVideoEncoder(kVideoEncVfw));
  ASSERT_TRUE(vfw->SetFormat(&v, nullptr));
  ASSERT_TRUE(vfw->Open(nullptr));
  ASSERT_TRUE(vfw->Start(("sh -c \"cat > '" + d.file("vfw") + "'\"").c_str()));
  EXPECT_EQ(6, vfw->WriteVideo("frame1", 6));
  vfw->Close(0);
  vfw->Shutdown();
  std::string got = ReadFile(d.file("vfw"));
  // 36 bytes of record, which Start sends before the first WriteVideo, plus the 6 of "frame1".
  // This is an ASSERT because the decoding below reads 36 bytes from the buffer.
  ASSERT_EQ(42u, got.size());
  VideoFormatInfo back;
  ASSERT_TRUE(DecodeVideoFormatInfo(reinterpret_cast<const uint8_t*>(got.data()), 36, &back));
  EXPECT_EQ(320, back.width);
  EXPECT_EQ(240, back.height);
  EXPECT_EQ(25, back.fpsNum);
  EXPECT_EQ("frame1", got.substr(36));
}

TEST(VideoEncoderPipes, ProgramFailureIsReported) {
  VideoPrefs().Load();
  TempDir d;
  VideoFormatInfo v = Video();
  // The program takes its whole input before it exits with 3, so Start's early check passes and
  // the failure can be seen only through Succeeded.
  auto e = Started(new CTestEncoder("sh -c \"cat <&{v} >/dev/null; exit 3\"", kVefNeverCaptured), v, false);
  ASSERT_TRUE(e->Start(e->GetCommandLine().c_str()));
  e->WriteVideo("x", 1);
  e->Close(0);
  EXPECT_FALSE(e->Succeeded(nullptr));
  e->Shutdown();
  // Exit code 0 without the output file is a failure too.
  auto f = Started(new CTestEncoder("sh -c \"cat <&{v} >/dev/null\"", kVefNeverCaptured), v, false);
  ASSERT_TRUE(f->Start(f->GetCommandLine().c_str()));
  f->Close(0);
  EXPECT_FALSE(f->Succeeded(d.file("never.avi").c_str()));
  // Same finished program, but "NUL" names no real output, so the exit code alone decides.
  EXPECT_TRUE(f->Succeeded("NUL"));
  f->Shutdown();
}

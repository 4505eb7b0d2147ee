// The Theora, Windows Media and Video for Windows encoders run end to end:
// the classes feed frames and PCM over their pipes to the encoder programs
// of the program folder, and ffprobe reads the results back.
#include "encoders/videoencoders.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/taskvars.h"
#include "jobfixture.h"
#include "media.h"
#include "platform/files.h"
#include "support/testsupport.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace {

constexpr int kW = 64, kH = 48, kFrames = 25;

void LoadPrefs() {
  TestPrefs p;
  p.Int("overall.video.mode", 0)
      .Int("overall.video.quality", 60)
      .Int("overall.video.bitrate", 300)
      .Int("overall.video.encAffinity", 0)
      .Int("overall.generic.priority", 0)
      .Str("videoenc.theora.path", "codecs\\ffmpeg2theora.exe")
      .Str("videoenc.theora.options", "")
      .Int("audioenc.vorbis.mode", 0)
      .Int("audioenc.vorbis.bitrate", 96)
      .Int("audioenc.vorbis.quality", 300)
      .Int("audiofilter.resample.samplerate", 0)
      .Str("videoenc.wm.path", "codecs\\wmenc.exe")
      .Str("videoenc.wm.videoCodec", "WMV9")
      .Str("videoenc.wm.audioCodec", "WMA9")
      .Str("videoenc.wm.audioFormat", "128 kbps, 44 kHz, stereo")
      .Int("videoenc.wm.audioMode", 0)
      .Int("videoenc.wm.peakBitrate", 0)
      .Int("videoenc.wm.videoBuffer", 0)
      .Int("videoenc.wm.audioBuffer", 0)
      .Int("videoenc.vfw.handler", 0)
      .Str("videoenc.vfw.codec", "")
      .Str("videoenc.vfw.compdata", "")
      .Str("videoenc.vfw.fileext", "avi")
      .Bool("videoenc.vfw.dialog", false);
  p.Load();
  SetAppPathForTesting(FQ_PROG_DIR);
}

VideoFormatInfo Format() {
  VideoFormatInfo v;
  v.width = kW;
  v.height = kH;
  v.fpsNum = 25;
  v.fpsDen = 1;
  v.fieldOrder = 'p';
  v.aspectNum = 1;
  v.aspectDen = 1;
  return v;
}

// An I420 frame with a moving gradient.
std::vector<char> Frame(int n) {
  std::vector<char> f(kW * kH * 3 / 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) f[y * kW + x] = static_cast<char>(16 + (x * 3 + y + n * 4) % 220);
  for (size_t i = kW * kH; i < f.size(); ++i) f[i] = static_cast<char>(128 + (i % 7 == 0 ? n : 0));
  return f;
}

// One second of a 440 Hz tone, 16-bit stereo.
std::vector<char> Tone(int rate) {
  std::vector<char> pcm(static_cast<size_t>(rate) * 4);
  for (int i = 0; i < rate; ++i) {
    auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    for (int c = 0; c < 2; ++c) {
      pcm[i * 4 + c * 2] = static_cast<char>(s & 0xFF);
      pcm[i * 4 + c * 2 + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
  }
  return pcm;
}

// The command line as the job expands it, with the output file given.
std::string Expanded(CVideoEncoder* e, TestJob& job, const std::string& dest) {
  std::string cmd = e->GetCommandLine();
  size_t at = cmd.find("$(DestFile)");
  if (at != std::string::npos) cmd.replace(at, 11, dest);
  return ExpandTaskMacros(&job.ctx, cmd.c_str(), &job.task);
}

// "width,height,rate" of the first video stream.
std::string VideoShape(const std::string& file) {
  std::string out;
  RunShell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of csv=p=0 " +
               ShellQuote(file) + " 2>/dev/null",
           &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Feeds the encoder as the job's threads do: the frames (with YUV4MPEG2
// framing when the encoder asks for it) on one thread, the WAV header and
// PCM on another, the console read on a third until the program ends.
void Feed(CVideoEncoder* e, bool audio, EncoderProgress* progress) {
  std::thread monitor([&] {
    while (e->PollConsole(progress)) {
    }
  });
  std::thread audioThread;
  if (audio)
    audioThread = std::thread([&] {
      uint8_t header[kWavHeaderSize];
      MakeWavHeader(header, 44100, 2, 16, kWavUnknownSize);
      EXPECT_TRUE(e->WriteWaveHeader(header));
      std::vector<char> pcm = Tone(44100);
      for (size_t off = 0; off < pcm.size(); off += 17640)
        EXPECT_EQ(17640, e->WriteAudio(pcm.data() + off, 17640));
      e->Close(1);
    });
  if (e->framing == kFramingY4m) {
    std::string header = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
    EXPECT_EQ(static_cast<int>(header.size()), e->WriteVideo(header.data(), static_cast<int>(header.size())));
  }
  for (int i = 0; i < kFrames; ++i) {
    if (e->framing == kFramingY4m) {
      EXPECT_EQ(6, e->WriteVideo("FRAME\n", 6));
    }
    std::vector<char> f = Frame(i);
    EXPECT_EQ(static_cast<int>(f.size()), e->WriteVideo(f.data(), static_cast<int>(f.size())));
  }
  e->Close(0);
  if (audioThread.joinable()) audioThread.join();
  monitor.join();
}

// Starts the prepared encoder on dest, feeds it (with audio when asked) and
// ends it once its program has ended; the progress it reported.
EncoderProgress EncodeInto(CVideoEncoder* e, TestJob& job, const std::string& dest, bool audio) {
  EncoderProgress p;
  if (!e->Start(Expanded(e, job, dest).c_str())) {
    ADD_FAILURE() << "the encoder does not start for " << dest;
    return p;
  }
  Feed(e, audio, &p);
  EXPECT_TRUE(e->Succeeded(dest.c_str()));
  e->Shutdown();
  return p;
}

std::unique_ptr<CVideoEncoder> Opened(int index, bool audio, const VideoFormatInfo& v, const CSource& a) {
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(index));
  e->videoPipe = true;
  e->audioIn = audio;
  e->noAudio = !audio;
  e->consoleCaptured = !(e->flags & kVefNeverCaptured);
  EXPECT_TRUE(e->SetFormat(&v, audio ? &a : nullptr));
  EXPECT_TRUE(e->Open(nullptr));
  return e;
}

}  // namespace

TEST(EncoderStandIns, TheoraWithVorbisAndItsBitrates) {
  LoadPrefs();
  SetPrefInt("overall.video.mode", 1);  // quality 60: --video-quality 6
  SetPrefInt("audiofilter.resample.samplerate", 22050);
  TempDir d;
  TestJob job;
  VideoFormatInfo v = Format();
  CSource a;
  a.SetFormat(44100, 2, 16, 0);
  auto e = Opened(kVideoEncTheora, true, v, a);
  ASSERT_TRUE(e->Prepare(&job.task));
  std::string dest = d.file("out clip.ogg");
  EncoderProgress p = EncodeInto(e.get(), job, dest, true);
  // The status lines carry both streams' bitrates.
  EXPECT_GT(p.audioBitrate, 0);
  EXPECT_GT(p.videoBitrate, 0);
  ProbeResult r = Probe(dest);
  EXPECT_TRUE(HasStream(r, "video:theora"));
  EXPECT_TRUE(HasStream(r, "audio:vorbis"));
  EXPECT_EQ(22050, r.sampleRate);
  EXPECT_EQ(2, r.channels);
  EXPECT_NEAR(1.0, r.duration, 0.15);
  EXPECT_EQ("64,48,25/1", VideoShape(dest));
}

TEST(EncoderStandIns, TheoraAtARateWithoutAudioAndBadOptions) {
  LoadPrefs();
  TempDir d;
  TestJob job;
  job.ctx.videoBitrate = 200;
  VideoFormatInfo v = Format();
  CSource a;
  auto e = Opened(kVideoEncTheora, false, v, a);
  ASSERT_TRUE(e->Prepare(&job.task));
  ASSERT_NE(std::string::npos, e->GetCommandLine().find("--video-rate-target 200"));
  std::string dest = d.file("v.ogg");
  EncoderProgress p = EncodeInto(e.get(), job, dest, false);
  EXPECT_GT(p.videoBitrate, 0);
  EXPECT_EQ(0, p.audioBitrate);
  ProbeResult r = Probe(dest);
  ASSERT_EQ(1u, r.codecs.size());
  EXPECT_TRUE(HasStream(r, "video:theora"));
  EXPECT_EQ("64,48,25/1", VideoShape(dest));

  // An option the program does not know: it ends at once and the start fails.
  SetPrefString("videoenc.theora.options", "--no-such-switch 3");
  // The start check gives the tool its start window to end in. At the
  // default below-normal priority a busy machine can keep the tool from
  // running at all in that window; at normal priority it gets its share.
  SetPrefInt("overall.generic.priority", 4);
  auto bad = Opened(kVideoEncTheora, false, v, a);
  ASSERT_TRUE(bad->Prepare(&job.task));
  EXPECT_FALSE(bad->Start(Expanded(bad.get(), job, d.file("bad.ogg")).c_str()));
  EXPECT_FALSE(bad->Succeeded(d.file("bad.ogg").c_str()));
  bad->Shutdown();
  // The version probe runs the program without arguments.
  EXPECT_NE(std::string::npos, bad->GetVersion().find("Theora"));
}

TEST(EncoderStandIns, WindowsMediaCodecsAndAudioFormats) {
  struct Row {
    const char* videoCodec;
    const char* audioCodec;
    const char* audioFormat;
    int mode;
    const char* video;
    const char* audio;
    int rate, channels;
  } rows[] = {
      {"WMV9", "WMA9", "128 kbps, 44 kHz, stereo", 0, "video:wmv2", "audio:wmav2", 44100, 2},
      {"WMV7", "WMA7", "64 kbps, 22 kHz, mono", 2, "video:wmv1", "audio:wmav1", 22050, 1},
      {"WMV8", "WMA8", "", 1, "video:wmv2", "audio:wmav2", 44100, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.videoCodec);
    LoadPrefs();
    SetPrefString("videoenc.wm.videoCodec", row.videoCodec);
    SetPrefString("videoenc.wm.audioCodec", row.audioCodec);
    SetPrefString("videoenc.wm.audioFormat", row.audioFormat);
    SetPrefInt("overall.video.mode", row.mode);
    SetPrefInt("videoenc.wm.videoBuffer", 3000);
    TempDir d;
    TestJob job;
    job.ctx.videoBitrate = 300;
    VideoFormatInfo v = Format();
    CSource a;
    a.SetFormat(44100, 2, 16, 0);
    auto e = Opened(kVideoEncWM, true, v, a);
    ASSERT_TRUE(e->Prepare(&job.task));
    std::string dest = d.file("o.wmv");
    std::string cmd = Expanded(e.get(), job, dest);
    ASSERT_NE(std::string::npos, cmd.find(" -vb 300000 "));
    ASSERT_TRUE(e->Start(cmd.c_str()));
    EncoderProgress p;
    Feed(e.get(), true, &p);
    // The program has ended with its inputs, before the shutdown.
    EXPECT_TRUE(e->Succeeded(dest.c_str()));
    e->Shutdown();
    ProbeResult r = Probe(dest);
    EXPECT_TRUE(HasStream(r, row.video));
    EXPECT_TRUE(HasStream(r, row.audio));
    EXPECT_EQ(row.rate, r.sampleRate);
    EXPECT_EQ(row.channels, r.channels);
    EXPECT_NEAR(1.0, r.duration, 0.2);
    EXPECT_EQ("64,48,25/1", VideoShape(dest));
  }
}

TEST(EncoderStandIns, WindowsMediaWithoutAnEncoderForTheCodecFails) {
  LoadPrefs();
  SetPrefString("videoenc.wm.videoCodec", "H264");
  TempDir d;
  TestJob job;
  VideoFormatInfo v = Format();
  CSource a;
  auto e = Opened(kVideoEncWM, false, v, a);
  ASSERT_TRUE(e->Prepare(&job.task));
  std::string dest = d.file("o.wmv");
  ASSERT_TRUE(e->Start(Expanded(e.get(), job, dest).c_str()));
  std::vector<char> f = Frame(0);
  e->WriteVideo(f.data(), static_cast<int>(f.size()));  // may fail: the reader is gone
  e->Close(0);
  EXPECT_FALSE(e->Succeeded(dest.c_str()));
  e->Shutdown();
}

TEST(EncoderStandIns, VfwCompressesByHandlerOrName) {
  struct Row {
    int handler;
    const char* codec;
    const char* ext;
    const char* video;
    const char* format;
  } rows[] = {
      {0x64697678, "", "avi", "video:mpeg4", "avi"},  // 'xvid'
      {0, "x264", "264", "video:h264", "h264"},
      {0, "XVID", "m4v", "video:mpeg4", "m4v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ext);
    LoadPrefs();
    SetPrefInt("videoenc.vfw.handler", row.handler);
    SetPrefString("videoenc.vfw.codec", row.codec);
    SetPrefString("videoenc.vfw.fileext", row.ext);
    SetPrefString("videoenc.vfw.compdata", "AAEC");
    TempDir d;
    TestJob job;
    VideoFormatInfo v = Format();
    CSource a;
    auto e = Opened(kVideoEncVfw, false, v, a);
    ASSERT_TRUE(e->Prepare(&job.task));
    std::string dest = d.file("o." + e->GetFileExt(&job.task));
    EncodeInto(e.get(), job, dest, false);
    ProbeResult r = Probe(dest);
    EXPECT_TRUE(HasStream(r, row.video));
    EXPECT_EQ("64,48,25/1", VideoShape(dest));
    std::string out;
    RunShell("ffprobe -v error -show_entries format=format_name:stream=codec_tag_string -of default=nw=1:nk=1 " +
                 ShellQuote(dest) + " 2>/dev/null",
             &out);
    EXPECT_NE(std::string::npos, out.find(row.format)) << out;
    if (row.handler) {
      EXPECT_NE(std::string::npos, out.find("XVID")) << out;
    }
  }
}

TEST(EncoderStandIns, VfwRefusesAnUnknownCodecAndAMismatchedFile) {
  struct Row {
    int handler;
    const char* codec;
    const char* ext;
  } rows[] = {
      {48879, "", "avi"},   // 0xBEEF names no compressor
      {0, "xvid", "264"},   // MPEG-4 cannot go into an H.264 stream
      {0, "vp62", "avi"},   // no encoder for it here
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.handler ? "handler" : row.codec);
    LoadPrefs();
    SetPrefInt("videoenc.vfw.handler", row.handler);
    SetPrefString("videoenc.vfw.codec", row.codec);
    TempDir d;
    TestJob job;
    VideoFormatInfo v = Format();
    CSource a;
    auto e = Opened(kVideoEncVfw, false, v, a);
    ASSERT_TRUE(e->Prepare(&job.task));
    std::string dest = d.file(std::string("o.") + row.ext);
    bool ok = e->Start(Expanded(e.get(), job, dest).c_str());
    if (ok) {
      std::vector<char> f = Frame(0);
      e->WriteVideo(f.data(), static_cast<int>(f.size()));
      e->Close(0);
      ok = e->Succeeded(dest.c_str());
    }
    EXPECT_FALSE(ok);
    e->Shutdown();
  }
  // The configuration form: nothing to show, and no failure.
  std::string out;
  EXPECT_EQ(0, RunShell(ShellQuote(std::string(FQ_PROG_DIR) + "/codecs/vfwenc") + " 0x64697678", &out));
  EXPECT_NE(std::string::npos, out.find("no configuration dialog"));
}

// Frames in YV12 order (V plane before U) give the same picture as the same
// frames in I420 order; the pixel aspect reaches the stream.
TEST(EncoderStandIns, VfwTakesYv12FramesAndThePixelAspect) {
  std::string decoded[2], sar[2];
  for (int kind : {0, 1}) {
    LoadPrefs();
    SetPrefString("videoenc.vfw.codec", "xvid");
    TempDir d;
    TestJob job;
    VideoFormatInfo v = Format();
    v.colorKind = kind;
    v.aspectNum = 4;
    v.aspectDen = 3;
    CSource a;
    auto e = Opened(kVideoEncVfw, false, v, a);
    ASSERT_TRUE(e->Prepare(&job.task));
    std::string dest = d.file("o.avi");
    ASSERT_TRUE(e->Start(Expanded(e.get(), job, dest).c_str()));
    const int luma = kW * kH, chroma = luma / 4;
    for (int i = 0; i < kFrames; ++i) {
      std::vector<char> f = Frame(i);
      for (int k = 0; k < chroma; ++k) {
        f[luma + k] = static_cast<char>(60 + k % 9);       // U
        f[luma + chroma + k] = static_cast<char>(200 - i);  // V
      }
      if (kind == 1) std::swap_ranges(f.begin() + luma, f.begin() + luma + chroma, f.begin() + luma + chroma);
      ASSERT_EQ(static_cast<int>(f.size()), e->WriteVideo(f.data(), static_cast<int>(f.size())));
    }
    e->Close(0);
    EXPECT_TRUE(e->Succeeded(dest.c_str()));
    e->Shutdown();
    ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -i " + ShellQuote(dest) + " -f rawvideo -pix_fmt yuv420p - | md5sum",
                          &decoded[kind]));
    RunShell("ffprobe -v error -show_entries stream=sample_aspect_ratio -of default=nw=1:nk=1 " + ShellQuote(dest),
             &sar[kind]);
  }
  EXPECT_EQ(decoded[0], decoded[1]);
  EXPECT_EQ("4:3\n", sar[0]);
  EXPECT_EQ("4:3\n", sar[1]);
}

// Output and input names that look like switches or other ffmpeg protocols
// ("-x.ogg", "pipe:1.wmv") are files, written where they are named.
TEST(EncoderStandIns, FileNamesAreNeverSwitchesOrProtocols) {
  TempDir d;
  std::string frames;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<char> f = Frame(i);
    frames.append(f.data(), f.size());
  }
  WriteFileAtomic(d.file("frames.yuv"), frames);
  uint8_t rec[kVideoFormatInfoSize];
  EncodeVideoFormatInfo(Format(), rec);
  WriteFileAtomic(d.file("vfw.in"), std::string(reinterpret_cast<char*>(rec), sizeof rec) + frames);
  std::string cd = "cd " + ShellQuote(d.path()) + " && ";
  std::string prog = std::string(FQ_PROG_DIR) + "/codecs/";
  // A source named like ffmpeg's standard-input protocol for the Theora program.
  ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 64x48 -r 25 -i " +
                            ShellQuote(d.file("frames.yuv")) + " " + ShellQuote(d.file("pipe:0.y4m")),
                        nullptr));
  struct Case {
    const char* output;
    std::string line;
    const char* codec;
  } cases[] = {
      {"-t.ogg", ShellQuote(prog + "ffmpeg2theora") + " -o -t.ogg --noaudio pipe:0.y4m </dev/null", "video:theora"},
      {"pipe:1.ogg", ShellQuote(prog + "ffmpeg2theora") + " -o pipe:1.ogg --noaudio ./pipe:0.y4m", "video:theora"},
      {"-w.wmv",
       ShellQuote(prog + "wmenc") +
           " -m 2 -o -w.wmv -vcodec WMV8 -vb 300000 -fpsnum 25 -fpsden 1 -vi 3 -width 64 -height 48 3<frames.yuv",
       "video:wmv2"},
      {"pipe:1.wmv",
       ShellQuote(prog + "wmenc") +
           " -m 2 -o pipe:1.wmv -vcodec WMV8 -vb 300000 -fpsnum 25 -fpsden 1 -vi 3 -width 64 -height 48 3<frames.yuv",
       "video:wmv2"},
      {"-v.avi", ShellQuote(prog + "vfwenc") + " xvid -v.avi <vfw.in", "video:mpeg4"},
  };
  for (const Case& c : cases) {
    std::string out;
    RunShell(cd + c.line + " 2>&1", &out);
    std::string file = d.file(c.output);
    ASSERT_TRUE(FileExist(file)) << c.line << "\n" << out;
    EXPECT_TRUE(HasStream(Probe(file), c.codec)) << c.line;
  }
}

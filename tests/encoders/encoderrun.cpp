/*
 * Builds short raw clips with the ffmpeg tool and drives one video encoder through one pass at a
 * time, so that a test can judge what the real program wrote. A job ties a task, a context and an
 * encoder together; a pass then sets the formats, opens, prepares, starts, feeds and shuts down
 * the encoder in that order. While the program runs, one thread polls its console, a second feeds
 * PCM if the audio is piped, and the calling thread writes the frames. Two ffprobe helpers count
 * what ended up in a finished file.
 */
#include "encoderrun.h"

#include "core/prefs.h"
#include "core/taskvars.h"
#include "support/testsupport.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The header and frame marker the video encode thread writes with framing 4.
std::string Y4mHeader(const RawClip& c) {
  // For the 160x120 clip at 25/1 this gives "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg"; the
  // newline ends the header.
  return "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) + " F" + std::to_string(c.fpsNum) +
         ":" + std::to_string(c.fpsDen) + " Ip A1:1 C420jpeg\n";
}
constexpr char kFrameMarker[] = "FRAME\n";
constexpr int kPcmBlock = 32768;

std::string Generate(const std::string& args) {
  std::string out;
  if (RunShell("ffmpeg -nostdin -v error " + args + " -", &out) != 0) return "";
  return out;
}

}  // namespace

const RawClip& TestClip() {
  static const RawClip clip = [] {
    RawClip c;
    c.yuv = Generate("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p -f rawvideo");
    c.pcm = Generate("-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 -f s16le");
    return c;
  }();
  return clip;
}

const RawClip& TestClipYuy2() {
  static const RawClip clip = [] {
    RawClip c;
    // Makes FrameBytes() return 160 * 120 * 4 / 2 = 38400 bytes, against 28800 for i420. pcm stays
    // empty in this clip.
    c.colorKind = kColorYUY2;
    c.yuv = Generate("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuyv422 -f rawvideo");
    return c;
  }();
  return clip;
}

RawClip TestClipOfSampleBits(int bits) {
  RawClip c = TestClip();
  c.sampleBits = bits;
  const char* format = bits == 8 ? "u8" : bits == 24 ? "s24le" : "s32le";
  c.pcm = Generate(std::string("-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 -f ") + format);
  return c;
}

EncodeJob::EncodeJob(const std::string& dir, const std::string& sourceName, int encoderIndex, int container) {
  task = NewTask((dir + "/" + sourceName).c_str());
  stream = new VideoStreamInfo;
  stream->width = 160;
  stream->height = 120;
  stream->fpsNum = 25;
  stream->fpsDen = 1;
  stream->darNum = 4;
  stream->darDen = 3;
  stream->scanMode = 'p';
  task->videoStreams = stream;
  audio = new AudioStreamInfo;
  audio->sampleRate = 44100;
  audio->channels = 2;
  audio->sampleBits = 16;
  task->audioStreams = audio;
  task->durationMs = 2000;
  task->contexts[0] = &ctx;
  task->contextCount = 1;
  ctx.owner = task;
  ctx.videoInfo = VideoFormatInfo{kColorI420, 160, 120, 'p', 25, 1, 1, 1, 0};
  ctx.containerIndex = container;
  ctx.videoBitrate = 400;
  ctx.audioBitrate = 96;
  ctx.outputTracks = 1;
  ctx.inputTracks = 1;
  ctx.videoEncoder = CreateVideoEncoder(encoderIndex);
  ctx.videoEncoder->SetContainer(container, &ctx);
  frames_ = ctx.videoInfo;
  pcm_.SetFormat(44100, 2, 16, 0);
  SetPrefString("overall.task.destdir", dir.c_str());
  SetPrefString("overall.task.tempdir", dir.c_str());
}

EncodeJob::~EncodeJob() {
  // ctx is a member of the job, so it has to leave the task's list before FreeTask runs.
  ctx.videoEncoder = nullptr;
  task->contexts[0] = nullptr;
  task->contextCount = 0;
  FreeTask(task);
}

std::string EncodeJob::Output() { return GetDestFile(task, &ctx, false); }

PassResult EncodeJob::RunPass(int pass, const RawClip& clip) {
  PassResult r;
  CVideoEncoder* e = ctx.videoEncoder;
  e->pass = pass;
  task->pass = pass;
  frames_.colorKind = clip.colorKind;
  const bool audioGoesIn = e->audioIn && !e->noAudio;
  pcm_.SetFormat(clip.sampleRate, clip.channels, clip.sampleBits, 0);
  if (!e->SetFormat(&frames_, audioGoesIn ? &pcm_ : nullptr) || !e->Open(&ctx) || !e->Prepare(task)) return r;
  r.line = ExpandTaskMacros(&ctx, e->GetCommandLine().c_str(), task);
  r.started = e->Start(r.line.c_str());
  if (!r.started) {
    e->Shutdown();
    return r;
  }
  std::mutex lock;
  std::thread monitor([&] {
    EncoderProgress p;
    while (e->PollConsole(&p)) {
      std::lock_guard<std::mutex> g(lock);
      r.progress.push_back(p);
    }
    std::lock_guard<std::mutex> g(lock);
    // The poll that returned false is stored too, so progress holds at least one entry and ends
    // with the last state read.
    r.progress.push_back(p);
  });
  std::thread audioThread;
  // The audio needs a thread of its own: a program that waits for data on one pipe while the other
  // is full would block a single writer for good.
  if (audioGoesIn && e->audioInFd >= 0) {
    audioThread = std::thread([&] {
      uint8_t header[kWavHeaderSize];
      MakeWavHeader(header, clip.sampleRate, clip.channels, clip.sampleBits, static_cast<int64_t>(clip.pcm.size()));
      e->WriteWaveHeader(header);
      for (size_t at = 0; at < clip.pcm.size(); at += kPcmBlock) {
        // The 352800 bytes of the 16-bit clip make ten full blocks and a last one of 25120.
        const int n = static_cast<int>(std::min<size_t>(kPcmBlock, clip.pcm.size() - at));
        if (e->WriteAudio(clip.pcm.data() + at, n) != n) break;
      }
      e->Close(1);
    });
  }
  if (e->videoPipe) {
    bool ok = true;
    if (e->framing == 4) {
      const std::string header = Y4mHeader(clip);
      ok = e->WriteVideo(header.data(), static_cast<int>(header.size())) == static_cast<int>(header.size());
    }
    for (int i = 0; ok && i < clip.frames; ++i) {
      if (e->framing == 4) ok = e->WriteVideo(kFrameMarker, 6) == 6;
      const int bytes = static_cast<int>(clip.FrameBytes());
      if (ok) ok = e->WriteVideo(clip.yuv.data() + static_cast<size_t>(i) * clip.FrameBytes(), bytes) == bytes;
    }
    // Closing the pipe tells the program that the frames are over. The monitor is joined after it,
    // because a program still waiting for input would keep the polling going.
    e->Close(0);
    if (audioThread.joinable()) audioThread.join();
    monitor.join();
  } else {
    // The program reads the source itself: it ends by itself.
    if (audioThread.joinable()) audioThread.join();
    monitor.join();
    e->Close(0);
  }
  const bool lastPass = pass == e->GetPassCount();
  // A pass before the last hands over null instead of an output name. The temporary string from
  // Output() lives until the call returns, so its pointer stays valid.
  r.succeeded = e->Succeeded(lastPass ? Output().c_str() : nullptr);
  e->Shutdown();
  return r;
}

int CountVideoFrames(const std::string& file) {
  std::string out;
  if (RunShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                   ShellQuote(file) + " 2>/dev/null",
               &out) != 0)
    return -1;
  return out.empty() ? -1 : std::atoi(out.c_str());
}

int CountAudioStreams(const std::string& file) {
  std::string out;
  if (RunShell("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " + ShellQuote(file) +
                   " 2>/dev/null",
               &out) != 0)
    return 0;
  int n = 0;
  // ffprobe prints one index per line, so two audio streams give two newlines.
  for (char c : out) n += c == '\n';
  return n;
}

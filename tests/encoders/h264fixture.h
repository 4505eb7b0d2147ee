// Shared set-up of the x264, CUDA, JM, MEncoder and FFmpeg encoder tests:
// the shipped preference definitions at their defaults, a machine of a
// chosen processor count with one session worker, and a task whose first
// video stream and context describe a 720x576 PAL source.
#pragma once

#include "core/context.h"
#include "support/testprefs.h"
#include "core/prefs.h"
#include "encoders/videoencoder.h"
#include "jobfixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the core told the host while a test ran: code, text and, for a
// popup, its title.
struct Note {
  int code;
  std::string text;
  std::string title;
};

class NoteRecorder {
 public:
  NoteRecorder() {
    Clear();
    g_core = &g_coreContext;
    g_coreContext.callback = &Record;
  }
  ~NoteRecorder() { g_coreContext.callback = nullptr; }
  NoteRecorder(const NoteRecorder&) = delete;
  NoteRecorder& operator=(const NoteRecorder&) = delete;

  static void Clear() {
    std::lock_guard<std::mutex> g(Lock());
    Notes().clear();
  }
  // The texts of one code, in order.
  static std::vector<Note> Of(int code) {
    std::lock_guard<std::mutex> g(Lock());
    std::vector<Note> out;
    for (const Note& n : Notes())
      if (n.code == code) out.push_back(n);
    return out;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<Note>& Notes() {
    static std::vector<Note> v;
    return v;
  }
  static int Record(int code, const void* data, intptr_t extra) {
    std::lock_guard<std::mutex> g(Lock());
    const char* title = code == kNotifyPopup && extra ? reinterpret_cast<const char*>(extra) : "";
    Notes().push_back({code, data ? static_cast<const char*>(data) : "", title});
    return 0;
  }
};

// One row of a golden table: what the row sets and the line it expects.
struct GoldenRow {
  const char* name;
  std::function<void(CVideoEncoder*, TestJob&)> set;
  const char* line;  // null: Prepare refuses
};

class EncoderLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadShippedPrefs(), 0);
    savedProcessors_ = g_coreContext.systemInfo.processorCount.load();
    savedWorkers_ = g_coreContext.activeWorkers.load();
    g_coreContext.systemInfo.processorCount = 2;
    g_coreContext.activeWorkers = 1;
  }
  void TearDown() override {
    g_coreContext.systemInfo.processorCount = savedProcessors_;
    g_coreContext.activeWorkers = savedWorkers_;
  }

  // Every preference back at its definition's value, two processors and
  // one session worker.
  static void Reset() {
    ResetAllPrefs();
    g_coreContext.systemInfo.processorCount = 2;
    g_coreContext.activeWorkers = 1;
  }

  // A PAL source: 720x576, 25 fps, 4:3 (pixel aspect 16:15 in the context).
  static void PalSource(TestJob& job) {
    job.stream.width = 720;
    job.stream.height = 576;
    job.stream.fpsNum = 25;
    job.stream.fpsDen = 1;
    job.stream.darNum = 4;
    job.stream.darDen = 3;
    job.stream.scanMode = 'i';
    job.task.videoStreams = &job.stream;
    job.task.durationMs = 60000;
    job.ctx.videoInfo.width = 720;
    job.ctx.videoInfo.height = 576;
    job.ctx.videoInfo.aspectNum = 16;
    job.ctx.videoInfo.aspectDen = 15;
  }

  // The frames the pipeline sends: i420 720x576 at 25 fps, progressive.
  static VideoFormatInfo PalFrames() { return VideoFormatInfo{kColorI420, 720, 576, 'p', 25, 1, 0, 0, 0}; }

  // The encoder of a factory index with the pipe numbers the golden lines
  // name (video 5, audio 6, decoded audio 7).
  static std::unique_ptr<CVideoEncoder> Make(int index) {
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(index));
    e->videoChildFd = 5;
    e->audioChildFd = 6;
    e->audioOutChildFd = 7;
    return e;
  }
  // Forgets the made-up pipe numbers so that the destructor closes nothing.
  static void Forget(CVideoEncoder* e) {
    e->videoChildFd = e->audioChildFd = e->audioOutChildFd = e->bigOutChildFd = -1;
  }

  // Runs every row on a fresh encoder of the index writing the container:
  // the preferences reset (then the caller's before), a PAL job with a
  // 44.1 kHz stereo first audio stream and one output track, the frames
  // fed over a pipe and, with pcm, that PCM too; the row then sets what it
  // tests and the line is compared.
  void RunGoldenRows(int index, int container, const CSource* pcm, const GoldenRow* rows, size_t count,
                     const std::function<void()>& before = nullptr) {
    for (size_t i = 0; i < count; ++i) {
      const GoldenRow& row = rows[i];
      Reset();
      if (before) before();
      TestJob job;
      PalSource(job);
      job.ctx.outputTracks = 1;
      AudioStreamInfo audio;
      audio.sampleRate = 44100;
      audio.channels = 2;
      job.task.audioStreams = &audio;
      VideoFormatInfo frames = PalFrames();
      std::unique_ptr<CVideoEncoder> e = Make(index);
      e->videoPipe = true;
      e->audioIn = pcm != nullptr;
      ASSERT_TRUE(e->SetFormat(&frames, pcm));
      e->SetContainer(container, &job.ctx);
      if (row.set) row.set(e.get(), job);
      const bool ok = e->Prepare(&job.task);
      if (row.line) {
        EXPECT_TRUE(ok) << row.name;
        EXPECT_EQ(row.line, e->commandLine) << row.name;
      } else {
        EXPECT_FALSE(ok) << row.name;
      }
      Forget(e.get());
    }
  }

 private:
  int savedProcessors_ = 0;
  int savedWorkers_ = 0;
};


/*
 * Prepares small transcode runs for the tests and reads back what they produced. SetUp points the
 * output and temporary files at the test's own folder, the decoder functions install makers that
 * hand out fake sources, and the preference and task functions describe what to encode.
 * ExpectVideoRunEnd ties these together: it sets the context up, runs it and compares the task's
 * state, error and, for a run meant to succeed, the frame count that Probe reads. Makers and
 * preferences must be in place before the run. WavFile takes a WAV file apart into single samples.
 */
#include "runfixture.h"

#include "core/prefs.h"
#include "core/encodertypes.h"
#include "sources/sourcetypes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Reads n bytes, lowest first, whatever the byte order of the host. n is at most 4, which is all
// the result holds: the bytes 44 AC give 0xAC44, or 44100.
uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace

// Walks the chunks from offset 12, just past the RIFF header; each is an 8-byte head and its body.
// The walk ends at the data chunk, so on a fresh object it succeeds only if a fmt chunk naming
// channels came first.
bool WavFile::Load(const std::string& path) {
  const std::string all = ReadFile(path);
  if (all.size() < 44 || all.compare(0, 4, "RIFF") != 0) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(all.data());
  size_t at = 12;
  while (at + 8 <= all.size()) {
    const uint32_t size = Le(p + at + 4, 4);
    if (std::memcmp(p + at, "fmt ", 4) == 0) {
      channels = static_cast<int>(Le(p + at + 10, 2));
      rate = static_cast<int>(Le(p + at + 12, 4));
      bits = static_cast<int>(Le(p + at + 22, 2));
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      // The size in the chunk's head is cut to the bytes that follow it, so a head claiming more
      // than the file holds does not make the copy run past the end.
      const size_t n = std::min<size_t>(size, all.size() - at - 8);
      data.assign(p + at + 8, p + at + 8 + n);
      return channels > 0;
    }
    at += 8 + size;
  }
  return false;
}

int32_t WavFile::Sample(int frame, int channel) const {
  const int width = bits / 8;
  // Samples are interleaved: in 16-bit stereo, frame 10 of channel 1 starts at byte (10 * 2 + 1) *
  // 2 = 42. The caller keeps frame below Frames() and channel below channels.
  const uint8_t* p = data.data() + (static_cast<size_t>(frame) * channels + channel) * width;
  const uint32_t raw = Le(p, width);
  // Moving the sample's top bit to bit 31 and shifting back carries its sign down: 16-bit FFFE
  // becomes FFFE0000 and then -2.
  const int shift = 32 - bits;
  return static_cast<int32_t>(raw << shift) >> shift;
}

void RunTest::SetUp() {
  EngineTest::SetUp();
  SetPrefString("overall.task.destdir", (dir_.path() + "/").c_str());
  SetPrefString("overall.task.tempdir", (dir_.path() + "/").c_str());
  SetPrefInt("overall.video.timeout", 5000);
  SetPrefInt("overall.audio.timeout", 5000);
  SetPrefInt("overall.ui.console", 0);
  // FQ_RUN_LOG shows what the run reports (for a failing test).
  if (std::getenv("FQ_RUN_LOG"))
    g_coreContext.callback = [](int code, const void* data, intptr_t) {
      if (code != kNotifyPreviewFrame && data) fprintf(stderr, "[%d] %s\n", code, static_cast<const char*>(data));
      return 1;
    };
  // As the host's settings for this system name it.
  SetPrefString("videoenc.xvid.path", "libxvidcore.so.4");
}

void RunTest::TearDown() {
  // The audio makers capture this fixture, so they are replaced with empty ones before it goes
  // away.
  SetRunSourceMakersForTesting(RunSourceMakers());
  EngineTest::TearDown();
}

// The audio maker looks at audioArgs_ when it is called and gives no source while the list is
// empty. For fake audio as well, call UseAudioDecoders first; called afterwards, it would install
// a set that has no video maker.
void RunTest::UseVideoDecoder(const std::string& args) {
  RunSourceMakers m;
  m.video = [args](int) { return std::make_unique<FakeVideoSource>(args); };
  m.audio = [this](int) -> std::unique_ptr<CAudioSource> {
    if (audioArgs_.empty()) return nullptr;
    // The count goes on but the index stops at the last entry: with two entries, successive
    // sources take 0, 1, 1.
    const size_t n = std::min<size_t>(audioMade_++, audioArgs_.size() - 1);
    return std::make_unique<FakeAudioSource>(audioArgs_[n]);
  };
  SetRunSourceMakersForTesting(m);
}

// Restarts the count, so the next source takes the first entry. The list needs at least one entry,
// since the index is capped at its size less one.
void RunTest::UseAudioDecoders(const std::vector<std::string>& args) {
  audioArgs_ = args;
  audioMade_ = 0;
  RunSourceMakers m;
  m.audio = [this](int) -> std::unique_ptr<CAudioSource> {
    const size_t n = std::min<size_t>(audioMade_++, audioArgs_.size() - 1);
    return std::make_unique<FakeAudioSource>(audioArgs_[n]);
  };
  SetRunSourceMakersForTesting(m);
}

void RunTest::VideoPrefs(int encoder, int container) {
  SetPrefInt("overall.video.enabled", 1);
  SetPrefInt("overall.audio.enabled", 0);
  SetPrefInt("overall.video.autoEncoder", 0);
  SetPrefInt("overall.video.encoder", encoder);
  SetPrefInt("overall.video.format", 0);
  SetPrefInt("overall.video.autoSource", 0);
  SetPrefInt("overall.video.source", kVideoSrcMEncoder);
  SetPrefInt("overall.container.format", container);
  SetPrefInt("overall.container.external", 0);
  SetPrefInt("overall.video.mode", 0);
  SetPrefInt("overall.video.bitrate", 300);
}

void RunTest::AudioPrefs(int encoder) {
  SetPrefInt("overall.video.enabled", 0);
  SetPrefInt("overall.audio.enabled", 1);
  SetPrefInt("overall.audio.autoEncoder", 0);
  SetPrefInt("overall.audio.encoder", encoder);
  SetPrefInt("overall.audio.autoSource", 0);
  SetPrefInt("overall.audio.source", kAudioSrcMPlayer);
  SetPrefInt("overall.container.external", 0);
}

TaskItem* RunTest::VideoTask(int frames, const std::string& path) {
  TaskItem* t = Task((path.empty() ? dir_.path() + "/clip.avi" : path).c_str());
  VideoSpec v;
  v.width = 160;
  v.height = 120;
  v.darNum = 4;
  v.darDen = 3;
  AddVideo(t, v);
  // At 25 fps a frame lasts 40 ms, so 50 frames make 2000 ms.
  t->durationMs = frames * 40;
  return t;
}

TaskItem* RunTest::AudioTask(int ms, int streams, int rate, int channels, int bits) {
  TaskItem* t = Task((dir_.path() + "/sound.wav").c_str());
  for (int i = 0; i < streams; ++i) {
    AudioSpec a;
    a.sampleRate = rate;
    a.channels = channels;
    AddAudio(t, a)->sampleBits = bits;
  }
  t->durationMs = ms;
  return t;
}

CTranscodeContext* RunTest::SetUpContext(TaskItem* t, bool audioOnly) {
  CTranscodeContext* ctx = Context(t);
  EXPECT_EQ(SetupContextForTask(ctx, t, audioOnly), kErrNone);
  ctx->outputName = GetDestFile(t, ctx, audioOnly);
  return ctx;
}

void RunTest::ExpectVideoRunEnd(TaskItem* t, int frames, bool ran, int state, int error) {
  CTranscodeContext* ctx = SetUpContext(t, false);
  // A program failing at its start is seen by the start check, or, when it
  // took longer than its start wait (a loaded machine), by the run's end:
  // the task's state and error tell either way.
  const bool result = ctx->Run();
  if (ran) {
    EXPECT_TRUE(result);
  }
  EXPECT_EQ(state, t->state.load());
  EXPECT_EQ(error, t->error.load());
  if (ran) {
    EXPECT_EQ(std::to_string(frames), Probe(ctx->outputName, "v", "nb_read_frames"));
  }
}

std::string RunTest::Probe(const std::string& file, const char* kind, const char* entry) {
  std::string out;
  const std::string cmd = std::string("ffprobe -v error -count_frames -select_streams ") + kind +
                          ":0 -show_entries stream=" + entry + " -of default=nw=1:nk=1 " + ShellQuote(file);
  // The -count_frames option makes ffprobe read the whole stream, which nb_read_frames depends on.
  // Line ends are then cut so that callers can compare the bare value.
  if (RunShell(cmd, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The encoder root: list matching, the WAV header, process control.
#include "core/childprocess.h"
#include "core/encoder.h"
#include "core/prefs.h"
#include "support/testprefs.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// GetName is all that a concrete encoder has to supply here; everything else the tests see is the
// behaviour of the root class.
struct TestEncoder : CEncoder {
  const char* GetName() override { return "test"; }
};

TEST(EncoderRoot, HasListEntryMatchesWholeEntries) {
  TestEncoder e;
  // Entries are separated by bars and compared whole. "ac3" is part of "eac3" and "mpeg" the start
  // of "mpeg4", yet neither matches, nor does a text that spans two entries. An empty text matches
  // nothing, while null means no requirement and matches even an encoder without a list.
  e.accepts = "mpeg4|h264|eac3";
  struct {
    const char* text;
    bool expected;
  } rows[] = {{"mpeg4", true}, {"h264", true}, {"eac3", true}, {"eg4", false}, {"mpeg", false},
              {"ac3", false},  {"h26", false}, {"mpeg4|h264", false}, {"", false}, {nullptr, true}};
  for (auto& r : rows) EXPECT_EQ(e.HasListEntry(r.text), r.expected) << (r.text ? r.text : "(null)");
  TestEncoder none;
  EXPECT_FALSE(none.HasListEntry("mpeg4"));
  EXPECT_TRUE(none.HasListEntry(nullptr));
}

TEST(EncoderRoot, Defaults) {
  TestEncoder e;
  EXPECT_TRUE(e.IsReady(0));
  EXPECT_EQ(e.WriteVideo("x", 1), -1);
  EXPECT_EQ(e.WriteAudio("x", 1), -1);
  EXPECT_FALSE(e.IsAudioEncoder(0));
  EXPECT_EQ(e.GetVersion(), "");
  EXPECT_TRUE(e.Prepare(nullptr));
  EXPECT_EQ(e.GetBitrate(nullptr), 0);
  EXPECT_EQ(e.QueryTask(nullptr), 0);
  EXPECT_EQ(e.GetFileExt(nullptr), "out");
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(e.familyWord, 0u);
  // Without a process object every operation answers its nothing value.
  EXPECT_EQ(e.Suspend(0), 0);
  EXPECT_EQ(e.Suspend(1), 0);
  char buf[4];
  EXPECT_EQ(e.ReadOutput(buf, 4), -1);
  // These calls have to return without touching the missing process object.
  e.PauseFor(100);
  e.SetPriority(0);
  e.DestroyProcessObject();
  e.Close(0);
}

// The vector gives the derived part memory of its own to release. gone points at a variable of the
// test, which must outlive the object.
struct Tracked : CEncoder {
  explicit Tracked(bool* gone) : gone_(gone) {}
  ~Tracked() override { *gone_ = true; }
  const char* GetName() override { return "tracked"; }
  std::vector<int> payload = std::vector<int>(1000);
  bool* gone_;
};

TEST(EncoderRoot, DeletingThroughTheRootRunsTheWholeDestructor) {
  bool gone = false;
  CEncoder* e = new Tracked(&gone);
  // The process object is created but never started, so the destructor also has to cope with one
  // that has no child.
  e->CreateProcessObject(0);
  delete e;
  EXPECT_TRUE(gone);
}

TEST(EncoderRoot, SetFormat) {
  CSource s;
  // The result is a sample count, the last argument divided by the block align: 192000 / 4 =
  // 48000. A bit depth of 0 is taken as 16, which gives 2 * 16 / 8 = 4 bytes per block.
  EXPECT_EQ(s.SetFormat(48000, 2, 0, 192000), 48000);
  EXPECT_EQ(s.bitsPerSample, 16);
  EXPECT_EQ(s.blockAlign, 4);
  EXPECT_EQ(s.bytesPerSecond, 192000);
  EXPECT_EQ(s.SetFormat(22050, 1, 8, 22050), 22050);
  EXPECT_EQ(s.bytesPerSecond, 22050);
  // A block align of 0 leaves the sample count as it was.
  EXPECT_EQ(s.SetFormat(8000, 0, 16, 1000), 22050);
  // Counts from a broken header give an unknown rate, not an overflow.
  s.SetFormat(10000000, 65535, 64, 0);
  // 65535 channels of 8 bytes still fit, but 524280 * 10000000 exceeds an int, so the byte rate
  // becomes 0.
  EXPECT_EQ(s.blockAlign, 524280);
  EXPECT_EQ(s.bytesPerSecond, 0);
  s.SetFormat(1, 0x7fffffff, 64, 0);
  // Here the block align itself would overflow, and 0 then stands for both values.
  EXPECT_EQ(s.blockAlign, 0);
  EXPECT_EQ(s.bytesPerSecond, 0);
}

TEST(EncoderRoot, CloseFdUsesMinusOneForNone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // CloseFd overwrites the variable it is given with -1, so a copy is passed and fds[0] keeps the
  // number for the fcntl check.
  int fd = fds[0];
  CloseFd(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  // A second call sees -1 and closes nothing. Closing the old number again could hit a descriptor
  // opened in the meantime.
  CloseFd(fd);
  EXPECT_EQ(fd, -1);
  close(fds[1]);
}

TEST(WavHeader, UnknownLength) {
  uint8_t h[44];
  // The returned value is the RIFF size: the data size plus 36 header bytes. An unknown length is
  // written as a data size of 0x7ffff000, and 0x24 more gives 0x7ffff024.
  EXPECT_EQ(MakeWavHeader(h, 44100, 2, 16, -1), 0x7ffff024);
  // Joining single bytes reads the little-endian fields without regard to the machine's byte order
  // or to alignment.
  auto le32 = [&](int off) { return uint32_t(h[off]) | uint32_t(h[off + 1]) << 8 | uint32_t(h[off + 2]) << 16 | uint32_t(h[off + 3]) << 24; };
  auto le16 = [&](int off) { return unsigned(h[off]) | unsigned(h[off + 1]) << 8; };
  EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(le32(4), 0x7ffff024u);
  EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(16), 16u);
  EXPECT_EQ(le16(20), 1u);
  EXPECT_EQ(le16(22), 2u);
  EXPECT_EQ(le32(24), 44100u);
  EXPECT_EQ(le32(28), 176400u);
  EXPECT_EQ(le16(32), 4u);
  EXPECT_EQ(le16(34), 16u);
  EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
  EXPECT_EQ(le32(40), 0x7ffff000u);
  // A stream record with an absurd channel count still gives a header.
  EXPECT_EQ(MakeWavHeader(h, 44100, 0x7fffffff, 16, 8), 44);
  // The block-align field has only sixteen bits, too few for two bytes times 0x7fffffff channels;
  // it holds 0xfffe then.
  EXPECT_EQ(le16(32), 0xfffeu);
}

TEST(WavHeader, ReadByFfprobe) {
  TempDir dir;
  struct {
    int rate, channels, bits;
    const char* codec;
  } rows[] = {{44100, 2, 16, "pcm_s16le"}, {48000, 1, 24, "pcm_s24le"}, {8000, 6, 8, "pcm_u8"}};
  for (auto& r : rows) {
    // The first factor is widened so that the product is computed in 64 bits. The first row gives
    // 44100 * 2 * 16 / 8 = 176400 bytes.
    const int64_t bytes = int64_t(r.rate) * r.channels * r.bits / 8;  // one second
    uint8_t h[44];
    EXPECT_EQ(MakeWavHeader(h, r.rate, r.channels, r.bits, bytes), bytes + 36);
    const std::string file = dir.file("t" + std::to_string(r.rate) + ".wav");
    {
      // The inner scope closes the file, so all its bytes are written before ffprobe opens it.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(h), 44);
      std::vector<char> pcm(static_cast<size_t>(bytes), 0);
      out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    }
    std::string out;
    ASSERT_EQ(RunShell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration "
                       "-of default=nw=1 " + ShellQuote(file), &out), 0) << out;
    EXPECT_NE(out.find("codec_name=" + std::string(r.codec)), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=" + std::to_string(r.rate)), std::string::npos) << out;
    EXPECT_NE(out.find("channels=" + std::to_string(r.channels)), std::string::npos) << out;
    // The duration comes out as one second only if the rate, block align and data size in the
    // header agree with each other.
    EXPECT_NE(out.find("duration=1.000000"), std::string::npos) << out;
  }
}

// Returns the state letter from the process's stat line, or '?' if the line cannot be read. The
// command name stands before it in parentheses and may itself contain spaces and parentheses, so
// the search goes for the last closing one; the letter follows after one blank.
char ProcState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t p = stat.rfind(')');
  return (p != std::string::npos && p + 2 < stat.size()) ? stat[p + 2] : '?';
}

// Signals arrive asynchronously: waits (bounded) for the state to show.
bool WaitForState(pid_t pid, bool stopped) {
  // 500 rounds of 10 ms limit the wait to about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    if ((ProcState(pid) == 'T') == stopped) return true;
    usleep(10000);
  }
  return false;
}

TEST(EncoderProcess, PauseForStopsAndResumesTheChild) {
  LoadTestPrefs(kEncoderTestPrefs);
  TestEncoder e;
  CChildProcess* p = e.CreateProcessObject(0);
  ASSERT_TRUE(p->Spawn(kStoppableSleep));
  const pid_t pid = p->Pid();
  // A pause of 0 must not leave the child stopped.
  e.PauseFor(0);
  EXPECT_NE(ProcState(pid), 'T');

  std::atomic<bool> done{false};
  // PauseFor blocks its caller until the child runs again, so it needs a thread of its own while
  // this one watches for the stopped state. The done flag ends the watching if that state is never
  // seen.
  std::thread t([&] {
    e.PauseFor(1500);
    done = true;
  });
  bool sawStopped = false;
  while (!done && !sawStopped) {
    sawStopped = ProcState(pid) == 'T';
    usleep(10000);
  }
  // The thread is joined before any check, since destroying one that is still joinable ends the
  // whole program.
  t.join();
  EXPECT_TRUE(sawStopped);
  EXPECT_TRUE(WaitForState(pid, false));
  {
    int code = 0;
    const bool running = p->IsRunning(&code);
    ASSERT_TRUE(running) << "the child is gone: code " << code << ", state " << ProcState(pid);
  }
  // Suspend(0) stops the child and Suspend(1) lets it run on; both answer 1 when there is a
  // process to act on.
  EXPECT_EQ(e.Suspend(0), 1);
  EXPECT_TRUE(WaitForState(pid, true));
  EXPECT_EQ(e.Suspend(1), 1);
  EXPECT_TRUE(WaitForState(pid, false));
  e.DestroyProcessObject();
  EXPECT_EQ(e.process, nullptr);
}

TEST(EncoderProcess, SetPriorityUsesThePreferenceClassAndAffinity) {
  LoadTestPrefs(kEncoderTestPrefs);
  SetPrefInt("overall.generic.priority", 1);  // idle
  // The value is a mask: bit 0 alone allows processor 0 alone, which the last two checks confirm.
  SetPrefInt("overall.audio.encAffinity", 1);
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // Where this process may not use processor 0, the child cannot be expected to run there either.
  if (!CPU_ISSET(0, &mine)) GTEST_SKIP() << "processor 0 is not available here";
  TestEncoder e;
  CChildProcess* p = e.CreateProcessObject(0);
  ASSERT_TRUE(p->Spawn("sleep 30"));
  const int before = getpriority(PRIO_PROCESS, p->Pid());
  e.SetPriority(0);
  // A larger nice value is a lower priority.
  EXPECT_GT(getpriority(PRIO_PROCESS, p->Pid()), before);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(p->Pid(), sizeof set, &set), 0);
  EXPECT_EQ(CPU_COUNT(&set), 1);
  EXPECT_TRUE(CPU_ISSET(0, &set));
}

}  // namespace

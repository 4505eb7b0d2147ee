/*
 * Records what the code under test tells its host and feeds scripted answers back, so a job can
 * run without a real program around it. JobTest::SetUp hooks Callback into g_coreContext and
 * installs FfprobeIntoTask as the output probe; TearDown unhooks both before the records are
 * cleared. Callback, Answer, Calls and Clear share the records and scripts under g_lock, so
 * notifications may arrive from other threads. The queue helpers build the tasks such a job works
 * on.
 */
#include "jobfixture.h"

#include "core/corestrings.h"
#include "core/engine/muxing.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/encodertypes.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace host {
namespace {

std::mutex g_lock;
std::vector<HostCall> g_calls;
std::map<int, std::vector<int>> g_script;
std::map<int, size_t> g_next;

// For other codes data is not read as a string: the pointer is kept as it came and text stays
// empty.
bool CarriesText(int code) { return (code >= 1 && code <= 12 && code != 11) || code == 16; }

int Callback(int code, const void* data, intptr_t extra) {
  HostCall c;
  c.code = code;
  c.data = data;
  c.extra = extra;
  if (CarriesText(code) && data) c.text = static_cast<const char*>(data);
  if (std::getenv("FQ_RUN_LOG") && code != kNotifyPreviewFrame) fprintf(stderr, "[%d] %s\n", code, c.text.c_str());
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.push_back(c);
  auto s = g_script.find(code);
  if (s == g_script.end() || s->second.empty()) return 0;
  size_t& n = g_next[code];
  // The index stops at the last answer: a script of {6, 7} gives 6, 7, 7 and so on.
  const int answer = s->second[std::min(n, s->second.size() - 1)];
  ++n;
  return answer;
}

}  // namespace

void Install() {
  Clear();
  g_coreContext.callback = Callback;
}

void Answer(int code, const std::vector<int>& answers) {
  std::lock_guard<std::mutex> g(g_lock);
  g_script[code] = answers;
  // A new script starts from its first answer, even when an older one for the code was partly
  // used.
  g_next[code] = 0;
}

std::vector<HostCall> Calls(int code) {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<HostCall> out;
  for (const HostCall& c : g_calls)
    if (c.code == code) out.push_back(c);
  return out;
}

std::string Texts(int code) {
  std::string out;
  // Calls takes g_lock itself and returns copies; holding the lock here too would deadlock, as
  // std::mutex is not recursive.
  for (const HostCall& c : Calls(code)) out += c.text + "\n";
  return out;
}

void Clear() {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.clear();
  g_script.clear();
  g_next.clear();
}

}  // namespace host

int FfprobeIntoTask(TaskItem* task) {
  std::string out;
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type:format=duration -of csv=p=0 " +
                          ShellQuote(task->source ? task->source : "");
  if (RunShell(cmd + " 2>/dev/null", &out) != 0) return -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // A CSV line holds a stream's type or the duration in seconds: "20.000000" becomes 20000 ms.
    if (line.rfind("audio", 0) == 0) AppendAudioStream(task);
    else if (line.rfind("video", 0) == 0) AppendVideoStream(task);
    else if (!line.empty() && (line[0] >= '0' && line[0] <= '9')) task->durationMs = static_cast<int>(std::atof(line.c_str()) * 1000);
  }
  return task->audioStreams || task->videoStreams ? 0 : -1;
}

void JobTest::SetUp() {
  RunTest::SetUp();
  // The texts the host is told, as the program shows them.
  ASSERT_TRUE(CoreStrings().Load(std::string(FQ_SOURCE_DIR) + "/data/lang.xml", "fqcore", 1));
  SetAppPathForTesting(FQ_PROG_DIR);
  host::Install();
  SetOutputProbeForTesting(FfprobeIntoTask);
  g_coreContext.activeWorkers = 1;
  SetPrefInt("overall.task.overwrite", 1);
}

void JobTest::TearDown() {
  SetOutputProbeForTesting(nullptr);
  g_coreContext.callback = nullptr;
  g_coreContext.activeWorkers = 0;
  host::Clear();
  RunTest::TearDown();
}

TaskItem* JobTest::QueueAudio(const std::string& name, int ms) {
  const std::string path = dir_.write(name, "source");
  TaskItem* t = Task(path.c_str());
  AddAudio(t)->sampleBits = 16;
  t->durationMs = ms;
  t->sizeKB = 100;
  return t;
}

TaskItem* JobTest::QueueVideo(const std::string& name, int frames) {
  return VideoTask(frames, dir_.write(name, "source"));
}

// 44100 * 2 * 2 bytes are 176400 a second, so 500 ms give 88200. The product is taken in 64 bits
// because an int would overflow past about 12 seconds.
std::string JobTest::AudioBytes(int ms) {
  // 44.1 kHz, 2 channels of 16 bits.
  return "--audio-bytes " + std::to_string(static_cast<long long>(176400) * ms / 1000) + " --pattern";
}

void JobTest::Mp3Jobs(int ms, const std::string& extraArgs) {
  AudioPrefs(kAudioEncLame);
  UseAudioDecoders({AudioBytes(ms) + (extraArgs.empty() ? "" : " " + extraArgs)});
}

#include "server/streamproxy.h"

#include "core/encodertypes.h"
#include "core/engine/analyze.h"
#include "core/engine/job.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/system.h"
#include "platform/workerthread.h"
#include "server/httpreply.h"
#include "server/httprequest.h"
#include "server/mediaserver.h"
#include "server/streamoverrides.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The container a stream extension asks for.
struct ProxyContainer {
  const char* extension;
  int container;  // ContainerFormat
  HttpContentType type;
};
const ProxyContainer kProxyContainers[] = {
    {"mov", kContainerMOV, kMimeQuickTime},
    {"3gp", kContainer3GP, kMime3gpp},
    {"ts", kContainerMPEGTS, kMimeMp2t},
};
const ProxyContainer kProxyDefaultContainer = {"flv", kContainerFLV, kMimeFlv};

// The query variables of a proxy request and the preferences they set.
struct ProxyVariable {
  const char* name;
  int fallback;
  const char* key;
  int above;          // the value is set only above this
  bool wholeBlocks;   // rounded down to a multiple of 8, the fallback below 16
};
const ProxyVariable kProxyVariables[] = {
    {"width", 320, "videofilter.scale.width", INT32_MIN, true},
    {"height", 240, "videofilter.scale.height", INT32_MIN, true},
    {"fps", 15, "videofilter.frame.fps", INT32_MIN, false},
    {"vbitrate", 256, "overall.video.bitrate", 32, false},
    {"abitrate", 64, "audioenc.ffmpeg.bitrate", 7, false},
    {"srate", 22050, "audiofilter.resample.samplerate", INT32_MIN, false},
};
constexpr int kBlockSize = 8;
constexpr int kSmallestSide = 16;

const char* const kNetworkSchemes[] = {"http", "https", "rtsp", "mms"};
constexpr const char* kPartSuffix = ".part";
constexpr const char* kStreamMark = "/stream.";

// One fetch of a source into the cache.
struct ProxyFetch {
  std::string part, complete;  // the file while it grows, and its name once the task is Done
  CWorkerThread thread;
  std::atomic<bool> finished{false};
  // Under g_fetchLock:
  TaskItem* task = nullptr;  // queued while the fetch lives
  int followers = 0;
  bool abandoned = false;
};

std::mutex g_fetchLock;
std::list<std::shared_ptr<ProxyFetch>> g_fetches;

// Takes the fetch's task out of the queue and frees it. Caller holds
// g_fetchLock.
void ReleaseTaskLocked(ProxyFetch& fetch) {
  if (!fetch.task) return;
  RemoveTask(fetch.task);
  FreeTask(fetch.task);
  fetch.task = nullptr;
  CoreNotify(kNotifyTaskList, nullptr, 0);
}

// Joins and forgets the fetches whose thread ended and that nobody
// follows. Caller holds g_fetchLock; a finished thread no longer takes it.
void SweepLocked() {
  for (auto i = g_fetches.begin(); i != g_fetches.end();) {
    ProxyFetch& f = **i;
    if (f.finished.load() && f.followers == 0) {
      f.thread.Join(kWaitInfinite);
      ReleaseTaskLocked(f);
      i = g_fetches.erase(i);
    } else {
      ++i;
    }
  }
}

// A follower goes: the last one of a running fetch stops its task.
void LeaveFetch(const std::shared_ptr<ProxyFetch>& fetch) {
  std::lock_guard<std::mutex> g(g_fetchLock);
  if (--fetch->followers > 0) return;
  if (fetch->finished.load()) {
    SweepLocked();
  } else {
    fetch->abandoned = true;
    if (fetch->task) SetTaskState(fetch->task, kTaskStopping);
  }
}

// The running fetch of a cache file, now with one more follower; null
// when none runs.
std::shared_ptr<ProxyFetch> FollowFetch(const std::string& complete) {
  std::lock_guard<std::mutex> g(g_fetchLock);
  SweepLocked();
  for (auto& f : g_fetches)
    if (f->complete == complete && !f->finished.load()) {
      ++f->followers;
      return f;
    }
  return nullptr;
}

bool IsTranscodedState(int state) { return state == kTaskEncoding || state == kTaskFinishing || state == kTaskDone; }

// The fetch's thread: the task's job, then the cache file: renamed when
// the task is Done, else removed.
int RunFetch(ProxyFetch* fetch, TaskItem* task) {
  const int state = ProxyTaskThread(task);
  if (IsTranscodedState(state)) {
    SetTaskState(task, kTaskDone);
    if (rename(fetch->part.c_str(), fetch->complete.c_str()) != 0) unlink(fetch->part.c_str());
  } else {
    unlink(fetch->part.c_str());
  }
  std::lock_guard<std::mutex> g(g_fetchLock);
  fetch->finished = true;
  if (fetch->abandoned) ReleaseTaskLocked(*fetch);
  return state;
}

const ProxyContainer& ContainerFor(const char* extension) {
  for (const ProxyContainer& c : kProxyContainers)
    if (strcmp(extension, c.extension) == 0) return c;
  return kProxyDefaultContainer;
}

// The fetch's own preference values: the container, and the query's
// picture, rate and bitrate choices when the request has a query.
std::shared_ptr<CPrefOverlay> ProxyOverlay(HttpRequest* request, const ProxyContainer& container) {
  auto overlay = NewStreamOverlay();
  overlay->Set(g_prefTree, "overall.container.format", std::to_string(container.container).c_str());
  if (httpParseArgs(request) <= 0) return overlay;
  for (const ProxyVariable& v : kProxyVariables) {
    int value = httpGetVarInt(request->variables, v.name, v.fallback);
    if (v.wholeBlocks) {
      value = value / kBlockSize * kBlockSize;
      if (value < kSmallestSide) value = v.fallback;
    }
    if (value <= v.above) continue;
    overlay->Set(g_prefTree, v.key, std::to_string(value).c_str());
  }
  overlay->Set(g_prefTree, "videofilter.frame.fpsScale", "1");
  // A size the client names is the size it gets, whether or not the user
  // resizes the videos of the queue.
  if (httpGetVar(request->variables, "width", 0) || httpGetVar(request->variables, "height", 0))
    overlay->Set(g_prefTree, "videofilter.scale.enabled", "1");
  return overlay;
}

// What a proxy stream keeps between its calls.
struct ProxyJob : HttpJobState {
  CFd cache;
  std::string name;  // the file it reads
  int64_t bytesRead = 0;
  uint32_t lastReadTick = 0;
  std::shared_ptr<ProxyFetch> fetch;  // null: a replay of a complete file

  ~ProxyJob() override {
    if (fetch) LeaveFetch(fetch);
  }
};

// Opens the followed file once it is there. A file that nothing has been
// read from yet is opened again when another file has taken its name (the
// job's write test creates and removes one).
void OpenFollowedFile(ProxyJob* job) {
  if (job->cache.IsOpen() && job->bytesRead == 0) {
    struct stat open {}, named {};
    if (fstat(job->cache.Get(), &open) == 0 && stat(job->name.c_str(), &named) == 0 &&
        (open.st_ino != named.st_ino || open.st_dev != named.st_dev))
      job->cache.Reset();
  }
  if (!job->cache.IsOpen()) job->cache.Reset(open(job->name.c_str(), O_RDONLY | O_CLOEXEC));
  // A fetch that is done has renamed its part file.
  if (!job->cache.IsOpen() && job->fetch && job->fetch->finished.load())
    job->cache.Reset(open(job->fetch->complete.c_str(), O_RDONLY | O_CLOEXEC));
}

HttpFlags StreamCall(HttpRequest* request, ProxyJob* job) {
  // Read before the size: whatever the fetch wrote before it ended is seen.
  const bool ended = !job->fetch || job->fetch->finished.load();
  OpenFollowedFile(job);
  struct stat st {};
  if (job->cache.IsOpen() && fstat(job->cache.Get(), &st) == 0 && job->bytesRead < st.st_size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(
        {static_cast<int64_t>(kProxyBlockBytes), st.st_size - job->bytesRead, static_cast<int64_t>(request->outputLength)}));
    const ssize_t n = pread(job->cache.Get(), request->output, want, job->bytesRead);
    if (n > 0) {
      job->bytesRead += n;
      job->lastReadTick = GetTickCount32();
      request->outputLength = static_cast<int>(n);
      return kHttpStream;
    }
  }
  if (ended || GetTickCount32() - job->lastReadTick >= kProxyStallMs) return 0;
  SleepMs(1);
  request->outputLength = 0;
  return kHttpStream;
}

// A complete cache file from which a first block can be read.
bool OpenCompleteFile(const std::string& name, ProxyJob* job) {
  CFd file(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  char first[kProxyBlockBytes];
  if (!file.IsOpen() || pread(file.Get(), first, sizeof first, 0) <= 0) return false;
  job->cache = std::move(file);
  job->name = name;
  return true;
}

// A new fetch of the source into the cache file, which the job follows.
bool StartFetch(HttpRequest* request, const std::string& source, const std::string& complete,
                const ProxyContainer& container, ProxyJob* job) {
  auto fetch = std::make_shared<ProxyFetch>();
  fetch->complete = complete;
  fetch->part = complete + kPartSuffix;
  // A part file no fetch owns is what a program that ended early left.
  unlink(fetch->part.c_str());
  TaskItem* task = NewTask(source.c_str());
  if (!task) return false;
  if (AnalyzeTask(task, false) < 0) {
    FreeTask(task);
    return false;
  }
  ReplaceString(&task->destination, fetch->part.c_str());
  task->SetFlag(kTaskKeepDest);
  ClaimTask(task);
  AppendTask(task);
  CoreNotify(kNotifyRefresh, reinterpret_cast<const void*>(intptr_t{2}), 2);
  CoreNotify(kNotifyTaskList, nullptr, 0);
  fetch->task = task;
  fetch->followers = 1;
  {
    std::lock_guard<std::mutex> g(g_fetchLock);
    g_fetches.push_back(fetch);
  }
  bool started = false;
  {
    CThreadScopeGuard carried(ProxyOverlay(request, container));
    ProxyFetch* f = fetch.get();
    started = f->thread.Start([f, task](CStopRequest&) { return RunFetch(f, task); });
  }
  if (!started) {
    std::lock_guard<std::mutex> g(g_fetchLock);
    fetch->finished = true;
    fetch->followers = 0;
    SweepLocked();
    return false;
  }
  job->fetch = std::move(fetch);
  job->name = job->fetch->part;
  return true;
}

std::string DecodedAddress(const char* begin, const char* end) {
  std::vector<char> text(begin, end);
  text.push_back(0);
  httpDecodeUrl(text.data());
  return text.data();
}

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string ProxySourceUrl(const std::string& address, bool localFilesAllowed) {
  if (address.empty() || HasControlCharacter(address)) return {};
  if (localFilesAllowed) return address;
  const bool drive = address.size() > 1 && isalpha(static_cast<unsigned char>(address[0])) && address[1] == ':';
  const bool rooted = address[0] == '/' || address[0] == '\\';
  if (drive || rooted) return {};
  const size_t separator = address.find("://");
  // A host name and path without a scheme.
  if (separator == std::string::npos) return "http://" + address;
  std::string scheme = address.substr(0, separator);
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* s : kNetworkSchemes)
    if (scheme == s) return address;
  return {};
}

std::string ProxyCacheName(const std::string& source, const std::string& extension) {
  return GetMD5(source) + "." + extension;
}

int ProxyTaskThread(TaskItem* task) {
  MediaCore().streamingJobs.fetch_add(1);
  const int state = RunTask(task);
  MediaCore().streamingJobs.fetch_sub(1);
  return state;
}

void StopProxyFetches() {
  std::vector<std::shared_ptr<ProxyFetch>> running;
  {
    std::lock_guard<std::mutex> g(g_fetchLock);
    for (auto& f : g_fetches) {
      f->abandoned = true;
      if (f->task) SetTaskState(f->task, kTaskStopping);
      running.push_back(f);
    }
  }
  for (auto& f : running) f->thread.Join(kWaitInfinite);
  std::lock_guard<std::mutex> g(g_fetchLock);
  for (auto& f : g_fetches) ReleaseTaskLocked(*f);
  g_fetches.clear();
}

HttpFlags OnProxyStream(HttpRequest* request) {
  HttpConnection* c = request->connection;
  if (auto* job = dynamic_cast<ProxyJob*>(c->job.get())) {
    // The final call: the job goes with the connection's state.
    if (!request->output) return 0;
    return StreamCall(request, job);
  }
  if (!request->output || !request->path) return 0;
  httpParseArgs(request);
  const char* rest = request->path;
  const char* mark = strstr(rest, kStreamMark);
  if (*rest != '/' || !mark || mark == rest) return 0;
  const ProxyContainer& container = ContainerFor(mark + strlen(kStreamMark));
  const std::string source =
      ProxySourceUrl(DecodedAddress(rest + 1, mark), GetPrefInt(kProxyLocalFilesKey) != 0);
  if (source.empty()) {
    MediaServerLog().LogString("The proxy takes network addresses only; a request for a local source was refused.");
    return httpReplyStatus(request, 403);
  }
  const std::string complete = JoinPath(request->server->documentRoot, ProxyCacheName(source, container.extension));
  auto job = std::make_unique<ProxyJob>();
  if (std::shared_ptr<ProxyFetch> running = FollowFetch(complete)) {
    job->fetch = std::move(running);
    job->name = job->fetch->part;
  } else if (!OpenCompleteFile(complete, job.get()) && !StartFetch(request, source, complete, container, job.get())) {
    return 0;
  }
  job->lastReadTick = GetTickCount32();
  c->job = std::move(job);
  request->contentType = container.type;
  request->outputLength = 0;
  return kHttpStream;
}

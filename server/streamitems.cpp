#include "server/streamitems.h"

#include "core/audiopool.h"
#include "core/childprocess.h"
#include "core/encoder.h"
#include "core/encodertypes.h"
#include "core/engine/analyze.h"
#include "core/framecache.h"
#include "core/prefs.h"
#include "core/source.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "encoders/audioencoder.h"
#include "encoders/videoencoder.h"
#include "platform/event.h"
#include "server/httprequest.h"
#include "server/mediaserver.h"
#include "server/outputreader.h"
#include "server/streamoverrides.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

enum class ItemKind { kVideo, kAudio };

constexpr const char* kWavMime = "audio/x-wav";
constexpr const char* kContainerWarning =
    "The selected container format can not work for streaming purpose. Please consider other containers.";
constexpr const char* kContainerWarningTitle = "Media Server";
// How long the job's end tries for the stop mutex before it ends the
// programs a stuck run may be blocked on.
constexpr auto kStopLockWait = std::chrono::milliseconds(1000);

// Set once the first stream of the process was prepared.
std::atomic<bool> g_streamPrepared{false};

// The programs a run may be blocked on, ended under the context's stop
// mutex (the run's stop routines shut the back ends down under it).
void EndRunPrograms(CTranscodeContext* ctx) {
  std::unique_lock<std::recursive_timed_mutex> g(ctx->stopMutex, std::defer_lock);
  if (!g.try_lock_for(kStopLockWait)) return;
  auto end = [](CEncoder* e) {
    if (e && e->process) e->process->Terminate();
  };
  end(ctx->videoEncoder.root());
  end(ctx->videoSource.root());
  for (auto& a : ctx->audioSources) end(a.root());
  for (auto& e : ctx->audioEncoders) end(e.root());
}

// One transcoded item stream: the connection's job state.
struct ItemJob : HttpJobState {
  std::shared_ptr<CPrefOverlay> overlay;
  TaskItem* copy = nullptr;  // the private copy of the queued task (a heap copy)
  std::unique_ptr<CTranscodeContext> ctx;
  CEvent started{CEvent::ResetMode::kAuto};
  CEvent readDone{CEvent::ResetMode::kManual};
  CWorkerThread run;
  CStreamOutputReader reader;
  int64_t skip = 0;  // output bytes still to drop for an audio Range start

  ~ItemJob() override {
    reader.Stop();
    if (copy) copy->state = kTaskStopping;
    if (!run.Join(kItemEndWaitMs)) {
      if (ctx) EndRunPrograms(ctx.get());
      run.Join(kWaitInfinite);
    }
    reader.Join();
    if (copy) {
      copy->contexts[0] = nullptr;
      copy->contextCount = 0;
    }
    ctx.reset();
    DeleteTaskCopy(copy);
  }
};

int64_t RangeStart(const HttpRequest* request) {
  const HttpRange& r = request->connection->range;
  return r.given && r.first > 0 ? r.first : 0;
}

// A local source sent as it is: its own MIME type, ranges by the file
// replies.
HttpFlags ServeSourceFile(HttpRequest* request, const TaskItem* task, ItemKind kind) {
  CFd file(open(task->source, O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!file.IsOpen() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  HttpConnection* c = request->connection;
  c->file = std::move(file);
  if (task->kind && task->kind->mime && *task->kind->mime) c->contentTypeText = task->kind->mime;
  return kind == ItemKind::kAudio ? kHttpOpenedFile | kHttpChunked : kHttpOpenedFile;
}

// The content type of a transcoded stream by overall.container.format; a
// container that cannot stream is reported once, at the first stream the
// process prepares.
HttpContentType StreamContentType() {
  const int container = GetPrefInt("overall.container.format");
  HttpContentType type = kMimeBinary;
  bool streams = true;
  switch (container) {
    case kContainerVCD:
    case kContainerVOB:
    case kContainerMPEGTS:
      type = kMimeMpeg;
      break;
    case kContainerFLV:
      type = kMimeFlv;
      break;
    case 0:
    case kContainerNone:
    case kContainerMatroska:
    case kContainerASF:
    case kContainerRealMedia:
      break;
    default:
      streams = false;
      break;
  }
  if (!g_streamPrepared.exchange(true) && !streams)
    CoreNotify(kNotifyAlert, kContainerWarning, reinterpret_cast<intptr_t>(kContainerWarningTitle));
  return type;
}

// The rings of an item's context: audio with audio, the video ring of an
// item stream with video.
bool MakeRings(CTranscodeContext* ctx, TaskItem* copy, ItemKind kind) {
  if (ctx->audioEnabled) {
    const int tracks = kind == ItemKind::kAudio ? 1 : std::clamp(ctx->inputTracks, 1, kMaxAudioTracks);
    ctx->audioPool = std::make_unique<CAudioBufferPool>(copy);
    if (!ctx->audioPool->Allocate(tracks, kAudioBufferBytes)) return false;
  }
  if (kind == ItemKind::kVideo) ctx->frameCache = std::make_unique<CFrameCache>(copy, kItemVideoRingBytes);
  return true;
}

// "fps", "ss" and "t" of a video item.
void ApplyTiming(HttpRequest* request, CTranscodeContext* ctx) {
  if (httpParseArgs(request) <= 0) return;
  if (const char* fps = httpGetVar(request->variables, "fps", 0)) {
    const double rate = atof(fps);
    if (rate > 0) GetFraction(rate, &ctx->videoInfo.fpsNum, &ctx->videoInfo.fpsDen);
  }
  const int start = httpGetVarInt(request->variables, "ss", 0), length = httpGetVarInt(request->variables, "t", 0);
  if (start > 0) ctx->start = start;
  if (length > 0) ctx->length = length;
}

CEncoder* OutputEncoder(CTranscodeContext* ctx, ItemKind kind) {
  return kind == ItemKind::kVideo ? static_cast<CEncoder*>(ctx->videoEncoder.root()) : ctx->audioEncoders[0].root();
}

// Starts the run and, once it runs, the reader of its output. False when
// the run did not start in time.
bool StartRun(ItemJob* job, ItemKind kind) {
  CTranscodeContext* ctx = job->ctx.get();
  const bool video = kind == ItemKind::kVideo;
  if (!job->run.Start([ctx, video](CStopRequest&) { return video ? VideoItemThread(ctx) : AudioItemThread(ctx); }))
    return false;
  if (!job->started.Wait(video ? kVideoStartWaitMs : kAudioStartWaitMs)) return false;
  std::lock_guard<std::recursive_timed_mutex> g(ctx->stopMutex);
  return job->reader.Start(OutputEncoder(ctx, kind), &job->readDone);
}

// Sets up the copy's transcode context; null when the item cannot be
// streamed.
std::unique_ptr<ItemJob> PrepareJob(HttpRequest* request, TaskItem* copy, ItemKind kind,
                                    std::shared_ptr<CPrefOverlay> overlay) {
  auto job = std::make_unique<ItemJob>();
  job->copy = copy;
  job->overlay = overlay;
  // Everything the set-up reads, and every thread the run starts, sees the
  // request's own values.
  CThreadScopeGuard carried(std::move(overlay));
  job->ctx = std::make_unique<CTranscodeContext>(0);
  CTranscodeContext* ctx = job->ctx.get();
  copy->contexts[0] = ctx;
  copy->contextCount = 1;
  ctx->writesStdout = true;
  const int setup = ctx->Setup(copy, kind == ItemKind::kAudio);
  if (setup != kErrNone || (kind == ItemKind::kVideo && !ctx->videoEnabled) || !MakeRings(ctx, copy, kind)) {
    job->readDone.Set();
    return nullptr;
  }
  ctx->startEvent = &job->started;
  ctx->outputReadDone = &job->readDone;
  if (kind == ItemKind::kVideo) ApplyTiming(request, ctx);
  if (!StartRun(job.get(), kind)) {
    // No reader will come: the run's stop routines must not wait for one.
    job->readDone.Set();
    return nullptr;
  }
  return job;
}

// The next block of the stream into the request's output: the flags to
// return (0 at the end).
HttpFlags StreamBlock(HttpRequest* request, ItemJob* job, unsigned waitMs) {
  while (job->skip > 0) {
    const int n = job->reader.Take(request->output, static_cast<int>(std::min<int64_t>(job->skip, request->outputLength)),
                                   waitMs);
    if (n < 0) return 0;
    if (n == 0) {
      request->outputLength = 0;
      return kHttpStream;
    }
    job->skip -= n;
  }
  const int n = job->reader.Take(request->output, request->outputLength, waitMs);
  if (n < 0) return 0;
  request->outputLength = n;
  MediaCore().streamedBytes.fetch_add(static_cast<uint64_t>(n));
  return kHttpStream;
}

HttpFlags OnItem(HttpRequest* request, ItemKind kind) {
  HttpConnection* c = request->connection;
  if (auto* job = dynamic_cast<ItemJob*>(c->job.get())) {
    // The final call: the job goes with the connection's state.
    if (!request->output) return 0;
    return StreamBlock(request, job, kItemBlockWaitMs);
  }
  if (!InStreamingMode() || !request->output || !request->path) return 0;
  auto overlay = NewStreamOverlay();
  ApplyQueryOverrides(request, overlay.get());
  const int n = atoi(request->path);
  TaskItem* copy = nullptr;
  {
    QueueLock g = LockQueue();
    TaskItem* task = n > 0 ? GetTaskByIndex(n - 1) : nullptr;
    if (!task || !task->source) return 0;
    request->contentType = kMimeBinary;
    const bool network = strstr(task->source, "://") != nullptr;
    if (!network && !GetPrefInt("overall.streaming.transcoding")) return ServeSourceFile(request, task, kind);
    if (kind == ItemKind::kVideo && RangeStart(request) > 0) return 0;
    // The job works on a copy: the queued task may be running, changed or
    // removed meanwhile.
    copy = CopyTask(task, nullptr);
  }
  if (!copy) return 0;
  copy->next = nullptr;
  copy->state = kTaskReady;
  copy->contextCount = 0;
  for (CTranscodeContext*& x : copy->contexts) x = nullptr;
  request->contentType = StreamContentType();
  if (AnalyzeTask(copy, false) < 0) {
    DeleteTaskCopy(copy);
    return 0;
  }
  std::unique_ptr<ItemJob> job = PrepareJob(request, copy, kind, overlay);
  if (!job) return 0;
  if (kind == ItemKind::kAudio) {
    job->skip = RangeStart(request);
    if (job->ctx->audioEncoderIndex == kAudioEncPcm) c->contentTypeText = kWavMime;
  }
  ItemJob* running = job.get();
  c->job = std::move(job);
  const HttpFlags first = StreamBlock(request, running, kind == ItemKind::kVideo ? kVideoStartWaitMs : kAudioStartWaitMs);
  if (first == 0) {
    // Nothing came: the request falls through (and is not a stream).
    c->job.reset();
    c->contentTypeText.clear();
  }
  return first;
}

int RunItem(CTranscodeContext* ctx, ItemKind kind) {
  MediaCore().streamingJobs.fetch_add(1);
  const bool ran = kind == ItemKind::kVideo ? ctx->RunVideo() : ctx->RunAudio();
  MediaCore().streamingJobs.fetch_sub(1);
  return ran ? 1 : 0;
}

}  // namespace

HttpFlags OnVideoItem(HttpRequest* request) { return OnItem(request, ItemKind::kVideo); }
HttpFlags OnAudioItem(HttpRequest* request) { return OnItem(request, ItemKind::kAudio); }

int VideoItemThread(CTranscodeContext* ctx) { return RunItem(ctx, ItemKind::kVideo); }
int AudioItemThread(CTranscodeContext* ctx) { return RunItem(ctx, ItemKind::kAudio); }

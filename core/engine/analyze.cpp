/*
 * Describes a task's source by running the probe that suits its kind, then fills in the figures
 * that follow from the streams found. AnalyzeTask settles kind and categories first, deals with CD
 * tracks and sources without streams early, and otherwise takes the file size before it probes.
 * The order matters: SetContainerFigures needs the size, the duration and the stream bitrates, and
 * TakeStreamDefaults needs the stream lists. The results live in the task itself, and the analysed
 * flag marks it as done.
 */
#include "core/engine/analyze.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/encodertypes.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/files.h"
#include "platform/ui/gdi.h"
#include "sources/apedecoder.h"
#include "sources/mediatool.h"
#include "sources/probes.h"
#include "sources/videosources.h"
#include "staging/sources_standin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// Category values of kinds that need no analysis.
constexpr unsigned kNoAnalysisCategories[] = {kCatText, kCatPlaylist, 128};

constexpr int64_t kBytesPerKB = 1024;
// 1 KB is 1024 * 8 bits and 1 ms is a thousandth of a second, so 1 KB per ms is 8,192,000 bit/s.
constexpr double kBitsPerKBms = 8 * 1024000.0;  // KB per ms → bit/s
constexpr int64_t kOverheadScale = 10000;

// NaN is the one value unequal to itself and becomes 0. Clamping comes before the cast because
// converting an out-of-range double to an integer is undefined behaviour.
int32_t ClampInt32(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// The wait cursor while the analysis runs.
class WaitCursor {
 public:
  // The destructor sets the arrow, not the cursor that was shown before, and runs on whichever
  // return ends the analysis.
  WaitCursor() { SetCursor(LoadCursor(0, IDC_WAIT)); }
  ~WaitCursor() { SetCursor(LoadCursor(0, IDC_ARROW)); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

void ShowStatus(const char* id) { CoreNotify(kNotifyStatus, id ? CoreText(id) : nullptr); }

// Compares the whole value instead of testing bits, so a kind that combines one of these
// categories with another is still probed.
bool NeedsNoAnalysis(unsigned categories) {
  for (unsigned c : kNoAnalysisCategories)
    if (categories == c) return true;
  return false;
}

bool IsMpeg4Family(int kind) {
  return kind == kKindMp4 || kind == kKind3gp || kind == kKindMp4Audio || kind == kKindQuickTime;
}

// The first context copies its video with MEncoder and has no muxer: the
// track list is not needed.
bool CopiesWithoutMuxer(const TaskItem* task) {
  const CTranscodeContext* c = task->contexts[0];
  return c && c->videoEncoderIndex == kVideoEncMencoder && c->muxerIndex < 0;
}

// The size of a file source, and the default target size.
void TakeSourceSize(TaskItem* task) {
  // A size already in the task is kept. For a network path it stays as it is, and the default
  // target below is then half of that.
  if (task->sizeKB == 0 && !IsNetworkPath(task->source)) {
    const int64_t bytes = GetFileBytes(task->source);
    if (bytes > 0) task->sizeKB = ClampInt32(static_cast<double>(bytes / kBytesPerKB));
  }
  if (task->targetSizeKB == 0) task->targetSizeKB = task->sizeKB / 2;
}

// The probes of a file source (under the analysis mutex).
void ProbeFile(TaskItem* task, int kind, bool skipPlayerProbe) {
  // A successful probe that listed no streams counts as not described, so the fallbacks below
  // still run.
  const bool described = GetMediaInfo().Probe(kMediaInfoAnalyse, task) && (task->audioStreams || task->videoStreams);
  if (described) {
    const VideoStreamInfo* v = task->videoStreams;
    if (v && v->codec && std::strcmp(v->codec, "DFSC") == 0) return;
    if (kind == kKindQuickTime) return;
    ShowStatus("scan_stream");
    CMPlayerVideoSource().Identify(task, true);
    return;
  }
  if (kind == kKindApe) {
    ProbeApeFile(task);
    return;
  }
  if (!skipPlayerProbe) CMPlayerVideoSource().Identify(task, false);
  if (IsMpeg4Family(kind) && !CopiesWithoutMuxer(task)) CMP4Info().Probe(0, task);
}

int64_t SumVideoBitrates(const TaskItem* task) {
  int64_t sum = 0;
  // Added up in 64 bits, since several 32-bit bitrates can exceed the range of one.
  for (const VideoStreamInfo* v = task->videoStreams; v; v = v->next) sum += v->bitrate;
  return sum;
}

int64_t SumAudioBitrates(const TaskItem* task) {
  int64_t sum = 0;
  for (const AudioStreamInfo* a = task->audioStreams; a; a = a->next) sum += a->bitrate;
  return sum;
}

// Categories from the streams found, and the crop size of the first video.
void TakeStreamDefaults(TaskItem* task) {
  if (task->audioStreams) task->categories |= kCatAudio;
  if (const VideoStreamInfo* v = task->videoStreams) {
    task->categories |= kCatVideo;
    // A crop size that is already set wins over the stream's dimensions.
    if (task->cropWidth == 0) task->cropWidth = v->width;
    if (task->cropHeight == 0) task->cropHeight = v->height;
  }
}

}  // namespace

void SetContainerFigures(TaskItem* task) {
  // The early return also keeps the division by the duration below away from zero. For example
  // 10240 KB in 81920 ms is 0.125 KB per ms, which gives 1,024,000 bit/s.
  if (!task || task->durationMs <= 0) return;
  if (task->containerBitrate == 0)
    task->containerBitrate = ClampInt32(static_cast<double>(task->sizeKB) / task->durationMs * kBitsPerKBms);
  if (task->containerBitrate <= 0) return;
  const int64_t container = task->containerBitrate;
  // With a container of 1,024,000 bit/s and streams adding up to 1,000,000, 24,000 is left and the
  // overhead becomes 234, or 2.34 percent.
  const int64_t left = container - SumVideoBitrates(task) - SumAudioBitrates(task);
  task->overhead = ClampInt32(static_cast<double>(left * kOverheadScale / container));
}

int AnalyzeTask(TaskItem* task, bool skipPlayerProbe) {
  if (!task || !task->source || !*task->source) return -1;
  if (task->HasFlag(kTaskAnalysed)) return 0;
  // A kind already stored in the task takes precedence over one looked up from the source name.
  const FileTypeRow* row = task->kind ? task->kind : GetSourceKind(task->source);
  const int kind = row ? row->kind : 0;
  task->categories = row ? row->categories : 0;
  if (kind == kKindAudioCdTrack) {
    std::lock_guard<std::mutex> g(g_queue.analysisMutex);
    if (!ProbeCdaTrack(task)) return -1;
    task->SetFlag(kTaskAnalysed);
    return 0;
  }
  if (NeedsNoAnalysis(task->categories)) {
    task->SetFlag(kTaskAnalysed);
    return 0;
  }
  WaitCursor cursor;
  TakeSourceSize(task);
  if (IsNetworkPath(task->source)) {
    ShowStatus("scan_stream");
    std::lock_guard<std::mutex> g(g_queue.analysisMutex);
    if (!task->HasFlag(kTaskAnalysed)) {
      ScanStream(task);
      task->SetFlag(kTaskAnalysed);
    }
  } else {
    ShowStatus("analyze_stream");
    {
      std::lock_guard<std::mutex> g(g_queue.analysisMutex);
      if (!task->HasFlag(kTaskAnalysed)) {
        ProbeFile(task, kind, skipPlayerProbe);
        task->SetFlag(kTaskAnalysed);
      }
    }
    // Runs after the probe because it reads the duration and bitrates that the probe stored.
    SetContainerFigures(task);
    ShowStatus(nullptr);
  }
  TakeStreamDefaults(task);
  return task->audioStreams || task->videoStreams ? 0 : -1;
}

// The task model and the queue: one task per source with everything the
// user and the analysis set for it, kept in a fixed pool of slots and
// linked in queue order.
//
// The GUI, the workers and the server threads all work on the one queue.
// Every link, unlink and walk runs under the queue mutex (QueueLock); a
// caller that walks the queue with NextTask holds a QueueLock for the whole
// walk. The flags word and the state are atomic, and a worker claims a task
// with ClaimTask, an atomic test-and-set of the taken flag.
#pragma once

#include "core/filetypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CTranscodeContext;

enum TaskState : int32_t {
  kTaskReady = 0,
  kTaskDone = 1,
  kTaskSkipped = 2,
  kTaskEncoding = 3,
  kTaskPaused = 4,
  kTaskSplitting = 5,
  kTaskStopping = 6,
  kTaskSkipping = 7,
  kTaskFinishing = 8,
  kTaskError = 9,
};

// The state's name as the front end shows it ("Ready" ... "Error"); "" for
// a value outside the list.
const char* TaskStateName(int state);

enum TaskError : int32_t {
  kErrNone = 0,
  kErrTempDir = 5,        // temporary folder unusable
  kErrSourceMissing = 6,  // source missing
  kErrNothingToDo = 7,    // nothing to encode, or splitting failed
  kErrAudioFormat = 8,    // audio format refused by the encoder
  kErrVideoFormat = 9,    // video format, container or stream copy refused, or a stalled pipeline
  kErrAudioSource = 11,   // audio source failed
  kErrBackEnd = 12,       // a back end could not be loaded
  kErrVideoSource = 13,   // video source failed
  kErrEncoder = 14,       // wrong encoder settings or encoder failure
  kErrMux = 15,           // muxing failed
  kErrNoStream = 17,      // no stream found
  kErrTags = 18,          // tag writing failed
  kErrShortOutput = 19,   // output shorter than the source by more than 1 s
};

// A stable key for an error value ("temp_dir", "source_missing", ...), used
// where the error is written out as text; "" for 0 or an unknown value.
const char* TaskErrorKey(int error);
// The value for a key; 0 when unknown.
int TaskErrorFromKey(const char* key);

enum TaskFlags : uint32_t {
  kTaskTaken = 0x1,         // taken by a worker in this run
  kTaskAnalysed = 0x2,
  kTaskHasTags = 0x4,
  kTaskExtAudio = 0x8,      // use the external audio file
  kTaskAvsPassed = 0x20,    // cached result of the script test
  kTaskAvsFailed = 0x40,
  kTaskKeepDest = 0x80,     // keep the stored destination
  kTaskOwnSize = 0x100,     // the task has its own output size
  kTaskAudioOnlyRun = 0x200,
  kTaskHasText = 0x400,     // the analysis found a text (subtitle) stream
};

struct AudioStreamInfo {
  int32_t id = 0;
  int32_t formatTag = 0;
  int32_t duration = 0;
  char* codec = nullptr;
  int32_t bitrate = 0;
  int32_t bitrateMode = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t sampleBits = 0;
  int32_t analysis[3] = {0, 0, 0};
  int32_t delay = 0;
  float trackGain = 0;  // dB, from the loudness analysis
  float albumGain = 0;
  char* trackFile = nullptr;  // a demuxed track
  AudioStreamInfo* next = nullptr;
  int32_t spare = 0;
};

struct VideoStreamInfo {
  int32_t id = 0;
  int32_t duration = 0;
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fpsNum = 0;
  int32_t fpsDen = 0;
  int32_t darNum = 0;
  int32_t darDen = 0;
  int32_t analysis1 = 0;
  double pixelAspect = 0;
  int32_t analysis2 = 0;
  char* format = nullptr;
  char* codec = nullptr;
  char* profile = nullptr;
  int32_t scanMode = 0;
  char* trackFile = nullptr;
  VideoStreamInfo* next = nullptr;
};

// A node of the task's extra list (nothing fills it; freed with the task).
struct TaskExtraNode {
  TaskExtraNode* next = nullptr;
  char* text = nullptr;
};

constexpr int kMaxTaskContexts = 4;

struct TaskItem {
  TaskItem* next = nullptr;
  std::atomic<int32_t> state{kTaskReady};
  char* source = nullptr;
  char* subtitle = nullptr;
  char* audioFile = nullptr;
  char* destination = nullptr;
  char* alias = nullptr;
  char* preset = nullptr;
  std::atomic<uint32_t> flags{0};
  int32_t group = 0;
  char* userInput = nullptr;
  const FileTypeRow* kind = nullptr;
  uint32_t categories = 0;
  int32_t durationMs = 0;
  int32_t sizeKB = 0;
  int32_t containerBitrate = 0;
  int32_t overhead = 0;
  char* containerFormat = nullptr;
  char* discRoot = nullptr;
  int32_t track = 0;
  int32_t chapter = 0;
  int32_t begin = 0;
  int32_t end = 0;
  int32_t videoId = 0;
  int32_t audioId = 0;
  int32_t subtitleId = 0;
  char* artist = nullptr;
  char* title = nullptr;
  char* album = nullptr;
  char* genre = nullptr;
  int32_t year = 0;
  int32_t trackNumber = 0;
  char* comment = nullptr;
  AudioStreamInfo* audioStreams = nullptr;
  VideoStreamInfo* videoStreams = nullptr;
  TaskExtraNode* extra = nullptr;
  int32_t targetSizeKB = 0;
  float targetRatio = 0;
  int32_t split = 0;
  int32_t cropLeft = 0;
  int32_t cropTop = 0;
  int32_t cropWidth = 0;
  int32_t cropHeight = 0;
  int32_t targetWidth = 0;
  int32_t targetHeight = 0;
  int32_t targetFpsNum = 0;
  int32_t targetFpsDen = 0;
  std::atomic<int32_t> outputKB{0};
  std::atomic<int32_t> elapsedMs{0};
  std::atomic<float> progress{0};
  std::atomic<int32_t> error{kErrNone};
  CTranscodeContext* contexts[kMaxTaskContexts] = {nullptr, nullptr, nullptr, nullptr};
  int32_t contextCount = 0;
  int32_t testRun = 0;
  std::atomic<int32_t> pass{0};
  std::atomic<int32_t> passes{0};
  // Further run statistics of the job.
  std::atomic<int64_t> encodedFrames{0};
  std::atomic<int64_t> outputBytes{0};
  std::atomic<float> encodeFps{0};

  // A number of this task object, unique in the run of the program; keeps
  // the temporary names of two tasks apart.
  uint32_t serial = 0;

  // Internal: the slot is handed out (pool slots only).
  bool inUse = false;
  // Internal: the task lives in the pool (false for heap copies).
  bool inPool = false;

  bool HasFlag(uint32_t f) const { return (flags.load() & f) != 0; }
  void SetFlag(uint32_t f) { flags.fetch_or(f); }
  void ClearFlag(uint32_t f) { flags.fetch_and(~f); }
};

constexpr int kTaskPoolSize = 50;

struct TaskQueue {
  int32_t quiet = 0;             // the decoders' quiet flag
  int32_t commonFolderLen = 0;   // of the current run
  int32_t audioOnlyWord = 0;
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  std::atomic<int32_t> overwriteAnswer{0};  // remembered for the run
  int32_t splitMode = 0;
  int32_t splitParam = 0;        // × 1000
  std::atomic<int32_t> partCounter{0};
  TaskItem defaultTask;          // next = the queue head
  std::atomic<int32_t> liveCount{0};
  TaskItem pool[kTaskPoolSize];
  std::mutex analysisMutex;
  intptr_t control[4] = {0, 0, 0, 0};

  // The queue mutex: every link, unlink and walk. Recursive, so that a walk
  // may call the queue functions.
  std::recursive_mutex lock;
  // The core's last error text (guarded by errorLock).
  std::mutex errorLock;
  std::string lastError;
};

extern TaskQueue g_queue;

using QueueLock = std::unique_lock<std::recursive_mutex>;
inline QueueLock LockQueue() { return QueueLock(g_queue.lock); }

// The core's last error text.
void SetCoreLastError(const std::string& text);
std::string GetCoreLastError();

// Clears the queue record, reads the screen size, empties the last error
// text and prepares the default task (default kind, one audio stream of
// 44100 Hz / 2 channels / 16 bits, one video stream).
void InitTaskDefaults();
// Frees every queued task and the default task's streams (shutdown).
void FreeTaskDefaults();
// Shutdown of the analysis mutex (a std::mutex needs no closing; kept for
// the shutdown order).
void CloseAnalysisMutex();

// A task in a free pool slot, not yet linked; null (after a warning) when
// every slot is taken.
TaskItem* NewTask(const char* path);
int AppendTask(TaskItem* task);
int InsertTask(TaskItem* task, int n);
// The task's former index, or -1 when it is not queued. Does not free it.
int RemoveTask(TaskItem* task);
void FreeTask(TaskItem* task);
// A heap copy outside the pool; free it with DeleteTaskCopy (FreeTask and
// then the block).
TaskItem* CopyTask(const TaskItem* task, const char* newPath);
void DeleteTaskCopy(TaskItem* task);
// Moves a queued task to position n (as InsertTask counts after removal).
int MoveTask(TaskItem* task, int n);
void ClearQueue();

TaskItem* NextTask(TaskItem* task);
TaskItem* GetTaskByIndex(int n);
int GetTaskIndex(const TaskItem* task);
TaskItem* FindTaskByFile(const char* path);
int GetTaskCount();
int GetLiveTaskCount();

// The atomic claim of a worker: true when this call set the taken flag.
bool ClaimTask(TaskItem* task);

int GetTaskState(TaskItem* task);
void SetTaskState(TaskItem* task, int state);
float GetQueueProgress();

const FileTypeRow* GetSourceKind(const char* path);
const FileTypeRow* GetFileTypeEntry(int n);

// Stream list helpers.
AudioStreamInfo* AppendAudioStream(TaskItem* task);
VideoStreamInfo* AppendVideoStream(TaskItem* task);
int CountAudioStreams(const TaskItem* task);
int CountVideoStreams(const TaskItem* task);

// Text helpers used with the task fields (heap texts of malloc).
char* StrDup(const char* text);
void FreeAndNull(char** text);
char* ReplaceString(char** text, const char* value);
void* ReallocBuffer(void** buffer, size_t size);

/*
 * Owns the task queue and hands out the tasks in it. A task starts in NewTask, which resets a free
 * pool slot, is linked by AppendTask or InsertTask, claimed by a worker through ClaimTask and
 * ended by FreeTask, while CopyTask makes heap duplicates that DeleteTaskCopy releases. The queue
 * is a singly linked list whose sentinel is g_queue.defaultTask, so the first task is
 * defaultTask.next. InitTaskDefaults has to run first, since it builds the default task and marks
 * the pool slots. Links change under the recursive queue lock, and progress and state are read
 * from atomics.
 */
#include "core/task.h"

#include "core/context.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/ui/window.h"
#include "core/jobhelpers.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

// The pool slots are members of this object, so a pointer to a freed pool task still points at a
// slot, possibly one that now holds a different task. The serial tells the two apart.
TaskQueue g_queue;

namespace {

// Indexed directly by the TaskState value, so the order has to follow the enum: entry 3 is
// "Encoding" because kTaskEncoding is 3. A new state needs its name at the same position, and
// TaskStateName's upper bound has to cover it.
const char* const kStateNames[] = {"Ready",    "Done",     "Skipped",   "Encoding", "Paused",
                                   "Splitting", "Stopping", "Skipping", "Finishing", "Error"};

struct ErrorKey {
  int value;
  const char* key;
};
// Searched in both directions, by value in TaskErrorKey and by key in TaskErrorFromKey, so values
// and keys both have to be unique. The values have gaps, which is why this is a searched list and
// not an array indexed by the error.
const ErrorKey kErrorKeys[] = {
    {kErrTempDir, "temp_dir"},         {kErrSourceMissing, "source_missing"},
    {kErrNothingToDo, "nothing_to_do"}, {kErrAudioFormat, "audio_format"},
    {kErrVideoFormat, "video_format"},  {kErrAudioSource, "audio_source"},
    {kErrBackEnd, "back_end"},          {kErrVideoSource, "video_source"},
    {kErrEncoder, "encoder"},           {kErrMux, "mux"},
    {kErrNoStream, "no_stream"},        {kErrTags, "tags"},
    {kErrShortOutput, "short_output"},
};

// Incremented before use, so the first task gets 1 and 0 marks an object that was never handed
// out, such as the default task.
std::atomic<uint32_t> g_taskSerial{0};

// Back to the zero-filled state of a fresh slot; the pool mark stays.
void ResetTaskFields(TaskItem* t) {
  // The atomic members rule out a plain assignment of a fresh TaskItem, so the object is destroyed
  // and built again in place. The destructor frees none of the raw pointers: texts and stream
  // lists have to be released before this call or they leak.
  bool inPool = t->inPool;
  t->~TaskItem();
  new (t) TaskItem();
  t->inPool = inPool;
}

void FreeAudioStreams(AudioStreamInfo* a) {
  while (a) {
    // The successor is read before the node goes. Texts come from malloc and are released with
    // free, nodes come from new and are released with delete; the two must not be mixed.
    AudioStreamInfo* n = a->next;
    free(a->codec);
    free(a->trackFile);
    delete a;
    a = n;
  }
}

void FreeVideoStreams(VideoStreamInfo* v) {
  while (v) {
    VideoStreamInfo* n = v->next;
    free(v->format);
    free(v->codec);
    free(v->profile);
    free(v->trackFile);
    delete v;
    v = n;
  }
}

// The queue walk helpers below expect the queue lock to be held.
TaskItem* Head() { return g_queue.defaultTask.next; }

bool IsQueuedLocked(const TaskItem* task) {
  for (TaskItem* t = Head(); t; t = t->next)
    if (t == task) return true;
  return false;
}

int UnlinkLocked(TaskItem* task) {
  // Starting at the sentinel gives the first task a predecessor too, so removing the head needs no
  // special case. With A, B, C queued, unlinking B returns 1 and leaves A, C.
  TaskItem* prev = &g_queue.defaultTask;
  int i = 0;
  for (TaskItem* t = prev->next; t; prev = t, t = t->next, ++i) {
    if (t == task) {
      prev->next = t->next;
      t->next = nullptr;
      return i;
    }
  }
  return -1;
}

int InsertLocked(TaskItem* task, int n) {
  // Linking a task that is already in the list would overwrite its next pointer and could close
  // the list into a loop.
  if (!task || n < 0 || IsQueuedLocked(task)) return -1;
  TaskItem* prev = &g_queue.defaultTask;
  for (int i = 0; i < n; ++i) {
    // Position n may equal the number of tasks, which appends. With three tasks queued, 3 puts the
    // new one last, while 4 returns -1 before any link has changed.
    if (!prev->next) return -1;
    prev = prev->next;
  }
  task->next = prev->next;
  prev->next = task;
  return 0;
}

char* CopyText(const char* s) { return StrDup(s); }

}  // namespace

const char* TaskStateName(int state) {
  if (state < 0 || state > kTaskError) return "";
  return kStateNames[state];
}

const char* TaskErrorKey(int error) {
  for (const ErrorKey& k : kErrorKeys)
    if (k.value == error) return k.key;
  return "";
}

int TaskErrorFromKey(const char* key) {
  if (!key) return 0;
  for (const ErrorKey& k : kErrorKeys)
    if (strcmp(k.key, key) == 0) return k.value;
  return 0;
}

void SetCoreLastError(const std::string& text) {
  // A separate lock guards the text. InitTaskDefaults takes it while holding the queue lock, so
  // code holding errorLock must not go on to take the queue lock, or two threads could block each
  // other.
  std::lock_guard<std::mutex> g(g_queue.errorLock);
  g_queue.lastError = text;
}

std::string GetCoreLastError() {
  std::lock_guard<std::mutex> g(g_queue.errorLock);
  return g_queue.lastError;
}

// ---- text helpers ----

char* StrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  // Allocated with malloc because the task's texts are released with free. The result is null for
  // a null text and also when memory runs out.
  char* p = static_cast<char*>(malloc(n));
  if (p) memcpy(p, text, n);
  return p;
}

void FreeAndNull(char** text) {
  if (!text) return;
  free(*text);
  *text = nullptr;
}

char* ReplaceString(char** text, const char* value) {
  if (!text) return nullptr;
  char* copy = StrDup(value);  // before freeing: value may be the old text
  free(*text);
  *text = copy;
  return copy;
}

// Unlike realloc, this drops the old contents: the block is freed first and a new, uninitialised
// one takes its place. Size 0 still asks for one byte, so a null result means the allocation
// failed, and the caller's pointer is then null as well.
void* ReallocBuffer(void** buffer, size_t size) {
  if (!buffer) return nullptr;
  free(*buffer);
  *buffer = malloc(size ? size : 1);
  return *buffer;
}

// ---- defaults ----

void InitTaskDefaults() {
  QueueLock g = LockQueue();
  // The old streams are freed here because ResetTaskFields below only clears the pointers to them.
  FreeAudioStreams(g_queue.defaultTask.audioStreams);
  FreeVideoStreams(g_queue.defaultTask.videoStreams);
  g_queue.quiet = 0;
  g_queue.commonFolderLen = 0;
  g_queue.audioOnlyWord = 0;
  g_queue.overwriteAnswer = 0;
  g_queue.splitMode = 0;
  g_queue.splitParam = 0;
  g_queue.partCounter = 0;
  for (intptr_t& c : g_queue.control) c = 0;
  g_queue.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  g_queue.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  SetCoreLastError("");
  TaskItem* d = &g_queue.defaultTask;
  TaskItem* head = d->next;  // a queue already loaded stays linked
  ResetTaskFields(d);
  d->next = head;
  d->inUse = true;
  d->kind = FixedFileType(FixedFileKind::Default);
  // Has to follow the reset, which would otherwise drop the new stream. Even the empty codec text
  // is a heap copy, because FreeAudioStreams passes it to free.
  AudioStreamInfo* a = AppendAudioStream(d);
  a->codec = StrDup("");
  a->sampleRate = 44100;
  a->channels = 2;
  a->sampleBits = 16;
  VideoStreamInfo* v = AppendVideoStream(d);
  v->format = StrDup("");
  // FreeTask, ClearQueue and DeleteTaskCopy use this mark to tell a pool slot from a heap copy,
  // and so whether the block itself may be deleted.
  for (TaskItem& t : g_queue.pool) t.inPool = true;
}

void FreeTaskDefaults() {
  ClearQueue();
  QueueLock g = LockQueue();
  FreeAudioStreams(g_queue.defaultTask.audioStreams);
  FreeVideoStreams(g_queue.defaultTask.videoStreams);
  // Cleared so that a later InitTaskDefaults, which frees these lists first, does not free them
  // twice.
  g_queue.defaultTask.audioStreams = nullptr;
  g_queue.defaultTask.videoStreams = nullptr;
}

void CloseAnalysisMutex() {}

// ---- pool ----

TaskItem* NewTask(const char* path) {
  TaskItem* slot = nullptr;
  {
    // The lock covers only the search and the setup of the slot. It ends with this block, before
    // the message box below waits for the user, so this function does not hold up the other
    // threads meanwhile.
    QueueLock g = LockQueue();
    for (TaskItem& t : g_queue.pool) {
      if (!t.inUse) {
        slot = &t;
        break;
      }
    }
    if (slot) {
      // Set before the reset, which carries this mark over and clears everything else.
      slot->inPool = true;
      ResetTaskFields(slot);
      slot->inUse = true;
      slot->serial = ++g_taskSerial;
      slot->source = StrDup(path);
      slot->kind = GetSourceKind(path);
      slot->targetRatio = 1.0f;
      // Counts slots handed out, whether or not they are linked yet; FreeTask takes the count
      // back.
      g_queue.liveCount.fetch_add(1);
    }
  }
  if (!slot) {
    MessageBoxText(g_coreContext.mainWindow.load(),
                   "Unable to allocate memory for the new task.\n"
                   "Please report this problem to the Fennoquill support address.",
                   "Fennoquill", MB_OK | MB_ICONWARNING);
  }
  return slot;
}

int AppendTask(TaskItem* task) {
  if (!task) return -1;
  QueueLock g = LockQueue();
  if (IsQueuedLocked(task)) return -1;
  TaskItem* prev = &g_queue.defaultTask;
  while (prev->next) prev = prev->next;
  task->next = nullptr;
  prev->next = task;
  return 0;
}

int InsertTask(TaskItem* task, int n) {
  QueueLock g = LockQueue();
  return InsertLocked(task, n);
}

int RemoveTask(TaskItem* task) {
  if (!task) return -1;
  QueueLock g = LockQueue();
  return UnlinkLocked(task);
}

int MoveTask(TaskItem* task, int n) {
  if (!task) return -1;
  QueueLock g = LockQueue();
  // The predecessor is remembered before unlinking so that a refused position can be undone.
  // Position n counts in the list without the task: with A, B, C, moving A to 2 gives B, C, A,
  // while 3 is out of range and puts A back in front.
  TaskItem* oldPrev = &g_queue.defaultTask;
  while (oldPrev->next && oldPrev->next != task) oldPrev = oldPrev->next;
  int old = UnlinkLocked(task);
  if (old < 0) return -1;
  if (InsertLocked(task, n) != 0) {
    // Back where it was.
    task->next = oldPrev->next;
    oldPrev->next = task;
    return -1;
  }
  return 0;
}

void FreeTask(TaskItem* task) {
  if (!task) return;
  // ClearQueue and DeleteTaskCopy end up here too, the former with the lock already held, which
  // the recursive mutex allows.
  QueueLock g = LockQueue();
  // A freed task must not stay linked: a pool slot is handed out again, and
  // a heap copy (the tracks of a cue sheet are queued as copies) is
  // released right after.
  UnlinkLocked(task);
  FreeAndNull(&task->subtitle);
  FreeAndNull(&task->audioFile);
  FreeAndNull(&task->destination);
  FreeAndNull(&task->alias);
  FreeAndNull(&task->preset);
  FreeAndNull(&task->userInput);
  FreeAndNull(&task->containerFormat);
  FreeAndNull(&task->discRoot);
  FreeAudioStreams(task->audioStreams);
  task->audioStreams = nullptr;
  FreeVideoStreams(task->videoStreams);
  task->videoStreams = nullptr;
  while (task->extra) {
    TaskExtraNode* n = task->extra->next;
    free(task->extra->text);
    delete task->extra;
    task->extra = n;
  }
  ClearTaskTags(task);
  FreeAndNull(&task->source);
  // Freeing the same slot a second time finds this false and leaves liveCount alone. The texts and
  // lists are null by then, so they are not freed again either.
  bool wasInUse = task->inUse;
  task->inUse = false;
  // Only pool slots were counted in.
  if (task->inPool && wasInUse && task != &g_queue.defaultTask) g_queue.liveCount.fetch_sub(1);
}

TaskItem* CopyTask(const TaskItem* task, const char* newPath) {
  if (!task) return nullptr;
  TaskItem* c = new TaskItem();
  QueueLock g = LockQueue();
  // Nothing links to the copy, but its next names the original's successor, so NextTask on the
  // copy carries on behind the original. AppendTask and InsertTask overwrite it. The pointer goes
  // stale if that successor is freed.
  c->next = task->next;
  c->state = task->state.load();
  c->source = StrDup(newPath ? newPath : task->source);
  c->subtitle = CopyText(task->subtitle);
  c->audioFile = CopyText(task->audioFile);
  c->destination = CopyText(task->destination);
  c->alias = CopyText(task->alias);
  c->preset = CopyText(task->preset);
  // The taken flag comes along, so ClaimTask refuses a copy of a claimed task until the flag is
  // cleared.
  c->flags = task->flags.load();
  c->group = task->group;
  c->userInput = CopyText(task->userInput);
  c->kind = task->kind;
  c->categories = task->categories;
  c->durationMs = task->durationMs;
  c->sizeKB = task->sizeKB;
  c->containerBitrate = task->containerBitrate;
  c->overhead = task->overhead;
  c->containerFormat = CopyText(task->containerFormat);
  c->discRoot = CopyText(task->discRoot);
  c->track = task->track;
  c->chapter = task->chapter;
  c->begin = task->begin;
  c->end = task->end;
  c->videoId = task->videoId;
  c->audioId = task->audioId;
  c->subtitleId = task->subtitleId;
  c->artist = CopyText(task->artist);
  c->title = CopyText(task->title);
  c->album = CopyText(task->album);
  c->genre = CopyText(task->genre);
  c->year = task->year;
  c->trackNumber = task->trackNumber;
  c->comment = CopyText(task->comment);
  for (const AudioStreamInfo* a = task->audioStreams; a; a = a->next) {
    AudioStreamInfo* n = AppendAudioStream(c);
    // The struct assignment below overwrites the link and copies the text pointers of the
    // original. The link is therefore put back and each text duplicated; otherwise both tasks
    // would free the same memory.
    AudioStreamInfo* keepNext = n->next;
    *n = *a;
    n->next = keepNext;
    n->codec = CopyText(a->codec);
    n->trackFile = CopyText(a->trackFile);
  }
  for (const VideoStreamInfo* v = task->videoStreams; v; v = v->next) {
    VideoStreamInfo* n = AppendVideoStream(c);
    VideoStreamInfo* keepNext = n->next;
    *n = *v;
    n->next = keepNext;
    n->format = CopyText(v->format);
    n->codec = CopyText(v->codec);
    n->profile = CopyText(v->profile);
    n->trackFile = CopyText(v->trackFile);
  }
  c->targetSizeKB = task->targetSizeKB;
  c->targetRatio = task->targetRatio;
  c->split = task->split;
  c->cropLeft = task->cropLeft;
  c->cropTop = task->cropTop;
  c->cropWidth = task->cropWidth;
  c->cropHeight = task->cropHeight;
  c->targetWidth = task->targetWidth;
  c->targetHeight = task->targetHeight;
  c->targetFpsNum = task->targetFpsNum;
  c->targetFpsDen = task->targetFpsDen;
  c->outputKB = task->outputKB.load();
  c->elapsedMs = task->elapsedMs.load();
  c->progress = task->progress.load();
  c->error = task->error.load();
  // Only the pointers are copied: original and copy refer to the same contexts, and FreeTask
  // deletes none of them.
  for (int i = 0; i < kMaxTaskContexts; ++i) c->contexts[i] = task->contexts[i];
  c->contextCount = task->contextCount;
  c->testRun = task->testRun;
  c->pass = task->pass.load();
  c->passes = task->passes.load();
  c->inUse = true;
  // Keeps the copy out of liveCount and lets DeleteTaskCopy accept it.
  c->inPool = false;
  c->serial = ++g_taskSerial;
  return c;
}

void DeleteTaskCopy(TaskItem* task) {
  // A pool slot and the default task are parts of g_queue, so delete on them would be invalid;
  // such a call does nothing.
  if (!task || task->inPool || task == &g_queue.defaultTask) return;
  FreeTask(task);
  delete task;
}

void ClearQueue() {
  QueueLock g = LockQueue();
  while (TaskItem* t = Head()) {
    // Each task is detached before it is freed, so the loop moves on to the next head however the
    // task is released.
    g_queue.defaultTask.next = t->next;
    t->next = nullptr;
    if (t->inPool) FreeTask(t);
    else DeleteTaskCopy(t);
  }
}

// ---- walking ----

TaskItem* NextTask(TaskItem* task) {
  QueueLock g = LockQueue();
  // Null starts the walk at the head, and the last task returns null, so a loop can begin and end
  // with null.
  return task ? task->next : Head();
}

TaskItem* GetTaskByIndex(int n) {
  if (n < 0) return nullptr;
  QueueLock g = LockQueue();
  TaskItem* t = Head();
  for (; t && n > 0; --n) t = t->next;
  return t;
}

int GetTaskIndex(const TaskItem* task) {
  if (!task) return -1;
  QueueLock g = LockQueue();
  int i = 0;
  for (TaskItem* t = Head(); t; t = t->next, ++i)
    if (t == task) return i;
  return -1;
}

TaskItem* FindTaskByFile(const char* path) {
  if (!path) return nullptr;
  QueueLock g = LockQueue();
  // The comparison is exact, including case, and the first match in queue order wins when a source
  // is queued twice.
  for (TaskItem* t = Head(); t; t = t->next)
    if (t->source && strcmp(t->source, path) == 0) return t;
  return nullptr;
}

int GetTaskCount() {
  QueueLock g = LockQueue();
  int n = 0;
  for (TaskItem* t = Head(); t; t = t->next) ++n;
  return n;
}

// Differs from GetTaskCount: it includes pool tasks that are not linked and leaves out queued heap
// copies.
int GetLiveTaskCount() { return g_queue.liveCount.load(); }

bool ClaimTask(TaskItem* task) {
  if (!task) return false;
  // fetch_or returns the flags as they were before, so of several threads calling at once only the
  // one that found the bit clear gets true.
  return (task->flags.fetch_or(kTaskTaken) & kTaskTaken) == 0;
}

int GetTaskState(TaskItem* task) {
  if (task) return task->state.load();
  // Without a task, the first queued one with a context in slot 0 answers for the whole run; if
  // there is none, the answer is ready.
  QueueLock g = LockQueue();
  for (TaskItem* t = Head(); t; t = t->next)
    if (t->contexts[0]) return t->state.load();
  return kTaskReady;
}

void SetTaskState(TaskItem* task, int state) {
  if (task) {
    task->state = state;
  } else {
    // Null addresses every queued task that has a context in slot 0. The lock ends with this
    // block, so the notification below is sent after this function has let go of it.
    QueueLock g = LockQueue();
    for (TaskItem* t = Head(); t; t = t->next)
      if (t->contexts[0]) t->state = state;
  }
  CoreNotify(kNotifyState, NotifyStateData(state));
}

float GetQueueProgress() {
  QueueLock g = LockQueue();
  int count = 0;
  double sum = 0;
  // Tasks before the first encoding one count as complete and non-encoding ones after it as not
  // begun. With four tasks, the first done and the second a task without passes at 50, the sum is
  // 1.5 and the result 37.5. If nothing is encoding, each task counts in full and the result is
  // 100.
  bool seenEncoding = false;
  for (TaskItem* t = Head(); t; t = t->next) {
    ++count;
    if (t->state.load() == kTaskEncoding) {
      seenEncoding = true;
      int passes = t->passes.load();
      double p = t->progress.load() / 100.0;
      sum += passes > 0 ? t->pass.load() * p / passes : p;
    } else if (!seenEncoding) {
      sum += 1;
    }
  }
  if (count == 0) return 0;
  return static_cast<float>(sum * 100.0 / count);
}

// ---- kinds ----

const FileTypeRow* GetSourceKind(const char* path) {
  if (!path) return FixedFileType(FixedFileKind::Default);
  // The specific schemes have to be tested before the general "://" test further down, which would
  // otherwise report a disc address as a network stream. These prefixes are case-sensitive, while
  // the ".cda" ending is not.
  if (strncmp(path, "dvd://", 6) == 0) return FixedFileType(FixedFileKind::DvdTrack);
  if (strncmp(path, "vcd://", 6) == 0) return FixedFileType(FixedFileKind::VcdTrack);
  size_t len = strlen(path);
  if (strncmp(path, "cdda://", 7) == 0 || (len >= 4 && strcasecmp(path + len - 4, ".cda") == 0))
    return FixedFileType(FixedFileKind::AudioCdTrack);
  if (IsCapDevicePath(path)) return FixedFileType(FixedFileKind::CaptureDevice);
  if (strstr(path, "://")) return FixedFileType(FixedFileKind::NetworkStream);
  const char* dot = strrchr(path, '.');
  if (dot) {
    std::string ext;
    // Lowers only A to Z, independent of the locale, so "CLIP.MKV" is looked up as "mkv". The
    // table's extensions have to be lower case to match.
    for (const char* p = dot + 1; *p; ++p) ext += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p + 32) : *p;
    size_t n = 0;
    const FileTypeRow* rows = FileTypeRows(&n);
    for (size_t i = 0; i < n; ++i)
      if (ext == rows[i].ext) return &rows[i];
  }
  return FixedFileType(FixedFileKind::Default);
}

const FileTypeRow* GetFileTypeEntry(int n) {
  size_t count = 0;
  const FileTypeRow* rows = FileTypeRows(&count);
  // Negative values are refused before the cast to an unsigned type. The pointer returned goes
  // into the table itself and must not be freed.
  if (n < 0 || static_cast<size_t>(n) >= count) return nullptr;
  return &rows[n];
}

// ---- streams ----

AudioStreamInfo* AppendAudioStream(TaskItem* task) {
  AudioStreamInfo* n = new AudioStreamInfo();
  // Walking the address of each link makes an empty list and a filled one the same case. Streams
  // keep the order in which they were added, and the task must not be null.
  AudioStreamInfo** p = &task->audioStreams;
  while (*p) p = &(*p)->next;
  *p = n;
  return n;
}

VideoStreamInfo* AppendVideoStream(TaskItem* task) {
  VideoStreamInfo* n = new VideoStreamInfo();
  VideoStreamInfo** p = &task->videoStreams;
  while (*p) p = &(*p)->next;
  *p = n;
  return n;
}

int CountAudioStreams(const TaskItem* task) {
  int n = 0;
  // A null task counts as one without streams.
  for (AudioStreamInfo* a = task ? task->audioStreams : nullptr; a; a = a->next) ++n;
  return n;
}

int CountVideoStreams(const TaskItem* task) {
  int n = 0;
  for (VideoStreamInfo* v = task ? task->videoStreams : nullptr; v; v = v->next) ++n;
  return n;
}

/*
 * Drives the task pool and the linked queue through their free functions, from slot reuse and
 * insertion order to copies, state changes and threaded use. A task is taken from the pool with
 * NewTask, linked with AppendTask or InsertTask, and given back with FreeTask, while CopyTask
 * makes tasks outside the pool. The tests share g_queue and g_coreContext, so the fixture clears
 * what earlier tests left there. The last test runs the same steps from several threads and then
 * balances claims against freed and remaining tasks.
 */
#include "core/context.h"
#include "core/queuefile.h"
#include "core/task.h"
#include "support/testsupport.h"
#include "platform/msgbox.h"
#include "gui/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Gives each test an empty queue and pool, fresh defaults and a message box handler that records
// instead of showing a window.
class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearQueue();
    // Slots an earlier test took without queueing them.
    for (TaskItem& t : g_queue.pool)
      if (t.inUse) FreeTask(&t);
    InitTaskDefaults();
    boxes = 0;
    lastBox.clear();
    // The handler captures this, so TearDown has to remove it before the fixture is destroyed.
    SetMessageBoxHandler([this](unsigned long, const std::string& text, const std::string& title, unsigned) {
      std::lock_guard<std::mutex> g(boxLock);  // workers warn from their own threads
      ++boxes;
      lastBox = title + "|" + text;
      return IDOK;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler(nullptr);
    g_coreContext.callback = nullptr;
    FreeTaskDefaults();
  }
  // Returns null when the pool is full; nothing is linked then.
  TaskItem* Add(const char* path) {
    TaskItem* t = NewTask(path);
    if (t) AppendTask(t);
    return t;
  }
  std::mutex boxLock;
  // Atomic because tests read it without boxLock; lastBox is a string and is written under that
  // lock.
  std::atomic<int> boxes{0};
  std::string lastBox;
};

TEST_F(TaskTest, PoolHoldsFiftyThenWarnsAndReusesAFreedSlot) {
  std::vector<TaskItem*> tasks;
  for (int i = 0; i < kTaskPoolSize; ++i) {
    TaskItem* t = Add(("/m/f" + std::to_string(i) + ".mkv").c_str());
    ASSERT_NE(t, nullptr) << i;
    tasks.push_back(t);
  }
  EXPECT_EQ(GetLiveTaskCount(), 50);
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(NewTask("/m/extra.mkv"), nullptr);
  EXPECT_EQ(boxes, 1);
  // rfind with position 0 tests for a prefix, so the box may carry more text after this sentence.
  EXPECT_EQ(lastBox.rfind("Fennoquill|Unable to allocate memory for the new task.", 0), 0u) << lastBox;

  TaskItem* freed = tasks[17];
  // RemoveTask returns the index the task had. It only unlinks; the slot stays in use until
  // FreeTask.
  EXPECT_EQ(RemoveTask(freed), 17);
  FreeTask(freed);
  EXPECT_EQ(GetLiveTaskCount(), 49);
  TaskItem* again = NewTask("/m/again.avi");
  // The pool was full, so the slot just freed is the only one NewTask can return.
  EXPECT_EQ(again, freed);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->source, "/m/again.avi");
  // The slot held an .mkv before, which is kind 26, so 27 shows that the kind was worked out again
  // for the new path.
  EXPECT_EQ(again->kind->kind, 27);
  EXPECT_FLOAT_EQ(again->targetRatio, 1.0f);
  EXPECT_EQ(GetTaskIndex(again), -1) << "a new task is not linked";
  EXPECT_EQ(GetLiveTaskCount(), 50);
}

// A slot's use is tracked apart from its source text. Otherwise the second call would hand out the
// same slot, since the first has no path.
TEST_F(TaskTest, NewTaskWithoutPathStillHoldsItsSlot) {
  TaskItem* a = NewTask(nullptr);
  TaskItem* b = NewTask(nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->kind->kind, 0);
}

// Valid positions run from 0 to the length. Starting from a, b: c at 2 gives a b c, d at 0 gives d
// a b c, and e at 1 gives d e a b c. That is why a is later removed from index 2.
TEST_F(TaskTest, InsertPositions) {
  TaskItem* a = Add("/a.mp3");
  TaskItem* b = Add("/b.mp3");
  TaskItem* c = NewTask("/c.mp3");
  TaskItem* d = NewTask("/d.mp3");
  TaskItem* e = NewTask("/e.mp3");
  EXPECT_EQ(InsertTask(c, 3), -1) << "beyond the length";
  EXPECT_EQ(InsertTask(c, 2), 0) << "at the length appends";
  EXPECT_EQ(GetTaskByIndex(2), c);
  EXPECT_EQ(InsertTask(d, 0), 0);
  EXPECT_EQ(NextTask(nullptr), d);
  EXPECT_EQ(InsertTask(e, 1), 0);
  std::vector<TaskItem*> order;
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) order.push_back(t);
  EXPECT_EQ(order, (std::vector<TaskItem*>{d, e, a, b, c}));
  EXPECT_EQ(InsertTask(a, 0), -1) << "already queued";
  EXPECT_EQ(InsertTask(nullptr, 0), -1);
  EXPECT_EQ(AppendTask(nullptr), -1);
  EXPECT_EQ(RemoveTask(nullptr), -1);
  EXPECT_EQ(RemoveTask(a), 2);
  EXPECT_EQ(RemoveTask(a), -1);
  // After a has left, the order is d e b c; moving c to 0 makes it c d e b.
  EXPECT_EQ(MoveTask(c, 0), 0);
  EXPECT_EQ(GetTaskIndex(c), 0);
  EXPECT_EQ(MoveTask(c, 9), -1);
  EXPECT_EQ(GetTaskIndex(c), 0) << "a failed move leaves the task where it was";
  EXPECT_EQ(GetTaskCount(), 4);
  EXPECT_EQ(FindTaskByFile("/b.mp3"), b);
  EXPECT_EQ(FindTaskByFile("/B.mp3"), nullptr) << "case-sensitive";
  EXPECT_EQ(GetTaskByIndex(4), nullptr);
  EXPECT_EQ(GetTaskByIndex(-1), nullptr);
  // a is no longer linked, so clearing the queue would not release it.
  FreeTask(a);
}

TEST_F(TaskTest, SourceKinds) {
  struct Case {
    const char* path;
    int kind;
  } cases[] = {
      {"movie.MKV", 26},       {"trackfile.cda", 43},  {"x.CDA", 43},         {"dvd://1", 44},
      {"vcd://2", 45},         {"cdda://1", 43},       {"rtsp://host/x", 40}, {"dshow://cam", 50},
      {"/a/noext", 0},         {"song.mpa", 9},        {"clip.Mp4", 6},       {"/a.b/c", 0},
      {"list.m3u", 34},        {"a.txt", 36},          {".cda", 43},          {"x.flac", 22},
  };
  for (const Case& c : cases) EXPECT_EQ(GetSourceKind(c.path)->kind, c.kind) << c.path;
  EXPECT_EQ(GetSourceKind(nullptr)->kind, 0);
  EXPECT_STREQ(GetSourceKind("song.mpa")->description, "MPEG-1 Audio") << "first row wins";
  EXPECT_STREQ(GetFileTypeEntry(0)->ext, "mp2");
  // Row 70 is the last one; an index past it gives null instead of reading beyond the table.
  EXPECT_STREQ(GetFileTypeEntry(70)->ext, "txt");
  EXPECT_EQ(GetFileTypeEntry(71), nullptr);
}

// The core calls a plain function that cannot capture a fixture, so the results are kept in
// globals. Tests must reset the count themselves.
int g_notifyCount = 0;
intptr_t g_notifyState = -1;
intptr_t g_notifyExtra = -1;
// The state travels in the data argument, as the notification hub reads it.
int CountingNotify(int code, const void* data, intptr_t extra) {
  // Other notification codes are ignored, so they cannot disturb the count.
  if (code == kNotifyState) {
    ++g_notifyCount;
    g_notifyState = reinterpret_cast<intptr_t>(data);
    g_notifyExtra = extra;
  }
  return 0;
}

TEST_F(TaskTest, StateOfRunningTasksAndNotification) {
  TaskItem* a = Add("/a.avi");
  TaskItem* b = Add("/b.avi");
  TaskItem* c = Add("/c.avi");
  EXPECT_EQ(GetTaskState(nullptr), kTaskReady);
  // A task counts as running when it has a context. This value only has to be non-null and must
  // never be dereferenced.
  auto* fake = reinterpret_cast<CTranscodeContext*>(0x10);
  a->contexts[0] = fake;
  c->contexts[0] = fake;
  a->state = kTaskEncoding;
  c->state = kTaskEncoding;
  g_notifyCount = 0;
  g_coreContext.callback = CountingNotify;
  // A null task means all running ones: a and c change, while b has no context and stays ready.
  // The two changes send a single notification.
  SetTaskState(nullptr, kTaskStopping);
  EXPECT_EQ(g_notifyCount, 1);
  EXPECT_EQ(g_notifyState, kTaskStopping);
  EXPECT_EQ(g_notifyExtra, 0);
  EXPECT_EQ(a->state, kTaskStopping);
  EXPECT_EQ(b->state, kTaskReady);
  EXPECT_EQ(c->state, kTaskStopping);
  EXPECT_EQ(GetTaskState(nullptr), kTaskStopping);
  SetTaskState(b, kTaskDone);
  EXPECT_EQ(g_notifyCount, 2);
  // The made-up pointers must go before TearDown and the next ClearQueue handle these tasks.
  a->contexts[0] = c->contexts[0] = nullptr;
  EXPECT_STREQ(TaskStateName(kTaskFinishing), "Finishing");
  EXPECT_STREQ(TaskStateName(10), "");
  EXPECT_EQ(TaskErrorFromKey(TaskErrorKey(kErrShortOutput)), kErrShortOutput);
}

// The front end's notification function shows the state the core sends.
TEST_F(TaskTest, StateChangeReachesTheFrontEnd) {
  TaskItem* a = Add("/a.avi");
  g_coreContext.callback = &Notify;
  for (int state : {kTaskEncoding, kTaskError, kTaskReady}) {
    SetTaskState(a, state);
    EXPECT_EQ(ShownTaskState(), state);
  }
}

TEST_F(TaskTest, CopyAndOriginalAreIndependent) {
  TaskItem* a = Add("/src/a.mkv");
  ReplaceString(&a->title, "T");
  ReplaceString(&a->subtitle, "/src/a.srt");
  a->SetFlag(kTaskHasTags);
  AudioStreamInfo* as = AppendAudioStream(a);
  as->codec = StrDup("AAC");
  as->sampleRate = 48000;
  AppendAudioStream(a)->codec = StrDup("AC3");
  VideoStreamInfo* vs = AppendVideoStream(a);
  vs->codec = StrDup("AVC");
  vs->width = 640;
  int live = GetLiveTaskCount();

  // The copy gets its own texts and stream lists. If it shared a pointer, releasing one task would
  // leave the other with freed memory.
  TaskItem* copy = CopyTask(a, "/other/b.mkv");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GetLiveTaskCount(), live) << "copies live outside the pool";
  EXPECT_STREQ(copy->source, "/other/b.mkv");
  EXPECT_NE(copy->title, a->title);
  EXPECT_STREQ(copy->title, "T");
  EXPECT_EQ(CountAudioStreams(copy), 2);
  EXPECT_STREQ(copy->audioStreams->next->codec, "AC3");
  EXPECT_NE(copy->audioStreams->codec, a->audioStreams->codec);
  EXPECT_EQ(copy->videoStreams->width, 640);
  EXPECT_EQ(copy->next, a->next);

  DeleteTaskCopy(copy);
  EXPECT_EQ(GetLiveTaskCount(), live) << "freeing a copy leaves the live count alone";
  EXPECT_STREQ(a->title, "T");
  EXPECT_STREQ(a->audioStreams->codec, "AAC");

  // A null path keeps the original's source, but as a separate string.
  TaskItem* copy2 = CopyTask(a, nullptr);
  EXPECT_STREQ(copy2->source, "/src/a.mkv");
  EXPECT_NE(copy2->source, a->source);
  // The original goes first this time, so reading copy2 afterwards proves that it borrows nothing
  // from it.
  RemoveTask(a);
  FreeTask(a);
  EXPECT_EQ(GetLiveTaskCount(), live - 1);
  EXPECT_STREQ(copy2->subtitle, "/src/a.srt");
  DeleteTaskCopy(copy2);
}

// Copies are queued too (one per track of a cue sheet); releasing one must
// not leave it linked.
TEST_F(TaskTest, AQueuedCopyLeavesTheQueueWhenReleased) {
  TaskItem* sheet = NewTask("/cd/album.cue");
  TaskItem* before = Add("/a.mp3");
  TaskItem* track1 = CopyTask(sheet, nullptr);
  TaskItem* track2 = CopyTask(sheet, nullptr);
  ASSERT_EQ(AppendTask(track1), 0);
  ASSERT_EQ(AppendTask(track2), 0);
  TaskItem* after = Add("/b.mp3");
  FreeTask(sheet);
  // Only the two added files are counted here, because the sheet is freed and the copies are not
  // in the pool.
  int live = GetLiveTaskCount();
  DeleteTaskCopy(track1);
  std::vector<TaskItem*> order;
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) order.push_back(t);
  EXPECT_EQ(order, (std::vector<TaskItem*>{before, track2, after}));
  FreeTask(track2);
  EXPECT_EQ(GetTaskIndex(track2), -1);
  EXPECT_EQ(GetTaskCount(), 2);
  // On a copy, FreeTask unlinks and clears the task but leaves the object itself, which still has
  // to be deleted. DeleteTaskCopy above did both for track1.
  delete track2;
  EXPECT_EQ(GetLiveTaskCount(), live);
}

TEST_F(TaskTest, FreeClearsTagsAndTexts) {
  TaskItem* a = Add("/a.mp3");
  ReplaceString(&a->artist, "X");
  a->year = 1999;
  a->trackNumber = 4;
  a->SetFlag(kTaskHasTags);
  FreeTask(a);
  // Reading the task after FreeTask is valid because its slot is part of the pool's own storage.
  EXPECT_EQ(a->source, nullptr);
  EXPECT_EQ(a->artist, nullptr);
  EXPECT_EQ(a->year, 0);
  EXPECT_FALSE(a->HasFlag(kTaskHasTags));
  EXPECT_EQ(GetTaskIndex(a), -1) << "a freed slot leaves the queue";
  EXPECT_EQ(GetTaskCount(), 0);
}

TEST_F(TaskTest, DefaultTaskAndTextHelpers) {
  TaskItem& d = g_queue.defaultTask;
  ASSERT_NE(d.audioStreams, nullptr);
  EXPECT_EQ(d.audioStreams->sampleRate, 44100);
  EXPECT_EQ(d.audioStreams->channels, 2);
  EXPECT_EQ(d.audioStreams->sampleBits, 16);
  // The default streams hold empty texts, not null ones.
  EXPECT_STREQ(d.audioStreams->codec, "");
  ASSERT_NE(d.videoStreams, nullptr);
  EXPECT_STREQ(d.videoStreams->format, "");
  EXPECT_EQ(d.kind->kind, 0);
  EXPECT_GT(g_queue.screenWidth, 0);
  EXPECT_EQ(GetCoreLastError(), "");

  char* s = StrDup("abc");
  // The new text must be copied before the old one is freed, because here they are the same
  // memory.
  EXPECT_STREQ(ReplaceString(&s, s), "abc") << "replacing a text with itself";
  EXPECT_EQ(ReplaceString(&s, nullptr), nullptr);
  EXPECT_EQ(s, nullptr);
  FreeAndNull(&s);
  void* buf = nullptr;
  EXPECT_NE(ReallocBuffer(&buf, 16), nullptr);
  free(buf);
}

TEST_F(TaskTest, QueueProgress) {
  // An empty queue gives 0 rather than a division by a task count of 0.
  EXPECT_FLOAT_EQ(GetQueueProgress(), 0);
  TaskItem* a = Add("/a.avi");
  TaskItem* b = Add("/b.avi");
  Add("/c.avi");
  Add("/d.avi");
  a->state = kTaskDone;
  b->state = kTaskEncoding;
  // Passes count from 1, so half of the first of two passes is a quarter of the task. With one
  // task done, 1.25 of 4 tasks is 31.25 percent.
  b->pass = 1;
  b->passes = 2;
  b->progress = 50;
  // 1 + 1 * 0.5 / 2 + 0 + 0 over 4 tasks.
  EXPECT_NEAR(GetQueueProgress(), 125.0f / 4, 1e-4);
}

TEST_F(TaskTest, ClaimIsTakenOnce) {
  TaskItem* a = Add("/a.avi");
  EXPECT_TRUE(ClaimTask(a));
  EXPECT_FALSE(ClaimTask(a));
  // The claim is just the kTaskTaken flag, so clearing it makes the task available again.
  a->ClearFlag(kTaskTaken);
  EXPECT_TRUE(ClaimTask(a));
}

// Several threads add, remove, walk and claim at once; the queue must stay
// a consistent list and every task must be claimed exactly once.
TEST_F(TaskTest, ConcurrentAddRemoveWalkAndClaim) {
  constexpr int kThreads = 6;
  // Six threads make 9000 attempts on 50 slots, so NewTask can return null and warn from a worker
  // thread.
  constexpr int kRounds = 1500;
  std::atomic<bool> stop{false};
  std::atomic<int> claims{0};
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(w);
      for (int i = 0; i < kRounds; ++i) {
        TaskItem* t = NewTask(("/t/" + std::to_string(w) + "_" + std::to_string(i) + ".mp3").c_str());
        if (t) {
          ++created;
          if (rng() % 2) AppendTask(t);
          else InsertTask(t, 0);
        }
        // Claim something under one walk.
        {
          // Held for the whole walk. Without it another thread could unlink and free q before
          // NextTask follows its link.
          QueueLock g = LockQueue();
          for (TaskItem* q = NextTask(nullptr); q; q = NextTask(q))
            if (ClaimTask(q)) {
              ++claims;
              q->SetFlag(kTaskAnalysed);
              break;
            }
        }
        if (rng() % 3 == 0) {
          // Covers everything from the count to the free, so that n stays correct and the victim
          // cannot be released by two threads.
          QueueLock g = LockQueue();
          int n = GetTaskCount();
          if (n > 0) {
            TaskItem* victim = GetTaskByIndex(static_cast<int>(rng() % n));
            // Only claimed tasks leave, so each is counted once.
            if (victim && victim->HasFlag(kTaskTaken)) {
              RemoveTask(victim);
              FreeTask(victim);
            }
          }
        }
      }
    });
  }
  TempDir dir;
  std::string file = dir.file("queue.xml");
  threads.emplace_back([&] {
    while (!stop) {
      GetQueueProgress();
      // Saving walks the queue while it changes.
      EXPECT_GE(SaveQueueXml(file.c_str()), 0);
      QueueLock g = LockQueue();
      int n = 0;
      for (TaskItem* q = NextTask(nullptr); q; q = NextTask(q)) ++n;
      EXPECT_LE(n, kTaskPoolSize);
    }
  });
  // Joins the workers only. The saving thread, last in the vector, loops until stop is set, so
  // joining it earlier would hang.
  for (int i = 0; i < kThreads; ++i) threads[i].join();
  stop = true;
  threads.back().join();

  // Claim whatever is left; every claim is one task.
  int rest = 0;
  std::set<TaskItem*> seen;
  for (TaskItem* q = NextTask(nullptr); q; q = NextTask(q)) {
    EXPECT_TRUE(seen.insert(q).second) << "a task linked twice";
    if (ClaimTask(q)) ++rest;
  }
  // Each task made was also linked, so a live count above the queue's length would mean a task was
  // lost while still holding its slot.
  EXPECT_EQ(GetLiveTaskCount(), static_cast<int>(seen.size()));
  // For example, with 100 created, 40 still queued and 10 of those unclaimed until now, 60 were
  // freed and 30 remain claimed, so the workers must have counted 90 claims.
  int freed = created - static_cast<int>(seen.size());
  // Every freed task had been claimed, and the remaining claimed ones are
  // still queued.
  int queuedClaimed = static_cast<int>(seen.size()) - rest;
  EXPECT_EQ(claims.load(), freed + queuedClaimed);
  // The threads have ended, so this save sees a fixed queue, and loading it must bring back the
  // same number of tasks.
  SaveQueueXml(file.c_str());
  ClearQueue();
  LoadQueueXml(file);
  EXPECT_EQ(GetTaskCount(), static_cast<int>(seen.size()));
}

}  // namespace

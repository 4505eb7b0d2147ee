/*
 * Keeps a file list in memory, along with the opened addresses and a log of row updates, and draws
 * nothing. AddFile extends queue and rows together, Refresh rebuilds the rows from the queue, and
 * SelectTaskRow marks the rows that SetItemsState later changes. g_listLock guards the rows, the
 * current task and the logs; it is not held while the queue is locked or changed, so the two locks
 * cannot block each other.
 */
#include "staging/frontend_standin.h"

#include "core/task.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// The task pointer is not owned and can outlive its place in the queue; source is a copy, so At
// never has to touch the task.
struct Row {
  TaskItem* task;
  std::string source;
  bool selected;
};

std::mutex g_listLock;
std::vector<Row> g_rows;
TaskItem* g_current = nullptr;
std::thread::id g_refreshThread;
int g_refreshes = 0;
std::string g_rowLog;
std::string g_opened;

void NoteOpened(const char* url) {
  std::lock_guard<std::mutex> g(g_listLock);
  g_opened += std::string(url ? url : "") + "\n";
}

}  // namespace

void ShowSplash() {}
void CloseSplash() {}
bool DetectCudaGPU() { return false; }
bool OpenWelcomePage() { return false; }
void OpenWebUI(const char* url, const char*, bool) { NoteOpened(url); }
void OpenURL(const char* url) { NoteOpened(url); }
void TerminateBrowser() {}

std::string OpenedAddresses() {
  std::lock_guard<std::mutex> g(g_listLock);
  return g_opened;
}

void ClearOpenedAddresses() {
  std::lock_guard<std::mutex> g(g_listLock);
  g_opened.clear();
}

FeedCache& CachedFeed() {
  // One feed for the whole process, handed out by reference and not covered by g_listLock.
  static FeedCache feed;
  return feed;
}
bool LoadCachedFeed(const char*) { return false; }
bool SaveCachedFeed(const char*) { return true; }
void CheckOnlineUpdates(int) {}
void OpenUpdatePage() {}

void RegisterDropTarget(HWND) {}
void RevokeDropTarget(HWND) {}

int CFileList::AddFile(const char* path, const char*, int, int) {
  if (!path || !*path) return -1;
  TaskItem* task = NewTask(path);
  if (!task) return -1;
  if (AppendTask(task) != 0) {
    // A task that could not be appended belongs to no queue, so it is freed here.
    FreeTask(task);
    return -1;
  }
  std::lock_guard<std::mutex> g(g_listLock);
  g_rows.push_back(Row{task, path, false});
  return static_cast<int>(g_rows.size()) - 1;
}

void CFileList::Refresh() {
  // The new rows are collected under the queue lock alone and then swapped in under the list lock.
  // They all start unselected, so a refresh drops the selection, while g_current stays as it was.
  std::vector<Row> rows;
  {
    QueueLock q = LockQueue();
    for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) rows.push_back(Row{t, t->source ? t->source : "", false});
  }
  std::lock_guard<std::mutex> g(g_listLock);
  g_rows.swap(rows);
  g_refreshThread = std::this_thread::get_id();
  ++g_refreshes;
}

std::thread::id CFileList::LastRefreshThread() {
  std::lock_guard<std::mutex> g(g_listLock);
  return g_refreshThread;
}

int CFileList::RefreshCount() {
  std::lock_guard<std::mutex> g(g_listLock);
  return g_refreshes;
}

int CFileList::Count() {
  std::lock_guard<std::mutex> g(g_listLock);
  return static_cast<int>(g_rows.size());
}

std::string CFileList::At(int n) {
  std::lock_guard<std::mutex> g(g_listLock);
  return n >= 0 && n < static_cast<int>(g_rows.size()) ? g_rows[static_cast<size_t>(n)].source : std::string();
}

void CFileList::Clear() {
  {
    // Rows and current task are forgotten before the queue is cleared, so the list does not go on
    // naming tasks that ClearQueue has removed.
    std::lock_guard<std::mutex> g(g_listLock);
    g_rows.clear();
    g_current = nullptr;
  }
  ClearQueue();
}

TaskItem* CFileList::CurrentTask() {
  std::lock_guard<std::mutex> g(g_listLock);
  return g_current;
}

void CFileList::SetCurrentTask(TaskItem* task) {
  std::lock_guard<std::mutex> g(g_listLock);
  g_current = task;
}

void CFileList::RefreshRow(int row) {
  std::lock_guard<std::mutex> g(g_listLock);
  g_rowLog += "row " + std::to_string(row) + "\n";
}

void CFileList::Scroll(int pixels) {
  std::lock_guard<std::mutex> g(g_listLock);
  g_rowLog += "scroll " + std::to_string(pixels) + "\n";
}

void CFileList::ScrollToTop() {
  std::lock_guard<std::mutex> g(g_listLock);
  g_rowLog += "top\n";
}

// A row's task may have left the queue since the last refresh: only tasks
// still queued are changed.
void CFileList::SetItemsState(int state, bool all) {
  // The pointers are copied first so that the list lock is released before the queue lock is
  // taken, which then covers both the index check and the state change.
  std::vector<TaskItem*> tasks;
  {
    std::lock_guard<std::mutex> g(g_listLock);
    for (const Row& r : g_rows)
      if (all || r.selected) tasks.push_back(r.task);
  }
  QueueLock q = LockQueue();
  for (TaskItem* t : tasks)
    if (GetTaskIndex(t) >= 0) SetTaskState(t, state);
}

std::string CFileList::RowLog() {
  std::lock_guard<std::mutex> g(g_listLock);
  return g_rowLog;
}

void CFileList::ClearRowLog() {
  std::lock_guard<std::mutex> g(g_listLock);
  g_rowLog.clear();
}

void SelectTaskRow(bool select, int row) {
  std::lock_guard<std::mutex> g(g_listLock);
  if (row < 0 || row >= static_cast<int>(g_rows.size())) return;
  Row& r = g_rows[static_cast<size_t>(row)];
  r.selected = select;
  // Deselecting a row leaves the current task alone.
  if (select) g_current = r.task;
}

// Start counts as a candidate, so a caller walks on from the last result plus one: with rows 1 and
// 4 selected, 0 gives 1, 2 gives 4 and 5 gives -1.
int NextSelectedRow(int start) {
  std::lock_guard<std::mutex> g(g_listLock);
  for (int i = start < 0 ? 0 : start; i < static_cast<int>(g_rows.size()); ++i)
    if (g_rows[static_cast<size_t>(i)].selected) return i;
  return -1;
}

int FocusedTaskRow() { return -1; }

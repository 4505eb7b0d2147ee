// Stand-ins for the front end's splash, browser, feed and file-list parts
// until they are built.
//
// The file list stand-in keeps one row per queued task, as the real list
// does: adding a file queues a task at the end of the queue and adds its
// row, a refresh rebuilds the rows from the queue. It draws nothing; its
// functions lock their own state and may be called from any thread, though
// the front end calls them on the GUI thread only.
#pragma once

#include "platform/handles.h"

#include <string>
#include <thread>

struct TaskItem;

void ShowSplash();
void CloseSplash();
bool DetectCudaGPU();
bool OpenWelcomePage();
void OpenWebUI(const char* url, const char* appName, bool showSetup);
void OpenURL(const char* url);
void TerminateBrowser();
// The addresses OpenWebUI and OpenURL were asked to open, oldest first.
std::string OpenedAddresses();
void ClearOpenedAddresses();

// The cached feed of rss.xml.
struct FeedCache {
  bool loaded = false;
  bool dirty = false;
  int noticeDelay = 0;  // ms; negative asks the program to quit
  std::string noticeLink;
  std::string clickLink;
  int stamp = -1;  // day-of-year * 100 + hour of the last check
  bool updateAvailable = false;
};
FeedCache& CachedFeed();
bool LoadCachedFeed(const char* path);
bool SaveCachedFeed(const char* path);
void CheckOnlineUpdates(int flags);
void OpenUpdatePage();

void RegisterDropTarget(HWND window);
void RevokeDropTarget(HWND window);

struct CFileList {
  // Queues the file as a new task at the end of the queue and adds its row;
  // the row's index, -1 when no task could be made.
  static int AddFile(const char* path, const char* alias, int track, int chapter);
  // Rebuilds the rows from the queue.
  static void Refresh();
  // The thread that ran the last Refresh, and how many ran.
  static std::thread::id LastRefreshThread();
  static int RefreshCount();
  // Rows.
  static int Count();
  // The source of row n; "" past the end.
  static std::string At(int n);
  // Deletes every row, forgets the current task and clears the queue.
  static void Clear();
  // The task the front end treats as current (null when none).
  static TaskItem* CurrentTask();
  static void SetCurrentTask(TaskItem* task);
  // The texts of a row are written again from its task.
  static void RefreshRow(int row);
  // Scrolls the rows by pixels; ScrollToTop shows the first row.
  static void Scroll(int pixels);
  static void ScrollToTop();
  // Sets the state of every selected task (every task with all).
  static void SetItemsState(int state, bool all);
  // The rows refreshed one by one and the scrolls, for tests.
  static std::string RowLog();
  static void ClearRowLog();
};
// Sets or clears the row's selected state; selecting makes its task current.
void SelectTaskRow(bool select, int row);
// The next selected row at or after start, -1 at the end.
int NextSelectedRow(int start);
// The focused row, or -1.
int FocusedTaskRow();

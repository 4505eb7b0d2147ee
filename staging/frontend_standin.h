// Stand-ins for the front end's splash, browser, feed, file-list and
// session parts until they are built.
#pragma once

#include "platform/handles.h"

#include <string>
#include <thread>

void ShowSplash();
bool DetectCudaGPU();
bool OpenWelcomePage();
void OpenWebUI(const char* url, const char* appName, bool showSetup);
void OpenURL(const char* url);
void TerminateBrowser();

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
  static int AddFile(const char* path, const char* alias, int track, int chapter);
  static void Refresh();
  // The thread that ran the last Refresh, and how many ran.
  static std::thread::id LastRefreshThread();
  static int RefreshCount();
  static int Count();
  // The path of the file added n-th; "" past the end.
  static std::string At(int n);
  static void Clear();
};
void SelectTaskRow(bool select, int row);
// The next selected row at or after start, -1 at the end (no rows are
// selected while the list is missing).
int NextSelectedRow(int start);
// The focused row, or -1.
int FocusedTaskRow();

// Reverts the preferences after a change as overall.generic.autoRevert
// asks; the stand-in keeps them.
void CheckAutoRevert();

void StartTranscoding();
int WaitWorkers(int ms);

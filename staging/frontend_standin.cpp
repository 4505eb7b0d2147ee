#include "staging/frontend_standin.h"

#include "core/appstate.h"
#include "core/context.h"
#include "staging/mainwindow_standin.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_listLock;
std::vector<std::string> g_files;
std::thread::id g_refreshThread;
int g_refreshes = 0;
}  // namespace

void ShowSplash() {}
bool DetectCudaGPU() { return false; }
bool OpenWelcomePage() { return false; }
void OpenWebUI(const char*, const char*, bool) {}
void OpenURL(const char*) {}
void TerminateBrowser() {}

FeedCache& CachedFeed() {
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
  std::lock_guard<std::mutex> g(g_listLock);
  g_files.push_back(path);
  return static_cast<int>(g_files.size()) - 1;
}
void CFileList::Refresh() {
  std::lock_guard<std::mutex> g(g_listLock);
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
  return static_cast<int>(g_files.size());
}
std::string CFileList::At(int n) {
  std::lock_guard<std::mutex> g(g_listLock);
  return n >= 0 && n < static_cast<int>(g_files.size()) ? g_files[static_cast<size_t>(n)] : std::string();
}
void CFileList::Clear() {
  std::lock_guard<std::mutex> g(g_listLock);
  g_files.clear();
}
void SelectTaskRow(bool, int) {}
int NextSelectedRow(int) { return -1; }
int FocusedTaskRow() { return -1; }
void CheckAutoRevert() {}

// Nothing transcodes yet: the session ends at once, and with -exit the
// program ends with the number of files written.
void StartTranscoding() {
  if (App().exitFlag) PostQuit(std::min<int>(g_coreContext.outputFiles.load(), 255));
}
int WaitWorkers(int) { return 0; }

/*
 * Prints alerts and popups to standard output, answers the other notifications with fixed numbers,
 * and keeps the last error text under a mutex. Loading a queue returns -1.
 */
#include "staging/queue_standin.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex g_errLock;
std::string g_lastError;
}  // namespace

void InitTaskDefaults() {}
int LoadQueueXml(const char*) { return -1; }

int ConsoleNotify(int code, const void* data, intptr_t) {
  const char* text = static_cast<const char*>(data);
  switch (code) {
    case 2:
      printf("[alert] %s\n", text ? text : "");
      return 0;
    case 4:
      printf("[popup] %s\n", text ? text : "");
      return 0;
    case 5:
      return 6;
    case 6:
    case 7:
    case 8:
      return 1;
    default:
      return 0;
  }
}

void ScanWinampPlugins(CoreContext*) {}
void ReadAdapterList() {}
void FreeAdapterList() {}
void CloseAnalysisMutex() {}

void SetCoreLastError(const char* text) {
  std::lock_guard<std::mutex> g(g_errLock);
  g_lastError = text ? text : "";
}

// Copies the shared text into a string of the calling thread, so a later set from another thread
// can't invalidate the returned pointer. It holds until this thread calls again.
const char* GetCoreLastError() {
  std::lock_guard<std::mutex> g(g_errLock);
  static thread_local std::string copy;
  copy = g_lastError;
  return copy.c_str();
}

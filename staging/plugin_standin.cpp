/*
 * Appends each message to a list under one mutex; readers get a copy of the list. The argument is
 * stored as a bare pointer, so its target may be gone by the time the list is read.
 */
#include "staging/plugin_standin.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::vector<PluginCall> g_calls;
}  // namespace

int SendPluginMessage(int message, const void* argument) {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.push_back(PluginCall{message, argument});
  return 0;
}

std::vector<PluginCall> PluginCalls() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_calls;
}

void ClearPluginCalls() {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.clear();
}

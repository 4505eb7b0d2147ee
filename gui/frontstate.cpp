#include "gui/frontstate.h"

#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> g_uiMode{1};
// Level and delay travel together so that a reader never sees half a request.
std::atomic<uint64_t> g_pendingRefresh{0};
}  // namespace

int GetUiMode() { return g_uiMode; }
void SetUiMode(int mode) { g_uiMode = mode; }

void SetPendingRefresh(int level, int delay) {
  g_pendingRefresh = (static_cast<uint64_t>(static_cast<uint32_t>(level)) << 32) | static_cast<uint32_t>(delay);
}

PendingRefreshRequest GetPendingRefresh() {
  uint64_t v = g_pendingRefresh;
  PendingRefreshRequest r;
  r.level = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
  r.delay = static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
  return r;
}

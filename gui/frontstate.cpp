/*
 * Holds process-wide state in atomics and the caption string behind a mutex, so that threads
 * exchange values without a shared outer lock. Each setter overwrites the previous value; nothing
 * is queued.
 */
#include "gui/frontstate.h"

#include "platform/text.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {
std::atomic<int> g_uiMode{1};
// Level and delay travel together so that a reader never sees half a request.
std::atomic<uint64_t> g_pendingRefresh{0};
std::mutex g_captionLock;
std::string g_pendingCaption;
std::atomic<int> g_afterQueue{kAfterQueueNothing};
std::atomic<bool> g_exitAfterQueue{false};
}  // namespace

int GetUiMode() { return g_uiMode; }
void SetUiMode(int mode) { g_uiMode = mode; }

void SetPendingRefresh(int level, int delay) {
  // Level 2 with delay 5 is stored as 0x0000000200000005. The inner cast to 32 bits stops a
  // negative delay from sign-extending over the level half.
  g_pendingRefresh = (static_cast<uint64_t>(static_cast<uint32_t>(level)) << 32) | static_cast<uint32_t>(delay);
}

PendingRefreshRequest GetPendingRefresh() {
  uint64_t v = g_pendingRefresh;
  PendingRefreshRequest r;
  r.level = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
  r.delay = static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
  return r;
}

void SetPendingCaption(const std::string& caption) {
  std::lock_guard<std::mutex> g(g_captionLock);
  g_pendingCaption = TruncateUtf8(caption, kPendingCaptionLimit);
}

std::string GetPendingCaption(bool take) {
  // Copy and clear share one lock, so a caption set by another thread in between cannot be lost.
  std::lock_guard<std::mutex> g(g_captionLock);
  std::string c = g_pendingCaption;
  if (take) g_pendingCaption.clear();
  return c;
}

int GetAfterQueueAction() { return g_afterQueue; }
void SetAfterQueueAction(int action) { g_afterQueue = action; }
bool GetExitAfterQueue() { return g_exitAfterQueue; }
void SetExitAfterQueue(bool exit) { g_exitAfterQueue = exit; }

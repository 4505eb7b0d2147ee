/*
 * Counts frames and stops in two atomics, so callers need no lock; the frame itself is never read.
 */
#include "staging/preview_standin.h"

#include <atomic>

namespace {
std::atomic<int> g_framesPut{0};
std::atomic<int> g_stops{0};
}  // namespace

void PutPreviewFrame(const PreviewFrame*) { ++g_framesPut; }
void StopPreviewThread() { ++g_stops; }

int PreviewFramesPut() { return g_framesPut; }
int PreviewStops() { return g_stops; }
void ClearPreviewCounts() {
  g_framesPut = 0;
  g_stops = 0;
}

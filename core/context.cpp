/*
 * Holds the shared session record and answers questions from it. The helpers go through
 * CurrentCore, so they use g_coreContext until g_core is set and the caller's record afterwards.
 * They read the record at each call and cache nothing.
 */
#include "core/context.h"

#include "platform/system.h"

CoreContext g_coreContext;
CoreContext* g_core = nullptr;

// Cleared field by field because a record holding atomics cannot be assigned as a whole.
void CoreContext::Reset() {
  callback = nullptr;
  taskMode = 0;
  activeWorkers = 0;
  workersStarted = 0;
  sessionRows = 0;
  queueStartTick = 0;
  taskStartTick = 0;
  elapsedMs = 0;
  remainingS = 0;
  sourceMB = 0;
  outputKB = 0;
  bitrate = 0;
  doneCount = 0;
  outputFiles = 0;
  skippedCount = 0;
  failedCount = 0;
  sessionTotals.mediaMs = 0;
  sessionTotals.frames = 0;
  sessionTotals.encodeMs = 0;
  sessionTotals.fpsSum = 0;
  systemInfo.cpu = CpuDescription();
  systemInfo.processorCount = 0;
  systemInfo.cpuClockMHz = 0;
  systemInfo.cpuName.clear();
  systemInfo.gpuName.clear();
  extensions = nullptr;
  httpPort = 0;
  htdocs.clear();
  streamingJobs = 0;
  streamedBytes = 0;
  mainWindow = 0;
  audioEncoderCount = 0;
  speedFactor = 0;
  build = 0;
}

CoreContext& CurrentCore() { return g_core ? *g_core : g_coreContext; }

int CoreProcessorCount() {
  const int n = CurrentCore().systemInfo.processorCount.load();
  if (n > 0) return n;
  const int platform = GetProcessorCount();
  return platform > 0 ? platform : 1;
}

int AllowedProcessorCount(uint32_t mask) {
  const int processors = CoreProcessorCount();
  if (mask == 0) return processors;
  int n = 0;
  // Mask 0x5 on two processors gives 1; the limit of 32 keeps the shift defined.
  for (int i = 0; i < processors && i < 32; ++i)
    if (mask & (1u << i)) ++n;
  return n;
}

int CoreNotify(int code, const void* data, intptr_t extra) {
  // Loaded once, so the pointer tested is the pointer called.
  NotifyCallback cb = CurrentCore().callback.load();
  return cb ? cb(code, data, extra) : 0;
}

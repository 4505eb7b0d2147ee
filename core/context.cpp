#include "core/context.h"

CoreContext g_coreContext;
CoreContext* g_core = nullptr;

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
  sessionTotals.a = 0;
  sessionTotals.b = 0;
  sessionTotals.c = 0;
  sessionTotals.d = 0;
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

int CoreNotify(int code, const void* data, intptr_t extra) {
  CoreContext* ctx = g_core ? g_core : &g_coreContext;
  NotifyCallback cb = ctx->callback.load();
  return cb ? cb(code, data, extra) : 0;
}

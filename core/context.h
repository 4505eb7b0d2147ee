// The record through which the core reaches its host (the front end) and in
// which the session's counters are kept.
#pragma once

#include "platform/handles.h"

#include <atomic>
#include <cstdint>
#include <string>

// The host's notification function: a notification code, a text or data
// pointer and an extra word; returns the answer of prompts.
using NotifyCallback = int (*)(int code, const void* data, intptr_t extra);

// Notification codes understood by the host.
enum UiNotifyCode {
  kNotifyConsole = 1,
  kNotifyAlert = 2,
  kNotifyCommandLine = 3,
  kNotifyPopup = 4,
  kNotifyYesNoCancel = 5,
  kNotifyYesNo = 6,
  kNotifyYesNoRemember = 7,
  kNotifyOkCancel = 8,
  kNotifyCountdown = 9,
  kNotifyLog = 10,
  kNotifyStatus = 12,
  kNotifyState = 13,
  kNotifyRefresh = 14,     // data: the refresh level, extra: the delay in main-timer ticks
  kNotifyTaskList = 15,    // the task list is rebuilt from the queue
  kNotifyExpertStatus = 16,  // data: an encoder's status line for the expert view
  kNotifyTaskStart = 17,     // data: the task, extra: its position in the queue
  kNotifyTaskEnd = 18,       // data: the task, extra: its position in the queue
  kNotifyRunStart = 19,      // an answer of kNotifyCancel cancels the run
  kNotifyRunEnd = 20,
  kNotifyAppCommand = 21,  // data: a WM_APP command text, extra: the word sent with it
  kNotifyPreviewFrame = 22,  // data: the PreviewFrame, extra: its task
  kNotifyAutoRevert = 23,  // the preferences are reverted after a change, as the user chose
  kNotifyMainWindow = 24,  // data: the main-window object (null when it goes)
};
constexpr int kNotifyCancel = 2;

// The modes of a run: overall.task.mode, kept in CoreContext::taskMode.
enum TaskMode : int32_t {
  kTaskModeTranscode = 0,
  kTaskModeBenchmark = 1,  // encodes into the null device
  kTaskModeDemux = 2,
  kTaskModeSplit = 3,
  kTaskModeRenameByTags = 4,
  kTaskModeStreaming = 5,
};

// The protocols of the streaming task mode: overall.streaming.protocol.
enum StreamingProtocol : int32_t { kStreamingRtp = 0, kStreamingHttp = 1 };

// Statistics summed from every finished transcode context of a session.
struct SessionTotals {
  std::atomic<int32_t> mediaMs{0};   // the contexts' media lengths
  std::atomic<int32_t> frames{0};    // frames encoded
  std::atomic<int32_t> encodeMs{0};  // time spent encoding
  std::atomic<float> fpsSum{0};      // the contexts' frame rates, summed
};

// What the system-information provider tells about the processor and the
// board (filled once by the start-up thread).
struct CpuDescription {
  int32_t family = 0, model = 0, stepping = 0;
  // Non-zero when the processor has the feature.
  int32_t mmx = 0, mmx2 = 0, amd3dnow = 0, amd3dnowEx = 0, sse = 0, sse2 = 0, sse3 = 0, ssse3 = 0, sse4 = 0;
  int32_t l1CacheKB = 0, l2CacheKB = 0;
  // PCI vendor id in the high and device id in the low half.
  uint32_t northBridge = 0, southBridge = 0, thirdBridge = 0;
  std::string vendor;
};

// Processor and system description.
struct SystemInfo {
  CpuDescription cpu;
  std::atomic<int> processorCount{0};
  std::atomic<int> cpuClockMHz{0};
  std::string cpuName;  // blanks squeezed
  std::string gpuName;
};

struct ExtensionInfo;

struct CoreContext {
  std::atomic<NotifyCallback> callback{nullptr};
  std::atomic<int32_t> taskMode{0};  // TaskMode
  std::atomic<int32_t> activeWorkers{0};
  std::atomic<int32_t> workersStarted{0};
  std::atomic<int32_t> sessionRows{0};
  std::atomic<uint32_t> queueStartTick{0};
  std::atomic<uint32_t> taskStartTick{0};
  std::atomic<int32_t> elapsedMs{0};
  std::atomic<int32_t> remainingS{0};
  std::atomic<int32_t> sourceMB{0};
  std::atomic<int32_t> outputKB{0};
  std::atomic<int32_t> bitrate{0};
  std::atomic<int32_t> doneCount{0};
  std::atomic<int32_t> outputFiles{0};
  std::atomic<int32_t> skippedCount{0};
  std::atomic<int32_t> failedCount{0};
  SessionTotals sessionTotals;
  SystemInfo systemInfo;
  ExtensionInfo* extensions = nullptr;
  std::atomic<uint32_t> httpPort{0};
  std::string htdocs;
  std::atomic<int32_t> streamingJobs{0};
  std::atomic<uint64_t> streamedBytes{0};
  std::atomic<HWND> mainWindow{0};
  std::atomic<int32_t> audioEncoderCount{0};
  std::atomic<float> speedFactor{0};
  uint32_t build = 0;

  // Back to the zero-filled state of a fresh start.
  void Reset();
};

constexpr uint32_t kBuildNumber = 4772;
constexpr int kVersion[4] = {0, 7, 5, 4772};

// The one instance, and the core's pointer to it (set by CoreInit).
extern CoreContext g_coreContext;
extern CoreContext* g_core;

// The record the core was started with, else the one instance.
CoreContext& CurrentCore();

// The processors the program may use: the current record's count, else the
// platform's (NUMBER_OF_PROCESSORS, else the online processors); at least 1.
int CoreProcessorCount();
// Processors allowed by an affinity mask: all of CoreProcessorCount for 0,
// else those whose bit is set (bits beyond the processor count do not
// count).
int AllowedProcessorCount(uint32_t mask);

// Calls the host's notification function; 0 when there is none.
int CoreNotify(int code, const void* data, intptr_t extra = 0);

// A state notification (kNotifyState) carries the state in the data
// argument and nothing in the extra word, as the notification hub reads it.
inline const void* NotifyStateData(int state) { return reinterpret_cast<const void*>(static_cast<intptr_t>(state)); }
inline int NotifyStateOf(const void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }

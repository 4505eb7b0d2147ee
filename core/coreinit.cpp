/*
 * Brings the core up in a fixed order and takes it down again. CoreInit stores the caller's record
 * in g_core, fills it step by step and reaches the upper layers through g_hooks, so SetCoreHooks
 * has to run before it. A failing step returns at once and leaves the earlier steps in place.
 * CoreUninit stops the hooked services before it frees the muxers, preferences, log and strings.
 */
#include "core/coreinit.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/system.h"
#include "core/cpuinfo.h"
#include "core/encodertypes.h"
#include "core/muxer.h"
#include "core/services.h"
#include "core/task.h"

#include <string>

namespace {
CoreHooks g_hooks;
// Owned here; GetCoreMuxer lends out plain pointers, which end when a slot is reset or refilled.
std::unique_ptr<CMuxer> g_muxers[kMuxerCount];
std::string g_coreFolder;
}  // namespace

void SetCoreHooks(const CoreHooks& hooks) { g_hooks = hooks; }
const CoreHooks& GetCoreHooks() { return g_hooks; }

CMuxer* GetCoreMuxer(int index) { return (index >= 0 && index < kMuxerCount) ? g_muxers[index].get() : nullptr; }

int CoreInit(CoreContext* ctx, const char* prefsFile, int) {
  // 1.
  g_core = ctx;
  g_coreFolder = GetAppPath();
  // 2. Log file.
  if (GetPrefInt("overall.generic.logging")) OpenLogFile(GetPrefString("overall.generic.logfile").c_str());
  // 3. Network adapters.
  ReadAdapterList();
  // 4. Processor count: the environment's, else the online processors.
  ctx->systemInfo.processorCount = GetProcessorCount();
  // 5. Task defaults.
  InitTaskDefaults();
  // 6. A definition file of the caller's own.
  if (prefsFile && LoadCorePrefs(false, prefsFile, 0, "prefs") != 0) return 3;
  // 7. Without a host, notifications go to the console.
  if (!ctx->callback.load()) ctx->callback = &ConsoleNotify;
  // 8. Processor-clock sample.
  GetCpuClock(1);
  // 9.
  ctx->taskMode = GetPrefInt("overall.task.mode");
  // 10. The eight muxer objects; an earlier start that failed later on
  // may have left some.
  for (int i = 0; i < kMuxerCount && g_hooks.createMuxer; ++i) {
    g_muxers[i] = g_hooks.createMuxer(i);
    if (!g_muxers[i]) {
      SetCoreLastError("Error initializing muxer");
      return 2;
    }
  }
  // 11. The core's string table.
  std::string lang = g_coreFolder + "lang.xml";
  // A missing file is not an error; CoreText then falls back to the ids.
  if (FileExist(lang)) {
    std::string languages;
    if (!CoreStrings().Load(lang, "fqcore", GetPrefInt("overall.ui.language"), &languages, 512)) {
      SetCoreLastError("Language data cannot be loaded.");
      return 4;
    }
    g_prefTree.SetDefault("overall.presets.languages", languages.c_str(), true);
  }
  // 12. The web interface.
  if (GetPrefInt("overall.httpd.enabled") && g_hooks.startHttpd) {
    // A web interface that does not start raises an alert but does not fail CoreInit; extensions
    // are loaded only once it runs.
    if (g_hooks.startHttpd() != 0) {
      CoreNotify(kNotifyAlert, CoreText("httpd_error"), 0);
    } else if (g_hooks.loadExtensions) {
      g_hooks.loadExtensions("extensions", &ctx->extensions);
    }
  }
  // 13.
  CLogger().LogId("inited");
  return 0;
}

void CoreUninit(CoreContext* ctx) {
  if (!ctx) return;
  FreeAdapterList();
  if (g_hooks.stopPreviewPlayer) g_hooks.stopPreviewPlayer();
  if (g_hooks.stopHttpd) g_hooks.stopHttpd();
  // Logged here because CloseLogFile follows further down.
  CLogger("httpd").LogId("httpd_stopped");
  // Extensions go after the server has stopped, the reverse of the order at the start.
  if (g_hooks.freeExtensions) g_hooks.freeExtensions(&ctx->extensions);
  if (g_hooks.freeWinampPlugins) g_hooks.freeWinampPlugins();
  if (g_hooks.shutdownDiscAccess) g_hooks.shutdownDiscAccess();
  for (std::unique_ptr<CMuxer>& m : g_muxers) m.reset();
  CloseAnalysisMutex();
  g_prefTree.Free();
  CloseLogFile();
  CoreStrings().Free();
}

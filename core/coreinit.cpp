// Bringing the core up and down.
#include "core/app.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/system.h"
#include "encoders/muxer.h"
#include "core/services.h"
#include "core/task.h"
#include "server/extensions.h"
#include "server/httpd.h"
#include "server/sysinfo.h"
#include "staging/disc_standin.h"
#include "staging/player_standin.h"
#include "staging/winamp_standin.h"

#include <string>

namespace {
CMuxer* g_muxers[8] = {nullptr};
std::string g_coreFolder;
}  // namespace

CMuxer* GetCoreMuxer(int index) { return (index >= 0 && index < 8) ? g_muxers[index] : nullptr; }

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
  // 10. The eight muxer objects.
  for (int i = 0; i < 8; ++i) {
    delete g_muxers[i];  // left by an earlier start that failed later on
    g_muxers[i] = CreateMuxer(i);
    if (!g_muxers[i]) {
      SetCoreLastError("Error initializing muxer");
      return 2;
    }
  }
  // 11. The core's string table.
  std::string lang = g_coreFolder + "lang.xml";
  if (FileExist(lang)) {
    std::string languages;
    if (!CoreStrings().Load(lang, "fqcore", GetPrefInt("overall.ui.language"), &languages, 512)) {
      SetCoreLastError("Language data cannot be loaded.");
      return 4;
    }
    g_prefTree.SetDefault("overall.presets.languages", languages.c_str(), true);
  }
  // 12. The web interface.
  if (GetPrefInt("overall.httpd.enabled")) {
    if (StartHttpd() != 0) {
      CoreNotify(kNotifyAlert, CoreText("httpd_error"), 0);
    } else {
      LoadExtensions("extensions", &ctx->extensions);
    }
  }
  // 13.
  CLogger().LogId("inited");
  return 0;
}

void CoreUninit(CoreContext* ctx) {
  if (!ctx) return;
  FreeAdapterList();
  StopPreviewPlayer();
  StopHttpd();
  CLogger("httpd").LogId("httpd_stopped");
  FreeExtensionList(&ctx->extensions);
  standin::FreeWinampPlugins();
  CdromShutdown();
  for (CMuxer*& m : g_muxers) {
    delete m;
    m = nullptr;
  }
  CloseAnalysisMutex();
  g_prefTree.Free();
  CloseLogFile();
  CoreStrings().Free();
}

#include "app/app.h"

#include "app/cmdline.h"
#include "core/appstate.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/coreinit.h"
#include "core/engine/coreservices.h"
#include "core/engine/taskcontrol.h"
#include "core/logger.h"
#include "core/muxer.h"
#include "core/prefs.h"
#include "core/queuefile.h"
#include "encoders/muxers.h"
#include "gui/guistrings.h"
#include "gui/notify.h"
#include "gui/session.h"
#include "gui/window.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/msgbox.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gtk/gtkbackend.h"
#include "platform/ui/resources.h"
#include "server/extensions.h"
#include "server/httpd.h"
#include "server/uimethods.h"
#include "server/xmlrpc.h"
#include "staging/disc_standin.h"
#include "staging/frontend_standin.h"
#include "staging/mainwindow_standin.h"
#include "staging/player_standin.h"
#include "staging/winamp_standin.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <ctime>

const char* const kErrPrefTree = "Error initializing preference tree.";
const char* const kErrCodecDefs = "Error loading codecs definition file.";
const char* const kErrCore = "Error initializing the core engine.";
const char* const kErrResource = "Error loading resource DLL";
const char* const kErrGuiInstance = "Error creating GUI instance.";
const char* const kErrMainWindow = "Error creating the main window";
const char* const kErrWinsock = "Error initializing Winsock";

namespace {
constexpr const char* kProduct = "Fennoquill";

// Device plug-ins that give the program an edition of its own.
struct EditionRow {
  const char* id;
  const char* label;
};
const EditionRow kEditions[] = {
    {"pocket", "Pocket Edition"},     {"slate", "Slate Edition"},     {"phone", "Phone Edition"},
    {"handheld", "Handheld Edition"}, {"console", "Console Edition"}, {"music", "Music Edition"},
    {"musicplus", "Music Edition"},
};

// The main-window object. The start-up thread takes a share of it under
// the lock and calls it without the lock held: a call that sends a message
// to the GUI thread must not wait on a lock that thread may want.
std::mutex g_mainLock;
std::shared_ptr<CDlgMainBase> g_mainWindow;

template <typename F>
void WithMainWindow(F f) {
  std::shared_ptr<CDlgMainBase> w;
  {
    std::lock_guard<std::mutex> g(g_mainLock);
    w = g_mainWindow;
  }
  if (w) f(*w);
}

void DropMainWindow() {
  std::shared_ptr<CDlgMainBase> w;
  {
    std::lock_guard<std::mutex> g(g_mainLock);
    w.swap(g_mainWindow);
  }
  if (w) w->DestroyMain();
}

bool MainWindowNormal() {
  bool normal = false;
  WithMainWindow([&](CDlgMainBase& w) { normal = g_coreContext.mainWindow && w.IsPlacementNormal(); });
  return normal;
}
// The preference definitions, the values that suit this host (kept for
// every later reset of the preferences) and the codec definitions; false
// (with the failure shown) when a definition file does not load.
bool LoadDefinitions(const std::string& programFolder) {
  if (LoadCorePrefs(false, (programFolder + "fqcore.xml").c_str(), 0, "FennoquillPrefs") != 0) {
    // The reason follows the fixed text on a line of its own.
    std::string reason = g_prefTree.LoadError();
    MessageBoxText(0, reason.empty() ? kErrPrefTree : std::string(kErrPrefTree) + "\n" + reason, "",
                   MB_OK | MB_ICONERROR);
    return false;
  }
  if (IsUnderWine()) LoadPlatformPrefs((programFolder + "wine.xml").c_str());
  if (LoadCodecDefs(false, (programFolder + "fqcodecs.xml").c_str(), 0) != 0) {
    MessageBoxText(0, kErrCodecDefs, "", MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
}

// The marker file keeps the user's data beside the program; then the
// user's values (a missing file is normal). Saves killed before their
// rename may have left temporary files of the user's files.
void LoadUserValues(const std::string& programFolder) {
  if (FileExist(programFolder + "fqlocal.dat")) SetPrefDefault("overall.ui.dataDir", ".");
  for (const char* own : {"prefs.xml", "queue.xml", "rss.xml"}) RemoveStaleTemporaries(GetDataPath(own));
  LoadPrefsKeeping(GetDataPath("prefs.xml").c_str(), nullptr);
}

// The resource bundle the language's string table names, else the default
// one; false (with the failure shown) when neither loads.
bool LoadResources(const std::string& programFolder) {
  int err = 0;
  bool loaded = false;
  std::string res = GuiStrings().ResourceFile();
  if (res.size() > 3) {
    std::string base = res.substr(0, res.size() - 3);
    if (!base.empty() && base.back() == '.') base.pop_back();
    loaded = LoadResourceBundle(programFolder + base + ".dll", &err);
  }
  if (!loaded) loaded = LoadResourceBundle(programFolder + "fqres.dll", &err);
  if (!loaded) MessageBoxText(0, kErrResource, StrPrintf("%d", err), MB_OK | MB_ICONERROR);
  return loaded;
}

// The about text: the version line (the language file's format, when it
// fits its arguments), then the copyright.
std::string AboutText() {
  std::string ver;
  const char* verInfo = GuiStrings().Get("ver_info");
  if (!verInfo || !FormatChecked(ver, verInfo,
                                 {kProduct, kVersion[0], kVersion[1], kVersion[2], kVersion[3], __DATE__, __TIME__}))
    ver = StrPrintf("%s %d.%d.%d.%d (%s, %s)", kProduct, kVersion[0], kVersion[1], kVersion[2], kVersion[3], __DATE__,
                    __TIME__);
  ver = TruncateUtf8(ver, 511);
  const char* copyright = GuiStrings().Get("copyright_info");
  return ver + "\n\n" + (copyright ? copyright : "");
}

// The UI mode the main window is made for: the one read at the first
// pass, kept while it is valid.
int UiModeToCreate() {
  AppState& app = App();
  int mode = app.cachedUiMode;
  if (mode < kUiModeSimple || mode > kUiModeSkinned) {
    mode = GetPrefInt("overall.ui.mode");
    app.cachedUiMode = mode;
  }
  return mode;
}

// Makes the new main window ready and shows it; on the first pass (with
// the command line) the queue is filled from the command line, else from
// queue.xml.
void ShowMainWindow(HWND main, const char* firstPassCommandLine) {
  AppState& app = App();
  RegisterDropTarget(main);
  if (firstPassCommandLine) {
    if (ParseCommandLine(firstPassCommandLine, 1) == 0) LoadQueueXml(GetDataPath("queue.xml").c_str());
    CFileList::Refresh();
    SelectTaskRow(true, 0);
  }
  app.recreateMain = false;
  g_mainWindow->BuildDynamicMenus();
  g_mainWindow->RefreshInfo(3);
  if (app.welcomeOpened) g_mainWindow->Minimize();
  else g_mainWindow->Show();
}

// What start-up asks of the shown window: the page of the -ext extension,
// the quit a feed notice asks for, or the transcoding -start asks for.
void PostStartRequests(HWND main) {
  AppState& app = App();
  if (app.extSet) {
    // The id goes into the address escaped, and the address is not cut.
    std::string url = GetCoreUrlString(8, UrlEncode(app.extValue).c_str());
    OpenWebUI(url.c_str(), nullptr, false);
  }
  if (CachedFeed().noticeDelay < 0) PostQuit(0);
  else if (app.startFlag && g_coreContext.mainWindow) PostAppCommand(main, "transcode");
}

// After the message loop: the browser, the feed cache and the drop target
// go, then the window.
void CloseMainWindow(HWND main) {
  TerminateBrowser();
  if (CachedFeed().dirty) SaveCachedFeed(GetDataPath("rss.xml").c_str());
  RevokeDropTarget(main);
  g_coreContext.mainWindow = 0;
  DropMainWindow();
}

}  // namespace

void RegisterProgramLayers() {
  CoreHooks hooks;
  hooks.createMuxer = &CreateMuxer;
  hooks.startHttpd = &StartHttpd;
  hooks.stopHttpd = &StopHttpd;
  hooks.loadExtensions = &LoadExtensions;
  hooks.freeExtensions = &FreeExtensionList;
  hooks.stopPreviewPlayer = &StopPreviewPlayer;
  hooks.freeWinampPlugins = &standin::FreeWinampPlugins;
  hooks.shutdownDiscAccess = &CdromShutdown;
  SetCoreHooks(hooks);
  TaskListQueries taskList;
  taskList.nextSelectedRow = &NextSelectedRow;
  taskList.focusedRow = &FocusedTaskRow;
  SetTaskListQueries(taskList);
}

std::string EditionIdFrom(const std::string& pluginName) {
  if (pluginName.size() <= 4) return "";
  std::string rest = pluginName.substr(4);
  size_t dot = pluginName.find('.');
  if (dot != std::string::npos && dot >= 4) rest = pluginName.substr(4, dot - 4);
  return TruncateUtf8(rest, 31);
}

std::string EditionLabelFor(const std::string& editionId) {
  for (const EditionRow& r : kEditions)
    if (editionId == r.id) return r.label;
  return "";
}

std::string BuildCaption(const std::string& captionPref) {
  std::string c = UTF8toANSI(captionPref.c_str());
  if (!c.empty() && c[0] == '.') return c.substr(1);
  if (c.find(kProduct) == std::string::npos)
    c = std::string(kProduct) +
        StrPrintf(" %d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
  return c;
}

int InitStreaming() {
  std::string cache = GetPrefString("overall.streaming.cacheDir");
  if (cache.empty()) cache = GetDataPath("streaming");
  if (!IsDirectory(cache)) MakeDir(cache);
  return StartStreamingServer(GetPrefInt("overall.streaming.port"), cache.c_str());
}

int InitApplication() {
  AppState& app = App();
  // 1. The program folder becomes the current folder.
  app.programFolder = GetAppPath();
  if (chdir(app.programFolder.c_str()) != 0) {
    // Start-up goes on: every file of the program is found by its full path.
  }
  app.codePage = GetACP();
  // 2. Splash window.
  ShowSplash();
  // 3. The context record.
  g_coreContext.Reset();
  g_coreContext.callback = &Notify;
  g_coreContext.build = kBuildNumber;
  // 4.-6. Preference, platform and codec definitions.
  if (!LoadDefinitions(app.programFolder)) return -1;
  app.editionId = EditionIdFrom(GetPrefString("overall.ui.lastLoadedPlugin"));
  app.editionLabel = EditionLabelFor(app.editionId);
  // 7.-8. The data folder and the user's values.
  LoadUserValues(app.programFolder);
  // 9. The start-up thread.
  app.initThread.Start(&InitThreadProc);
  // 10. The core.
  if (CoreInit(&g_coreContext, nullptr, 0) != 0) {
    MessageBoxText(0, kErrCore, "", MB_OK | MB_ICONERROR);
    return -1;
  }
  // 11.
  app.httpRunning = g_coreContext.httpPort != 0;
  // 12. Language suffix.
  int lang = GetPrefInt("overall.ui.language");
  app.langSuffix = (lang == 2 || (lang == 0 && app.codePage == 936)) ? "_zh" : "";
  // 13. The GUI and plug-in string tables.
  std::string langFile = app.programFolder + "lang.xml";
  GuiStrings().Load(langFile, "fqgui", lang);
  PluginStrings().Load(langFile, "plugins", lang);
  // 14. The resource bundle.
  if (!LoadResources(app.programFolder)) return -1;
  app.resourcesLoaded = true;
  // 15. Caption.
  app.caption = BuildCaption(GetPrefString("overall.ui.caption"));
  // 16. About text.
  app.about = AboutText();
  // 17. Streaming task mode.
  if (GetPrefInt("overall.task.mode") == kTaskModeStreaming) InitStreaming();
  return 0;
}

void StopInitThread() {
  AppState& app = App();
  app.initThread.RequestStop();
  app.initThread.Join(kWaitInfinite);
}

void ExitApplication() {
  AppState& app = App();
  StopInitThread();
  app.caption.clear();
  app.about.clear();
  if (app.resourcesLoaded) FreeResourceBundle();
  app.resourcesLoaded = false;
  if (SavePrefsXml(GetDataPath("prefs.xml").c_str()) != 0)
    MessageBoxText(0, "The preferences could not be saved to " + GetDataPath("prefs.xml"), "", MB_OK | MB_ICONERROR);
  StopStreamingServer();
  CoreUninit(&g_coreContext);
  GuiStrings().Free();
  PluginStrings().Free();
}

int InitThreadProc(CStopRequest& stop) {
  uint32_t started = GetTickCount32();
  bool gpu = DetectCudaGPU();
  while (!g_coreContext.mainWindow) {
    if (stop.WaitFor(100)) return 0;
  }
  ScanWinampPlugins(&g_coreContext);
  if (stop.IsSet()) return 0;
  if (GetPrefInt("overall.ui.console")) WithMainWindow([](CDlgMainBase& w) { w.CreateConsole(); });

  std::string status = g_coreContext.systemInfo.cpuName;
  size_t at = status.find('@');
  if (at != std::string::npos && at > 0) status = status.substr(0, at);
  if (gpu && !g_coreContext.systemInfo.gpuName.empty()) status += " / " + g_coreContext.systemInfo.gpuName;
  WithMainWindow([&](CDlgMainBase& w) { w.SetStatusText(status.c_str(), 1, 0); });

  struct tm now = GetLocalTime();
  if (now.tm_yday * 100 + now.tm_hour != CachedFeed().stamp) CheckOnlineUpdates(24);

  while (!MainWindowNormal()) {
    if (stop.WaitFor(1000)) return 0;
  }
  FeedCache& feed = CachedFeed();
  // The feed comes from the network: only web links are opened from it.
  if (StartsWithNoCase(feed.noticeLink.c_str(), "http://") || StartsWithNoCase(feed.noticeLink.c_str(), "https://")) {
    while (static_cast<int>(GetTickCount32() - started) < feed.noticeDelay) {
      if (stop.WaitFor(1000)) return 0;
    }
    OpenURL(feed.noticeLink.c_str());
  }
  if (feed.updateAvailable) {
    if (GetPrefInt("overall.ui.noWelcome") < static_cast<int>(kBuildNumber)) {
      const char* prompt = GuiStrings().GetOrId("update_prompt");
      if (MessageBoxText(g_coreContext.mainWindow, prompt, "Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES)
        OpenUpdatePage();
    } else if (!stop.WaitFor(15000)) {
      OpenUpdatePage();
    }
  }
  return 0;
}

int WinMain(const char* commandLine) {
  AppState& app = App();
  RegisterProgramLayers();
  // Taken before start-up makes the program folder the current folder.
  app.startFolder = GetCurrentFolder();
  // 1. Accelerators belong to the resource bundle; sockets need no set-up;
  // a child that exits must not end the program with SIGPIPE.
  InitProcessLayer();
  // The display when there is one (FENNOQUILL_UI and DISPLAY decide).
  InstallUiBackendFromEnvironment();
  // 2. Flags only.
  ParseCommandLine(commandLine, 0);
  SetAssumeAnswer(app.assume);
  // 3.
  if (InitApplication() != 0) {
    StopInitThread();
    return -1;
  }
  // 4. The cached feed; the program's icon.
  LoadCachedFeed(GetDataPath("rss.xml").c_str());
  SetProgramIcon(LoadIcon(GetResourceInstance(), 106));

  // 5. The main-window loop; it runs again when the UI mode switches.
  bool firstPass = true;
  int code = 0;
  do {
    if (app.recreateMain) DestroyAllDialogs();
    {
      std::lock_guard<std::mutex> g(g_mainLock);
      g_mainWindow.reset(NewMainWindow(UiModeToCreate()));
    }
    if (!g_mainWindow) {
      MessageBoxText(0, kErrGuiInstance, "", MB_OK | MB_ICONERROR);
      StopInitThread();
      return -1;
    }
    if (GetPrefInt("overall.ui.noWelcome") < static_cast<int>(kBuildNumber) - 10) app.welcomeOpened = OpenWelcomePage();
    g_mainWindow->CreateMain();
    if (!g_coreContext.mainWindow) {
      MessageBoxText(0, kErrMainWindow, "", MB_OK | MB_ICONERROR);
      StopInitThread();
      DropMainWindow();
      return 0;
    }
    HWND main = g_coreContext.mainWindow;
    ShowMainWindow(main, firstPass ? commandLine : nullptr);
    PostStartRequests(main);
    RegisterUiMethods();

    code = RunMessageLoop(g_mainWindow.get(), app.exitFlag && !app.startFlag);
    firstPass = false;
    CloseMainWindow(main);
  } while (app.recreateMain);

  // 6. Shutdown.
  StopInitThread();
  StopTask(nullptr);
  WaitWorkers(10000);
  ExitApplication();
  return code;
}

int AppMain(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  int code = WinMain(JoinCommandLine(args).c_str());
  if (code < 0) return 255;
  return code > 255 ? 255 : code;
}

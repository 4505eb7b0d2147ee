// Program start-up and shutdown: the entry point, the application and core
// initialisers and their counterparts, the command line and the data folder.
#pragma once

#include "platform/stringtable.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CoreContext;

// Application-wide state kept from start-up to shutdown.
struct AppState {
  std::string programFolder;
  // The current folder when the program started, ending in '/': relative
  // names on the command line are names in it. Empty: names stay as given.
  std::string startFolder;
  unsigned codePage = 0;
  std::string editionId;     // at most 31 characters
  std::string editionLabel;  // empty: none
  std::mutex uiMutex;        // used only by the notification hub
  std::string caption;
  std::string about;
  std::string langSuffix;  // "_zh" or empty
  bool startFlag = false;
  bool exitFlag = false;
  int assume = 0;  // 0 none, 1 yes, 2 no, 3 cancel, 4 default
  std::string extValue, pluginValue;
  bool extSet = false, pluginSet = false;
  bool httpRunning = false;
  bool welcomeOpened = false;
  std::atomic<bool> recreateMain{false};
  int cachedUiMode = -1;
  bool resourcesLoaded = false;

  std::thread initThread;
  std::atomic<bool> initStop{false};
  std::atomic<bool> initDone{false};

  // Back to the state before start-up (tests run start-up more than once).
  void Reset();
};
AppState& App();

// The GUI and plug-in string tables ("fqgui" and "plugins" of lang.xml).
CStringTable& GuiStrings();
CStringTable& PluginStrings();

// The program's entry: start-up, the main-window loop and shutdown.
int AppMain(int argc, char** argv);
// The same on one command-line text; returns the exit code of the message
// loop, -1 when start-up fails, 0 when no main window could be made.
int WinMain(const char* commandLine);

int InitApplication();
void ExitApplication();
int CoreInit(CoreContext* ctx, const char* prefsFile, int);
void CoreUninit(CoreContext* ctx);
void InitThreadProc();
int ParseCommandLine(const char* text, int pass);
// The program's arguments as one command text that ParseCommandLine splits
// back into exactly these arguments: each is written bare when it holds no
// blank or quote, else quoted with Q.
std::string JoinCommandLine(const std::vector<std::string>& args);
std::string GetDataPath(const char* name);
void ResetDataPath();
int InitStreaming();

// The edition label for an edition id; empty when the table has none.
std::string EditionLabelFor(const std::string& editionId);
// The edition id cut from the last loaded device plug-in's name.
std::string EditionIdFrom(const std::string& pluginName);
// The window caption from overall.ui.caption.
std::string BuildCaption(const std::string& captionPref);

// Fixed start-up failure texts.
extern const char* const kErrPrefTree;
extern const char* const kErrCodecDefs;
extern const char* const kErrCore;
extern const char* const kErrResource;
extern const char* const kErrGuiInstance;
extern const char* const kErrMainWindow;
extern const char* const kErrWinsock;

// The application's state from start-up to shutdown (AppState, one
// instance) and the data folder that holds the user's files.
//
// Start-up fills the record on its own thread before the start-up thread
// and the main window exist; afterwards the fields are read from the GUI
// thread, except the atomics, which the start-up thread and the session
// workers also use. GetDataPath settles the folder once, under a lock, and
// may be called from any thread.
#pragma once

#include "platform/workerthread.h"

#include <atomic>
#include <mutex>
#include <string>

// Entries of overall.ui.mode: the skinned mode has a main window of its own.
enum UiMode : int { kUiModeSimple = 0, kUiModeNormal = 1, kUiModeExpert = 2, kUiModeSkinned = 3 };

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
  int assume = 0;  // AssumeAnswer (platform/msgbox.h)
  std::string extValue, pluginValue;
  bool extSet = false, pluginSet = false;
  bool httpRunning = false;
  bool welcomeOpened = false;
  std::atomic<bool> recreateMain{false};
  int cachedUiMode = -1;  // UiMode; -1 until read
  bool resourcesLoaded = false;

  CWorkerThread initThread;  // the start-up thread; its stop request ends it

  // Back to the state before start-up (tests run start-up more than once).
  void Reset();
};
AppState& App();

// The path of a file in the data folder: overall.ui.dataDir when set ("."
// the program folder, the current folder; a relative text that names an
// environment variable stands for its value), else the per-user folder,
// made when it is missing. The folder is settled by the first call that
// finds one; when the per-user folder cannot be made the program folder
// serves, with a notice shown once.
std::string GetDataPath(const char* name);
// Forgets the settled folder (tests, and a preference change of it).
void ResetDataPath();

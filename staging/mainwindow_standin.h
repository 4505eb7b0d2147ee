// Stand-in for the main windows and the notification hub until the main
// window is built: a dialog of the window framework that runs the WM_APP
// commands, and the program's message loop on the windowing layer.
#pragma once

#include "gui/dialogtable.h"
#include "gui/window.h"
#include "platform/handles.h"

#include <cstdint>
#include <string>
#include <vector>

// The stand-in main window's dialog template.
constexpr int kMainWindowTemplate = 101;

class CDlgMainBase : public CDialogWindow {
 public:
  CDlgMainBase() { m_subclassWord = kMainWindowTemplate; }
  // Creates the window and publishes it as the core's main window.
  virtual int CreateMain();
  virtual const char* Kind() const = 0;
  void BuildDynamicMenus() {}
  void RefreshInfo(int) {}
  void SetStatusText(const char* text, int part, int flags);
  void CreateConsole() {}
  bool IsPlacementNormal();
  void Show();
  void Minimize();
  void Raise() {}
  // Runs a WM_APP command text.
  virtual void OnStringCommand(const char* command);
  void DestroyMain();
  HWND Handle() const { return m_hWnd; }
  const std::string& StatusText() const { return status_; }

  bool OnApp(WPARAM wp, LPARAM lp) override;
  bool OnClose(LPARAM lp) override;

 protected:
  std::string status_;
};

// A classic (mode 0-2) or skinned (mode 3) main window.
CDlgMainBase* NewMainWindow(int uiMode);

// Posts a WM_APP command text to the window (any thread).
void PostAppCommand(HWND window, const char* command);
// The WM_APP command texts the main window received, oldest first.
std::vector<std::string> AppCommandLog();
void ClearAppCommandLog();
// Sends a WM_APP command text to the main window and waits until it has
// run (any thread); nothing without a main window.
void SendAppCommand(const char* command, intptr_t word);
// Ends the message loop with the code (any thread).
void PostQuit(int code);
// Runs the layer's message loop on the calling thread until WM_QUIT and
// returns its code; every message first goes through the accelerators
// (table 112) on the main window. With exitWhenIdle the loop also ends
// (code 0) once nothing is left to do.
int RunMessageLoop(CDlgMainBase* main, bool exitWhenIdle);
// Drops whatever is queued for the calling thread.
void ResetMessageLoop();

// The front end's notification function.
int Notify(int code, const void* data, intptr_t extra);
// The task state the main window shows, as the last state notification
// set it (-1 before any).
int ShownTaskState();

// Stand-in for the main windows, the notification hub and the message loop
// until the windowing layer and the front end are built.
#pragma once

#include "platform/handles.h"

#include <cstdint>
#include <string>

class CDlgMainBase {
 public:
  virtual ~CDlgMainBase() = default;
  // Creates the window and publishes it as the core's main window.
  virtual int CreateMain();
  virtual const char* Kind() const = 0;
  void BuildDynamicMenus() {}
  void RefreshInfo(int) {}
  void SetStatusText(const char* text, int part, int flags);
  void CreateConsole() {}
  bool IsPlacementNormal() const { return shown_ && !minimized_; }
  void Show() { shown_ = true, minimized_ = false; }
  void Minimize() { shown_ = true, minimized_ = true; }
  void Raise() {}
  // Runs a WM_APP command text.
  virtual void OnStringCommand(const char* command);
  void DestroyMain();
  HWND Handle() const { return hwnd_; }
  const std::string& StatusText() const { return status_; }

 protected:
  HWND hwnd_ = 0;
  bool shown_ = false, minimized_ = false;
  std::string status_;
};

// A classic (mode 0-2) or skinned (mode 3) main window.
CDlgMainBase* NewMainWindow(int uiMode);

// The message loop: commands posted to the main window and the quit message.
void PostAppCommand(HWND window, const char* command);
void PostQuit(int code);
// Runs until the quit message and returns its code. With exitWhenIdle the
// loop also ends (code 0) once nothing is left to do.
int RunMessageLoop(CDlgMainBase* main, bool exitWhenIdle);
void ResetMessageLoop();

void DestroyAllDialogs();

// The front end's notification function.
int Notify(int code, const void* data, intptr_t extra);

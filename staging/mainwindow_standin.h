// Stand-in for the main windows until they are built: a dialog of the
// window framework that runs the WM_APP commands the session needs, takes
// the notification hub's calls (caption, state, log, status, progress,
// statistics, session start and end) and notes them, and the program's
// message loop on the windowing layer.
//
// Threads: the window belongs to the thread that created it; the hub and
// session control call its operations on that thread only. Each noted call
// also notes whether it ran on the window's own thread.
#pragma once

#include "gui/dialogtable.h"
#include "gui/window.h"
#include "platform/handles.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TaskItem;

// The stand-in main window's dialog template.
constexpr int kMainWindowTemplate = 101;

class CDlgMainBase : public CDialogWindow {
 public:
  CDlgMainBase() { m_subclassWord = kMainWindowTemplate; }
  ~CDlgMainBase() override;
  // Creates the window, publishes it as the core's main window and hands
  // the object to the notification hub.
  virtual int CreateMain();
  virtual const char* Kind() const = 0;
  void BuildDynamicMenus() {}
  void RefreshInfo(int) {}
  // The pending caption: the caption itself for no text, else "caption -
  // text".
  virtual void SetCaption(const char* text);
  virtual void SetStatusText(const char* text, int part, int style);
  virtual void ShowState(int state);
  virtual void ShowProgress(TaskItem* task);
  virtual void UpdateStats();
  virtual void OnSessionStart(int flag);
  virtual void OnSessionEnd();
  virtual void SetLogText(const char* text);
  // The expert view's status line.
  virtual void SetExpertStatus(const char* text);
  void CreateConsole() {}
  bool IsPlacementNormal();
  void Show();
  void Minimize();
  void Raise() {}
  // Runs a WM_APP command text.
  virtual void OnStringCommand(const char* command);
  void DestroyMain();
  HWND Handle() const { return m_hWnd; }
  std::string StatusText();

  // The calls noted so far ("ShowState 3", "SetLogText <text>", ...), and
  // how many ran on another thread than the window's.
  std::vector<std::string> Calls();
  int CallsOffThread();
  void ClearCalls();

  bool OnApp(WPARAM wp, LPARAM lp) override;
  bool OnClose(LPARAM lp) override;

 protected:
  void Note(const std::string& call);

  std::mutex noteLock_;
  std::vector<std::string> calls_;
  int offThread_ = 0;
  std::string status_;
};

// A classic (mode 0-2) or skinned (mode 3) main window.
CDlgMainBase* NewMainWindow(int uiMode);

// Posts a WM_APP command text to the window (any thread).
void PostAppCommand(HWND window, const char* command);
// The WM_APP command texts the main window received, oldest first.
std::vector<std::string> AppCommandLog();
void ClearAppCommandLog();
// Ends the message loop with the code (any thread).
void PostQuit(int code);
// Runs the layer's message loop on the calling thread until WM_QUIT and
// returns its code; every message first goes through the accelerators
// (table 112) on the main window. With exitWhenIdle the loop also ends
// (code 0) once nothing is left to do.
int RunMessageLoop(CDlgMainBase* main, bool exitWhenIdle);
// Drops whatever is queued for the calling thread.
void ResetMessageLoop();

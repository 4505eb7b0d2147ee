// The backend behind the windowing layer: whatever needs a person or a
// desktop (message boxes, file and folder dialogs, popup menus, modal
// dialogs waiting for an answer, the tray, opening documents). The headless
// backend, in use unless another is installed, answers from the -assume
// answer or from scripts that tests install; a display backend replaces it
// through SetUiBackend.
//
// Callers hold a share of the backend for as long as a call runs, so a
// backend replaced while another thread is inside it lives until that call
// returns.
#pragma once

#include "platform/ui/shell.h"
#include "platform/ui/uitypes.h"

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

struct FileDialogRequest {
  bool save = false;
  HWND owner = 0;
  std::vector<std::pair<std::string, std::string>> filters;  // (label, pattern)
  int filterIndex = 1;
  std::string title;
  std::string initialFolder;
  std::string initialName;
  DWORD flags = 0;
  // The answer: full paths, and the filter chosen.
  std::vector<std::string> files;
};

struct TrayRecord {
  DWORD action = 0;
  NOTIFYICONDATA data;
  bool result = false;
};

class IUiBackend {
 public:
  virtual ~IUiBackend() = default;
  virtual bool IsHeadless() const = 0;
  virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT style) = 0;
  // Fills request.files; false when cancelled.
  virtual bool FileDialog(FileDialogRequest& request) = 0;
  virtual std::string BrowseForFolder(HWND owner, const std::string& title, const std::string& initial) = 0;
  // The command chosen from a popup menu, 0 for none.
  virtual int TrackPopupMenu(HMENU menu, int x, int y, HWND owner) = 0;
  // A modal dialog is up and initialised.
  virtual void ModalDialogStarted(HWND dialog, int templateId) = 0;
  // The modal loop has nothing to do; true when the backend has ended the
  // dialog (the headless backend ends a dialog that its answer left open).
  virtual bool ModalDialogIdle(HWND dialog) = 0;
  virtual bool TrayIcon(DWORD action, const NOTIFYICONDATA& data) = 0;
  virtual bool ShellOpen(const std::string& target) = 0;

  // The window model changed; a display backend mirrors it. Called on the
  // thread that made the change, with no lock of the layer held; a backend
  // reads the model itself (the change kinds only say what to look at).
  virtual void WindowCreated(HWND) {}
  virtual void WindowDestroyed(HWND) {}
  virtual void WindowChanged(HWND, UINT /*what: kUiChange...*/) {}
  // A menu's items changed (texts, checks, states, items added or removed).
  virtual void MenuChanged(HMENU) {}
  // The id of the real window a player may draw into (0 without a display).
  virtual uintptr_t NativeWindowId(HWND) { return 0; }
  // The dialog base units (average character width and height of the
  // dialog font) that dialog-unit templates are scaled by.
  virtual SIZE DialogBaseUnits() { return SIZE{kHeadlessBaseUnitX, kHeadlessBaseUnitY}; }
  // A sound for a message box's icon; nothing without a display.
  virtual void Beep() {}

  static constexpr LONG kHeadlessBaseUnitX = 6;
  static constexpr LONG kHeadlessBaseUnitY = 13;
};

// What changed in a window (WindowChanged).
constexpr UINT kUiChangeText = 1;
constexpr UINT kUiChangeShow = 2;
constexpr UINT kUiChangePosition = 3;
constexpr UINT kUiChangeEnable = 4;
// Style or extended style.
constexpr UINT kUiChangeStyle = 5;
constexpr UINT kUiChangeParent = 6;
constexpr UINT kUiChangeFocus = 7;
// Items, selections, checks, positions, ranges, images of a control.
constexpr UINT kUiChangeContent = 8;
// The window's picture was drawn (after EndPaint or ReleaseDC).
constexpr UINT kUiChangePainted = 9;
constexpr UINT kUiChangeRegion = 10;
constexpr UINT kUiChangeOpacity = 11;
constexpr UINT kUiChangeMenu = 12;
constexpr UINT kUiChangeFont = 13;
constexpr UINT kUiChangeZOrder = 14;
constexpr UINT kUiChangeCursor = 15;

// The backend in use; the share keeps it alive while the caller uses it.
std::shared_ptr<IUiBackend> UiBackend();
// Installs a backend (null brings the headless one back).
void SetUiBackend(std::shared_ptr<IUiBackend> backend);

// The headless backend and its scripts. Without a script: message boxes go
// to platform/msgbox.h (its handler, else standard error and the -assume
// answer); file and folder dialogs and popup menus are cancelled; a modal
// dialog gets a click on Cancel for -assume no or cancel, else on its
// default button (or OK), and is ended with that button's id when the
// click leaves it open; the tray is recorded; opening runs xdg-open.
class CHeadlessBackend : public IUiBackend {
 public:
  std::function<bool(FileDialogRequest&)> fileScript;
  std::function<std::string(HWND, const std::string& title, const std::string& initial)> folderScript;
  std::function<int(HMENU, HWND)> popupScript;
  // Runs when a modal dialog starts; it may drive the dialog with messages
  // and end it. A dialog it leaves open is ended with IDCANCEL once idle.
  std::function<void(HWND dialog, int templateId)> modalScript;
  std::function<bool(const std::string&)> openScript;

  // The tray calls made, and the icons currently shown.
  std::vector<TrayRecord> trayLog;
  std::vector<NOTIFYICONDATA> trayIcons;
  // The targets opened.
  std::vector<std::string> openLog;
  // The modal dialogs started (template numbers).
  std::vector<int> modalLog;

  void ResetScripts();

  bool IsHeadless() const override { return true; }
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT style) override;
  bool FileDialog(FileDialogRequest& request) override;
  std::string BrowseForFolder(HWND owner, const std::string& title, const std::string& initial) override;
  int TrackPopupMenu(HMENU menu, int x, int y, HWND owner) override;
  void ModalDialogStarted(HWND dialog, int templateId) override;
  bool ModalDialogIdle(HWND dialog) override;
  bool TrayIcon(DWORD action, const NOTIFYICONDATA& data) override;
  bool ShellOpen(const std::string& target) override;

 private:
  std::mutex mu_;
  std::map<HWND, int> pendingAnswer_;
};

CHeadlessBackend& HeadlessBackend();

// The window framework of the front end: every window and dialog is an
// object of a class derived from CWindow. One window procedure and one
// dialog procedure find the object through the match table and turn each
// message into a call of one of its virtual operations; an operation
// returns whether it handled the message.
#pragma once

#include "gui/matchtable.h"
#include "platform/ui/ui.h"

#include <cstdint>
#include <string>

struct PrefBinding;

enum : uint32_t { kWindowFlagDialog = 0x1 };
// MoveTo: a coordinate of this value is kept.
constexpr int kKeepCoordinate = static_cast<int>(0x80000002u);

class CWindow {
 public:
  CWindow();
  virtual ~CWindow();
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;

  // Fields, in order.
  HWND m_hWnd = 0;             // null until created and again after destruction
  CWindow* m_owner = nullptr;  // told when this window closes
  HWND m_parent = 0;           // parent given to the dialog creations
  HINSTANCE m_instance = 0;    // module for classes and templates
  uint32_t m_flags = 0;        // kWindowFlagDialog: made from a template
  int m_curId = 0;             // control addressed by the last item operation
  HWND m_curHandle = 0;
  LRESULT m_result = 0;        // cleared before each dispatch
  UINT m_taskbarMsg = 0;       // the registered "TaskbarCreated"
  int m_subclassWord = 0;      // template number of dialog classes; free for others

  // Slots 0-39.
  virtual bool SetText(const char* text);
  virtual bool OnShowWindow(bool shown);
  virtual bool OnCreate();
  virtual bool OnSize(int width, int height);
  virtual bool OnMove();
  virtual bool OnWindowPosChanged();
  virtual bool OnScroll(int id, int code);
  virtual bool OnCommandNotify(int id, int code);
  virtual bool OnCommand(int id);
  virtual bool OnKeyUp(int virtualKey);
  virtual bool OnSelChange(int id);
  virtual bool OnNotify(NMHDR* header);
  virtual bool OnPaint();
  virtual bool OnEraseBkgnd(HDC dc);
  virtual bool OnEditChange(int id);
  // kind 1 edit, 2 list box, 3 button, 4 dialog, 5 scroll bar, 6 static; a
  // brush, or 0 for none.
  virtual HBRUSH OnCtlColor(HDC dc, int kind);
  virtual bool OnClose(LPARAM lp);
  virtual bool OnDestroy();
  virtual bool OnMouseMove(int x, int y, WPARAM keys);
  virtual bool OnMouseLeave();
  virtual bool OnButtonUp(WPARAM keys, int x, int y);
  virtual bool OnButtonDown(WPARAM keys, int x, int y);
  virtual bool OnTimer(UINT_PTR id);
  virtual bool OnParentNotify(int event, LPARAM lp);
  virtual bool OnSetFocus();
  virtual bool OnChildClosed();
  virtual bool OnMenuCommand(int id);
  virtual bool OnEnterMenuLoop();
  virtual bool OnExitMenuLoop();
  virtual bool OnUser(WPARAM wp, LPARAM lp, int extra);
  virtual bool OnApp(WPARAM wp, LPARAM lp);
  virtual bool OnTrayNotify(WPARAM iconId, LPARAM mouseMessage);
  virtual bool OnTaskbarCreated();
  virtual HWND Create(DWORD style, DWORD exStyle, CWindow* owner);
  virtual HWND CreateChild(DWORD style, DWORD exStyle, HWND parent);
  virtual HWND CreateWithClassOwned(DWORD style, DWORD exStyle, CWindow* owner, WNDCLASS* cls);
  virtual HWND CreateWithClass(DWORD style, DWORD exStyle, HWND parent, WNDCLASS* cls);
  virtual HWND CreateDialogOwned(HINSTANCE instance, int templateId, CWindow* owner);
  virtual HWND CreateDialog(HINSTANCE instance, int templateId, HWND parent);
  virtual INT_PTR DoModal(HINSTANCE instance, int templateId, HWND parent);

  // Destroys a window still held (EndDialog for template windows).
  void Destroy();

  // Message routing.
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool Dispatch(UINT msg, WPARAM wp, LPARAM lp);

  // Utility operations. An item is a control of the window: a non-zero id
  // looks it up and makes it current, id 0 addresses the current one again.
  void Close();
  void ShowInfo(const char* caption, const char* text);
  LRESULT SendItemMessage(int id, UINT msg, WPARAM wp, LPARAM lp);
  HWND GetItem(int id);
  bool IsItemChecked(int id);
  void SetItemCheck(int id, bool checked);
  int GetComboSel(int id);
  void SetComboSel(int id, int index);
  void EnableItem(int id, bool enable);
  std::string GetItemText(int id);
  int GetItemInt(int id);
  void SetItemInt(int value, int id);
  void SetItemFloat(float value, int decimals, int id);
  int SelectComboText(int id, const char* text);
  std::string GetComboItemText(int id, int index);
  void FillCombo(int id, const char* list, int selection);
  void FillListBox(int id, const char* list);
  std::string GetListBoxText(int id);
  void MoveTo(int x, int y, int width, int height);
  void CenterOnScreen(int width, int height);
  void FillParent();
  int GetShowState();
  void PopupMenu(HMENU menu, int x, int y);
  void SetRegionFromBitmap(HBITMAP bitmap);
  int HitTestControls(int x, int y, const int* ids);
  bool TrayIcon(DWORD action, const char* tip, const char* balloonTitle, const char* balloonText);
  bool AddToolTip(int id, const char* text);
  bool AddRectToolTip(const RECT& rect, UINT_PTR toolId, const char* text);
  void PlaceControl(int id, int x, int y, const char* text, UINT_PTR toolId);

 protected:
  HWND Item(int id);

 private:
  // The modeless dialog of a template under parent, made once.
  HWND CreateModelessDialog(HINSTANCE instance, int templateId, HWND parent);
};

// Registers "CWindowClass" for the module once.
bool RegisterWindowClass(HINSTANCE instance);
// Centres button 1 (OK) of a dialog horizontally in the dialog.
void CenterOkButton(HWND dialog);
// The program icon the tray record shows (loaded at start-up).
void SetProgramIcon(HICON icon);
HICON GetProgramIcon();
// The shared tray record as the last TrayIcon call filled it.
const NOTIFYICONDATA& LastTrayRecord();
// The pieces of a list: split at '|', else ';', else ',', else ':'.
std::vector<std::string> SplitList(const char* list);

class CDialogWindow : public CWindow {
 public:
  CDialogWindow() = default;
  ~CDialogWindow() override;

  int m_spare = 0;           // the skinned main window sets 1; never read here
  int m_refreshNesting = 0;  // non-zero while UpdateControls writes
  const char* m_title = nullptr;

  // Slots 40-48.
  virtual void UpdateState() {}
  virtual bool WantsResize() { return false; }
  virtual const char* GetTitle() { return m_title; }
  virtual PrefBinding* GetBindings();
  virtual bool OnCommandHook(int) { return false; }
  virtual bool OnSelChangeHook(int) { return false; }
  virtual bool OnEditChangeHook(int) { return false; }
  virtual bool OnInitHook() { return false; }
  virtual bool OnScrollHook(int, int) { return false; }

  // The binding overrides.
  bool OnCreate() override;
  bool OnScroll(int id, int code) override;
  bool OnCommand(int id) override;
  bool OnSelChange(int id) override;
  bool OnEditChange(int id) override;

  void UpdateControls();
  static void LocalizeMenu(HMENU menu);
};

class COptionTab : public CDialogWindow {
 public:
  // An option page with inner tabs fills the tab control when *index is
  // negative, chooses the sub-page and returns the page to show; the base
  // empties the tab control and returns null.
  virtual CDialogWindow* CreateSubPage(int* index, CWindow* tab);
};

struct ListColumn {
  const char* text;
  int width;
};

// A report-mode list view; the subclass word holds the column count.
class CListView : public CWindow {
 public:
  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  int InsertColumns(const ListColumn* columns);
  int SetRowTexts(int row, const char* const* texts);
  int GetCount();
  bool IsSelected(int row);
  int GetFocusedItem();
  void FocusRow();
  int SetItemText(int row, int column, const char* text);
  // The row the notification hub last reported.
  static void SetReportedRow(int row);
  static int ReportedRow();
};

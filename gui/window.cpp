/*
 * Ties C++ objects to windows and dialogs and turns their messages into virtual calls. A creation
 * method passes the object along as the creation parameter; WM_CREATE or WM_INITDIALOG enters the
 * pair in g_matchTable, and later messages find the object there and go through Dispatch to a
 * handler whose true means handled. The pair leaves the table on destruction or when a dialog has
 * handled WM_CLOSE. The remaining methods work on controls, placement, menus, tips and list views
 * through the object's handle, which is 0 while it has no window. The program icon, the tray
 * record and the reported row are shared by all objects.
 */
#include "gui/window.h"

#include "platform/text.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kWindowClassName[] = "CWindowClass";
HICON g_programIcon = 0;
// Kept after the call that filled it, so that LastTrayRecord can hand it out.
NOTIFYICONDATA g_tray;
// One value for all list views; a negative row means none.
int g_reportedRow = -1;

void InvalidHandleBox() { MessageBox(0, "Invalid window handle", nullptr, MB_OK); }

// Takes the pair out of the table and clears the object's handle; a
// missing pair shows the box and removes nothing.
void Unregister(CWindow* obj, HWND hwnd) {
  if (!g_matchTable.RemoveHandle(hwnd)) InvalidHandleBox();
  obj->m_hWnd = 0;
}

}  // namespace

CWindow::CWindow() {
  m_instance = GetModuleHandle(nullptr);
  // The system gives the same number to all who register this name, and the taskbar broadcasts it
  // when it is created anew. Tray icons have to be added again then.
  m_taskbarMsg = RegisterWindowMessage("TaskbarCreated");
}

// The derived parts are gone when this runs, so messages caused by the destruction reach the base
// handlers only. A class that needs its own handlers then must call Destroy in its own destructor.
CWindow::~CWindow() { Destroy(); }

void CWindow::Destroy() {
  HWND h = m_hWnd;
  if (!h) return;
  // Cleared before the window goes, so a nested call during the destruction returns at once.
  m_hWnd = 0;
  if (m_flags & kWindowFlagDialog) EndDialog(h, 0);
  else DestroyWindow(h);
  // Whatever still names this object goes now: no later message may reach
  // it (a modal dialog's window outlives EndDialog until its loop ends).
  g_matchTable.RemoveHandle(h, this);
}

bool CWindow::SetText(const char* text) {
  return SendMessage(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}
// A false from these defaults passes the message on to DefWindowProc, or makes DialogProc answer
// FALSE. Subclasses override what they need.
bool CWindow::OnShowWindow(bool) { return false; }
bool CWindow::OnCreate() { return false; }
bool CWindow::OnSize(int, int) { return false; }
bool CWindow::OnMove() { return false; }
bool CWindow::OnWindowPosChanged() { return false; }
bool CWindow::OnScroll(int, int) { return false; }
bool CWindow::OnCommandNotify(int, int) { return false; }
bool CWindow::OnCommand(int) { return false; }
bool CWindow::OnKeyUp(int) { return false; }
bool CWindow::OnSelChange(int) { return false; }
bool CWindow::OnNotify(NMHDR*) { return false; }
bool CWindow::OnPaint() { return false; }
bool CWindow::OnEraseBkgnd(HDC) { return false; }
bool CWindow::OnEditChange(int) { return false; }
HBRUSH CWindow::OnCtlColor(HDC, int) { return 0; }
bool CWindow::OnClose(LPARAM lp) {
  if (!(m_flags & kWindowFlagDialog)) return false;
  // The lParam of WM_CLOSE becomes the dialog's result. A plain window answers false above, and
  // the default handling destroys it.
  EndDialog(m_hWnd, lp);
  return true;
}
bool CWindow::OnDestroy() { return true; }
bool CWindow::OnMouseMove(int, int, WPARAM) { return false; }
bool CWindow::OnMouseLeave() { return false; }
bool CWindow::OnButtonUp(WPARAM, int, int) { return false; }
bool CWindow::OnButtonDown(WPARAM, int, int) { return false; }
bool CWindow::OnTimer(UINT_PTR) { return false; }
bool CWindow::OnParentNotify(int, LPARAM) { return false; }
bool CWindow::OnSetFocus() { return false; }
bool CWindow::OnChildClosed() { return false; }
bool CWindow::OnMenuCommand(int) { return false; }
bool CWindow::OnEnterMenuLoop() { return false; }
bool CWindow::OnExitMenuLoop() { return false; }
bool CWindow::OnUser(WPARAM, LPARAM, int) { return false; }
bool CWindow::OnApp(WPARAM, LPARAM) { return false; }
bool CWindow::OnTrayNotify(WPARAM, LPARAM) { return false; }
bool CWindow::OnTaskbarCreated() { return false; }

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASS existing;
  // Makes the call repeatable: the creation methods call this each time, and the class is
  // registered once.
  if (GetClassInfo(instance, kWindowClassName, &existing)) return true;
  WNDCLASS wc;
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = CWindow::WindowProc;
  wc.hInstance = instance;
  // A system colour used as a class brush is given as its index plus one.
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.lpszClassName = kWindowClassName;
  return RegisterClass(&wc) != 0;
}

HWND CWindow::Create(DWORD style, DWORD exStyle, CWindow* owner) {
  m_owner = owner;
  // An object has at most one window: a second call returns the existing one, though the owner has
  // already been replaced.
  if (m_hWnd) return m_hWnd;
  RegisterWindowClass(m_instance);
  // The returned handle is not needed, because WindowProc stores it in m_hWnd during WM_CREATE.
  // When the creation is refused there, m_hWnd stays 0 and that is the answer.
  CreateWindowEx(exStyle, kWindowClassName, "", style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, owner ? owner->m_hWnd : 0, 0,
                 m_instance, this);
  return m_hWnd;
}

HWND CWindow::CreateChild(DWORD style, DWORD exStyle, HWND parent) {
  if (m_hWnd) return m_hWnd;
  RegisterWindowClass(m_instance);
  CreateWindowEx(exStyle, kWindowClassName, "", style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, parent, 0, m_instance, this);
  return m_hWnd;
}

HWND CWindow::CreateWithClass(DWORD style, DWORD exStyle, HWND parent, WNDCLASS* cls) {
  if (m_hWnd) return m_hWnd;
  if (!cls || !cls->lpszClassName) return 0;
  WNDCLASS existing;
  // A class already registered under this name is used as it is. Its window procedure must then be
  // WindowProc, or the object gets neither its handle nor its messages.
  if (!GetClassInfo(m_instance, cls->lpszClassName, &existing)) {
    cls->lpfnWndProc = WindowProc;
    cls->hInstance = m_instance;
    if (!RegisterClass(cls)) return 0;
  }
  CreateWindowEx(exStyle, cls->lpszClassName, "", style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, parent, 0, m_instance, this);
  return m_hWnd;
}

HWND CWindow::CreateWithClassOwned(DWORD style, DWORD exStyle, CWindow* owner, WNDCLASS* cls) {
  m_owner = owner;
  return CreateWithClass(style, exStyle, owner ? owner->m_hWnd : 0, cls);
}

HWND CWindow::CreateDialogOwned(HINSTANCE instance, int templateId, CWindow* owner) {
  m_owner = owner;
  return CreateModelessDialog(instance, templateId, owner ? owner->m_hWnd : 0);
}

HWND CWindow::CreateDialog(HINSTANCE instance, int templateId, HWND parent) {
  m_owner = nullptr;
  return CreateModelessDialog(instance, templateId, parent);
}

HWND CWindow::CreateModelessDialog(HINSTANCE instance, int templateId, HWND parent) {
  m_parent = parent;
  if (instance) m_instance = instance;
  if (!m_hWnd) {
    // Set before the creation, since messages arrive inside that call and OnClose and Destroy
    // choose between dialog and plain window by this flag.
    m_flags |= kWindowFlagDialog;
    CreateDialogParam(m_instance, templateId, m_parent, DialogProc, reinterpret_cast<LPARAM>(this));
  }
  return m_hWnd;
}

INT_PTR CWindow::DoModal(HINSTANCE instance, int templateId, HWND parent) {
  m_owner = nullptr;
  m_parent = parent;
  // The same answer as a dialog that could not be made; an object cannot be shown twice at once.
  // Once the dialog has ended, m_hWnd is 0 again and the object can be reused.
  if (m_hWnd) return -1;
  m_flags |= kWindowFlagDialog;
  if (instance) m_instance = instance;
  return DialogBoxParam(m_instance, templateId, parent, DialogProc, reinterpret_cast<LPARAM>(this));
}

LRESULT CWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (CWindow* obj = g_matchTable.FindObject(hwnd)) {
    bool handled = obj->Dispatch(msg, wp, lp);
    if (msg == WM_DESTROY) {
      // The owner is told while the pair is still in the table, so it can still reach the closing
      // child. The answer is 0 whatever OnDestroy returned.
      if (obj->m_owner) obj->m_owner->OnChildClosed();
      Unregister(obj, hwnd);
      return 0;
    }
    return handled ? obj->m_result : DefWindowProc(hwnd, msg, wp, lp);
  }
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
    CWindow* obj = cs ? static_cast<CWindow*>(cs->lpCreateParams) : nullptr;
    // Answering -1 to WM_CREATE makes the creation fail, so no window is left without its object.
    if (!obj || !g_matchTable.InsertObject(hwnd, obj)) return -1;
    obj->m_hWnd = hwnd;
    return obj->OnCreate() ? 0 : DefWindowProc(hwnd, msg, wp, lp);
  }
  return -1;
}

INT_PTR CWindow::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CWindow* obj = g_matchTable.FindObject(hwnd);
  if (!obj) {
    // Messages that come before WM_INITDIALOG have no object yet and are left to the default
    // handling.
    if (msg != WM_INITDIALOG) return FALSE;
    obj = reinterpret_cast<CWindow*>(lp);
    if (!obj || !g_matchTable.InsertObject(hwnd, obj)) return FALSE;
    obj->m_hWnd = hwnd;
    // The dispatch below runs OnCreate for WM_INITDIALOG.
  }
  bool handled = obj->Dispatch(msg, wp, lp);
  if (msg == WM_DESTROY) {
    // A dialog ended from a button (EndDialog) or destroyed directly never
    // saw a handled WM_CLOSE: it leaves the table here, so the table never
    // keeps a pair for a window that is gone.
    if (g_matchTable.FindObject(hwnd) == obj) {
      if (obj->m_owner) obj->m_owner->OnChildClosed();
      g_matchTable.RemoveHandle(hwnd, obj);
      obj->m_hWnd = 0;
    }
    return handled ? TRUE : FALSE;
  }
  if (!handled) return FALSE;
  // A modeless dialog that EndDialog destroyed while handling WM_CLOSE has
  // already left the table (and told its owner) on its way out.
  if (msg == WM_CLOSE && obj->m_hWnd == hwnd) {
    // The object gets no further messages after this, so an OnClose that answers true must have
    // ended the dialog. The later WM_DESTROY of a modal dialog finds no pair, and the owner is not
    // told twice.
    if (obj->m_owner) obj->m_owner->OnChildClosed();
    Unregister(obj, hwnd);
  }
  // A handled message must give a nonzero value here, so a result of 0 becomes 1; a brush from
  // OnCtlColor passes through unchanged.
  return obj->m_result ? obj->m_result : 1;
}

bool CWindow::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  // Keeps the result of an earlier message from leaking into this one. A handler that sends
  // messages to its own window must set m_result after them, as the nested dispatch clears it too.
  m_result = 0;
  switch (msg) {
    case WM_SHOWWINDOW: return OnShowWindow(wp != 0);
    case WM_CREATE:
    case WM_INITDIALOG: return OnCreate();
    case WM_SIZE: return OnSize(LOWORD(static_cast<uintptr_t>(lp)), HIWORD(static_cast<uintptr_t>(lp)));
    case WM_MOVE: return OnMove();
    case WM_WINDOWPOSCHANGED: return OnWindowPosChanged();
    case WM_HSCROLL:
    // lParam is the scroll bar control, or 0 for the window's own scroll bar, which is reported as
    // id 0.
    case WM_VSCROLL: return OnScroll(lp ? GetDlgCtrlID(static_cast<HWND>(lp)) : 0, LOWORD(wp));
    case WM_COMMAND: {
      int id = LOWORD(wp);
      int code = HIWORD(wp);
      // BN_CLICKED is 0, the code a menu choice carries as well, so the two look alike. OnCommand
      // is asked first, and OnMenuCommand gets what it does not handle.
      if (code == BN_CLICKED) return OnCommand(id) || OnMenuCommand(id);
      if (code == CBN_SELCHANGE) return OnSelChange(id);  // also LBN_SELCHANGE and accelerators
      if (code == CBN_EDITUPDATE || code == EN_CHANGE) return OnEditChange(id);
      return OnCommandNotify(id, code);
    }
    case WM_KEYUP: return OnKeyUp(static_cast<int>(wp));
    case WM_NOTIFY: return OnNotify(reinterpret_cast<NMHDR*>(lp));
    case WM_PAINT: return OnPaint();
    case WM_ERASEBKGND: return OnEraseBkgnd(static_cast<HDC>(wp));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // The six messages are numbered in a row from WM_CTLCOLOREDIT, so the difference is the
      // index: an edit field gives 1, a static text 6.
      static const int kKinds[] = {1, 2, 3, 4, 5, 6};
      m_result = static_cast<LRESULT>(OnCtlColor(static_cast<HDC>(wp), kKinds[msg - WM_CTLCOLOREDIT]));
      // Without a brush the message counts as unhandled and the control keeps its default colours.
      return m_result != 0;
    }
    case WM_CLOSE: return OnClose(lp);
    case WM_DESTROY: return OnDestroy();
    // These macros keep the sign: with the mouse captured, coordinates left of or above the window
    // are negative.
    case WM_MOUSEMOVE: return OnMouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp);
    case WM_MOUSELEAVE: return OnMouseLeave();
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: return OnButtonUp(wp, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: return OnButtonDown(wp, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    case WM_TIMER: return OnTimer(wp);
    case WM_PARENTNOTIFY: return OnParentNotify(LOWORD(wp), lp);
    case WM_SETFOCUS: return OnSetFocus();
    case WM_ENTERMENULOOP: return OnEnterMenuLoop();
    case WM_EXITMENULOOP: return OnExitMenuLoop();
    case WM_USER: return OnUser(wp, lp, 0);
    case WM_APP: return OnApp(wp, lp);
    case WM_TRAYNOTIFY: return OnTrayNotify(wp, lp);
    default:
      // The number is known at run time only, so it cannot be a case label.
      if (msg == m_taskbarMsg) return OnTaskbarCreated();
      return false;
  }
}

HWND CWindow::Item(int id) {
  // Id 0 stands for the control of the last lookup, so several calls can follow one id. A lookup
  // that fails is remembered too, and id 0 then gives a null handle.
  if (id) {
    m_curId = id;
    m_curHandle = GetDlgItem(m_hWnd, id);
  }
  return m_curHandle;
}

void CWindow::Close() { SendMessage(m_hWnd, WM_CLOSE, 0, 0); }

void CWindow::ShowInfo(const char* caption, const char* text) {
  MessageBox(m_hWnd, text ? text : "", caption ? caption : "Information", MB_OK | MB_ICONINFORMATION);
}

LRESULT CWindow::SendItemMessage(int id, UINT msg, WPARAM wp, LPARAM lp) { return SendMessage(Item(id), msg, wp, lp); }
HWND CWindow::GetItem(int id) { return Item(id); }
bool CWindow::IsItemChecked(int id) { return SendMessage(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void CWindow::SetItemCheck(int id, bool checked) {
  SendMessage(Item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}
int CWindow::GetComboSel(int id) { return static_cast<int>(SendMessage(Item(id), CB_GETCURSEL, 0, 0)); }
void CWindow::SetComboSel(int id, int index) { SendMessage(Item(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
// Looks the control up directly: the remembered control stays as it was, and id 0 does not stand
// for it here.
void CWindow::EnableItem(int id, bool enable) { EnableWindow(GetDlgItem(m_hWnd, id), enable ? TRUE : FALSE); }

std::string CWindow::GetItemText(int id) {
  HWND h = Item(id);
  int n = GetWindowTextLength(h);
  if (n <= 0) return "";
  // The length leaves out the terminating zero, so one character is added for it. The string is
  // then cut to what was really copied, which can be less than the length announced.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowText(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(got > 0 ? got : 0));
  return s;
}

int CWindow::GetItemInt(int id) {
  // Eleven characters hold the longest 32-bit number, -2147483648. Text that does not start with a
  // number gives 0.
  std::string t = GetItemText(id).substr(0, 11);
  return atoi(t.c_str());
}

void CWindow::SetItemInt(int value, int id) { SetWindowText(Item(id), StrPrintf("%d", value).c_str()); }

void CWindow::SetItemFloat(float value, int decimals, int id) {
  // Decimals 0 selects the plain format with six digits: 1.5 becomes 1.500000, while 2 decimals
  // give 1.50.
  std::string text = decimals == 0 ? StrPrintf("%f", static_cast<double>(value))
                                   : StrPrintf("%0.*f", decimals, static_cast<double>(value));
  SetWindowText(Item(id), text.c_str());
}

int CWindow::SelectComboText(int id, const char* text) {
  HWND h = Item(id);
  int n = static_cast<int>(SendMessage(h, CB_GETCOUNT, 0, 0));
  std::string want = text ? text : "";
  for (int i = 0; i < n; ++i) {
    LRESULT len = SendMessage(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // Comparing lengths first saves fetching texts that cannot match. The match is exact,
    // including case, and the first one wins; without one the selection stays as it is.
    if (len != static_cast<LRESULT>(want.size())) continue;
    std::string item(static_cast<size_t>(len) + 1, '\0');
    SendMessage(h, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<size_t>(len));
    if (item == want) {
      // Setting the selection by message raises no CBN_SELCHANGE, so OnSelChange does not run;
      // callers that rely on it must act on the returned index.
      SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return i;
    }
  }
  return -1;
}

std::string CWindow::GetComboItemText(int id, int index) {
  HWND h = Item(id);
  // A negative index asks for the selected entry. When nothing is selected the answer is negative
  // again and the text is empty.
  if (index < 0) index = static_cast<int>(SendMessage(h, CB_GETCURSEL, 0, 0));
  if (index < 0) return "";
  LRESULT len = SendMessage(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (len < 0) return "";
  std::string s(static_cast<size_t>(len) + 1, '\0');
  if (SendMessage(h, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data())) < 0) return "";
  s.resize(static_cast<size_t>(len));
  return s;
}

std::vector<std::string> SplitList(const char* list) {
  if (!list || !*list) return {};
  const char* seps = "|";
  // The strongest separator present wins, in the order | ; , and then the colon. So a:b;c splits
  // into a:b and c, and commas inside a list split by | are kept.
  if (!strchr(list, '|')) seps = strchr(list, ';') ? ";" : strchr(list, ',') ? "," : ":";
  return SplitText(list, seps);
}

void CWindow::FillCombo(int id, const char* list, int selection) {
  HWND h = Item(id);
  // Adds to the entries already there; a caller that refills a combo box has to empty it first.
  for (const auto& piece : SplitList(list)) SendMessage(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(piece.c_str()));
  SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

void CWindow::FillListBox(int id, const char* list) {
  HWND h = Item(id);
  for (const auto& piece : SplitList(list)) SendMessage(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(piece.c_str()));
  SendMessage(h, LB_SETCURSEL, 0, 0);
}

std::string CWindow::GetListBoxText(int id) {
  HWND h = Item(id);
  LRESULT sel = SendMessage(h, LB_GETCURSEL, 0, 0);
  // A negative answer means no selection, which the caller cannot tell from an empty row.
  if (sel < 0) return "";
  LRESULT len = SendMessage(h, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0);
  if (len < 0) return "";
  std::string s(static_cast<size_t>(len) + 1, '\0');
  SendMessage(h, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(len));
  return s;
}

void CWindow::MoveTo(int x, int y, int width, int height) {
  RECT r;
  if (!GetWindowRect(m_hWnd, &r)) return;
  HWND parent = (GetWindowLong(m_hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(m_hWnd) : 0;
  POINT origin{r.left, r.top};
  // GetWindowRect gives screen coordinates, but MoveWindow places a child relative to its parent's
  // client area. A child at screen 130,90 in a parent whose client area starts at 100,50 is at
  // 30,40; without this, a kept coordinate would shift the child.
  if (parent) ScreenToClient(parent, &origin);
  int nx = x == kKeepCoordinate ? origin.x : x;
  int ny = y == kKeepCoordinate ? origin.y : y;
  int nw = width < 0 ? r.right - r.left : width;
  int nh = height < 0 ? r.bottom - r.top : height;
  MoveWindow(m_hWnd, nx, ny, nw, nh, TRUE);
}

void CWindow::CenterOnScreen(int width, int height) {
  RECT r;
  if (!GetWindowRect(m_hWnd, &r)) return;
  int w = width ? width : r.right - r.left;
  int h = height ? height : r.bottom - r.top;
  // Size 0 keeps the present one. A window 400 wide on a screen of 1920 starts at (1920 - 400) / 2
  // = 760.
  MoveWindow(m_hWnd, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, TRUE);
}

void CWindow::FillParent() {
  RECT own, pr;
  HWND parent = GetParent(m_hWnd);
  // A window without a parent fails the second query and is left alone.
  if (!GetWindowRect(m_hWnd, &own) || !GetClientRect(parent, &pr)) return;
  int w = pr.right - pr.left, h = pr.bottom - pr.top;
  MoveWindow(m_hWnd, 0, 0, w < 0 ? own.right - own.left : w, h < 0 ? own.bottom - own.top : h, TRUE);
}

int CWindow::GetShowState() {
  WINDOWPLACEMENT wp;
  if (!GetWindowPlacement(m_hWnd, &wp)) return 0;
  return static_cast<int>(wp.showCmd);
}

void CWindow::PopupMenu(HMENU menu, int x, int y) {
  HMENU sub = GetSubMenu(menu, 0);
  if (!sub) return;
  // The pair -1,-1 asks for the mouse position, so it cannot name a real point; a single -1 is
  // used as given.
  if (x == -1 && y == -1) {
    POINT p;
    GetCursorPos(&p);
    x = p.x;
    y = p.y;
  }
  // The choice arrives as WM_COMMAND at the owner when there is one, so its handlers and not this
  // object's must know the menu ids.
  HWND target = m_owner ? m_owner->m_hWnd : m_hWnd;
  TrackPopupMenu(sub, TPM_RIGHTBUTTON, x, y, 0, target, nullptr);
}

void CWindow::SetRegionFromBitmap(HBITMAP bitmap) {
  RECT r;
  SIZE size;
  if (!GetWindowRect(m_hWnd, &r) || !GetBitmapSize(bitmap, &size)) return;
  int w = r.right - r.left, h = r.bottom - r.top;
  HRGN region = CreateRectRgn(0, 0, w, h);
  // The colour of the top left pixel marks what is to be cut out of the window.
  COLORREF key = GetBitmapPixel(bitmap, 0, 0);
  for (int y = 0; y < size.cy && y < h; ++y)
    for (int x = 0; x < size.cx && x < w; ++x) {
      if (GetBitmapPixel(bitmap, x, y) != key) continue;
      HRGN px = CreateRectRgn(x, y, x + 1, y + 1);
      // Each pixel lies inside the full rectangle and is visited once, so XOR removes it. Parts of
      // the window beyond the bitmap are not visited and stay visible.
      CombineRgn(region, region, px, RGN_XOR);
      DeleteObject(px);
    }
  // Once set, the region belongs to the system, which is why it is not deleted here.
  SetWindowRgn(m_hWnd, region, TRUE);
}

int CWindow::HitTestControls(int x, int y, const int* ids) {
  RECT own;
  if (!ids || !GetWindowRect(m_hWnd, &own)) return -1;
  RECT frame{0, 0, 0, 0};
  // Adjusting an empty rectangle leaves just the frame's widths, negative at the left and top.
  // With 8 at either side, a control from 100 to 150 is hit from 92 up to 157.
  AdjustWindowRect(&frame, static_cast<DWORD>(GetWindowLong(m_hWnd, GWL_STYLE)), FALSE);
  int px = own.left + x, py = own.top + y;
  // The list ends at the first id that is 0 or less. The answer is the position in the list, not
  // the id, and the earlier entry wins where controls overlap.
  for (int i = 0; ids[i] > 0; ++i) {
    RECT r;
    if (!GetWindowRect(GetDlgItem(m_hWnd, ids[i]), &r)) continue;
    r.left += frame.left;
    r.top += frame.top;
    r.right += frame.right;
    r.bottom += frame.bottom;
    if (px >= r.left && px < r.right && py >= r.top && py < r.bottom) return i;
  }
  return -1;
}

bool CWindow::TrayIcon(DWORD action, const char* tip, const char* balloonTitle, const char* balloonText) {
  g_tray = NOTIFYICONDATA{};
  g_tray.cbSize = 508;
  g_tray.hWnd = m_hWnd;
  // Window and id together name an icon, so with this fixed id all calls for one window, whether
  // they add, change or delete, address the same icon.
  g_tray.uID = 1;
  g_tray.uCallbackMessage = WM_TRAYNOTIFY;
  g_tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  g_tray.hIcon = g_programIcon;
  if (tip) CopyBounded(g_tray.szTip, TruncateUtf8(tip, 32).c_str(), sizeof(g_tray.szTip));
  else CopyBounded(g_tray.szTip, TruncateUtf8(GetWindowTextString(m_hWnd), 128).c_str(), sizeof(g_tray.szTip));
  // The balloon depends on its text: a title given without text is dropped.
  if (balloonText) {
    g_tray.uFlags |= NIF_INFO;
    g_tray.dwInfoFlags = NIIF_NOSOUND;
    if (balloonTitle) CopyBounded(g_tray.szInfoTitle, TruncateUtf8(balloonTitle, 16).c_str(), sizeof(g_tray.szInfoTitle));
    CopyBounded(g_tray.szInfo, TruncateUtf8(balloonText, 64).c_str(), sizeof(g_tray.szInfo));
    g_tray.uTimeout = 3000;
  }
  return Shell_NotifyIcon(action, &g_tray) != 0;
}

static HWND MakeToolTipWindow(CWindow* w) {
  // The tip window is owned by the object's window and is destroyed along with it, so no handle
  // has to be kept.
  return CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, "", WS_POPUP | TTS_BALLOON | TTS_ALWAYSTIP, CW_USEDEFAULT, 0,
                        CW_USEDEFAULT, 0, w->m_hWnd, 0, w->m_instance, nullptr);
}

// Gives the tool window its tool with the tips' delays; a tool window that
// refuses the tool is destroyed.
static bool AddTool(HWND tip, TOOLINFO& ti) {
  if (!SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti))) {
    DestroyWindow(tip);
    return false;
  }
  // Times are in milliseconds: a tip appears after a tenth of a second and stays for up to 30
  // seconds.
  SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 100);
  SendMessage(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
  return true;
}

bool CWindow::AddToolTip(int id, const char* text) {
  if (!id || !text) return false;
  HWND item = Item(id);
  if (!item) return false;
  HWND tip = MakeToolTipWindow(this);
  if (!tip) return false;
  TOOLINFO ti;
  // The first flag says that uId is the control's handle and not a number. The second lets the tip
  // window watch the mouse itself, so the owner need not relay mouse messages.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = m_hWnd;
  ti.uId = static_cast<UINT_PTR>(item);
  ti.lpszText = const_cast<char*>(text);
  return AddTool(tip, ti);
}

bool CWindow::AddRectToolTip(const RECT& rect, UINT_PTR toolId, const char* text) {
  if (!text) return false;
  HWND tip = MakeToolTipWindow(this);
  if (!tip) return false;
  SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  TOOLINFO ti;
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = m_hWnd;
  ti.uId = toolId;
  // In client coordinates of the window. The tip belongs to this area and does not follow a
  // control that moves later.
  ti.rect = rect;
  ti.hinst = m_instance;
  ti.lpszText = const_cast<char*>(text);
  return AddTool(tip, ti);
}

void CWindow::PlaceControl(int id, int x, int y, const char* text, UINT_PTR toolId) {
  HWND item = Item(id);
  if (!item) return;
  SetWindowPos(item, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  if (!text) return;
  RECT r;
  // Read after the move, so that the tip covers the new place. A repeated call with a text adds a
  // further tip window and leaves the earlier one in place.
  GetWindowRect(item, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(m_hWnd, &tl);
  ScreenToClient(m_hWnd, &br);
  AddRectToolTip(RECT{tl.x, tl.y, br.x, br.y}, toolId, text);
}

void CenterOkButton(HWND dialog) {
  HWND ok = GetDlgItem(dialog, IDOK_BUTTON);
  RECT client, r;
  if (!ok || !GetClientRect(dialog, &client) || !GetWindowRect(ok, &r)) return;
  POINT tl{r.left, r.top};
  ScreenToClient(dialog, &tl);
  int w = r.right - r.left;
  // Moves sideways only. The client area starts at 0, so its right edge is its width: 300 with a
  // button of 80 gives x = 110.
  MoveWindow(ok, (client.right - w) / 2, tl.y, w, r.bottom - r.top, TRUE);
}

// Takes effect in the tray at the next TrayIcon call, which copies it into the record.
void SetProgramIcon(HICON icon) { g_programIcon = icon; }
HICON GetProgramIcon() { return g_programIcon; }
const NOTIFYICONDATA& LastTrayRecord() { return g_tray; }

// Destroys the window while this part of the object still exists; the base destructor then finds
// no handle and does nothing.
CDialogWindow::~CDialogWindow() { Destroy(); }

CDialogWindow* COptionTab::CreateSubPage(int*, CWindow* tab) {
  // The base page has no sub pages, so tabs left from another page are removed.
  if (tab) SendMessage(tab->m_hWnd, TCM_DELETEALLITEMS, 0, 0);
  return nullptr;
}

int CListView::InsertColumns(const ListColumn* columns) {
  int n = 0;
  // The array ends at the entry with a null text. The loop also stops at the first column the
  // control refuses.
  for (; columns && columns[n].text; ++n) {
    LVCOLUMN c;
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = const_cast<char*>(columns[n].text);
    c.cx = columns[n].width;
    c.iSubItem = n;
    if (SendMessage(m_hWnd, LVM_INSERTCOLUMN, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&c)) < 0) break;
  }
  // For a list view this word holds the number of columns really inserted, which SetRowTexts takes
  // as its limit.
  m_subclassWord = n;
  return n;
}

int CListView::SetRowTexts(int row, const char* const* texts) {
  // A null text ends the row early and leaves the later columns unchanged. On a failure the
  // columns before it have already been written.
  for (int col = 0; texts && texts[col] && col < m_subclassWord; ++col)
    if (SetItemText(row, col, texts[col]) < 0) return -1;
  return 0;
}

int CListView::GetCount() { return static_cast<int>(SendMessage(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }

bool CListView::IsSelected(int row) {
  return (SendMessage(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

int CListView::GetFocusedItem() {
  for (int row = GetCount() - 1; row >= 0; --row)
    if (SendMessage(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_FOCUSED) & LVIS_FOCUSED) return row;
  return -1;
}

void CListView::FocusRow() {
  if (g_reportedRow < 0) return;
  LVITEM it;
  // With just the focus bit in the mask, the row's selection is left as it is.
  it.stateMask = LVIS_FOCUSED;
  it.state = LVIS_FOCUSED;
  SendMessage(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(g_reportedRow), reinterpret_cast<LPARAM>(&it));
}

int CListView::SetItemText(int row, int column, const char* text) {
  LVITEM it;
  it.iSubItem = column;
  it.pszText = const_cast<char*>(text ? text : "");
  return SendMessage(m_hWnd, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it)) ? 0 : -1;
}

void CListView::SetReportedRow(int row) { g_reportedRow = row; }
int CListView::ReportedRow() { return g_reportedRow; }

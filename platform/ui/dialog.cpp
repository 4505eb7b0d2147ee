/*
 * Builds dialogs from the resource bundle's templates and runs them, modeless or modal.
 * CreateFromTemplate passes the dialog procedure to WM_CREATE, where DialogWindowProc copies it
 * into the window record; later messages go to that procedure first and then to the defaults here.
 * A modal run is a loop in DialogBoxParam that watches the record's ended flag, which EndDialog
 * sets under Lock(). That lock is released before messages are sent or windows destroyed, because
 * those calls run handlers that may take it again.
 */
#include "platform/ui/dialog.h"

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <cstdio>

using namespace ui_internal;

namespace {

// Lives on CreateFromTemplate's stack, so WM_CREATE must copy the fields out and not keep the
// pointer.
struct DialogCreateInfo {
  DLGPROC proc = nullptr;
  int templateId = 0;
  bool modal = false;
};

// Climbs the parent links, so the ancestor counts as its own descendant. A null handle, or a link
// to a window that is gone, gives false.
bool IsDescendant(HWND ancestor, HWND h) {
  while (h) {
    if (h == ancestor) return true;
    WindowPtr w = Find(h);
    if (!w) return false;
    h = w->parent;
  }
  return false;
}

HWND CreateFromTemplate(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc, LPARAM param, bool modal) {
  auto bundle = BundleFor(instance);
  const DialogTemplate* t = bundle ? bundle->FindDialog(templateId) : nullptr;
  if (!t) {
    fprintf(stderr, "dialog template %d not found\n", templateId);
    return 0;
  }
  DialogCreateInfo info{proc, templateId, modal};
  // Visibility is held back until the controls exist and WM_INITDIALOG has run, so a half-built
  // dialog does not appear.
  DWORD style = t->style & ~WS_VISIBLE;
  // The template gives the client area; the frame, caption and menu bar
  // come on top of it.
  RECT client = TemplateRectToPixels(*t, t->rect);
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  AdjustWindowRect(&frame, style, t->menuId != 0 && !(style & WS_CHILD) && BundleFor(instance)->FindMenu(t->menuId));
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = client.left, y = client.top;
  if ((t->style & DS_CENTER) && !(style & WS_CHILD)) {
    RECT work;
    GetWorkArea(&work);
    // Centring replaces the template's position: a frame 400 wide in a work area from 0 to 1920
    // starts at 0 + (1920 - 400) / 2 = 760.
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  HMENU menu = t->menuId && !(style & WS_CHILD) ? LoadMenu(instance, t->menuId) : 0;
  HWND hwnd = CreateWindowEx(t->exStyle, DIALOG_CLASS, t->caption.c_str(), style, x, y, width, height, parent, menu,
                             instance, &info);
  if (!hwnd) {
    if (menu) DestroyMenu(menu);
    return 0;
  }
  HWND firstTab = 0;
  for (const auto& c : t->controls) {
    RECT r = TemplateRectToPixels(*t, c.rect);
    // For a child window the menu argument carries the control id, which GetDlgItem later looks
    // up.
    HWND ch = CreateWindowEx(c.exStyle | WS_EX_NOPARENTNOTIFY, c.className.c_str(), c.text.c_str(), c.style | WS_CHILD,
                             r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd, static_cast<HMENU>(c.id),
                             instance, nullptr);
    if (!ch) {
      fprintf(stderr, "dialog %d: control %d of class %s cannot be created\n", templateId, c.id, c.className.c_str());
      // One control that fails gives up the whole dialog rather than leaving it incomplete.
      DestroyWindow(hwnd);
      return 0;
    }
    if (!firstTab && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED)) firstTab = ch;
  }
  WindowPtr w = Find(hwnd);
  if (!w) return 0;
  // Sent after the last control is created, so the procedure can reach them all. A result other
  // than 0 asks for the focus to go to the first enabled tab stop; 0 leaves the focus as the
  // procedure set it.
  LRESULT focus = CallProc(w, WM_INITDIALOG, static_cast<WPARAM>(firstTab), param);
  // EndDialog inside WM_INITDIALOG destroys a modeless dialog at once. A modal one is just marked
  // as ended and passes this check, and DialogBoxParam's loop then stops before its first message.
  if (!IsWindow(hwnd)) return 0;
  if (focus && firstTab) SetFocus(firstTab);
  if (t->style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : 0;
}

}  // namespace

namespace ui_internal {

LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
    auto* info = cs ? static_cast<DialogCreateInfo*>(cs->lpCreateParams) : nullptr;
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    if (w) {
      w->isDialog = true;
      if (info) {
        w->dlgProc = info->proc;
        w->templateId = info->templateId;
        w->modal = info->modal;
      }
    }
    return 0;
  }
  DLGPROC proc = nullptr;
  {
    // The pointer is copied under the lock and called after it is released, since the procedure
    // may call functions that lock again.
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    if (w) proc = w->dlgProc;
  }
  INT_PTR r = proc ? proc(hwnd, msg, wp, lp) : 0;
  if (r) return r;
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == IDCANCEL_BUTTON) {
        SendMessage(hwnd, WM_CLOSE, 0, IDCANCEL_BUTTON);
      } else if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == IDOK_BUTTON && IsModalDialog(hwnd)) {
        EndDialog(hwnd, IDOK_BUTTON);
      }
      return 0;
    case WM_CLOSE:
      // The procedure may have destroyed the window itself and still returned 0, hence the check.
      if (IsWindow(hwnd)) EndDialog(hwnd, IDCANCEL_BUTTON);
      return 0;
    case WM_INITDIALOG:
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

}  // namespace ui_internal

HWND CreateDialogParam(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc, LPARAM param) {
  return CreateFromTemplate(instance, templateId, parent, proc, param, false);
}

INT_PTR DialogBoxParam(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc, LPARAM param) {
  // An owner that was already disabled, for instance by another modal dialog, must stay disabled
  // when this one ends.
  bool ownerWasEnabled = parent && IsWindowEnabled(parent);
  if (ownerWasEnabled) EnableWindow(parent, FALSE);
  HWND hwnd = CreateFromTemplate(instance, templateId, parent, proc, param, true);
  if (!hwnd) {
    if (ownerWasEnabled) EnableWindow(parent, TRUE);
    return -1;
  }
  // Held for the whole loop, so the ended flag and result can be read even when the handle no
  // longer resolves.
  WindowPtr w = Find(hwnd);
  ShowWindow(hwnd, SW_SHOW);
  UiBackend()->ModalDialogStarted(hwnd, templateId);
  bool quit = false;
  int quitCode = 0;
  auto ended = [&] {
    std::lock_guard<std::mutex> g(Lock());
    return w->ended || !FindLocked(hwnd);
  };
  while (!ended()) {
    MSG m;
    if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The quit message is meant for the outer loop, so its code is kept and posted again once
        // this dialog is torn down.
        quit = true;
        quitCode = static_cast<int>(m.wParam);
        break;
      }
      if (!IsDialogMessage(hwnd, &m)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
      continue;
    }
    // True from the backend means the queue is worth another look; otherwise the thread sleeps
    // until a message arrives.
    if (UiBackend()->ModalDialogIdle(hwnd)) continue;
    WaitMessage(-1);
  }
  INT_PTR result;
  {
    std::lock_guard<std::mutex> g(Lock());
    // A dialog destroyed without EndDialog counts as cancelled.
    result = w->ended ? w->endResult : IDCANCEL_BUTTON;
  }
  if (ownerWasEnabled) EnableWindow(parent, TRUE);
  DestroyWindow(hwnd);
  if (quit) PostQuitMessage(quitCode);
  return result;
}

// For a modal dialog this records the result and leaves the window alive until DialogBoxParam
// destroys it; a second call overwrites the first result. For a modeless one the result is
// dropped.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  bool modal, otherThread;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(dialog);
    if (!w || !w->isDialog) return FALSE;
    modal = w->modal;
    if (modal) {
      w->ended = true;
      w->endResult = result;
    }
    otherThread = w->thread != std::this_thread::get_id();
  }
  if (!modal) return DestroyWindow(dialog);
  // The dialog's loop may be asleep on its own thread: a message wakes it
  // so that it sees the end.
  if (otherThread) PostMessage(dialog, WM_NULL, 0, 0);
  return TRUE;
}

// Looks at direct children and takes the first match. The type bits are masked out because the
// style holds other flags too.
int GetDefaultButtonId(HWND dialog) {
  std::lock_guard<std::mutex> g(Lock());
  auto d = FindLocked(dialog);
  if (!d) return IDOK_BUTTON;
  for (HWND c : d->children) {
    auto w = FindLocked(c);
    if (w && w->cls && EqualsNoCase(w->cls->name.c_str(), WC_BUTTON) && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      return w->id;
  }
  return IDOK_BUTTON;
}

// TRUE means the message is used up, so the caller must not dispatch it again.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
  if (!msg || !IsWindow(dialog) || !IsDescendant(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    if (msg->wParam == VK_RETURN) {
      // Enter in a multiline edit belongs to the text and must not press the default button.
      if (GetClassNameString(msg->hwnd) == WC_EDIT && (GetWindowLong(msg->hwnd, GWL_STYLE) & ES_MULTILINE)) {
        DispatchMessage(msg);
        return TRUE;
      }
      int id = GetDefaultButtonId(dialog);
      HWND b = GetDlgItem(dialog, id);
      // A disabled default button swallows Enter. If no such control exists, the command is still
      // sent, with a zero handle.
      if (b && !IsWindowEnabled(b)) return TRUE;
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), static_cast<LPARAM>(b));
    } else {
      HWND b = GetDlgItem(dialog, IDCANCEL_BUTTON);
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL_BUTTON, BN_CLICKED), static_cast<LPARAM>(b));
    }
    return TRUE;
  }
  DispatchMessage(msg);
  return TRUE;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = GetDlgItem(dialog, id);
  return h ? SendMessage(h, msg, wp, lp) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND h = GetDlgItem(dialog, id);
  if (!h) return FALSE;
  SendMessage(h, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

// With first 10, last 12 and check 11, button 11 is set and 10 and 12 are cleared. Ids without a
// control are skipped, and a check outside the range clears the whole group.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

bool IsDialogWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  return w && w->isDialog;
}

bool IsModalDialog(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  return w && w->isDialog && w->modal;
}

// True says that the close message was delivered, not that the window closed: its procedure may
// refuse.
bool UiUserClose(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  return true;
}

// Dialogs from the resource bundle's templates.
//
// A modeless dialog lives until it is destroyed; EndDialog destroys it too.
// A modal dialog runs its own message loop on the calling thread (any
// thread may run one); its owner is disabled meanwhile. In both, Enter
// clicks the default push button (or OK) and Escape clicks Cancel; a Cancel
// the dialog procedure leaves unhandled becomes WM_CLOSE (lParam IDCANCEL),
// and a WM_CLOSE left unhandled ends the dialog with IDCANCEL. An OK left
// unhandled ends a modal dialog with IDOK.
//
// The value a dialog procedure returns for a message is the message's
// result when it is not 0; 0 means "not handled" and the default handling
// runs.
#pragma once

#include "platform/ui/uitypes.h"

HWND CreateDialogParam(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc, LPARAM param);
// The dialog's result, or -1 when it could not be created.
INT_PTR DialogBoxParam(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Handles Enter and Escape for the dialog and dispatches its messages;
// FALSE when the message is not for the dialog.
BOOL IsDialogMessage(HWND dialog, MSG* msg);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// The id of the dialog's default push button, else IDOK.
int GetDefaultButtonId(HWND dialog);
// Whether the window is a dialog, and whether it runs modally.
bool IsDialogWindow(HWND hwnd);
bool IsModalDialog(HWND hwnd);
// The caption's close box, as the user would use it (WM_CLOSE, lParam 0).
bool UiUserClose(HWND hwnd);

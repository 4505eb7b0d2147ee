// The display backend of the windowing layer: GTK 3 on X11.
//
// GTK runs on one thread of its own. Every call of the layer into the
// backend is handed to that thread: changes of the window model are
// collected and mirrored there in one pass (creation order, so parents come
// first), without the caller waiting; calls that need an answer (message
// boxes, file and folder dialogs, popup menus, native window ids) wait for
// it while the calling thread keeps serving the messages other threads send
// to it. Input from the display goes the other way only as posted messages
// and posted calls to the window's own thread (PostWindowCall): the GTK
// thread never waits for a window's thread, so a handler that itself calls
// the backend cannot deadlock. While a user's change to a control (typed
// text, a chosen item) has not been taken into the model yet, the mirror
// leaves that control's content alone; once taken, the control shows the
// model again.
//
// The model stays the truth: a widget shows what the model says, and what
// the user does reaches the model as the messages and notifications the
// front end expects.
#pragma once

#include "platform/ui/backend.h"

#include <memory>
#include <string>

// Starts the GTK thread on the display of DISPLAY and returns the backend;
// null with the reason in *error when no display can be opened. GTK can
// be started once per process; later calls return the same backend.
std::shared_ptr<IUiBackend> StartGtkBackend(std::string* error);

// Chooses the backend at start-up: the environment variable FENNOQUILL_UI
// set to "headless" keeps the headless backend; "gtk" or an unset variable
// with DISPLAY set installs the GTK backend (a display that cannot be
// opened leaves the headless one, with a note on standard error). True when
// the display backend is in use.
bool InstallUiBackendFromEnvironment();

// Waits until the GTK thread has mirrored every change made so far (for
// tests that look at the display); false without a running GTK backend.
bool FlushGtkBackend();

// What the display shows of a window, as one line of text (after the
// mirror's last pass): "hidden" or "disabled" when so, then by kind the
// label, text, items, selection, check, value or fraction the widget shows.
// "" for a window the display does not show. For tests and diagnostics.
std::string DescribeShownWindow(HWND hwnd);

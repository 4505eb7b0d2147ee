/*
 * Answers the ui.* remote calls with small callbacks that kUiMethods pairs with their names;
 * UiMethods hands that table to the code that registers it. Callbacks that drive the main window
 * send it command words through Command, while those that need a row of the task list run a
 * registered query on the window's thread. Parameters are read by position through RpcParam and
 * the typed readers built on it. The queries sit in g_taskList, which has no lock here, so
 * SetTaskListQueries belongs before the first call.
 */
#include "server/uimethods.h"

#include "core/context.h"
#include "core/task.h"
#include "platform/ui/message.h"
#include "platform/ui/uitypes.h"
#include "server/uihandlers.h"
#include "server/webshared.h"
#include "staging/player_standin.h"

namespace {

TaskListQueries g_taskList;

constexpr int kPreviewMode = 16;
constexpr int kSeekRelative = 0;

bool HasMainWindow() { return g_coreContext.mainWindow.load() != 0; }

XMLRPC_VALUE Bool(bool value) { return XMLRPC_CreateValueBoolean(nullptr, value ? 1 : 0); }

// A command the main window runs; true when it was sent.
bool Command(const char* word, const char* argument = nullptr) {
  return HasMainWindow() && SendRemoteCommand(word, argument);
}

// The idle test comes first, so a start during a running task sends nothing and answers false.
XMLRPC_VALUE OnJobsStart(XMLRPC_SERVER, XMLRPC_REQUEST, void*) { return Bool(IsCoreIdle() && Command("start")); }

XMLRPC_VALUE OnJobsStop(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  // True tells the caller that the core was busy when asked, not that the command was sent.
  if (IsCoreIdle()) return Bool(false);
  Command("stop");
  return Bool(true);
}

XMLRPC_VALUE OnShowTime(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  // The result of Command is dropped, so the reply is true even without a main window.
  Command("show", "time");
  return Bool(true);
}

XMLRPC_VALUE OnShowClipper(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  Command("show", "clipper");
  return Bool(true);
}

XMLRPC_VALUE OnShowCropper(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  Command("show", "cropper");
  return Bool(true);
}

// The main window restores, shows and raises itself, or minimises itself,
// on its own thread.
XMLRPC_VALUE OnShowMain(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  XMLRPC_VALUE show = RpcParam(input, 0);
  // Only a parameter that is present and false sends "0"; a missing one acts like true and sends
  // no argument.
  Command("show_ui", show && !XMLRPC_GetValueBoolean(show) ? "0" : nullptr);
  return Bool(true);
}

XMLRPC_VALUE OnOpenUrl(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  const char* url = RpcStringParam(input, 0);
  // A missing, empty or non-string address answers with no value; false is kept for one that is
  // refused or cannot be opened.
  if (!url || !*url) return nullptr;
  return Bool(OpenWebUrl(url, SW_SHOW));
}

XMLRPC_VALUE OnDialogsRefresh(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  RequestPageRefresh(0);
  return Bool(true);
}

XMLRPC_VALUE OnGetSelectIndex(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  int row = -1;
  HWND main = g_coreContext.mainWindow;
  // The lambda writes to a local by reference, which relies on RunOnWindowThread returning only
  // after it has run. Without a window or a query, row stays -1.
  if (main && g_taskList.nextSelectedRow) RunOnWindowThread(main, [&row] { row = g_taskList.nextSelectedRow(0); });
  return XMLRPC_CreateValueInt(nullptr, row);
}

XMLRPC_VALUE OnListRefresh(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  CoreNotify(kNotifyTaskList, nullptr, 0);
  return Bool(true);
}

XMLRPC_VALUE OnAddFile(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  Command("add_file");
  return Bool(true);
}

XMLRPC_VALUE OnAddDir(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  Command("add_dir");
  return Bool(true);
}

XMLRPC_VALUE OnAddTrack(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  Command("add_track");
  return Bool(true);
}

XMLRPC_VALUE OnPrefsRevert(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  CoreNotify(kNotifyAutoRevert, nullptr, 0);
  RequestPageRefresh(0);
  return Bool(true);
}

XMLRPC_VALUE OnPlayerPlay(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  int index = RpcIntParam(input, 0, -1);
  // A missing or negative index means the focused row, or row 0 when none has the focus: with no
  // parameter and focusedRow giving 3, task 3 plays; with -1, task 0.
  if (index < 0) {
    HWND main = g_coreContext.mainWindow;
    int focused = -1;
    if (main && g_taskList.focusedRow) RunOnWindowThread(main, [&focused] { focused = g_taskList.focusedRow(); });
    index = focused < 0 ? 0 : focused;
  }
  // Locked only after the window's thread has answered, since waiting for it with the queue held
  // could deadlock. The lock stays until StartPreview returns because task is only good under it.
  QueueLock g = LockQueue();
  TaskItem* task = GetTaskByIndex(index);
  return Bool(task && StartPreview(task, 0, kPreviewMode, nullptr, nullptr) == 0);
}

XMLRPC_VALUE OnPlayerStop(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  PlayerStop();
  return Bool(true);
}

XMLRPC_VALUE OnPlayerPause(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  PlayerPause();
  return Bool(true);
}

XMLRPC_VALUE OnPlayerSeek(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  XMLRPC_VALUE value = RpcParam(input, 0);
  if (!value) return Bool(false);
  return Bool(PlayerSeek(static_cast<float>(XMLRPC_GetValueDouble(value)), kSeekRelative) == 0);
}

// A new method needs a callback and a row here; UiMethods works out the count from the array.
const RpcMethod kUiMethods[] = {
    {"ui.jobs.start", OnJobsStart},
    {"ui.jobs.stop", OnJobsStop},
    {"ui.dialogs.showTime", OnShowTime},
    {"ui.dialogs.showClipper", OnShowClipper},
    {"ui.dialogs.showCropper", OnShowCropper},
    {"ui.dialogs.showMain", OnShowMain},
    {"ui.dialogs.openURL", OnOpenUrl},
    {"ui.dialogs.refresh", OnDialogsRefresh},
    {"ui.list.getSelectIndex", OnGetSelectIndex},
    {"ui.list.refresh", OnListRefresh},
    {"ui.list.addFile", OnAddFile},
    {"ui.list.addDir", OnAddDir},
    {"ui.list.addTrack", OnAddTrack},
    {"ui.prefs.revert", OnPrefsRevert},
    {"ui.player.play", OnPlayerPlay},
    {"ui.player.stop", OnPlayerStop},
    {"ui.player.pause", OnPlayerPause},
    {"ui.player.seek", OnPlayerSeek},
};

}  // namespace

XMLRPC_VALUE RpcParam(XMLRPC_REQUEST request, int n) {
  XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
  if (!params) return nullptr;
  // The vector keeps its own cursor, so each read rewinds it and parameters can be read in any
  // order. For n = 1 it takes the first value and steps once; a list that ends early gives null.
  XMLRPC_VALUE v = XMLRPC_VectorRewind(params);
  for (int i = 0; v && i < n; ++i) v = XMLRPC_VectorNext(params);
  return v;
}

int RpcIntParam(XMLRPC_REQUEST request, int n, int def) {
  XMLRPC_VALUE v = RpcParam(request, n);
  return v ? XMLRPC_GetValueInt(v) : def;
}

// The text belongs to the request's value, so the pointer must not be kept after the request is
// freed.
const char* RpcStringParam(XMLRPC_REQUEST request, int n) {
  XMLRPC_VALUE v = RpcParam(request, n);
  return v && XMLRPC_GetValueTypeEasy(v) == xmlrpc_type_string ? XMLRPC_GetValueString(v) : nullptr;
}

void SetTaskListQueries(const TaskListQueries& queries) { g_taskList = queries; }

const RpcMethod* UiMethods(size_t* count) {
  if (count) *count = sizeof kUiMethods / sizeof kUiMethods[0];
  return kUiMethods;
}

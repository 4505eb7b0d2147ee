// The ui.* remote-control methods: starting and stopping the queue, the
// main window and its dialogs, the task list and the preview player.
//
// Commands go to the main window as WM_APP command texts through the
// notification hub, which sends them to the GUI thread and waits until
// they have run; without a main window nothing is sent. The task list is
// read and rebuilt on the GUI thread only. Addresses are opened only when
// they are http or https.
//
// The methods run on the web-interface server's thread (server/xmlrpc.h
// registers them). This header also holds what both method families use:
// the table row and the readers of positional parameters.
#pragma once

#include <xmlrpc.h>

#include <cstddef>

// One method of a family's table.
struct RpcMethod {
  const char* name;
  XMLRPC_Callback callback;
};

// The n-th (from 0) positional parameter of a call, or null.
XMLRPC_VALUE RpcParam(XMLRPC_REQUEST request, int n);
// An int parameter; def when it is missing.
int RpcIntParam(XMLRPC_REQUEST request, int n, int def);
// A string parameter; null when it is missing or not a string.
const char* RpcStringParam(XMLRPC_REQUEST request, int n);

// The ui.* methods in registration order.
const RpcMethod* UiMethods(size_t* count);

// What the methods ask of the front end's task list, which sits above the
// server: the program registers the list's functions at start-up (app/).
// They run on the main window's thread. Without them no row is selected
// and none has the focus.
struct TaskListQueries {
  int (*nextSelectedRow)(int start) = nullptr;  // at or after start; -1 at the end
  int (*focusedRow)() = nullptr;                // -1 when none
};
void SetTaskListQueries(const TaskListQueries& queries);

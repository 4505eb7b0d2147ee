// The queue as the web interface and remote control change it: "queue"
// and "fq/queue" (add a file, a folder or a folder tree, remove a file,
// clear), "fq/task" (an XML list of additions and removals), and the queue
// edits the XML-RPC methods share with them.
//
// Every change is made under the queue lock and never frees a task a
// session worker runs or has taken in the running session: such a task
// stays queued (a removal of it does nothing, clearing leaves it). The
// task list is rebuilt afterwards through the notification hub, which
// does so on the GUI thread; no notification is sent while the queue lock
// is held.
//
// A posted task list is read through CXML (its nesting limit included);
// its additions and removals are then visited with the parser's nodes, one
// place per level, which CXML's one cursor cannot keep.
//
// The handlers need a POST with the run's token for every change
// (server/httpaccess.h) and run on the web-interface server's thread; the
// other functions may be called from any thread.
#pragma once

#include "server/httpserver.h"

struct TaskItem;

HttpFlags OnQueue(HttpRequest* request);
HttpFlags OnTaskXml(HttpRequest* request);

// Whether a worker runs the task or has taken it in the running session
// (the caller holds the queue lock).
bool IsTaskBusyLocked(const TaskItem* task);
// Unlinks and frees the task unless it is busy; false when it stays.
bool RemoveIdleTask(TaskItem* task);
// Removes and frees every task that is not busy; the number removed.
int RemoveIdleTasks();
// A new task for the file, linked at position (a negative position
// appends). False, with the task freed, when the position is past the end
// or no slot is free.
bool QueueRemoteTask(const char* file, int position);

// Queues the files of the folder (and of its sub-folders when recursive)
// whose extension is one of overall.generic.fileTypes (every file when the
// list is empty), matching overall.generic.wildcard. A folder reached
// twice (through a link) is not scanned again. The number queued.
int AddFolderToQueue(const char* folder, bool recursive);

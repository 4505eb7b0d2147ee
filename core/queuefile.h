// The queue file: every task of the queue with its streams, tags and
// target, so that the queue survives a restart.
//
//   <queue>
//     <item><file>...</file><flags>..</flags> ... <container>..</container>
//       <audio>..</audio>* <video>..</video>* <tags>..</tags>
//       <target>.. <crop>..</crop></target></item>
//   </queue>
//
// The reader goes through each item's children with the parser's nodes
// (CXML::Node): an item's stream, tag and target children have children of
// their own, and CXML's one cursor cannot keep a place for each level.
//
// Numbers are written only when not zero, texts only when set. The file is
// written to a temporary file in the same folder and renamed over the old
// one, so a crash never leaves a half-written or missing queue.
#pragma once

#include <string>

class CXML;
struct TaskItem;

// The number of tasks in the queue, or -1 when the file could not be
// written (the old file is then kept).
int SaveQueueXml(const char* file);
// Appends the tasks of the file to the queue; the first task read, or null.
TaskItem* LoadQueueXml(const char* file);
TaskItem* LoadQueueXml(const std::string& file);
// The text SaveQueueXml writes; count (when given) receives the number of
// tasks in the queue.
std::string QueueText(int* count = nullptr);
// Appends the tasks of a queue document given as text, as LoadQueueXml.
TaskItem* ReadQueueText(const char* text, size_t length);

// One item below the cursor / the item under the cursor.
void WriteQueueItem(TaskItem* task, CXML& doc);
TaskItem* ReadQueueItem(CXML& doc);

// Called with the temporary file's name after it is written and before it
// replaces the queue file (tests stop a writer there).
using QueueSaveHook = void (*)(const std::string& tempFile);
void SetQueueSaveHookForTesting(QueueSaveHook hook);

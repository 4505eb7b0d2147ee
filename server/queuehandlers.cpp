/*
 * Changes and reports on the task queue for web requests. OnQueue performs one action named in the
 * query, and OnTaskXml applies a posted document's add and remove elements. Both end with a
 * notification to rebuild the task list. Removal goes through RemoveIdleTask, which leaves busy
 * tasks alone and takes the queue lock itself. Callers that look up tasks first already hold that
 * lock, so it must allow the same thread to take it again.
 */
#include "server/queuehandlers.h"

#include "core/context.h"
#include "core/engine/analyze.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "server/httpaccess.h"
#include "server/httprequest.h"
#include "server/webshared.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxAddedFile = 256;  // "addfile" takes shorter texts only
constexpr const char* kRemoteIpMarker = "$(RemoteIP)";
constexpr intptr_t kRefreshDelay = 2;  // main-timer ticks

// The states in which a task is being worked on and may not be removed.
bool IsRunningState(int state) {
  switch (state) {
    case kTaskEncoding:
    case kTaskPaused:
    case kTaskSplitting:
    case kTaskStopping:
    case kTaskSkipping:
    case kTaskFinishing:
      return true;
    default:
      return false;
  }
}

void RebuildTaskList() { CoreNotify(kNotifyTaskList, nullptr, 0); }

std::string ReplaceAll(std::string text, const std::string& marker, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that contains the marker is not
  // expanded again. The marker must not be empty.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
    text.replace(at, marker.size(), with);
  return text;
}

// "addfile": the analysis runs before the task is linked, so that no
// worker takes it while it is being filled in.
void AddRemoteFile(const HttpRequest* request, const char* file) {
  // At most 255 bytes pass. The length is measured before the marker is replaced, so the final
  // path may be longer.
  if (!file || strlen(file) >= kMaxAddedFile) return;
  std::string path = ReplaceAll(file, kRemoteIpMarker, ClientAddress(request));
  fprintf(stderr, "File %s added to queue\n", path.c_str());
  TaskItem* task = NewTask(path.c_str());
  if (!task) return;
  AnalyzeTask(task, false);
  AppendTask(task);
}

void RemoveRemoteFile(const char* file) {
  if (!file) return;
  // Held from the lookup to the removal, so no other thread can free the task in between.
  QueueLock g = LockQueue();
  TaskItem* task = FindTaskByFile(file);
  if (task && RemoveIdleTask(task)) fprintf(stderr, "File %s removed from queue\n", file);
}

// The file type list of folder scans: the extensions without dots.
std::vector<std::string> FolderFileTypes() {
  std::vector<std::string> out;
  for (const std::string& e : SplitText(GetPrefString("overall.generic.fileTypes"), ";"))
    if (!e.empty()) out.push_back(e);
  return out;
}

bool HasListedExtension(const std::string& name, const std::vector<std::string>& types) {
  // An empty type list accepts every file, also one without an extension.
  if (types.empty()) return true;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // Only the text after the last dot counts: "a.tar.gz" is compared as "gz".
  std::string ext = name.substr(dot + 1);
  for (const std::string& t : types)
    if (EqualsNoCase(ext.c_str(), t.c_str())) return true;
  return false;
}

struct FolderScan {
  std::string pattern;
  std::vector<std::string> types;
  bool recursive = false;
  std::set<std::pair<dev_t, ino_t>> visited;
  int queued = 0;
  bool full = false;  // no free task slot is left

  void Scan(const std::string& folder) {
    struct stat st;
    // stat follows symbolic links, and a folder is known by its device and inode. A link back to a
    // parent therefore ends here, and a folder reached by two paths is scanned once.
    if (stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The pattern applies to subfolder names too: with "*.mp3" a recursive scan enters only
      // folders whose names match.
      if (n != "." && n != ".." && fnmatch(pattern.c_str(), n.c_str(), FNM_CASEFOLD) == 0) names.push_back(n);
    }
    // Names are collected and the folder closed before descending, so nested scans do not each
    // hold a directory open. Sorting then gives a fixed queue order.
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      // A nested scan may have set this, and the test makes every outer level stop as well.
      if (full) return;
      std::string path = folder + "/" + n;
      if (stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (recursive) Scan(path);
      } else if (HasListedExtension(n, types)) {
        TaskItem* task = NewTask(path.c_str());
        if (!task) {
          full = true;
          return;
        }
        AppendTask(task);
        ++queued;
      }
    }
  }
};

// The reply of "queue": whether an action was given.
HttpFlags ReplyQueueState(HttpRequest* request, const char* stylesheet, bool acted) {
  std::string text = XmlReplyHead(stylesheet) + "<response><state>" + (acted ? "OK" : "Error") + "</state></response>";
  return httpReplyText(request, text, kMimeXml);
}

bool IsNamed(const pugi::xml_node& node, const char* name) { return EqualsNoCase(node.name(), name); }

// Compares names without regard to case, which pugixml's own child lookup does not do. Without a
// match it returns an empty node.
pugi::xml_node ChildNamed(const pugi::xml_node& parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && IsNamed(c, name)) return c;
  return pugi::xml_node();
}

bool HasElementChildren(const pugi::xml_node& node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// "remove" with children: each index or path names a task, taken from the
// queue as it was before this removal.
void RemoveListedTasks(const pugi::xml_node& remove) {
  QueueLock g = LockQueue();
  // All targets are found before the first removal, because each removal would shift the indexes
  // that follow.
  std::vector<TaskItem*> targets;
  for (pugi::xml_node c = remove.first_child(); c; c = c.next_sibling()) {
    TaskItem* t = nullptr;
    // Text that is missing gives index -1.
    if (IsNamed(c, "index")) t = GetTaskByIndex(c.text().as_int(-1));
    else if (IsNamed(c, "path")) t = FindTaskByFile(c.text().get());
    // An index and a path may name the same task; listing it twice would use the pointer after it
    // was freed.
    if (t && std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
  }
  for (TaskItem* t : targets) RemoveIdleTask(t);
}

}  // namespace

// Expects the caller to hold the queue lock, as both callers here do.
bool IsTaskBusyLocked(const TaskItem* task) {
  if (!task) return false;
  if (task->contexts[0] || IsRunningState(task->state.load())) return true;
  // The taken flag counts only while workers are active, so one left set after they have ended
  // does not block removal.
  return task->HasFlag(kTaskTaken) && g_coreContext.activeWorkers.load() > 0;
}

bool RemoveIdleTask(TaskItem* task) {
  QueueLock g = LockQueue();
  // Unlinking comes before freeing. When RemoveTask fails, the task is not freed.
  if (!task || IsTaskBusyLocked(task) || RemoveTask(task) < 0) return false;
  // Pool tasks go back through FreeTask; the others are separate copies and are deleted.
  if (task->inPool) FreeTask(task);
  else DeleteTaskCopy(task);
  return true;
}

int RemoveIdleTasks() {
  QueueLock g = LockQueue();
  // Collected first, since removing during the walk would free the task that NextTask continues
  // from.
  std::vector<TaskItem*> idle;
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t))
    if (!IsTaskBusyLocked(t)) idle.push_back(t);
  int removed = 0;
  for (TaskItem* t : idle) removed += RemoveIdleTask(t) ? 1 : 0;
  return removed;
}

bool QueueRemoteTask(const char* file, int position) {
  TaskItem* task = NewTask(file);
  if (!task) return false;
  // A negative position appends. If linking fails the task belongs to no queue and is freed here.
  int linked = position < 0 ? AppendTask(task) : InsertTask(task, position);
  if (linked != 0) {
    FreeTask(task);
    return false;
  }
  return true;
}

int AddFolderToQueue(const char* folder, bool recursive) {
  if (!folder || !*folder) return 0;
  // One scan at a time uses the type list.
  static std::mutex scanLock;
  std::lock_guard<std::mutex> g(scanLock);
  FolderScan scan;
  scan.types = FolderFileTypes();
  scan.pattern = GetPrefString("overall.generic.wildcard");
  // "*.*" means every name, also one without a dot.
  if (scan.pattern.empty() || scan.pattern == "*.*") scan.pattern = "*";
  scan.recursive = recursive;
  std::string base = folder;
  // Scan adds its own '/', so one trailing separator is dropped: "/music/" becomes "/music". The
  // root "/" is kept.
  if (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  scan.Scan(base);
  return scan.queued;
}

HttpFlags OnQueue(HttpRequest* request) {
  httpParseArgs(request);
  const char* action = httpGetVar(request->variables, "action", 0);
  const char* file = httpGetVar(request->variables, "file", 0);
  const char* stylesheet = httpGetVar(request->variables, "xsl", 0);
  if (action) {
    // Only a request with an action can change the queue; one without it skips the check and gets
    // the state "Error".
    if (HttpFlags refused = httpRefuseChange(request)) return refused;
    std::string a = action;
    if (a == "addfile") {
      AddRemoteFile(request, file);
    } else if ((a == "addfolder" || a == "addfolders") && file) {
      AddFolderToQueue(file, a == "addfolders");
      fprintf(stderr, "Folder %s added to queue\n", file);
    } else if (a == "remove") {
      RemoveRemoteFile(file);
    } else if (a == "clear") {
      RemoveIdleTasks();
      fprintf(stderr, "Queue cleared\n");
    }
  }
  HttpFlags reply = ReplyQueueState(request, stylesheet, action != nullptr);
  RebuildTaskList();
  return reply;
}

HttpFlags OnTaskXml(HttpRequest* request) {
  const std::string& body = request->connection->body;
  if (body.empty()) return 0;
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  std::string text = PostedDocument(body);
  CXML doc;
  if (text.empty() || !doc.Read(text.data(), text.size(), "task list")) return 0;
  pugi::xml_node root = doc.Root();
  // Elements are applied in document order, so a remove followed by adds replaces the idle tasks.
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (IsNamed(c, "add")) {
      // A missing "path" child gives an empty text, not null, and the element is skipped.
      const char* path = ChildNamed(c, "path").text().get();
      if (*path) QueueRemoteTask(path, -1);
    } else if (IsNamed(c, "remove")) {
      // An empty remove element clears every idle task. One with children removes only the tasks
      // they name, possibly none.
      if (HasElementChildren(c)) RemoveListedTasks(c);
      else RemoveIdleTasks();
    }
  }
  HttpFlags reply = httpReplyText(request, "OK", kMimeText);
  RequestPageRefresh(kRefreshDelay);
  RebuildTaskList();
  return reply;
}

#include "server/xmlrpc.h"

#include "core/context.h"
#include "core/engine/taskcontrol.h"
#include "core/preftree.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/httpaccess.h"
#include "server/httprequest.h"
#include "server/queuehandlers.h"
#include "server/remoteprefs.h"
#include "server/uimethods.h"
#include "server/webshared.h"
#include "sources/mplayeropts.h"

#include <expat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kCallEnd = "</methodCall>";
// A call nested deeper than this is answered with a fault before the
// library sees it (a call needs four levels, and every nested array or
// struct three more).
constexpr int kMaxCallDepth = 256;
constexpr int kClearFirst = -2;  // fq.queue.add: the queue holds only the new task

// The method server and what is registered on it; guarded by g_rpcLock,
// which is also held for the length of a call.
std::mutex g_rpcLock;
XMLRPC_SERVER g_rpcServer = nullptr;
int g_rpcUsers = 0;
bool g_uiRegistered = false;
std::atomic<bool> g_uiWanted{false};

void RegisterTable(const RpcMethod* table, size_t count) {
  for (size_t i = 0; i < count; ++i) XMLRPC_ServerRegisterMethod(g_rpcServer, table[i].name, table[i].callback);
}

void RegisterWantedUiMethodsLocked() {
  if (!g_rpcServer || g_uiRegistered || !g_uiWanted.load()) return;
  size_t count = 0;
  const RpcMethod* table = UiMethods(&count);
  RegisterTable(table, count);
  g_uiRegistered = true;
}

XMLRPC_VALUE StringValue(const char* id, const std::string& text) {
  return XMLRPC_CreateValueString(id, text.c_str(), static_cast<int>(text.size()));
}

XMLRPC_VALUE OnMPlayerOpts(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  XmlRpcLog().Log("MPlayer command line queried");
  QueueLock g = LockQueue();
  TaskItem* task = GetTaskByIndex(RpcIntParam(input, 0, 0));
  if (!task) return nullptr;
  std::string options = BuildMPlayerOptions(task, task->videoStreams, task->audioStreams, false) +
                        BuildAudioFilters(task, task->audioStreams) + BuildVideoFilters(task, nullptr, false);
  XMLRPC_VALUE result = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
  XMLRPC_AddValueToVector(result, StringValue("path", GetPrefString("videosrc.mplayer.path")));
  XMLRPC_AddValueToVector(result, StringValue("options", options));
  return result;
}

XMLRPC_VALUE OnQueueAdd(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  const char* file = RpcStringParam(input, 0);
  if (!file || !*file) return nullptr;
  int position = RpcIntParam(input, 1, 0);
  if (position == kClearFirst) RemoveIdleTasks();
  bool queued = QueueRemoteTask(file, position);
  if (queued) XmlRpcLog().LogFormat("%s enqueued", file);
  CoreNotify(kNotifyTaskList, nullptr, 0);
  return XMLRPC_CreateValueBoolean(nullptr, queued);
}

XMLRPC_VALUE OnQueueGet(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  QueueLock g = LockQueue();
  TaskItem* task = GetTaskByIndex(RpcIntParam(input, 0, -1));
  if (!task) return nullptr;
  XmlRpcLog().LogFormat("%s queried", task->source ? task->source : "");
  XMLRPC_VALUE result = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
  XMLRPC_AddValueToVector(result, StringValue("filename", task->source ? task->source : ""));
  XMLRPC_VectorAppendInt(result, "filesize", task->sizeKB);
  XMLRPC_VectorAppendInt(result, "duration", task->durationMs);
  XMLRPC_VectorAppendInt(result, "begin", task->begin);
  XMLRPC_VectorAppendInt(result, "end", task->end);
  return result;
}

XMLRPC_VALUE OnQueueOutput(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  std::string output;
  {
    QueueLock g = LockQueue();
    TaskItem* task = GetTaskByIndex(RpcIntParam(input, 0, -1));
    if (!task || !task->contexts[0]) return nullptr;
    output = task->contexts[0]->outputName;
  }
  if (output.empty() || !FileExist(output)) return nullptr;
  return StringValue(nullptr, output);
}

XMLRPC_VALUE OnPrefsGet(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  const char* key = RpcStringParam(input, 0);
  if (!key || *key == '.') return nullptr;
  XmlRpcLog().LogFormat("%s queried", key);
  const PrefNode* node = g_prefTree.FindNode(key);
  if (!node || !node->IsLeaf()) return nullptr;
  switch (node->type) {
    case kPrefInt:
      return XMLRPC_CreateValueInt(nullptr, GetPrefInt(key));
    case kPrefEnum:
      return StringValue(nullptr, GetPrefEnumText(key, -1));
    case kPrefBool:
      return XMLRPC_CreateValueBoolean(nullptr, GetPrefInt(key) != 0);
    case kPrefFloat:
      return XMLRPC_CreateValueDouble(nullptr, GetPrefFloat(key));
    default:
      return StringValue(nullptr, GetPrefString(key));
  }
}

// The value through the key's own type; kFailed for a type no key takes.
RemotePrefResult SetTyped(const char* key, XMLRPC_VALUE value) {
  switch (XMLRPC_GetValueTypeEasy(value)) {
    case xmlrpc_type_boolean:
      return SetRemotePrefBool(key, XMLRPC_GetValueBoolean(value) == 1);
    case xmlrpc_type_double:
      return SetRemotePrefDouble(key, XMLRPC_GetValueDouble(value));
    case xmlrpc_type_int:
      return SetRemotePrefInt(key, XMLRPC_GetValueInt(value));
    case xmlrpc_type_string:
      return SetRemotePrefText(key, XMLRPC_GetValueString(value));
    default:
      return RemotePrefResult::kFailed;
  }
}

XMLRPC_VALUE OnPrefsSet(XMLRPC_SERVER, XMLRPC_REQUEST input, void*) {
  const char* key = RpcStringParam(input, 0);
  if (!key) return nullptr;
  XmlRpcLog().LogFormat("%s set", key);
  RemotePrefResult result = SetTyped(key, RpcParam(input, 1));
  if (result == RemotePrefResult::kSet) RequestPageRefresh(0);
  return XMLRPC_CreateValueBoolean(nullptr, result == RemotePrefResult::kSet);
}

XMLRPC_VALUE OnPrefsRevert(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  ResetAllPrefs();
  RequestPageRefresh(0);
  return XMLRPC_CreateValueBoolean(nullptr, 1);
}

XMLRPC_VALUE OnStatsProgress(XMLRPC_SERVER, XMLRPC_REQUEST, void*) {
  QueueLock g = LockQueue();
  TaskItem* task = RunningTaskLocked();
  return XMLRPC_CreateValueInt("progress", task ? static_cast<int>(UpdateTaskStats(task, false)) : 0);
}

// The fq.* methods in registration order.
const RpcMethod kFqMethods[] = {
    {"fq.mplayer.opts", OnMPlayerOpts}, {"fq.queue.add", OnQueueAdd},     {"fq.queue.get", OnQueueGet},
    {"fq.queue.output", OnQueueOutput}, {"fq.prefs.get", OnPrefsGet},     {"fq.prefs.set", OnPrefsSet},
    {"fq.prefs.revert", OnPrefsRevert}, {"fq.stats.progress", OnStatsProgress},
};

// What a call looks like before the library is given it.
enum class CallShape { kFits, kMalformed, kTooDeep, kDocumentType, kNotACall };

// The elements of a call, each with the children it may hold and how many
// of each: 1 exactly one, 0 at most one, -1 any number. The library leaks
// what it built of a call that strays from this (an array without data, a
// member without a name, a param in a param), so such calls never reach it.
struct CallChild {
  const char* name;
  int count;
};
struct CallElement {
  const char* name;
  std::vector<CallChild> children;
};
const CallElement kCallGrammar[] = {
    {"", {{"methodCall", 1}}},
    {"methodCall", {{"methodName", 1}, {"params", 0}}},
    {"methodName", {}},
    {"params", {{"param", -1}}},
    {"param", {{"value", 1}}},
    {"value",
     {{"i4", 0}, {"int", 0}, {"boolean", 0}, {"string", 0}, {"double", 0}, {"dateTime.iso8601", 0}, {"base64", 0},
      {"array", 0}, {"struct", 0}}},
    {"i4", {}},
    {"int", {}},
    {"boolean", {}},
    {"string", {}},
    {"double", {}},
    {"dateTime.iso8601", {}},
    {"base64", {}},
    {"array", {{"data", 1}}},
    {"data", {{"value", -1}}},
    {"struct", {{"member", -1}}},
    {"member", {{"name", 1}, {"value", 1}}},
    {"name", {}},
};

const CallElement* FindCallElement(const char* name) {
  for (const CallElement& e : kCallGrammar)
    if (strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

// An open element: its rule and the children seen so far.
struct OpenElement {
  const CallElement* rule;
  std::vector<int> seen;  // per child of the rule
  int elements = 0;       // a value holds one element at most
};

struct ShapeCheck {
  XML_Parser parser = nullptr;
  std::vector<OpenElement> open;
  CallShape shape = CallShape::kFits;

  void Stop(CallShape why) {
    if (shape == CallShape::kFits) shape = why;
    XML_StopParser(parser, XML_FALSE);
  }
  // Takes a child into the innermost open element; false when the rule
  // does not allow it there (or that often).
  bool Take(const char* name) {
    OpenElement& parent = open.back();
    const std::vector<CallChild>& children = parent.rule->children;
    for (size_t i = 0; i < children.size(); ++i) {
      if (strcmp(children[i].name, name) != 0) continue;
      ++parent.seen[i];
      ++parent.elements;
      bool once = children[i].count != -1;
      bool oneElement = strcmp(parent.rule->name, "value") != 0 || parent.elements == 1;
      return (!once || parent.seen[i] == 1) && oneElement;
    }
    return false;
  }
  // Whether the closing element has every child it needs.
  bool Complete(const OpenElement& e) const {
    for (size_t i = 0; i < e.rule->children.size(); ++i)
      if (e.rule->children[i].count == 1 && e.seen[i] != 1) return false;
    return true;
  }
};

void OpenElementOf(ShapeCheck* c, const CallElement* rule) {
  c->open.push_back({rule, std::vector<int>(rule->children.size(), 0), 0});
}

void XMLCALL OnShapeStart(void* data, const XML_Char* name, const XML_Char**) {
  ShapeCheck* c = static_cast<ShapeCheck*>(data);
  if (static_cast<int>(c->open.size()) > kMaxCallDepth) return c->Stop(CallShape::kTooDeep);
  const CallElement* rule = FindCallElement(name);
  if (!rule || !c->Take(name)) return c->Stop(CallShape::kNotACall);
  OpenElementOf(c, rule);
}

void XMLCALL OnShapeEnd(void* data, const XML_Char*) {
  ShapeCheck* c = static_cast<ShapeCheck*>(data);
  if (!c->Complete(c->open.back())) return c->Stop(CallShape::kNotACall);
  c->open.pop_back();
}

void XMLCALL OnShapeDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<ShapeCheck*>(data)->Stop(CallShape::kDocumentType);
}

// A call is first read by the same XML parser the library uses, on its
// own: it must be well-formed, nested no deeper than the limit (counted as
// the parser sees it, also inside entities, which no call needs: a
// document type is refused) and shaped as a call.
CallShape CheckCallShape(const char* text, size_t length) {
  ShapeCheck check;
  check.parser = XML_ParserCreate(nullptr);
  if (!check.parser) return CallShape::kMalformed;
  OpenElementOf(&check, &kCallGrammar[0]);
  XML_SetUserData(check.parser, &check);
  XML_SetElementHandler(check.parser, OnShapeStart, OnShapeEnd);
  XML_SetStartDoctypeDeclHandler(check.parser, OnShapeDoctype);
  XML_Status status = XML_Parse(check.parser, text, static_cast<int>(length), XML_TRUE);
  if (check.shape == CallShape::kFits && status != XML_STATUS_OK) check.shape = CallShape::kMalformed;
  if (check.shape == CallShape::kFits && !check.Complete(check.open.front())) check.shape = CallShape::kNotACall;
  XML_ParserFree(check.parser);
  return check.shape;
}

// A response with the value (which it takes over), as XML-RPC 1.0 in
// UTF-8 with markup characters escaped.
std::string ResponseText(XMLRPC_VALUE value) {
  XMLRPC_REQUEST response = XMLRPC_RequestNew();
  XMLRPC_RequestSetRequestType(response, xmlrpc_request_response);
  STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS out{};
  out.xml_elem_opts.verbosity = xml_elem_pretty;
  out.xml_elem_opts.escaping = xml_elem_markup_escaping;
  out.xml_elem_opts.encoding = "utf-8";
  out.version = xmlrpc_version_1_0;
  XMLRPC_RequestSetOutputOptions(response, &out);
  XMLRPC_RequestSetData(response, value);
  int size = 0;
  char* xml = XMLRPC_REQUEST_ToXML(response, &size);
  std::string answer = xml && size > 0 ? std::string(xml, static_cast<size_t>(size)) : std::string();
  XMLRPC_Free(xml);
  XMLRPC_RequestFree(response, 1);
  return answer;
}

}  // namespace

bool CallOfPostedBody(const std::string& body, std::string* call) {
  if (body.empty()) return false;
  if (body[0] == '<') {
    *call = body;
    return true;
  }
  if (!FormField(body, "payload", call)) return false;
  size_t end = call->find(kCallEnd);
  if (end == std::string::npos) return false;
  call->resize(end + strlen(kCallEnd));
  return true;
}

std::string AnswerXmlRpc(const char* call, size_t length) {
  std::lock_guard<std::mutex> g(g_rpcLock);
  if (!g_rpcServer || !call) return {};
  switch (CheckCallShape(call, length)) {
    case CallShape::kFits:
      break;
    case CallShape::kMalformed:
      return ResponseText(XMLRPC_UtilityCreateFault(xmlrpc_error_parse_xml_syntax, xmlrpc_error_parse_xml_syntax_str));
    case CallShape::kTooDeep:
      return ResponseText(XMLRPC_UtilityCreateFault(xmlrpc_error_parse_xml_syntax, "the call is nested too deep"));
    case CallShape::kDocumentType:
      return ResponseText(XMLRPC_UtilityCreateFault(xmlrpc_error_parse_xml_syntax, "a call declares no document type"));
    case CallShape::kNotACall:
      return ResponseText(XMLRPC_UtilityCreateFault(xmlrpc_error_invalid_xmlrpc, xmlrpc_error_invalid_xmlrpc_str));
  }
  RegisterWantedUiMethodsLocked();
  STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS in{};
  in.xml_elem_opts.encoding = const_cast<char*>("utf-8");
  XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(call, static_cast<int>(length), &in);
  std::string answer = ResponseText(XMLRPC_ServerCallMethod(g_rpcServer, request, nullptr));
  if (request) XMLRPC_RequestFree(request, 1);
  return answer;
}

HttpFlags OnXmlRpcRequest(HttpRequest* request) {
  const std::string& body = request->connection->body;
  std::string call;
  if (!CallOfPostedBody(body, &call)) return 0;
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  std::string answer = AnswerXmlRpc(call.data(), call.size());
  if (answer.empty()) return 0;
  return httpReplyText(request, std::move(answer), kMimeXml);
}

int OnXmlRpcEvent(int event, int, CHttpServer*) {
  std::lock_guard<std::mutex> g(g_rpcLock);
  if (event == kHttpEventStart) {
    if (g_rpcUsers++ == 0) {
      g_rpcServer = XMLRPC_ServerCreate();
      g_uiRegistered = false;
      RegisterTable(kFqMethods, sizeof kFqMethods / sizeof kFqMethods[0]);
      RegisterWantedUiMethodsLocked();
    }
  } else if (event == kHttpEventStop && g_rpcUsers > 0) {
    if (--g_rpcUsers == 0) {
      XMLRPC_ServerDestroy(g_rpcServer);
      g_rpcServer = nullptr;
      g_uiRegistered = false;
    }
  }
  return 0;
}

void RegisterUiMethods() {
  g_uiWanted = true;
  // Registering here would wait for a call in progress, which may itself
  // wait for the GUI thread: the methods are added before the next call.
  std::unique_lock<std::mutex> g(g_rpcLock, std::try_to_lock);
  if (g.owns_lock()) RegisterWantedUiMethodsLocked();
}

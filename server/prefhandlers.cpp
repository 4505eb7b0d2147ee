/*
 * Answers the web interface's requests to read, set, revert, list and import preferences, and to
 * list plug-ins. The handlers that change something call httpRefuseChange first and return its
 * reply when it is not zero. OnPrefsSet then chooses between SetFromQuery and SetFromBody, which
 * both pass each key through SetRemotePrefText. OnPrefsImport loads a whole document instead, and
 * so saves the closed keys before the load and restores them after it. The plug-in lists are read
 * and changed under the Winamp lock, which is released before a configuration dialog opens.
 */
#include "server/prefhandlers.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/preftree.h"
#include "core/prefs.h"
#include "platform/text.h"
#include "platform/xmltext.h"
#include "server/httpaccess.h"
#include "server/httprequest.h"
#include "server/remoteprefs.h"
#include "server/webshared.h"
#include "staging/winamp_standin.h"

#include <pugixml.hpp>

#include <cstring>

namespace {

constexpr const char* kInvalidRequest = "Invalid request";
constexpr size_t kSetLogMax = 128;
// The delays (main-timer ticks) of the refresh requests the handlers send.
constexpr intptr_t kRefreshAfterSet = 4;
constexpr intptr_t kRefreshAfterRevert = 2;
constexpr unsigned kDepthAll = 0xFFFFFFFFu;

// Query variables besides the token: the second form of "prefs/set".
bool HasQueryKeys(const HttpRequest* request) {
  // The array ends at an entry with a null name, and the pointer itself may be null.
  for (const HttpVariable* v = request->variables; v && v->name; ++v)
    if (strcmp(v->name, "token") != 0) return true;
  return false;
}

// The query form: every variable but "redirect" and "token" is a key.
HttpFlags SetFromQuery(HttpRequest* request) {
  const char* redirect = httpGetVar(request->variables, "redirect", 0);
  if (redirect && !IsSafeRedirect(request->server, redirect)) return ReplyRedirect(request, redirect);
  int count = 0;
  // No null test is needed for the array: OnPrefsSet comes here only after HasQueryKeys has found
  // a variable in it.
  for (const HttpVariable* v = request->variables; v->name; ++v) {
    if (strcmp(v->name, "redirect") == 0 || strcmp(v->name, "token") == 0) continue;
    if (SetRemotePrefText(v->name, v->value) == RemotePrefResult::kSet) {
      HttpdLog().LogString(TruncateUtf8(StrPrintf("'%s' set to '%s'", v->name, v->value), kSetLogMax));
      ++count;
    } else {
      HttpdLog().LogString(TruncateUtf8(StrPrintf("'%s' can't be set to '%s'", v->name, v->value), kSetLogMax));
    }
  }
  // Sent once after the loop, whatever number of keys was set.
  RequestPageRefresh(kRefreshAfterSet);
  if (redirect) return ReplyRedirect(request, redirect);
  return ReplyText(request, std::to_string(count));
}

// The body form: pairs ended by CR, LF or ';'.
HttpFlags SetFromBody(HttpRequest* request) {
  int count = 0;
  // The pairs are read from a C string, so parsing ends at the first zero byte of the body.
  for (const PrefPair& p : ParsePrefPairs(request->connection->body.c_str())) {
    // The token may be posted among the pairs; it is not a preference and is not counted.
    if (p.name == "token") continue;
    HttpdLog().LogString(TruncateUtf8(StrPrintf("Set '%s' to '%s'", p.name.c_str(), p.value.c_str()), kSetLogMax));
    if (SetRemotePrefText(p.name.c_str(), p.value.c_str()) == RemotePrefResult::kSet) ++count;
  }
  HttpdLog().LogFormat("%d", static_cast<long long>(count));
  return ReplyText(request, std::to_string(count));
}

// The dump's detail bits (see CPrefTree::Dump) for the request's variables.
unsigned DumpMask(const HttpRequest* request) {
  if (request->variableCount <= 0) return 1;
  struct Bit {
    const char* name;
    unsigned bit;
  };
  static const Bit kBits[] = {{"type", 2}, {"text", 4}, {"enum", 8}, {"desc", 0x20}, {"value", 0x10}, {"range", 0x40}};
  // "modified" clears bit 1 and the other names add theirs: "type" with "value" gives 1 | 2 | 0x10
  // = 0x13, while "modified" with "text" gives 4. A request without variables has already returned
  // 1.
  unsigned mask = HasVariable(request, "modified") ? 0 : 1;
  for (const Bit& b : kBits)
    if (HasVariable(request, b.name)) mask |= b.bit;
  return mask;
}

// Any other text, such as "yes" or an empty one, counts as false and so disables a plug-in.
bool IsTrueText(const char* text) { return strcmp(text, "1") == 0 || EqualsNoCase(text, "true"); }

void AddPlugin(pugi::xml_node section, const standin::WinampPlugin& p) {
  pugi::xml_node e = section.append_child("plugin");
  e.append_attribute("id") = p.file.c_str();
  e.append_attribute("desc") = p.description.c_str();
  e.append_attribute("enabled") = p.enabled ? "1" : "0";
}

// The input plug-ins: with an id only that one, whose enabled bit may
// change and whose configuration may open.
void ListInputPlugins(pugi::xml_node root, const char* id, const char* enabled, bool configure) {
  pugi::xml_node section = root.append_child("input");
  std::string toConfigure;
  {
    std::lock_guard<std::mutex> g(standin::WinampLock());
    for (standin::WinampPlugin& p : standin::WinampInputPlugins()) {
      // An id narrows the input list to its plug-in, unlike the DSP list, which still shows the
      // others.
      if (id && p.file != id) continue;
      if (id) {
        if (enabled) p.enabled = IsTrueText(enabled);
        // The file name is copied because the list entry may only be used under the lock.
        if (configure) toConfigure = p.file;
      }
      AddPlugin(section, p);
    }
  }
  // The dialog may stay up for long: the list's lock is not held meanwhile.
  if (!toConfigure.empty()) standin::ConfigureWinampInput(GetPrefString("audiosrc.winamp.dir") + toConfigure, 0);
}

// The DSP plug-ins: all of them; with an id that one's enabled bit may
// change and its configuration may open.
void ListDspPlugins(pugi::xml_node root, const char* id, const char* enabled, bool configure) {
  pugi::xml_node section = root.append_child("dsp");
  // The position in the list, noted under the lock and used after it is released; -1 means no
  // dialog was asked for.
  int toConfigure = -1;
  {
    std::lock_guard<std::mutex> g(standin::WinampLock());
    std::vector<standin::WinampPlugin>& list = standin::WinampDspPlugins();
    for (size_t i = 0; i < list.size(); ++i) {
      standin::WinampPlugin& p = list[i];
      if (id && p.file == id) {
        if (enabled) p.enabled = IsTrueText(enabled);
        if (configure) toConfigure = static_cast<int>(i);
      }
      AddPlugin(section, p);
    }
  }
  if (toConfigure >= 0) standin::ConfigureWinampDsp(toConfigure, g_coreContext.mainWindow);
}

}  // namespace

std::vector<PrefPair> ParsePrefPairs(const char* body) {
  std::vector<PrefPair> pairs;
  const char* p = body ? body : "";
  for (;;) {
    // A pair ended by CR LF leaves the LF before the next name.
    p += strspn(p, "\r\n");
    const char* eq = strchr(p, '=');
    if (!eq) break;
    const char* value = eq + 1;
    // A CR anywhere in the remaining text wins over a nearer LF or ';'. "a=1;b=2;" yields a=1 and
    // b=2, but "a=1;b=2" followed by CR yields the single pair a with the value "1;b=2".
    const char* end = strchr(value, '\r');
    if (!end) end = strchr(value, '\n');
    if (!end) end = strchr(value, ';');
    if (!end) break;
    pairs.push_back({std::string(p, eq), std::string(value, end)});
    p = end + 1;
  }
  return pairs;
}

std::string ImportPayload(const std::string& body, bool* keep) {
  // A leading '<' marks raw XML, which has no form fields, so "norevert" is looked up only in
  // other bodies.
  bool isForm = body.empty() || body[0] != '<';
  std::string norevert;
  // Only the first character decides, and an empty value counts as not given.
  bool kept = isForm && FormField(body, "norevert", &norevert) && !norevert.empty() && norevert[0] != '0';
  if (keep) *keep = kept;
  return PostedDocument(body);
}

HttpFlags OnPrefsGet(HttpRequest* request) {
  if (httpParseArgs(request) <= 0) return ReplyText(request, kInvalidRequest);
  const char* path = httpGetVar(request->variables, "path", 0);
  // A request that has variables but no "path" is answered with "#", which differs from the reply
  // to one without variables.
  if (!path) return ReplyText(request, "#");
  const char* type = httpGetVar(request->variables, "type", 0);
  if (type && strcmp(type, "int") == 0) return ReplyText(request, std::to_string(GetPrefInt(path)));
  return ReplyText(request, g_prefTree.GetAsString(path));
}

HttpFlags OnPrefsSet(HttpRequest* request) {
  bool fromQuery = request->path && strchr(request->path, '?') != nullptr;
  httpParseArgs(request);
  // The query form needs both a '?' in the path and a variable other than the token. A request for
  // "prefs/set?token=T" with a posted body therefore still takes the body form.
  bool queryForm = fromQuery && HasQueryKeys(request);
  if (!queryForm && request->connection->body.empty()) return ReplyText(request, kInvalidRequest);
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  return queryForm ? SetFromQuery(request) : SetFromBody(request);
}

HttpFlags OnPrefsRevert(HttpRequest* request) {
  if (httpParseArgs(request) <= 0) return ReplyText(request, kInvalidRequest);
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  const char* path = httpGetVar(request->variables, "path", 0);
  if (!path) return ReplyText(request, "Invalid path - ");
  g_prefTree.Revert(path);
  // Read back after the revert, so the reply shows the value now in force; an empty one is sent as
  // a single space.
  std::string value = g_prefTree.GetAsString(path);
  RequestPageRefresh(kRefreshAfterRevert);
  HttpdLog().LogFormat("'%s' reverted to default", path);
  return ReplyText(request, value.empty() ? " " : value);
}

HttpFlags OnPrefsXml(HttpRequest* request) {
  httpParseArgs(request);
  const char* path = httpGetVar(request->variables, "path", 0);
  const char* stylesheet = httpGetVar(request->variables, "xslt", 0);
  unsigned depth = kDepthAll;
  int level = httpGetVarInt(request->variables, "level", 0);
  if (level > 0) {
    int dots = 0;
    for (const char* p = path; p && *p; ++p) dots += *p == '.';
    // The level counts from the given path and its dots are added to reach the tree's depth: level
    // 1 at "overall.streaming" gives 1 + 1 - 1 = 1, and level 1 without a path gives 0. A missing
    // or non-positive level keeps kDepthAll.
    depth = static_cast<unsigned>(level + dots - 1);
  }
  // Kept in a local string because Dump receives a pointer into it.
  std::string escaped = stylesheet ? XmlEscape(stylesheet) : std::string();
  std::string dump = g_prefTree.Dump(path, HasVariable(request, "brief"), stylesheet ? escaped.c_str() : nullptr, depth,
                                     DumpMask(request));
  if (dump.empty()) dump = "<?xml version=\"1.0\"?>";
  return httpReplyText(request, std::move(dump), kMimeXml);
}

HttpFlags OnPluginXml(HttpRequest* request) {
  httpParseArgs(request);
  const char* type = httpGetVar(request->variables, "type", 0);
  const char* id = httpGetVar(request->variables, "id", 0);
  const char* enabled = httpGetVar(request->variables, "enabled", 0);
  bool configure = HasVariable(request, "config");
  // Listing alone needs no permission. "enabled" or "config" without an id changes nothing in
  // either list, so the check is not needed then.
  if (id && (enabled || configure)) {
    if (HttpFlags refused = httpRefuseChange(request)) return refused;
  }
  pugi::xml_document doc;
  pugi::xml_node root = NewReplyDocument(doc, "FennoquillPlugins", nullptr);
  // Without a type both lists are written, and an id is then looked up in each of them.
  if (!type || strcmp(type, "input") == 0) ListInputPlugins(root, id, enabled, configure);
  if (!type || strcmp(type, "dsp") == 0) ListDspPlugins(root, id, enabled, configure);
  return ReplyDocument(request, doc);
}

HttpFlags OnPrefsImport(HttpRequest* request) {
  if (HttpFlags refused = httpRefuseChange(request)) return refused;
  // The import replaces many values at once, so it is turned down with an alert unless the core is
  // idle.
  if (!IsCoreIdle()) {
    CoreNotify(kNotifyAlert, CoreText("settings_not_applied"), 0);
    return ReplyText(request, "error");
  }
  bool keep = false;
  std::string values = ImportPayload(request->connection->body, &keep);
  // Tested before the revert, so a request without a document leaves the preferences as they are.
  if (values.empty()) return ReplyText(request, "error");
  // The keys remote callers may not change keep their values through the
  // revert and the load.
  std::vector<std::string> closed = RemoteClosedKeys();
  std::vector<const char*> keys;
  for (const std::string& k : closed) keys.push_back(k.c_str());
  // The key array is passed without a length; the null pointer marks its end.
  keys.push_back(nullptr);
  std::vector<std::string> kept;
  // Must come before the revert notification, or the defaults would be saved in place of the
  // current values.
  g_prefTree.SaveKeys(keys.data(), kept);
  if (!keep) CoreNotify(kNotifyAutoRevert, nullptr, 0);
  int loaded = g_prefTree.LoadValuesFromMemory(values.c_str(), values.size(), nullptr);
  // Runs before the load result is looked at, so the closed keys also get their values back when
  // the load fails.
  g_prefTree.RestoreKeys(keys.data(), kept);
  if (loaded != 0) return ReplyText(request, "error");
  HttpdLog().Log("Preference XML posted");
  RequestPageRefresh(kRefreshAfterRevert);
  return ReplyText(request, "OK");
}

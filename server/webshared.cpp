/*
 * Gives the web handlers and remote methods their common steps: reading form text, vetting
 * addresses, looking up the running task and building replies. ReplyRedirect and OpenWebUrl each
 * put their text through a check, IsSafeRedirect or IsWebUrl, before acting on it. A reply
 * document begins in NewReplyDocument, is filled by the caller and leaves through ReplyDocument,
 * which turns it into text with DocumentText. The loggers are the only state kept here.
 */
#include "server/webshared.h"

#include "core/context.h"
#include "core/task.h"
#include "platform/text.h"
#include "platform/ui/shell.h"
#include "platform/xmltext.h"
#include "server/httpaccess.h"
#include "server/httpreply.h"
#include "server/httprequest.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <sstream>

namespace {

// Bytes are compared unsigned; as signed chars, UTF-8 bytes from 0x80 up would be negative and
// count as control characters.
bool HasControlCharacter(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

// The length of a leading "scheme:" (letters, digits, '+', '-', '.' after a
// letter), or 0 when the text does not start with one.
size_t SchemeLength(const char* text) {
  if (!isalpha(static_cast<unsigned char>(*text))) return 0;
  size_t n = 1;
  while (isalnum(static_cast<unsigned char>(text[n])) || text[n] == '+' || text[n] == '-' || text[n] == '.') ++n;
  return text[n] == ':' ? n + 1 : 0;
}

}  // namespace

CLogger& HttpdLog() {
  // Made on first use, and the language makes that happen once even when several threads arrive
  // together.
  static CLogger log("httpd");
  return log;
}

CLogger& XmlRpcLog() {
  static CLogger log("XML-RPC");
  return log;
}

bool FormField(const std::string& form, const char* name, std::string* value) {
  // The "=" is part of the prefix so that asking for "pay" does not match "payload=1". The first
  // matching field wins.
  std::string prefix = std::string(name) + "=";
  for (const std::string& field : SplitText(form, "&")) {
    if (field.compare(0, prefix.size(), prefix) != 0) continue;
    std::string v = field.substr(prefix.size());
    httpDecodeUrl(v.data());
    // Decoding works in place and can shorten the text, so the string is cut at its new end:
    // "a%26b" goes from 5 characters to 3. The form was split before this, so an encoded "&" stays
    // inside its value.
    v.resize(strlen(v.c_str()));
    if (value) *value = v;
    return true;
  }
  return false;
}

std::string PostedDocument(const std::string& body) {
  if (!body.empty() && body[0] == '<') return body;
  std::string payload;
  FormField(body, "payload", &payload);
  return payload;
}

std::string ClientAddress(const HttpRequest* request) {
  // The first octet is the top byte: 0x7F000001 gives 127.0.0.1. Without a request or connection
  // the result is 0.0.0.0.
  uint32_t a = request && request->connection ? request->connection->clientAddress : 0;
  return StrPrintf("%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

bool IsSafeRedirect(const CHttpServer* server, const char* target) {
  if (!target || HasControlCharacter(target) || strchr(target, '\\')) return false;
  // This must come before the scheme test: "//host/a" has no scheme and would pass below as a
  // local path, though a browser takes it as another host.
  if (strncmp(target, "//", 2) == 0) return false;
  size_t scheme = SchemeLength(target);
  if (scheme == 0) return true;
  if (!StartsWithNoCase(target, "http://")) return false;
  const char* authority = target + 7;
  std::string host(authority, strcspn(authority, "/?#"));
  return httpHostAllowed(server, host.c_str());
}

HttpFlags ReplyRedirect(HttpRequest* request, const char* target) {
  if (!IsSafeRedirect(request->server, target)) return httpReplyStatus(request, 400);
  std::string location = target;
  // The extra byte carries the terminating zero.
  char* out = httpOwnOutput(request, location.size() + 1);
  memcpy(out, location.c_str(), location.size() + 1);
  return kHttpRedirect;
}

bool IsWebUrl(const char* url) {
  if (!url) return false;
  size_t prefix = StartsWithNoCase(url, "http://") ? 7 : StartsWithNoCase(url, "https://") ? 8 : 0;
  if (prefix == 0 || !url[prefix] || url[prefix] == '/') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p)
    if (*p <= 0x20 || *p == 0x7f) return false;
  return true;
}

bool OpenWebUrl(const char* url, int show) {
  // ShellExecute reports success with a value above 32; lower values are error codes.
  constexpr intptr_t kShellOpened = 32;
  if (!IsWebUrl(url)) return false;
  return ShellExecute(0, "open", url, nullptr, nullptr, show) > kShellOpened;
}

bool HasVariable(const HttpRequest* request, const char* name) {
  return httpGetVar(request->variables, name, 0) != nullptr;
}

HttpFlags ReplyText(HttpRequest* request, std::string text) { return httpReplyText(request, std::move(text), kMimeText); }

void RequestPageRefresh(intptr_t delayTicks) {
  constexpr intptr_t kOptionPagesLevel = 2;
  // The level travels as the pointer's own value, which points at nothing and must not be
  // dereferenced.
  CoreNotify(kNotifyRefresh, reinterpret_cast<const void*>(kOptionPagesLevel), delayTicks);
}

TaskItem* RunningTaskLocked() {
  // No lock is taken here; the caller must already hold the queue lock for the walk itself.
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t))
    if (t->contexts[0]) return t;
  return nullptr;
}

bool IsCoreIdle() { return GetTaskState(nullptr) == kTaskReady; }

std::string XmlReplyHead(const char* stylesheet) { return XmlDeclaration("utf-8", stylesheet); }

pugi::xml_node NewReplyDocument(pugi::xml_document& doc, const char* rootName, const char* stylesheet) {
  // Clearing first lets a document be reused. The order of the appends matters, as XML wants the
  // declaration first and the stylesheet instruction ahead of the root.
  doc.reset();
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  if (stylesheet && *stylesheet) {
    pugi::xml_node pi = doc.append_child(pugi::node_pi);
    pi.set_name("xml-stylesheet");
    // pugixml escapes attribute values but writes an instruction's value as it stands, so the name
    // is escaped here.
    pi.set_value(("type=\"text/xsl\" href=\"" + XmlEscape(stylesheet) + "\"").c_str());
  }
  return doc.append_child(rootName);
}

std::string DocumentText(const pugi::xml_document& doc) {
  std::ostringstream out;
  // The document's own declaration is written; none is added.
  doc.save(out, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

HttpFlags ReplyDocument(HttpRequest* request, const pugi::xml_document& doc) {
  return httpReplyText(request, DocumentText(doc), kMimeXml);
}

// Pieces the web-interface handlers and the remote-control methods share:
// the loggers, the client's address, safe redirects, opening web
// addresses, the running task, and the XML documents' heads.
//
// Redirects. A handler redirects only to a target of its own server: a
// path relative to it, or an http address naming it by a loopback name
// and its port. A target holding control characters or a backslash, one
// that starts with "//" or names another scheme or host, is refused with
// 400. Opening an address (the desktop's handler) is done for http and
// https addresses only.
//
// Reply documents. The handlers build their replies with the parser's
// nodes (NewReplyDocument) rather than CXML: a reply fills several parents
// at once (a section per plug-in list, an element per stream of each task)
// and CXML's one cursor cannot keep a place for each; the declaration the
// web pages read ("utf-8") and the texts are written exactly as set, where
// CXML writes "UTF-8" and repairs blank texts. Requests are read through
// CXML.
//
// All functions may be called from any thread.
#pragma once

#include "core/logger.h"
#include "server/httpserver.h"

#include <string>

struct TaskItem;

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

// The loggers of the web handlers and of the remote-control methods.
CLogger& HttpdLog();
CLogger& XmlRpcLog();

// The decoded value of a field of form text ("a=1&b=2"); false when the
// form has no such field.
bool FormField(const std::string& form, const char* name, std::string* value);
// A posted document: the body as it stands when it starts with '<', else
// the form field "payload" decoded; empty when there is neither.
std::string PostedDocument(const std::string& body);

// The client's IPv4 address in dotted form.
std::string ClientAddress(const HttpRequest* request);

bool IsSafeRedirect(const CHttpServer* server, const char* target);
// The redirect reply to target, or 400 when it is not safe.
HttpFlags ReplyRedirect(HttpRequest* request, const char* target);

// An address with the http or https scheme, a host, and no blanks or
// control characters.
bool IsWebUrl(const char* url);
// Opens an http or https address with the desktop's handler (show as
// ShellExecute takes it); false for any other text or when it cannot be
// opened.
bool OpenWebUrl(const char* url, int show);

// Whether the request has the variable (with or without a value).
bool HasVariable(const HttpRequest* request, const char* name);
// A text/plain reply.
HttpFlags ReplyText(HttpRequest* request, std::string text);
// Asks the main window to refresh its option pages (refresh level 2)
// after the delay in main-timer ticks.
void RequestPageRefresh(intptr_t delayTicks);

// The task a session worker runs (the first queued task with a transcode
// context), or null. The pointer is only good while the caller holds the
// queue lock.
TaskItem* RunningTaskLocked();
// No task is running (the core is idle).
bool IsCoreIdle();

// The XML head of a reply: the declaration with encoding "utf-8" and the
// stylesheet the request names (escaped), or nothing more.
std::string XmlReplyHead(const char* stylesheet);
// A new document with the declaration, the stylesheet (when given) and
// the root element, which is returned.
pugi::xml_node NewReplyDocument(pugi::xml_document& doc, const char* rootName, const char* stylesheet);
// The document's text as it is sent (UTF-8, its own declaration).
std::string DocumentText(const pugi::xml_document& doc);
// The document as the reply (text/xml, UTF-8).
HttpFlags ReplyDocument(HttpRequest* request, const pugi::xml_document& doc);

// XML-RPC remote control on the web interface's "xmlrpc" path, on
// xmlrpc-epi: the endpoint, the one process-wide method server, the fq.*
// methods (queue, preferences, progress, the preview player's options) and
// the registration of the ui.* methods (server/uimethods.h).
//
// The endpoint takes a POST whose body is a call (raw XML) or form text
// whose "payload" is one (URL-decoded, cut after "</methodCall>"); every
// call needs the run's token or a page of this server as its Origin
// (server/httpaccess.h), since every method may change something. Anything
// else falls through to the file lookup. Responses are XML-RPC 1.0 in
// UTF-8 with markup characters escaped, so a file name or a value holding
// '&' or '<' still gives a well-formed answer.
//
// Life: the method server is made with the fq.* methods when a web server
// that registered the endpoint starts (event 0) and destroyed when the last
// such server stops (event 1). RegisterUiMethods asks for the ui.* methods
// once the main window exists; they are added to the method server that
// exists then and to every one made later (a restarted web server has them
// again).
//
// Threads: methods run on the serving thread, one call at a time; a ui.*
// method blocks it until the main window has run its command.
// RegisterUiMethods may be called from any thread.
#pragma once

#include "server/httpserver.h"

#include <string>

HttpFlags OnXmlRpcRequest(HttpRequest* request);
int OnXmlRpcEvent(int event, int zero, CHttpServer* server);
void RegisterUiMethods();

// The call a posted body holds: the body itself when it is XML, or the
// decoded "payload" of form text cut after "</methodCall>"; false when it
// holds none (the request then falls through).
bool CallOfPostedBody(const std::string& body, std::string* call);
// The response document for a call, or empty when there is no method
// server (the request is then not taken).
std::string AnswerXmlRpc(const char* call, size_t length);

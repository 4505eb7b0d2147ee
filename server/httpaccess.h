// Who may drive the web-interface server. Any program on the machine can
// reach a loopback port, and so can every page the user's browser shows,
// so the web-interface instance (loopbackHostOnly set) refuses with 403 any
// request whose Host header does not name it by a loopback address or
// "localhost" with its port (which stops pages of other sites that rebind
// their names to 127.0.0.1), and every handler that sets, runs, opens or
// deletes something first calls httpRefuseChange: such a request must be
// a POST (a GET never changes anything) and pass httpCheckToken.
//
// The token is made once per run from the system's random source. Every
// reply header of the web-interface server carries it as
// "X-Fennoquill-Token"; a page of the server reads it from any reply it
// fetches (a page of another site cannot read headers of a reply from here)
// and sends it back in the same header or as the variable "token". A
// request whose Origin is this server itself passes as well.
//
// All functions may be called from any thread.
#pragma once

#include "server/httpserver.h"

#include <string>

constexpr const char* kHttpTokenHeader = "X-Fennoquill-Token";

// 32 lower-case hexadecimal digits, the same for the whole run.
const std::string& httpAccessToken();
// Whether a Host header value names this server: "127.0.0.1:port",
// "localhost:port" (any case) or either without the port when it is 80.
bool httpHostAllowed(const CHttpServer* server, const char* host);
// Whether a state-changing request may go on: it carries the token or comes
// from a page of this server (Origin). On servers without the access rules
// (the streaming server) always true.
bool httpCheckToken(HttpRequest* request);
// The gate of every handler that changes state: 0 when the request may go
// on, else the refusal to return from the handler: 405 (with "Allow: POST")
// for any method but POST, 403 without the token or a page of this server
// as its Origin. Servers without the access rules let every request on.
HttpFlags httpRefuseChange(HttpRequest* request);

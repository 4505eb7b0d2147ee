/*
 * Decides whether a request may address or change the web interface. Header values are cut at
 * their line end before comparison, and the Host and Origin checks share one name test. The gate
 * for changes looks at the method first, then at the token or origin, and turns a failure into a
 * reply the handler returns.
 */
#include "server/httpaccess.h"

#include "server/httpreply.h"
#include "server/httprequest.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// The value of a header pointer, which runs to the end of its line.
std::string HeaderValue(const char* value) {
  if (!value) return {};
  const char* end = value + strcspn(value, "\r\n");
  return std::string(value, end);
}

std::string MakeToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until all
  // 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  char text[33];
  // Each call writes two digits and a null that the next call overwrites; the last null ends the
  // text at index 32.
  for (size_t i = 0; i < sizeof bytes; ++i) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// "name:port" or "name" for port 80, for each loopback name.
bool NamesServer(const std::string& authority, uint32_t port) {
  for (const char* name : {"127.0.0.1", "localhost"}) {
    std::string withPort = std::string(name) + ":" + std::to_string(port);
    if (strcasecmp(authority.c_str(), withPort.c_str()) == 0) return true;
    if (port == 80 && strcasecmp(authority.c_str(), name) == 0) return true;
  }
  return false;
}

}  // namespace

const std::string& httpAccessToken() {
  static std::once_flag once;
  static std::string token;
  std::call_once(once, [] { token = MakeToken(); });
  return token;
}

bool httpHostAllowed(const CHttpServer* server, const char* host) {
  if (!server) return false;
  return NamesServer(HeaderValue(host), server->port);
}

bool httpCheckToken(HttpRequest* request) {
  if (!request || !request->server || !request->connection) return false;
  if (!request->server->loopbackHostOnly) return true;
  HttpConnection* c = request->connection;
  if (c->token && HeaderValue(c->token) == httpAccessToken()) return true;
  std::string origin = HeaderValue(c->origin);
  if (origin.rfind("http://", 0) == 0 && NamesServer(origin.substr(7), request->server->port)) return true;
  // A negative count means the arguments have not been parsed yet.
  if (request->variableCount < 0) httpParseArgs(request);
  const char* token = httpGetVar(request->variables, "token", 0);
  return token && httpAccessToken() == token;
}

HttpFlags httpRefuseChange(HttpRequest* request) {
  if (!request || !request->server || !request->connection) return 0;
  if (!request->server->loopbackHostOnly) return 0;
  if (!(request->connection->flags & kHttpMethodPost)) return httpReplyStatus(request, 405, "Allow: POST");
  if (!httpCheckToken(request)) return httpReplyStatus(request, 403);
  return 0;
}

// The reply side of the server: the reply header, the fixed replies, the
// mapping of a request path to a file below the document root, opening a
// file reply (default pages, ranges) and the two senders that the I/O
// thread calls once per write cycle.
//
// Paths. A client's path is always taken below the document root: percent
// escapes are decoded first, runs of slashes collapse, a ".." segment drops
// the segment before it and never climbs above the root, and the file is
// opened so that no symbolic link leads out of the root either. A path that
// begins with "~" names a file below the program folder instead, but only
// when a handler wrote it (extensions); from a client "~" is an ordinary
// character. A mapped path longer than kHttpMaxMappedPath is answered with
// 414, never cut.
//
// Ranges. "bytes=a-", "bytes=a-b" and "bytes=-n" are served as a 206 with
// Content-Range; a range that starts past the end gets 416; a range of the
// whole file is an ordinary 200. Lengths and offsets are 64-bit.
//
// Senders return 0 (more to send), 1 (the reply is complete) or -1 (a send
// failed, or the file shrank or failed while it was sent: the connection
// closes early instead of delivering a reply that lies about its data). All
// functions run on the server's I/O thread.
#pragma once

#include "server/httpserver.h"

#include <cstdint>
#include <ctime>
#include <string>

constexpr const char* kHttpServerName = "Tessarine";
constexpr int kHttpReplyHeaderMax = 512;
constexpr int kHttpMaxMappedPath = 259;

// The working record of path mapping.
struct HttpPathMap {
  const char* documentRoot = nullptr;  // null: the path is relative to the program folder
  const char* requestPath = nullptr;
  char result[kHttpMaxMappedPath + 1] = {0};
  const char* extension = nullptr;  // just past the last dot written into result, or null
  bool trailingSlash = false;
};

const char* httpMimeText(HttpContentType type);
// The type for a file extension (without the dot, any case); kMimeBinary for
// an unknown one.
HttpContentType httpGetContentType(const char* extension);

// The reply header into out (kHttpReplyHeaderMax bytes): its length, or -1
// when it does not fit. modified 0 leaves Last-Modified out.
int httpBuildReplyHeader(HttpConnection* connection, int64_t modified, char* out);
// "Www, dd Mmm yyyy hh:mm:ss GMT" in English whatever the locale.
std::string httpFormatDate(int64_t seconds);
// Builds and sends the header at once; 0 when it went out, -1 when a send
// failed. A raw reply sends no header and goes on with httpSendBuffer.
int httpSendReplyHeader(CHttpServer* server, HttpConnection* connection);

void httpSend404(HttpConnection* connection);
// Any other fixed error reply (400, 403, 405, 413, 414, 416), with a short text
// body; closes the connection after it.
// extraHeader is one more header line without its CRLF, or null.
void httpSendStatus(HttpConnection* connection, int status, const char* extraHeader = nullptr);
// The same fixed error reply as a handler's result: the handler returns
// what this returns, and the reply goes out once the handler is done.
HttpFlags httpReplyStatus(HttpRequest* request, int status, const char* extraHeader = nullptr);
// The 301 reply; marks the connection to close. A location holding a line
// break or other control character is refused with 400. The bytes sent.
int httpSendRedirect(HttpConnection* connection, const char* location);

// Fills result; its length, or -1 when the mapped path does not fit.
int httpMapPath(HttpPathMap* map);
// 0 when a file reply is ready to send; -1 after an error reply went out.
int httpOpenFile(CHttpServer* server, HttpConnection* connection);
int httpSendFile(CHttpServer* server, HttpConnection* connection);
int httpSendBuffer(CHttpServer* server, HttpConnection* connection);

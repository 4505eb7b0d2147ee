// Feeds arbitrary bytes to the web server as one client's request stream
// and checks what the request side must always hold: nothing crashes, no
// path goes above the document root, no body grows past its limit, and a
// chunked body decodes to no more than it may.
//
// The first byte chooses the server's access rules and how the stream is
// cut into pieces; the rest is what the client sends. It also drives the
// path mapping and the chunk decoder with the same bytes.
#include "server/httpreply.h"
#include "server/httprequest.h"
#include "server/httpupload.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Any "a" value from the query is echoed back, so the length of the reply depends on the input.
HttpFlags OnEcho(HttpRequest* r) {
  if (r->connection->bodyLength > kHttpMaxBody) __builtin_trap();
  httpParseArgs(r);
  std::string out = "vars " + std::to_string(r->variableCount);
  if (const char* v = httpGetVar(r->variables, "a", 0)) out += v;
  return httpReplyText(r, out, kMimeText);
}

// Each call that returns kHttpStream supplies one block of 100 bytes. Returning 0 ends the stream,
// either on a negative outputLength, where output is left untouched, or once bytesSent has passed
// 100000; without that cap a stream would run until the step limit.
HttpFlags OnStream(HttpRequest* r) {
  if (r->outputLength < 0) return 0;
  if (r->connection->bytesSent > 100000) return 0;
  memset(r->output, 's', 100);
  r->outputLength = 100;
  return kHttpStream;
}

// On entry outputLength is the room in output, so snprintf cuts a longer target to fit.
HttpFlags OnRedirect(HttpRequest* r) {
  httpParseArgs(r);
  const char* to = httpGetVar(r->variables, "to", 0);
  if (!to) return 0;
  snprintf(r->output, static_cast<size_t>(r->outputLength), "%s", to);
  return kHttpRedirect;
}

HttpFlags OnUpload(HttpRequest* r) { return httpReplyText(r, "up", kMimeText); }

// A null pointer is accepted only with length 0.
void OnUploadBlock(HttpMultipart*, const char* data, int length) {
  if (length < 0 || (length > 0 && !data) || length > kHttpBufferSize) __builtin_trap();
}
void OnForm(HttpMultipart* m) {
  if (m->pairs.size() > static_cast<size_t>(kUploadMaxPairs)) __builtin_trap();
}

// A negative length is a refusal and passes. The prefix test alone would accept "/root/../x", and
// the search for "/../" alone would miss "/root/a/..", hence the separate test of the last three
// characters. A name such as "/root/..x" is allowed.
void CheckMapping(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  HttpPathMap map;
  map.documentRoot = "/root";
  map.requestPath = path.c_str();
  int n = httpMapPath(&map);
  if (n < 0) return;
  std::string result(map.result, static_cast<size_t>(n));
  if (result.rfind("/root", 0) != 0) __builtin_trap();
  if (result.find("/../") != std::string::npos || (result.size() >= 3 && result.compare(result.size() - 3, 3, "/..") == 0))
    __builtin_trap();
}

// Chunk framing only adds bytes, so the decoded body can never be longer than the input. The
// bounds must hold whether Feed succeeds or refuses, so its result is not examined.
void CheckChunks(const uint8_t* data, size_t size) {
  HttpChunkDecoder d;
  std::string body;
  size_t used = 0;
  constexpr int64_t kLimit = 4096;
  int r = d.Feed(reinterpret_cast<const char*>(data), size, &body, kLimit, &used);
  if (used > size || static_cast<int64_t>(body.size()) > kLimit || body.size() > size) __builtin_trap();
  (void)r;
}

// Relies on a non-blocking descriptor: read then fails once the socket is empty, where a blocking
// one would hang here.
void Drain(int fd) {
  char sink[65536];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CheckMapping(data + 1, size - 1);
  CheckChunks(data + 1, size - 1);

  // Built once and shared by all inputs, so the settings that depend on the mode byte must be
  // assigned again on every call.
  static CHttpServer* server = [] {
    auto* s = new CHttpServer;
    s->documentRoot = "/nonexistent-fuzz-root";
    s->port = 8080;
    s->AddHandler("echo", OnEcho, nullptr);
    s->AddHandler("stream", OnStream, nullptr);
    s->AddHandler("redirect", OnRedirect, nullptr);
    s->AddHandler("up", OnUpload, nullptr);
    s->AddHandler("play.sdp", OnEcho, nullptr);
    return s;
  }();
  uint8_t mode = data[0];
  server->loopbackHostOnly = mode & 1;
  server->multipartCallback = (mode & 2) ? OnUploadBlock : nullptr;
  server->formCallback = (mode & 2) ? OnForm : nullptr;
  // Bits 2 to 7 give pieces of 1 to 1009 bytes; mode 0x0C gives 1 + 3 * 16 = 49. The 1 keeps a
  // piece from being empty, which would stall the sending.
  size_t piece = 1 + ((mode >> 2) & 63) * 16;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  CFd client(fds[0]);
  auto c = std::make_unique<HttpConnection>();
  c->server = server;
  c->socket.Reset(fds[1]);
  c->flags = kHttpReceiving;
  c->data = c->buffer.data();
  c->capacity = kHttpBufferSize;
  // The connection is assembled by hand, so it is also counted by hand.
  server->clients++;

  const uint8_t* p = data + 1;
  size_t left = size - 1;
  bool shut = false;
  for (int step = 0; step < 4000 && c->socket.IsOpen(); ++step) {
    if (left > 0) {
      // A failed write leaves p and left alone, so the same bytes are tried again in the next
      // step.
      ssize_t n = write(client.Get(), p, std::min(left, piece));
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
      }
    } else if (!shut) {
      // Closes only the sending direction: the server sees the end of the stream while replies can
      // still be read.
      shutdown(client.Get(), SHUT_WR);
      shut = true;
    }
    Drain(client.Get());
    int result;
    if (c->flags & kHttpSending) {
      // The client end has just been drained, so sending may be tried again.
      c->wouldBlock = false;
      if (c->flags & kHttpRedirect) result = 1;
      else if (c->flags & (kHttpBuffer | kHttpStream | kHttpRaw)) result = httpSendBuffer(server, c.get());
      else if (c->flags & (kHttpFile | kHttpOpenedFile)) result = httpSendFile(server, c.get());
      else result = 1;
    } else {
      result = httpReceive(server, c.get());
    }
    if (c->path.size() > static_cast<size_t>(kHttpMaxPath)) __builtin_trap();
    if (c->contentLength < 0 && !(c->flags & kHttpSending)) __builtin_trap();
    // The loop goes on while the socket stays open, so one input can carry several requests.
    if (result != 0) httpFinishRequest(server, c.get());
    // An idle connection is given over 3000 steps before the loop gives up on it.
    if (shut && left == 0 && result == 0 && !(c->flags & kHttpSending) && c->dataLength == 0 && step > 3000) break;
  }
  if (c->socket.IsOpen()) {
    httpForceClose(c.get());
    httpFinishRequest(server, c.get());
  }
  return 0;
}

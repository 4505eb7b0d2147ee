/*
 * Turns the bytes arriving on a connection into a request, gets it answered by a handler or by
 * file serving, and readies the connection for the next one. httpReceive drives this: it collects
 * the header in the connection's buffer, parses it, reads a POST body as an upload, as chunks or
 * by its length, and then lets BeginReply dispatch and start the reply. State between calls lives
 * in the connection: data, capacity and dataLength describe where the next bytes go, and before
 * dispatch they are pointed at the handler's output area. httpFinishRequest must follow a finished
 * request, since it frees what the request held and rebuilds the connection.
 */
#include "server/httprequest.h"

#include "server/httpaccess.h"
#include "server/httpreply.h"
#include "server/httpupload.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The request methods: the text a request starts with (through the blank
// and, for HTTP, the target's leading slash) and the method's flags.
struct MethodRow {
  // Compared with exact case. Because the HTTP rows include the slash, a target in any other form
  // finds no row and the request is refused.
  const char* start;
  // Added to the connection's flags once the row matches.
  HttpFlags flags;
};
// HEAD carries the GET flag as well, so code that tests for GET handles both and only the body
// needs the extra HEAD test.
const MethodRow kMethods[] = {
    {"GET /", kHttpMethodGet},
    {"HEAD /", kHttpMethodGet | kHttpMethodHead},
    {"POST /", kHttpMethodPost},
    {"OPTIONS ", kHttpMethodOptions},
    {"DESCRIBE ", kHttpMethodDescribe},
    {"SETUP ", kHttpMethodSetup},
    {"PLAY ", kHttpMethodPlay},
    {"TEARDOWN ", kHttpMethodTeardown},
};

constexpr const char* kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr int kOutputGap = 4;  // bytes between the request header and the output area

// The header line's value when its name (any case) matches, else null.
const char* HeaderValue(const char* line, const char* name) {
  size_t n = strlen(name);
  // The colon must follow the name directly, so "Host" does not match a line that starts with
  // "Hostname:".
  if (strncasecmp(line, name, n) != 0 || line[n] != ':') return nullptr;
  const char* v = line + n + 1;
  while (*v == ' ' || *v == '\t') ++v;
  // The value is not cut off: it runs on through the rest of the header text, so readers have to
  // stop at the line end themselves.
  return v;
}

// Whether the value up to the line end equals text (any case).
bool ValueIs(const char* value, const char* text) {
  // The whole value has to match, so "Connection: close, x" counts as neither "close" nor
  // "Keep-Alive" and leaves the flag as it was.
  size_t len = strcspn(value, "\r\n");
  while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) --len;
  return len == strlen(text) && strncasecmp(value, text, len) == 0;
}

// Finds text anywhere in the value, as "chunked" in "gzip, Chunked". Only the value is lowered, so
// text must be passed in lower case.
bool ValueContains(const char* value, const char* text) {
  std::string v(value, strcspn(value, "\r\n"));
  for (char& ch : v) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return v.find(text) != std::string::npos;
}

// A non-negative decimal number that fills the value; false for anything
// else (a sign, other characters, or more than fits).
bool ParseLength(const char* value, int64_t* out) {
  size_t len = strcspn(value, "\r\n");
  while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) --len;
  // Eighteen digits give at most 999999999999999999, which fits in 64 bits, so the loop below
  // needs no overflow check. Leading zeros count towards the limit.
  if (len == 0 || len > 18) return false;
  int64_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    n = n * 10 + (value[i] - '0');
  }
  *out = n;
  return true;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else (several ranges
// included) leaves the range unset, so the whole file is served.
HttpRange ParseRange(const char* value) {
  // Returned unchanged on every early exit below, so a malformed range reads the same as none at
  // all.
  HttpRange r;
  std::string v(value, strcspn(value, "\r\n"));
  if (v.rfind("bytes=", 0) != 0) return r;
  v = v.substr(6);
  size_t dash = v.find('-');
  if (dash == std::string::npos || v.find(',') != std::string::npos) return r;
  // -1 stands for a side that was left out. "bytes=100-199" gives 100 and 199, "bytes=500-" gives
  // 500 and -1, and "bytes=-500" gives -1 and 500, where last is then a count of bytes from the
  // end.
  int64_t first = -1, last = -1;
  std::string a = v.substr(0, dash), b = v.substr(dash + 1);
  if (!a.empty() && !ParseLength(a.c_str(), &first)) return r;
  if (!b.empty() && !ParseLength(b.c_str(), &last)) return r;
  if (a.empty() && b.empty()) return r;
  // A backward range such as "bytes=9-5" is ignored. The test needs a first number, because in the
  // "-n" form last is a count and not a position.
  if (!a.empty() && last >= 0 && last < first) return r;
  r.given = true;
  r.first = a.empty() ? -1 : first;
  r.last = last;
  return r;
}

// Where the variables were parsed from; the request's fields follow the
// connection's.
void ShareVariables(HttpRequest* request) {
  HttpConnection* c = request->connection;
  request->variableCount = c->variableCount;
  // A negative count means that there is no text to split, and handlers then see a null list,
  // which httpGetVar accepts.
  request->variables = c->variableCount >= 0 ? c->variables.data() : nullptr;
}

// Splits the text into name/value pairs inside the connection.
int SplitVariables(HttpConnection* c) {
  // The pairs point into argsText, which is cut up in place, so that string must stay unchanged
  // for as long as a handler may read the variables. "a=1&b" gives a with "1" and b with an empty
  // value.
  c->variables.clear();
  char* p = c->argsText.data();
  for (;;) {
    char* amp = strchr(p, '&');
    if (amp) *amp = 0;
    // The "&" is already a NUL here, so the search stays inside this pair. Only the first "="
    // splits: "a=b=c" is a with "b=c".
    char* eq = strchr(p, '=');
    char* value = const_cast<char*>("");
    if (eq) {
      *eq = 0;
      value = eq + 1;
      // Decoding comes after the split, so an escaped "&" or "=" in a value stays part of that
      // value.
      httpDecodeUrl(value);
    }
    c->variables.push_back({p, value});
    if (!amp) break;
    p = amp + 1;
  }
  int count = static_cast<int>(c->variables.size());
  // The null name ends the list for httpGetVar and is not included in the count.
  c->variables.push_back({nullptr, nullptr});
  return count;
}

// Each handler call gets a fresh request. Variables parsed during an earlier call are passed on
// through the connection, so they are not parsed again.
HttpRequest MakeRequest(CHttpServer* server, HttpConnection* c) {
  HttpRequest r;
  r.server = server;
  r.connection = c;
  r.header = c->buffer.data();
  ShareVariables(&r);
  return r;
}

// The output area after the request header, or the whole buffer once the
// header has been moved away.
void UseOutputArea(HttpConnection* c) {
  if (c->headerLength > 0) {
    c->buffer[static_cast<size_t>(c->headerLength)] = 0;  // the header text handlers read ends here
    // The gap keeps the NUL written above outside the output area, so a handler filling its output
    // does not run into the header text. With a 400-byte header the output starts at offset 404.
    c->data = c->buffer.data() + c->headerLength + kOutputGap;
    c->capacity = std::max(0, kHttpBufferSize - c->headerLength - kOutputGap);
  } else {
    c->data = c->buffer.data();
    c->capacity = kHttpBufferSize;
  }
  c->dataLength = 0;
}

// The request is complete: dispatch and start the reply. 0 the reply is
// under way, 1 it is over.
int BeginReply(CHttpServer* server, HttpConnection* c) {
  if (server->loopbackHostOnly && !httpHostAllowed(server, c->host)) {
    httpSendStatus(c, 403);
    return 1;
  }
  server->requests++;
  // The last request a connection may carry says so in its reply, so that
  // the client does not send another one into the closing connection.
  if (c->served >= kHttpMaxServed) c->flags |= kHttpClose;
  // This has to come before dispatch, which hands data and capacity to the handler. By now a plain
  // or chunked body has been copied to c->body, so its bytes in the buffer may be overwritten.
  UseOutputArea(c);
  HttpFlags f = httpDispatch(server, c);
  if (f == 0) c->flags |= kHttpFile;
  c->flags = (c->flags & ~kHttpReceiving) | kHttpSending;
  server->answered++;
  // Chunks frame file data only; HTTP/1.0 clients do not know them.
  if (c->minorVersion == 0 || !(c->flags & kHttpFile)) c->flags &= ~kHttpChunked;
  // A redirect has already been sent by httpDispatch, and a detached request gets no reply header
  // from here.
  if (f & (kHttpRedirect | kHttpDetach)) return 0;
  if (c->flags & (kHttpBuffer | kHttpStream | kHttpRaw)) {
    if (httpSendReplyHeader(server, c) != 0) {
      httpForceClose(c);
      return 1;
    }
    return 0;
  }
  // Reached only when no block or stream is pending: either no handler took the request or one
  // named a file to serve.
  if (c->flags & kHttpFile) return httpOpenFile(server, c) == 0 ? 0 : 1;
  return 1;
}

// Tells a client that waits for it to send its body.
void SendContinue(HttpConnection* c) {
  // HTTP/1.0 has no interim replies, so such a client gets none. Clearing the flag keeps the line
  // from going out twice.
  if (!c->expectContinue || c->minorVersion == 0) return;
  c->expectContinue = false;
  SendSome(c->socket.Get(), kContinueReply, strlen(kContinueReply));
}

// Decodes chunked body bytes from the staging area into the body. 1 the
// body is complete, 0 more is needed, -1 malformed or too large.
int DecodeChunks(HttpConnection* c) {
  HttpChunkDecoder& d = c->chunks;
  size_t used = 0;
  int result = d.Feed(c->data, static_cast<size_t>(c->dataLength), &c->body, kHttpMaxBody, &used);
  // Undecoded bytes, such as half of a chunk-size line, move to the front so that the next read
  // continues right behind them.
  memmove(c->data, c->data + used, static_cast<size_t>(c->dataLength) - used);
  c->dataLength -= static_cast<int>(used);
  // httpReceive keeps one byte free for its NUL, so a staging area filled to capacity - 1 could
  // take no more input. Failing here lets the caller answer with 413.
  if (result < 0 || (result == 0 && c->dataLength >= c->capacity - 1)) return -1;
  return result;
}

// Handlers and httpParseArgs read the body from c->body, so its length is taken from what was
// really stored there.
int FinishBody(CHttpServer* server, HttpConnection* c) {
  c->bodyLength = static_cast<int64_t>(c->body.size());
  return BeginReply(server, c);
}

// What an upload step's result means for the request.
int UploadStep(CHttpServer* server, HttpConnection* c, int result) {
  if (result < 0) {
    httpForceClose(c);
    return 1;
  }
  if (result == kUploadReplied) {
    // The upload code has already replied. The redirect flag marks this request like a redirect,
    // whose reply is also out before BeginReply would build a header.
    c->flags = (c->flags & ~kHttpReceiving) | kHttpSending | kHttpRedirect;
    return 0;
  }
  return result == 0 ? 0 : BeginReply(server, c);
}

// The header is complete on a POST: set up the body.
int BeginBody(CHttpServer* server, HttpConnection* c) {
  server->posts++;
  // Checked before anything is allocated, because the plain path below reserves the full announced
  // length at once. badLength also covers two Content-Length lines that disagree.
  if (c->badLength || c->contentLength > kHttpMaxBody) {
    httpSendStatus(c, 413);
    return 1;
  }
  // Body bytes that came in the same read as the header: with 700 bytes read and a 400-byte
  // header, 300.
  int arrived = c->dataLength - c->headerLength;
  if (c->multipart) return UploadStep(server, c, httpBeginUpload(server, c, arrived));
  if (c->chunkedBody) {
    // Chunks are staged behind the header instead of over it, because handlers still read the
    // header text later.
    c->data = c->buffer.data() + c->headerLength;
    c->capacity = kHttpBufferSize - c->headerLength;
    c->dataLength = arrived;
    int r = DecodeChunks(c);
    if (r < 0) {
      httpSendStatus(c, 413);
      return 1;
    }
    if (r > 0) return FinishBody(server, c);
    SendContinue(c);
    return 0;
  }
  c->body.assign(static_cast<size_t>(c->contentLength), '\0');
  // A client may send more than it announced; the limit keeps the copy inside the body.
  int64_t copied = std::min<int64_t>(arrived, c->contentLength);
  memcpy(c->body.data(), c->buffer.data() + c->headerLength, static_cast<size_t>(copied));
  c->data = c->body.data();
  // The extra one makes up for the byte httpReceive holds back. With a length of 10 and 4 bytes
  // here, the next read has room for 11 - 4 - 1 = 6, and the NUL after a full body lands on the
  // string's own terminator.
  c->capacity = static_cast<int>(c->contentLength + 1);
  c->dataLength = static_cast<int>(copied);
  if (c->dataLength >= c->contentLength) return FinishBody(server, c);
  // Sent only while body bytes are still missing, as a client that has sent them all is not
  // waiting.
  SendContinue(c);
  return 0;
}

// Bytes arrived while the body is read.
int ContinueBody(CHttpServer* server, HttpConnection* c) {
  if (c->chunkedBody) {
    int r = DecodeChunks(c);
    if (r < 0) {
      httpSendStatus(c, 413);
      return 1;
    }
    return r > 0 ? FinishBody(server, c) : 0;
  }
  return c->dataLength >= c->contentLength ? FinishBody(server, c) : 0;
}

// The header has arrived: read it and go on with the body or the reply.
int BeginRequest(CHttpServer* server, HttpConnection* c) {
  // The request line goes first because it sets the method flags, which decide below whether a
  // body is expected.
  if (!httpParseRequestLine(c) || !httpParseHeaders(c)) {
    httpForceClose(c);
    return 1;
  }
  if (c->flags & kHttpMethodPost) return BeginBody(server, c);
  return BeginReply(server, c);
}

}  // namespace

bool httpParseRequestLine(HttpConnection* c) {
  const char* text = c->buffer.data();
  const MethodRow* method = nullptr;
  for (const MethodRow& m : kMethods) {
    if (strncmp(text, m.start, strlen(m.start)) == 0) {
      method = &m;
      break;
    }
  }
  if (!method) return false;
  const char* start = text + strlen(method->start);
  const char* lineEnd = start + strcspn(start, "\r\n");
  const char* end = lineEnd;
  // The target ends at a blank followed by a protocol name, not at the first blank, so "GET /a
  // b.txt HTTP/1.1" gives "a b.txt". The bound keeps the five compared characters inside the line.
  for (const char* p = start; p + 6 <= lineEnd; ++p) {
    if (*p == ' ' && (strncmp(p + 1, "HTTP/", 5) == 0 || strncmp(p + 1, "RTSP/", 5) == 0)) {
      end = p;
      break;
    }
  }
  if (end - start > kHttpMaxPath) return false;
  c->path.assign(start, end);
  c->flags |= method->flags;
  return true;
}

bool httpParseHeaders(HttpConnection* c) {
  char* text = c->buffer.data();
  const char* lineEnd = text + strcspn(text, "\r\n");
  // Only the first line is searched, so a version text in a later header line does not count.
  std::string requestLine(text, static_cast<size_t>(lineEnd - text));
  size_t v = requestLine.find("HTTP/1.");
  if (v == std::string::npos) v = requestLine.find("RTSP/1.");
  if (v == std::string::npos || v + 7 >= requestLine.size() || !isdigit(static_cast<unsigned char>(requestLine[v + 7])))
    return false;
  c->minorVersion = requestLine[v + 7] - '0';
  const char* headerEnd = text + c->headerLength;
  bool lengthSeen = false;
  // Starts at the end of the request line and steps from one line break to the next. headerEnd
  // lies just past the blank line, which stops the loop before body bytes that arrived in the same
  // read.
  for (const char* line = strstr(text, "\r\n"); line && line + 2 < headerEnd; line = strstr(line, "\r\n")) {
    line += 2;
    const char* value;
    if ((value = HeaderValue(line, "Connection"))) {
      if (ValueIs(value, "close")) c->flags |= kHttpClose;
      else if (ValueIs(value, "Keep-Alive")) c->flags &= ~kHttpClose;
    } else if ((value = HeaderValue(line, "Content-Length"))) {
      int64_t n = 0;
      // A repeated length is accepted only if it is the same: 10 and 10 pass, 10 and 20 set
      // badLength.
      if (!ParseLength(value, &n) || (lengthSeen && n != c->contentLength)) c->badLength = true;
      else c->contentLength = n;
      lengthSeen = true;
    } else if ((value = HeaderValue(line, "Transfer-Encoding"))) {
      if (ValueContains(value, "chunked")) c->chunkedBody = true;
      else c->badLength = true;
    } else if ((value = HeaderValue(line, "Content-Type"))) {
      httpNoteUploadType(c, value);
    } else if ((value = HeaderValue(line, "Expect"))) {
      if (ValueIs(value, "100-continue")) c->expectContinue = true;
    } else if ((value = HeaderValue(line, "CSeq"))) {
      c->cseq = atoi(value);
    } else if ((value = HeaderValue(line, "Host"))) {
      c->host = value;
    } else if ((value = HeaderValue(line, "Referer"))) {
      c->referer = value;
    } else if ((value = HeaderValue(line, "Transport"))) {
      c->transport = value;
    } else if ((value = HeaderValue(line, "Origin"))) {
      c->origin = value;
    } else if ((value = HeaderValue(line, kHttpTokenHeader))) {
      c->token = value;
    } else if ((value = HeaderValue(line, "Range"))) {
      c->range = ParseRange(value);
    }
  }
  // Chunked coding carries its own end, so an announced length is dropped. badLength stays set if
  // it was set.
  if (c->chunkedBody) c->contentLength = 0;
  return true;
}

int httpReceive(CHttpServer* server, HttpConnection* c) {
  if (c->multipart && c->headerLength == 0) return UploadStep(server, c, httpContinueUpload(server, c));
  // One byte is held back for the NUL written after the data, which the string searches rely on.
  int room = c->capacity - c->dataLength - 1;
  if (room <= 0) {
    // A request header that fills the buffer without ending.
    httpForceClose(c);
    return 1;
  }
  ssize_t n = ReceiveSome(c->socket.Get(), c->data + c->dataLength, static_cast<size_t>(room));
  if (n == kSocketWouldBlock) return 0;
  // Zero means that the peer closed the connection; the other values left here are errors.
  if (n <= 0) {
    httpForceClose(c);
    return 1;
  }
  int before = c->dataLength;
  c->dataLength += static_cast<int>(n);
  c->data[c->dataLength] = 0;
  if (c->headerLength > 0) return ContinueBody(server, c);
  // The blank line may be split between two reads, so the search steps back three bytes. If 100
  // bytes ended in "\r\n\r", it starts at 97 and finds the end once "\n" arrives.
  const char* from = c->buffer.data() + std::max(0, before - 3);
  const char* end = strstr(from, "\r\n\r\n");
  if (!end) {
    // strstr stops at a NUL, so a NUL inside the header would hide its end from every later
    // search. Bytes after a header end that was found are body and may hold any value.
    if (memchr(c->buffer.data() + before, 0, static_cast<size_t>(n))) {
      httpForceClose(c);  // a NUL byte has no place in a request header
      return 1;
    }
    return 0;
  }
  c->headerLength = static_cast<int>(end + 4 - c->buffer.data());
  return BeginRequest(server, c);
}

HttpFlags httpDispatch(CHttpServer* server, HttpConnection* c) {
  const char* path = c->path.c_str();
  // An RTSP target is a whole address; an HTTP path may hold one further
  // on (a proxied source) and keeps it.
  if (strncmp(path, "rtsp://", 7) == 0) {
    const char* slash = strchr(path + 7, '/');
    path = slash ? slash + 1 : path + strlen(path);
  }
  std::vector<HttpHandlerEntry> table;
  {
    std::lock_guard<std::mutex> lock(server->handlerLock);
    // The handlers run on a copy, so the lock is not held during a call and the table may change
    // meanwhile without disturbing this loop.
    table = server->handlers;
  }
  for (const HttpHandlerEntry& e : table) {
    // Entries are tried in table order, and an empty prefix matches every path, so the position of
    // an entry decides who is asked first.
    if (!e.handler || strncmp(path, e.prefix, strlen(e.prefix)) != 0) continue;
    HttpRequest r = MakeRequest(server, c);
    r.path = path + strlen(e.prefix);
    r.output = c->data;
    r.output[0] = 0;
    r.outputLength = c->capacity;
    r.userData = e.userData;
    HttpFlags f = e.handler(&r);
    // A handler declines by returning 0. The next one gets a new request and an output area that
    // starts as an empty text again.
    if (f == 0) continue;
    c->flags |= f;
    if (f & kHttpRedirect) {
      // Here the output is the target address. It is sent at once, while the handler's request and
      // any block it owns still exist.
      httpSendRedirect(c, r.output ? r.output : "");
      return f;
    }
    c->contentType = r.contentType;
    server->handled++;
    // Kept because httpCallStream and httpFinishRequest call the same handler again.
    c->entry = e;
    if (f & kHttpOpenedFile) c->flags |= kHttpFile;
    // Without a buffer or stream flag, text in the output is the path of the file to serve, and it
    // replaces the client's path.
    if ((c->flags & kHttpFile) && r.output && r.output[0] && !(f & (kHttpBuffer | kHttpStream))) {
      c->path = r.output;
      c->handlerPath = true;
    }
    if (f & (kHttpBuffer | kHttpStream)) httpTakeOutput(c, &r, f);
    if ((f & kHttpStream) && !(c->flags & kHttpChunked) && c->contentLength <= 0) {
      // A stream without a length or chunks ends with the connection.
      c->flags |= kHttpClose;
    }
    return f;
  }
  return 0;
}

void httpTakeOutput(HttpConnection* c, HttpRequest* r, HttpFlags f) {
  char* out = r->output;
  int length = std::max(0, r->outputLength);
  if ((f & kHttpOwnOutput) && !r->ownedOutput.empty()) {
    const char* block = r->ownedOutput.data();
    // Moving a string may change the address of its characters, as short ones are stored inside
    // the object. The position is therefore saved as an offset and applied to the new block: an
    // output 5 bytes into the old block is 5 bytes into the new one.
    size_t offset = (out >= block && out <= block + r->ownedOutput.size()) ? static_cast<size_t>(out - block) : 0;
    c->ownedBuffer = std::move(r->ownedOutput);
    out = c->ownedBuffer.data() + offset;
    // The length cannot reach past the block: with 100 bytes and an offset of 20, at most 80 are
    // sent.
    length = std::min<int>(length, static_cast<int>(c->ownedBuffer.size() - offset));
  }
  c->data = out;
  c->dataLength = out ? length : 0;
  // A length set by the handler takes precedence over the size of this block.
  if (f & kHttpBuffer) c->contentLength = r->contentLength > 0 ? r->contentLength : c->dataLength;
  else c->contentLength = 0;
}

HttpFlags httpCallStream(CHttpServer* server, HttpConnection* c) {
  HttpRequest r = MakeRequest(server, c);
  r.path = c->path.c_str();
  // The whole buffer is reused, header text included, so a streaming handler must take what it
  // needs from the header in its first call. An earlier block in the buffer must be sent before
  // this runs.
  r.output = c->buffer.data();
  r.output[0] = 0;
  r.outputLength = kHttpBufferSize;
  r.userData = c->entry.userData;
  HttpFlags f = c->entry.handler ? c->entry.handler(&r) : 0;
  if (f == 0) return 0;
  // httpTakeOutput sets contentLength for the block alone, so the total for the reply is saved and
  // put back.
  int64_t announced = c->contentLength;
  httpTakeOutput(c, &r, f | kHttpStream);
  c->contentLength = announced;
  return f;
}

// Runs once a request is over, whether or not it succeeded. The order matters: the last handler
// call still reads the path, so the path is released after it.
void httpFinishRequest(CHttpServer* server, HttpConnection* c) {
  c->file.Reset();
  httpEndUpload(server, c);
  c->body = std::string();
  if ((c->flags & kHttpStream) && !c->finalCallDone && c->entry.handler) {
    // Set before the call, so the handler gets its closing call at most once. A null output with
    // length -1 tells it that the stream is over and that it can free its own state.
    c->finalCallDone = true;
    HttpRequest r = MakeRequest(server, c);
    r.path = c->path.c_str();
    r.output = nullptr;
    r.outputLength = -1;
    r.userData = c->entry.userData;
    c->entry.handler(&r);
  }
  c->job.reset();
  c->ownedBuffer = std::string();
  c->path = std::string();
  if (!c->socket.IsOpen()) return;
  if ((c->flags & kHttpClose) || c->served >= kHttpMaxServed) {
    c->socket.Reset();
    server->clients--;
    return;
  }
  // Ready for the next request on this connection.
  int served = c->served + 1;
  // The socket and the few values that outlive a request are taken out first. The connection is
  // then rebuilt at the same address, so pointers to it stay usable while every other field
  // returns to its default.
  CFd socket(c->socket.Release());
  uint32_t address = c->clientAddress;
  int64_t connectTime = c->connectTime;
  c->~HttpConnection();
  new (c) HttpConnection;
  c->server = server;
  c->socket = std::move(socket);
  c->clientAddress = address;
  c->connectTime = connectTime;
  c->served = served;
  c->flags = kHttpReceiving;
  c->data = c->buffer.data();
  c->capacity = kHttpBufferSize;
  c->expiry = httpNow() + server->keepAliveTimeout;
}

int httpParseArgs(HttpRequest* request) {
  if (!request || !request->connection) return -1;
  HttpConnection* c = request->connection;
  if (!c->argsParsed) {
    // The first call cuts the query off the path, so a second parse would find no "?" and wrongly
    // turn to the body. The flag makes later calls reuse the result.
    c->argsParsed = true;
    size_t q = c->path.find('?');
    if (q != std::string::npos) {
      c->argsText = c->path.substr(q + 1);
      c->path[q] = 0;  // the path ends here; request paths into it stay valid
      c->path.resize(q);
    } else {
      c->argsText = c->body;
    }
    bool none = c->argsText.empty() || c->argsText.rfind("<?xml", 0) == 0;
    c->variableCount = none ? -1 : SplitVariables(c);
  }
  ShareVariables(request);
  return c->variableCount;
}

const char* httpGetVar(const HttpVariable* variables, const char* name, int n) {
  if (!variables || !name) return nullptr;
  for (const HttpVariable* v = variables; v->name; ++v) {
    // n counts down only on a matching name, because the name is tested first. For "a=1&b=2&a=3",
    // name a and n 1, the first a lowers n to 0 and the second returns "3".
    if (strcmp(v->name, name) == 0 && n-- == 0) return v->value;
  }
  return nullptr;
}

int httpGetVarInt(const HttpVariable* variables, const char* name, int def) {
  const char* v = httpGetVar(variables, name, 0);
  if (!v || !*v) return def;
  long long n = strtoll(v, nullptr, 10);
  // Values too large for an int are clamped, not wrapped. "12px" gives 12, and text without a
  // leading number gives 0, not def.
  return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

void httpDecodeUrl(char* text) {
  if (!text) return;
  // The write position never passes the read position, since an escape turns three characters into
  // one, so no second buffer is needed.
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '+') {
      *out++ = ' ';
    } else if (*p == '%') {
      // "100%" becomes "100" and "5%2" becomes "5": the cut-off escape is dropped along with its
      // digit. A "%" before two other characters, as in "%zz", is kept as it stands.
      if (!p[1] || !p[2]) break;
      if (isxdigit(static_cast<unsigned char>(p[1])) && isxdigit(static_cast<unsigned char>(p[2]))) {
        char hex[3] = {p[1], p[2], 0};
        *out++ = static_cast<char>(strtol(hex, nullptr, 16));
        p += 2;
      } else {
        *out++ = *p;
      }
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

// The returned flags must reach httpDispatch, since httpTakeOutput moves the text into the
// connection only when kHttpOwnOutput is set.
HttpFlags httpReplyText(HttpRequest* request, std::string text, HttpContentType type) {
  request->ownedOutput = std::move(text);
  request->output = request->ownedOutput.data();
  request->outputLength = static_cast<int>(request->ownedOutput.size());
  request->contentType = type;
  return kHttpBuffer | kHttpOwnOutput;
}

char* httpOwnOutput(HttpRequest* request, size_t size) {
  request->ownedOutput.assign(size, '\0');
  request->output = request->ownedOutput.data();
  // Starts as the full size, so a handler that writes less must lower outputLength, or the zero
  // bytes behind its text are sent too. It must also return kHttpOwnOutput, or the block goes away
  // with the request.
  request->outputLength = static_cast<int>(size);
  return request->output;
}

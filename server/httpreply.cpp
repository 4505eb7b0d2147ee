/*
 * Turns a handled request into bytes on the socket. Errors and redirects are composed as one
 * string and sent with a bounded wait, while files and buffers go out in steps that stop when the
 * socket is full and resume at the next call. For a file, httpOpenFile maps the path, settles the
 * range and fills the connection's buffer with the header and first block; httpSendFile then
 * drains and refills that buffer. Progress is kept in the connection, so opening must come before
 * sending.
 */
#include "server/httpreply.h"

#include "platform/files.h"
#include "server/httpaccess.h"
#include "server/httprequest.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by HttpContentType, so the rows must keep the order of that enumeration.
const char* const kMimeTexts[kMimeCount] = {
    "application/octet-stream",
    "text/html",
    "text/xml",
    "text/plain",
    "application/vnd.mozilla.xul+xml",
    "text/css",
    "application/x-javascript",
    "image/png",
    "image/jpeg",
    "image/gif",
    "application/x-shockwave-flash",
    "audio/mpeg",
    "video/mpeg",
    "video/avi",
    "video/mp4",
    "video/quicktime",
    "video/x-mpeg-avc",
    "video/flv",
    "video/MP2T",
    "video/3gpp",
    "video/x-ms-asf",
    "application/octet-stream",
    "application/x-datastream",
    "application/x-mpegURL",
    "application/sdp",
};

struct ExtensionRow {
  const char* extension;
  HttpContentType type;
};
// An extension without a row here is served as binary data.
const ExtensionRow kExtensions[] = {
    {"htm", kMimeHtml},   {"html", kMimeHtml}, {"xml", kMimeXml},    {"xsl", kMimeXml},        {"txt", kMimeText},
    {"xul", kMimeXul},    {"css", kMimeCss},   {"js", kMimeJavaScript}, {"png", kMimePng},     {"jpg", kMimeJpeg},
    {"gif", kMimeGif},    {"swf", kMimeFlash}, {"mp3", kMimeMp3},    {"mpg", kMimeMpeg},       {"mpeg", kMimeMpeg},
    {"avi", kMimeAvi},    {"mp4", kMimeMp4},   {"mov", kMimeQuickTime}, {"264", kMimeAvc},     {"flv", kMimeFlv},
    {"ts", kMimeMp2t},    {"3gp", kMime3gpp},  {"asf", kMimeAsf},    {"m3u8", kMimeM3u8},      {"sdp", kMimeSdp},
};

// Folder default pages, in the order they are tried.
const char* const kDefaultPages[] = {"index.htm", "index.html", "default.htm", "main.xul"};

struct StatusRow {
  int status;
  const char* text;
};
// A status without a row gets the text "Error".
const StatusRow kStatuses[] = {
    {400, "Bad Request"},  {403, "Forbidden"},    {404, "Not Found"},  {405, "Method Not Allowed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {416, "Range Not Satisfiable"},
};

constexpr const char* k404Body =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The requested URL was not found on "
    "this server.</p></body></html>";
constexpr int kFixedReplyWaitMs = 2000;
constexpr int kKeepAliveMax = kHttpMaxServed;

// Fixed English names indexed by tm_wday and tm_mon, since HTTP dates must not follow the locale.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends printf-style text within a fixed area; false once it overflows.
class HeaderWriter {
 public:
  HeaderWriter(char* out, int capacity) : out_(out), capacity_(capacity) {}
  // After the first piece that does not fit, later ones are ignored and Length gives -1, so a
  // caller need check only once, at the end. The null counts too: with 10 bytes left, 9 characters
  // fit and 10 fail.
  bool Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok_) return false;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out_ + length_, static_cast<size_t>(capacity_ - length_), format, ap);
    va_end(ap);
    if (n < 0 || n >= capacity_ - length_) ok_ = false;
    else length_ += n;
    return ok_;
  }
  int Length() const { return ok_ ? length_ : -1; }

 private:
  char* out_;
  int capacity_;
  int length_ = 0;
  bool ok_ = true;
};

bool IsHead(const HttpConnection* c) { return (c->flags & kHttpMethodHead) != 0; }

// Sends a fixed reply at once.
void SendNow(HttpConnection* c, const std::string& text) {
  if (!SendAll(c->socket.Get(), text.data(), text.size(), false, kFixedReplyWaitMs)) httpForceClose(c);
}

// Closes the file, sends the error and returns the -1 that httpOpenFile passes on. A 404 leaves
// the connection usable, while the other statuses close it.
int ReplyAfterError(HttpConnection* c, int status, const std::string& extraHeader = {}) {
  c->file.Reset();
  if (status == 404) httpSend404(c);
  else httpSendStatus(c, status, extraHeader.empty() ? nullptr : extraHeader.c_str());
  return -1;
}

// The extension of a name: the text after its last dot, or null.
const char* ExtensionOf(const char* name) {
  const char* slash = strrchr(name, '/');
  const char* dot = strrchr(name, '.');
  // The dot must come after the last slash: "a.b/c" has no extension.
  return dot && (!slash || dot > slash) ? dot + 1 : nullptr;
}

// A "~" path names a file of the program folder; one that names a root of
// its own (a slash, a backslash or a drive) is refused.
bool TildePathAcceptable(const char* rest) {
  if (rest[0] == '/' || rest[0] == '\\') return false;
  if (isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') return false;
  return true;
}

// Works out which part of the file the range asks for. False when it
// cannot be satisfied.
bool ResolveRange(HttpConnection* c, int64_t size) {
  // These defaults describe the whole file and stand when no range is given or the range covers
  // everything.
  c->partial = false;
  c->rangeStart = 0;
  c->contentLength = size;
  if (!c->range.given) return true;
  int64_t first, last;
  // A negative first marks a suffix range, where last is the number of bytes wanted from the end.
  // For 1000 bytes, 200 gives 800 to 999; a count above the size is cut to the whole file.
  if (c->range.first < 0) {
    if (c->range.last <= 0) return false;
    first = std::max<int64_t>(0, size - c->range.last);
    last = size - 1;
  } else {
    first = c->range.first;
    // An open or too distant end becomes the last byte: from 900 in a file of 1000 gives 900 to
    // 999, a length of 100.
    last = (c->range.last < 0 || c->range.last >= size) ? size - 1 : c->range.last;
  }
  // This also refuses every range on an empty file, where first is at least 0 and size is 0.
  if (first >= size) return false;
  if (first == 0 && last == size - 1) return true;
  c->partial = true;
  c->rangeStart = first;
  c->contentLength = last - first + 1;
  return true;
}

// Opens the file a connection's path names, or a folder's default page.
// The descriptor, or -1.
int OpenMappedFile(CHttpServer* server, HttpConnection* c, struct stat* st, std::string* name, int* status) {
  *status = 404;
  // The "~" has its meaning only while handlerPath is set; otherwise it is an ordinary character
  // of a name below the document root.
  bool tilde = c->handlerPath && c->path[0] == '~';
  if (tilde && !TildePathAcceptable(c->path.c_str() + 1)) return -1;
  HttpPathMap map;
  map.documentRoot = tilde ? nullptr : server->documentRoot.c_str();
  map.requestPath = tilde ? c->path.c_str() + 1 : c->path.c_str();
  int length = httpMapPath(&map);
  if (length < 0) {
    *status = 414;
    return -1;
  }
  size_t rootLength = 0;
  // Strips the root and the slash httpMapPath put after it. With root "/srv/web", 9 characters are
  // skipped. For the request "/" the mapped text is only 8 long, its final slash having been
  // dropped, so the minimum below keeps the offset inside the text and yields an empty name.
  if (!tilde) {
    rootLength = server->documentRoot.size();
    if (rootLength && server->documentRoot.back() != '/') ++rootLength;
  }
  std::string relative(map.result + std::min<size_t>(rootLength, static_cast<size_t>(length)));
  // Must outlive the lookups below: base only borrows the descriptor's number.
  CFd programFolder;
  int base = server->rootFolder.Get();
  if (tilde) {
    programFolder.Reset(OpenFolder(GetAppPath().empty() ? "." : GetAppPath()));
    base = programFolder.Get();
  }
  CFd fd(OpenBelow(base, relative.c_str()));
  // The details are taken from the open descriptor, so they belong to the very file that will be
  // sent even if the name is replaced meanwhile.
  if (!fd.IsOpen() || fstat(fd.Get(), st) != 0) return -1;
  *name = relative;
  if (S_ISDIR(st->st_mode)) {
    fd.Reset();
    // The name becomes that of the page found, so the content type follows the page and not the
    // folder.
    for (const char* page : kDefaultPages) {
      std::string candidate = relative.empty() ? page : relative + "/" + page;
      fd.Reset(OpenBelow(base, candidate.c_str()));
      if (fd.IsOpen() && fstat(fd.Get(), st) == 0 && S_ISREG(st->st_mode)) {
        *name = candidate;
        return fd.Release();
      }
      fd.Reset();
    }
    return -1;
  }
  // Devices, pipes and sockets count as not found.
  if (!S_ISREG(st->st_mode)) return -1;
  return fd.Release();
}

// Queues a chunk frame (a size line, the CRLF closing a chunk, or the last
// chunk).
void QueueFrame(HttpConnection* c, const char* text) {
  // There is one frame slot, so a frame may be queued only after the previous one has gone out.
  // The text must fit the slot, because snprintf reports the length it wanted to write.
  c->chunkFrameLength = snprintf(c->chunkFrame, sizeof c->chunkFrame, "%s", text);
  c->chunkFrameSent = 0;
}

// Sends pending bytes; 1 all out, 0 the socket is full, -1 failed.
int SendPending(HttpConnection* c, const char* data, int length, int* sent) {
  // The count in *sent is advanced also when the socket fills up or fails, so the caller knows
  // which byte comes next.
  while (*sent < length) {
    ssize_t n = SendSome(c->socket.Get(), data + *sent, static_cast<size_t>(length - *sent));
    if (n == kSocketFailed) return -1;
    if (n == kSocketWouldBlock) {
      c->wouldBlock = true;
      return 0;
    }
    *sent += static_cast<int>(n);
    c->bytesSent += n;
  }
  return 1;
}

int FailSend(HttpConnection* c) {
  c->file.Reset();
  httpForceClose(c);
  return -1;
}

}  // namespace

const char* httpMimeText(HttpContentType type) {
  return (type >= 0 && type < kMimeCount) ? kMimeTexts[type] : kMimeTexts[kMimeNone];
}

HttpContentType httpGetContentType(const char* extension) {
  if (!extension) return kMimeBinary;
  for (const ExtensionRow& row : kExtensions) {
    if (strcasecmp(row.extension, extension) == 0) return row.type;
  }
  return kMimeBinary;
}

std::string httpFormatDate(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm g;
  gmtime_r(&t, &g);
  char text[40];
  snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[g.tm_wday % 7], g.tm_mday,
           kMonths[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return text;
}

int httpBuildReplyHeader(HttpConnection* c, int64_t modified, char* out) {
  HeaderWriter w(out, kHttpReplyHeaderMax);
  // DESCRIBE and SETUP are RTSP methods, so their replies carry that protocol's name.
  bool rtsp = (c->flags & (kHttpMethodDescribe | kHttpMethodSetup)) != 0;
  w.Add("%s %s\r\nServer: %s\r\nCache-control: no-cache\r\nPragma: no-cache\r\nAccept-Ranges: bytes\r\n"
        "Keep-Alive: timeout=%d, max=%d\r\nConnection: %s\r\n",
        rtsp ? "RTSP/1.0" : "HTTP/1.1", c->partial ? "206 Partial content" : "200 OK", kHttpServerName,
        static_cast<int>(kHttpKeepAliveSeconds), kKeepAliveMax, (c->flags & kHttpClose) ? "close" : "Keep-Alive");
  if (modified) w.Add("Last-Modified: %s\r\n", httpFormatDate(modified).c_str());
  if (c->cseq) w.Add("CSeq: %d\r\n", c->cseq);
  // A type text set on the connection wins over the enumerated type.
  w.Add("Content-Type: %s\r\n", c->contentTypeText.empty() ? httpMimeText(c->contentType) : c->contentTypeText.c_str());
  bool chunked = (c->flags & kHttpChunked) != 0;
  if (c->partial) {
    // The end is inclusive: start 800 and length 200 of a 1000-byte file give "800-999/1000".
    w.Add("Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(c->rangeStart),
          static_cast<long long>(c->rangeStart + c->contentLength - 1),
          static_cast<long long>(c->fileSize));
  }
  // A stream's length is unknown; every other reply states its length,
  // also an empty one, so that the connection can carry the next request.
  if (chunked) w.Add("Transfer-Encoding: chunked\r\n");
  else if (c->contentLength > 0 || !(c->flags & kHttpStream))
    w.Add("Content-Length: %lld\r\n", static_cast<long long>(std::max<int64_t>(0, c->contentLength)));
  if (c->server && c->server->loopbackHostOnly) w.Add("%s: %s\r\n", kHttpTokenHeader, httpAccessToken().c_str());
  w.Add("\r\n");
  return w.Length();
}

int httpSendReplyHeader(CHttpServer* server, HttpConnection* c) {
  // A raw reply brings its own status line and headers in its buffer.
  if (c->flags & kHttpRaw) return 0;
  char header[kHttpReplyHeaderMax];
  int length = httpBuildReplyHeader(c, httpNow(), header);
  if (length < 0) return -1;
  // A HEAD reply ends with its header, even when data is waiting in the buffer.
  bool bodyFollows = c->dataLength > 0 && !IsHead(c);
  if (!SendAll(c->socket.Get(), header, static_cast<size_t>(length), bodyFollows, kFixedReplyWaitMs)) return -1;
  c->headerBytes = length;
  c->bytesSent = length;
  c->flags |= kHttpHeaderSent;
  return 0;
}

void httpSend404(HttpConnection* c) {
  char header[256];
  int bodyLength = static_cast<int>(strlen(k404Body));
  // HEAD gets the same Content-length as GET, though the page itself is left out.
  snprintf(header, sizeof header,
           "HTTP/1.1 404 Not Found\r\nServer: %s\r\nConnection: Keep-Alive\r\nContent-length: %d\r\n"
           "Content-Type: text/html\r\n\r\n",
           kHttpServerName, bodyLength);
  SendNow(c, IsHead(c) ? std::string(header) : std::string(header) + k404Body);
}

namespace {
// The whole fixed error reply: status line, headers and a short page.
std::string StatusReply(const HttpConnection* c, int status, const char* extraHeader) {
  const char* text = "Error";
  for (const StatusRow& row : kStatuses) {
    if (row.status == status) text = row.text;
  }
  std::string body = "<html><head><title>" + std::to_string(status) + " " + text + "</title></head><body><h1>" +
                     text + "</h1></body></html>";
  // The text promises "Connection: close", so whoever sends it must also end the connection:
  // httpSendStatus forces the close, and httpReplyStatus returns kHttpClose.
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nServer: " + kHttpServerName +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nContent-Type: text/html\r\n";
  // The caller passes the header line without its line end, which is added here.
  if (extraHeader) reply += std::string(extraHeader) + "\r\n";
  reply += "\r\n";
  if (!IsHead(c)) reply += body;
  return reply;
}
}  // namespace

void httpSendStatus(HttpConnection* c, int status, const char* extraHeader) {
  std::string reply = StatusReply(c, status, extraHeader);
  // The reply is still sent on this socket afterwards, so httpForceClose must not close the
  // descriptor at once.
  httpForceClose(c);
  SendNow(c, reply);
}

HttpFlags httpReplyStatus(HttpRequest* request, int status, const char* extraHeader) {
  httpReplyText(request, StatusReply(request->connection, status, extraHeader), kMimeHtml);
  // kHttpRaw stops a second header being sent and lets httpSendBuffer send the text for HEAD too,
  // where StatusReply has already left out the page.
  return kHttpBuffer | kHttpRaw | kHttpOwnOutput | kHttpClose;
}

int httpSendRedirect(HttpConnection* c, const char* location) {
  // A line break in the location would end its header line and start another, so any control
  // character turns the redirect into a 400 with a result of 0.
  for (const char* p = location; *p; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7f) {
      httpSendStatus(c, 400);
      return 0;
    }
  }
  std::string reply = std::string("HTTP/1.1 301 Moved Permanently\r\nServer: ") + kHttpServerName +
                      "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  c->flags |= kHttpClose;
  SendNow(c, reply);
  return static_cast<int>(reply.size());
}

// Writes the root, a slash and the decoded path into the map's result and returns the length
// without the null, or -1 when it does not fit. The extension points into that same array, so it
// lives no longer than the map.
int httpMapPath(HttpPathMap* map) {
  char* out = map->result;
  size_t len = 0;
  map->extension = nullptr;
  map->trailingSlash = false;
  auto put = [&](char ch) {
    // Up to kHttpMaxMappedPath characters may be stored, so the array needs one more place for the
    // null.
    if (len >= kHttpMaxMappedPath) return false;
    out[len++] = ch;
    return true;
  };
  size_t slashAt = 0;  // just after the last "/" written
  bool slashWritten = false;
  if (map->documentRoot) {
    for (const char* p = map->documentRoot; *p; ++p) {
      if (!put(*p)) return -1;
    }
    if (len > 0 && out[len - 1] != '/' && !put('/')) return -1;
    // A ".." can go back no further than this point, just behind the root.
    slashAt = len;
    slashWritten = len > 0;
  }
  // Decode the path up to its query.
  std::string path;
  for (const char* p = map->requestPath ? map->requestPath : ""; *p && *p != '?'; ++p) {
    if (*p == '+') {
      path += ' ';
    } else if (*p == '%') {
      // A malformed escape or an encoded null ends the path there: "a%zz" maps as "a". At the end
      // of the text p[1] is the null, which fails the test before p[2] is read.
      if (!isxdigit(static_cast<unsigned char>(p[1])) || !isxdigit(static_cast<unsigned char>(p[2]))) break;
      char hex[3] = {p[1], p[2], 0};
      char byte = static_cast<char>(strtol(hex, nullptr, 16));
      if (byte == 0) break;
      path += byte;
      p += 2;
    } else {
      path += *p;
    }
  }
  // Works on the decoded text, so an encoded slash or dot meets the same rules as a plain one.
  for (size_t i = 0; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '/') {
      // Repeated slashes become one, and the request's leading slash merges with the one after the
      // root.
      if (len > 0 && out[len - 1] == '/') continue;
      if (!put('/')) return -1;
      slashAt = len;
      slashWritten = true;
      map->extension = nullptr;
    } else if (ch == '.') {
      size_t run = path.find_first_not_of('.', i);
      size_t dots = (run == std::string::npos ? path.size() : run) - i;
      // With root "/r", "a/b/../c" becomes "/r/a/b/c": nothing follows the last slash written, so
      // nothing is dropped. In "a/bc../d" the "bc" goes and "/r/a/d" remains.
      if (dots == 2 && run != std::string::npos && path[run] == '/' && slashWritten) {
        len = slashAt;  // a ".." segment drops the current one and never climbs
        i = run;        // the slash after it collapses with the one written
        continue;
      }
      // A run of dots is written as a single one, so "a...txt" becomes "a.txt", and the extension
      // starts after the latest run.
      if (!put('.')) return -1;
      map->extension = out + len;
      i += dots - 1;
    } else if (!put(ch)) {
      return -1;
    }
  }
  if (len > 0 && out[len - 1] == '/') {
    --len;
    map->trailingSlash = true;
  }
  out[len] = 0;
  // A name ending in a dot leaves the pointer on the closing null, which counts as no extension.
  if (map->extension && map->extension >= out + len) map->extension = nullptr;
  return static_cast<int>(len);
}

int httpOpenFile(CHttpServer* server, HttpConnection* c) {
  struct stat st {};
  const char* extension = nullptr;
  std::string name;
  // Here the descriptor is already open, and the path serves only to find the extension.
  if (c->flags & kHttpOpenedFile) {
    if (!c->file.IsOpen() || fstat(c->file.Get(), &st) != 0) return ReplyAfterError(c, 404);
    name = c->path;
  } else {
    int status = 404;
    c->file.Reset(OpenMappedFile(server, c, &st, &name, &status));
    if (!c->file.IsOpen()) return ReplyAfterError(c, status);
  }
  extension = ExtensionOf(name.c_str());
  int64_t size = static_cast<int64_t>(st.st_size);
  // Has to come before the header is built, which states partial, rangeStart and contentLength.
  if (!ResolveRange(c, size)) {
    return ReplyAfterError(c, 416, "Content-Range: bytes */" + std::to_string(size));
  }
  c->fileSize = size;
  if (c->rangeStart > 0 && lseek(c->file.Get(), static_cast<off_t>(c->rangeStart), SEEK_SET) < 0)
    return ReplyAfterError(c, 404);
  // A type chosen earlier is kept; the extension only fills a gap.
  if (c->contentType == kMimeNone && extension) c->contentType = httpGetContentType(extension);
  // The request header is no longer needed: the reply uses the whole buffer.
  c->data = c->buffer.data();
  c->capacity = kHttpBufferSize;
  int length = httpBuildReplyHeader(c, static_cast<int64_t>(st.st_mtime), c->data);
  if (length < 0) return ReplyAfterError(c, 400);
  c->headerBytes = length;
  c->dataLength = length;
  c->bytesSent = 0;
  c->fileRead = 0;
  server->fileReplies++;
  // Chunked data is left to httpSendFile, since each block needs its size line in front, and a
  // HEAD reply has no body.
  if (!(c->flags & kHttpChunked) && !IsHead(c)) {
    // The first block goes out with the header.
    size_t want = static_cast<size_t>(std::min<int64_t>(kHttpBufferSize - length, c->contentLength));
    ssize_t n = want ? read(c->file.Get(), c->data + length, want) : 0;
    // A failed read is not reported here: fileRead stays 0, and httpSendFile reads again and
    // closes the connection if that fails too.
    if (n > 0) {
      c->dataLength += static_cast<int>(n);
      c->fileRead = n;
    }
  }
  return 0;
}

// Returns 1 when the reply is complete, 0 to be called again, and -1 after a failure that closed
// the file and the connection.
int httpSendFile(CHttpServer* server, HttpConnection* c) {
  for (;;) {
    // The frame goes before the data, which gives the chunk order: for a block of 4096 bytes
    // "1000" and a line end, the block, then the closing line end.
    if (c->chunkFrameSent < c->chunkFrameLength) {
      int r = SendPending(c, c->chunkFrame, c->chunkFrameLength, &c->chunkFrameSent);
      if (r < 0) return FailSend(c);
      if (r == 0) return 0;
    }
    if (c->dataLength > 0) {
      // The lasting position is data and dataLength: if 1000 of 1400 bytes go out, data moves on
      // by 1000 and 400 remain for the next call.
      int sent = 0;
      int r = SendPending(c, c->data, c->dataLength, &sent);
      c->data += sent;
      c->dataLength -= sent;
      // Set only once the bytes sent cover the whole header, which may take several calls.
      if (c->bytesSent >= c->headerBytes) c->flags |= kHttpHeaderSent;
      if (r < 0) return FailSend(c);
      if (r == 0) return 0;
      if (c->chunkOpen) {
        c->chunkOpen = false;
        QueueFrame(c, "\r\n");
        continue;
      }
    }
    if (IsHead(c)) break;
    // fileRead counts bytes read, including the block httpOpenFile placed behind the header, so a
    // file that fitted there leaves nothing to read.
    int64_t left = c->contentLength - c->fileRead;
    if (left > 0) {
      c->data = c->buffer.data();
      ssize_t n = read(c->file.Get(), c->data, static_cast<size_t>(std::min<int64_t>(kHttpBufferSize, left)));
      if (n <= 0) return FailSend(c);  // the file shrank or failed: the reply is cut short, never padded
      c->dataLength = static_cast<int>(n);
      c->fileRead += n;
      if (c->flags & kHttpChunked) {
        char sizeLine[24];
        snprintf(sizeLine, sizeof sizeLine, "%llX\r\n", static_cast<long long>(n));
        QueueFrame(c, sizeLine);
        c->chunkOpen = true;
      }
      // The size line and block prepared here go out at the next call.
      return 0;
    }
    // The loop passes here again after the last chunk has gone out; chunksEnded keeps it from
    // being queued twice.
    if ((c->flags & kHttpChunked) && !c->chunksEnded) {
      c->chunksEnded = true;
      QueueFrame(c, "0\r\n\r\n");
      continue;
    }
    break;
  }
  // The total includes headers and chunk frames, and is added only for replies that were
  // completed.
  server->fileBytes += c->bytesSent;
  c->file.Reset();
  return 1;
}

int httpSendBuffer(CHttpServer* server, HttpConnection* c) {
  // For HEAD a buffered body is skipped, unless the reply is raw and its buffer holds the header
  // itself.
  if (c->dataLength > 0 && !(IsHead(c) && !(c->flags & kHttpRaw))) {
    int sent = 0;
    int r = SendPending(c, c->data, c->dataLength, &sent);
    c->data += sent;
    c->dataLength -= sent;
    if (r < 0) {
      httpForceClose(c);
      return -1;
    }
    // Also returned when everything went out; the next call finds the buffer empty and either asks
    // the stream for more or reports the end.
    return 0;
  }
  if ((c->flags & kHttpStream) && !IsHead(c)) {
    if (httpCallStream(server, c) == 0) {
      // Without a Content-Length or chunks, closing the connection is what tells the client that
      // the stream has ended.
      c->flags |= kHttpClose;
      return 1;
    }
    return 0;
  }
  return 1;
}

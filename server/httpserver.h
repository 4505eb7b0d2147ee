// The program's own small HTTP/1.1 server, which also understands the five
// RTSP/1.0 methods a streaming client needs. Two instances live for the
// whole process: the web-interface server and the streaming server
// (server/httpd.h starts them).
//
// Each running instance has exactly one I/O thread. It multiplexes the
// listening socket and every connection with poll, reads requests, hands
// those whose path begins with a registered prefix to the handler table and
// serves everything else as a file from the document root
// (server/httpreply.h). Handlers, event callbacks and streaming calls all run
// on that thread, so a handler that blocks stalls the whole instance.
//
// The handler contract: a handler receives an HttpRequest and returns
// HttpFlags; 0 declines, and the next matching prefix is tried. A non-zero
// result names the reply kind (a file, the handler's output block, an
// already opened file, a redirect, a stream, a raw reply) and may add
// kHttpClose, kHttpChunked and kHttpOwnOutput. A streaming handler is called
// again for every further block and exactly once more, with output null and
// outputLength -1, when the reply ends for whatever reason (also when the
// client goes away or the connection is forced closed); state it keeps
// between calls lives in the connection's job field and is destroyed after
// that final call.
//
// Locking: the handler table has a lock of its own, so Add/RemoveHandler may
// run while the thread serves. Everything else in a running instance is the
// I/O thread's; Start and Stop come from the start-up, shutdown or GUI
// thread, and Stop waits for the thread to end. The counters are atomic so
// that statistics may be read from any thread.
#pragma once

#include "platform/socket.h"
#include "server/httpupload.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CHttpServer;
struct HttpConnection;
struct HttpRequest;

// One set of bits for the connection state and the handler results.
using HttpFlags = uint32_t;
enum HttpFlagBits : HttpFlags {
  kHttpMethodGet = 0x1,
  kHttpMethodPost = 0x2,
  kHttpMethodOptions = 0x4,
  kHttpMethodDescribe = 0x8,
  kHttpMethodSetup = 0x10,
  kHttpMethodPlay = 0x20,
  kHttpMethodTeardown = 0x40,
  kHttpHeaderSent = 0x80,     // the reply header has gone out (file replies)
  kHttpClose = 0x100,         // close the connection after this reply
  kHttpTemplates = 0x200,     // expand templates (only with a template callback)
  kHttpMethodHead = 0x800,    // HEAD: answered as GET (which is set too), without a body
  kHttpOwnOutput = 0x1000,    // the output is the request's ownedOutput block, freed at the end
  kHttpChunked = 0x2000,      // chunked transfer coding (cleared for HTTP/1.0 clients)
  kHttpFile = 0x10000,        // serve a file: the mapped path, or the path the handler wrote into output
  kHttpBuffer = 0x20000,      // reply with the handler's output block
  kHttpOpenedFile = 0x40000,  // serve the file the handler opened (connection's file field)
  kHttpRedirect = 0x80000,    // output holds the Location
  kHttpStream = 0x100000,     // the handler is called again for each further block
  kHttpDetach = 0x200000,     // the handler took the socket over
  kHttpRaw = 0x400000,        // output holds the complete reply with status line and headers
  kHttpSending = 0x40000000,
  kHttpReceiving = 0x80000000,
};
constexpr HttpFlags kHttpMethodMask = kHttpMethodGet | kHttpMethodPost | kHttpMethodOptions | kHttpMethodDescribe |
                                      kHttpMethodSetup | kHttpMethodPlay | kHttpMethodTeardown | kHttpMethodHead;

// Index into the MIME table (httpMimeText, server/httpreply.h).
enum HttpContentType : int {
  kMimeNone = 0,  // a handler leaves the type to the file's extension
  kMimeHtml = 1,
  kMimeXml = 2,
  kMimeText = 3,
  kMimeXul = 4,
  kMimeCss = 5,
  kMimeJavaScript = 6,
  kMimePng = 7,
  kMimeJpeg = 8,
  kMimeGif = 9,
  kMimeFlash = 10,
  kMimeMp3 = 11,
  kMimeMpeg = 12,
  kMimeAvi = 13,
  kMimeMp4 = 14,
  kMimeQuickTime = 15,
  kMimeAvc = 16,
  kMimeFlv = 17,
  kMimeMp2t = 18,
  kMime3gpp = 19,
  kMimeAsf = 20,
  kMimeBinary = 21,
  kMimeDatastream = 22,
  kMimeM3u8 = 23,
  kMimeSdp = 24,
  kMimeCount = 25,
};

using HttpHandler = HttpFlags (*)(HttpRequest* request);
// Event 0 at server start (a non-zero result disables the entry), 1 at stop.
enum HttpServerEvent : int { kHttpEventStart = 0, kHttpEventStop = 1 };
using HttpEventCallback = int (*)(int event, int zero, CHttpServer* server);

struct HttpHandlerEntry {
  const char* prefix = nullptr;  // kept by pointer: a text that lives as long as the entry
  HttpHandler handler = nullptr;  // null = disabled
  HttpEventCallback eventCallback = nullptr;
  void* userData = nullptr;
};

// One query or form variable; both texts live in the connection.
struct HttpVariable {
  const char* name = nullptr;
  const char* value = nullptr;
};

// What a streaming handler keeps between its calls; destroyed after the
// final call.
struct HttpJobState {
  virtual ~HttpJobState() = default;
};

// Blocks handed to the upload callback.
enum HttpUploadState : uint8_t {
  kUploadMiddleBlock = 0,
  kUploadFirstBlock = 1,
  kUploadLastBlock = 2,
};
constexpr int kUploadMaxPairs = 50;

// Upload state of one multipart or raw-upload POST (only with the upload
// callbacks installed).
struct HttpMultipart {
  std::string boundary;  // "--" + the boundary, at most 79 characters
  uint8_t state = kUploadFirstBlock;
  int buffered = 0;
  std::vector<std::pair<std::string, std::string>> pairs;  // at most kUploadMaxPairs
  CHttpServer* server = nullptr;
  std::string path;       // the request path
  std::string fileField;  // value of the file part being received, or the raw upload's file name
  bool rawUpload = false;
  // Parser position inside the form.
  enum class Phase { kPreamble, kPartHeader, kValue, kFileData, kDone } phase = Phase::kPreamble;
  std::string partName;
};

using HttpUploadCallback = void (*)(HttpMultipart* multipart, const char* data, int length);
using HttpFormCallback = void (*)(HttpMultipart* multipart);
using HttpTemplateCallback = int (*)(const char* name, char* out, int capacity);

constexpr int kHttpBufferSize = 32768;
constexpr int kHttpMaxPath = 511;
constexpr int kHttpMaxServed = 99;        // requests on one connection
constexpr int64_t kHttpKeepAliveSeconds = 15;
constexpr int64_t kHttpMaxBody = 16 << 20;  // larger POST bodies are refused with 413

// A Range header, as far as it was given.
struct HttpRange {
  bool given = false;
  int64_t first = -1;  // -1: a suffix range ("-n")
  int64_t last = -1;   // -1: to the end; for a suffix range, n
};

struct HttpConnection {
  CHttpServer* server = nullptr;
  CFd socket;
  uint32_t clientAddress = 0;  // host order
  int minorVersion = 0;
  HttpRange range;
  int64_t rangeStart = 0;  // resolved start of a partial file reply, else 0
  bool partial = false;    // the reply is a 206 for the range
  std::string path;        // request target as received; later a handler's file path
  bool handlerPath = false;  // path was written by a handler ("~" is honoured only then)
  const char* referer = nullptr;  // pointers into buffer, up to the line end
  const char* host = nullptr;
  const char* transport = nullptr;
  const char* origin = nullptr;
  const char* token = nullptr;  // the X-Fennoquill-Token header
  int headerLength = 0;
  std::string body;  // POST body, NUL-terminated by the string
  int64_t bodyLength = 0;
  int cseq = 0;
  int headerBytes = 0;
  int64_t bytesSent = 0;
  int64_t contentLength = 0;  // request Content-Length while receiving; reply length while sending
  bool chunkedBody = false;   // the request body comes in chunks
  HttpChunkDecoder chunks;
  bool badLength = false;     // a Content-Length that is not a plain number, or two that differ
  bool expectContinue = false;
  HttpContentType contentType = kMimeNone;
  char* data = nullptr;
  int capacity = 0;
  int dataLength = 0;
  CFd file;
  int64_t fileRead = 0;  // body bytes read from the file so far
  int64_t fileSize = 0;
  // Chunk framing of a file reply: the size line or closing CRLF waiting
  // to go out, whether a chunk's data is under way, and whether the last
  // chunk has been queued.
  char chunkFrame[24] = {0};
  int chunkFrameLength = 0;
  int chunkFrameSent = 0;
  bool chunkOpen = false;
  bool chunksEnded = false;
  HttpFlags flags = 0;
  HttpHandlerEntry entry;  // the entry that took the request (streaming calls go to its handler)
  bool finalCallDone = false;
  std::string ownedBuffer;
  std::unique_ptr<HttpJobState> job;
  int64_t connectTime = 0;
  int64_t expiry = 0;
  int served = 0;
  std::string contentTypeText;
  std::unique_ptr<HttpMultipart> multipart;
  std::string argsText;  // the parsed copy the variables point into
  std::vector<HttpVariable> variables;
  int variableCount = -1;
  bool argsParsed = false;
  bool wouldBlock = false;  // the last send found the socket full
  std::array<char, kHttpBufferSize + 4> buffer;  // not cleared: always written before it is read
};

// Built afresh for every handler call.
struct HttpRequest {
  CHttpServer* server = nullptr;
  HttpConnection* connection = nullptr;
  const char* path = nullptr;  // after the matched prefix
  HttpVariable* variables = nullptr;
  int variableCount = -1;  // -1: not parsed yet
  const char* header = nullptr;
  char* output = nullptr;  // on entry the free part of the buffer, emptied to ""
  int outputLength = 0;    // on entry the capacity (-1 on the final streaming call); on return the bytes
  int64_t contentLength = 0;  // 0: the output length
  HttpContentType contentType = kMimeNone;
  void* userData = nullptr;
  std::string ownedOutput;  // the block that kHttpOwnOutput hands over
};

struct CHttpServer {
  CHttpServer() = default;
  // A server still running is stopped (its thread joined) first.
  ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // Starts the server on the first of ten ports from port that passes the
  // self-test; the port served, or 0. maxClients 0 means 32, a null root
  // "webroot".
  int Start(int port, int maxClients, const char* documentRoot, uint32_t bindAddress);
  void Stop();
  // The new entry's index; a prefix already present is refused with 0, and
  // a null prefix returns the entry count.
  int AddHandler(const char* prefix, HttpHandler handler, HttpEventCallback eventCallback);
  // 0, or -1 when absent.
  int RemoveHandler(const char* prefix);

  std::list<std::unique_ptr<HttpConnection>> connections;  // newest first
  std::atomic<int> quit{0};
  std::atomic<int> running{0};
  uint32_t options = 0;  // bit 0 would enable folder listings; never set
  CFd listener;
  uint32_t port = 0;
  int maxClients = 32;
  int receiveBufferKB = 0;
  std::string documentRoot;
  CFd rootFolder;  // the document root, opened when the server starts
  std::vector<HttpHandlerEntry> handlers;
  std::mutex handlerLock;
  HttpTemplateCallback templateCallback = nullptr;
  HttpUploadCallback multipartCallback = nullptr;
  HttpFormCallback formCallback = nullptr;
  int64_t idleTimeout = 0;  // seconds without traffic once a request is under way
  int64_t keepAliveTimeout = kHttpKeepAliveSeconds;  // seconds to wait for a request header
  std::thread thread;
  int64_t startTime = 0;
  std::atomic<int32_t> clients{0};
  std::atomic<int32_t> peakClients{0};
  std::atomic<int32_t> requests{0};
  std::atomic<int32_t> answered{0};
  std::atomic<int32_t> fileReplies{0};
  std::atomic<int64_t> fileBytes{0};
  std::atomic<int32_t> handled{0};
  std::atomic<int32_t> expired{0};
  std::atomic<int32_t> posts{0};
  uint32_t bindAddress = 0;  // network order; 0 = any
  // Web-interface access rules: requests must name the server by a
  // loopback Host, and replies carry the run's token (server/httpaccess.h).
  bool loopbackHostOnly = false;
  CWakeup wakeup;
  int64_t acceptNotBeforeMs = 0;
};

int httpServerStart(CHttpServer* server);
int httpServerStop(CHttpServer* server);

// Seconds since 1970, and a millisecond clock for the accept delay.
int64_t httpNow();
int64_t httpNowMs();

// The I/O thread's steps, shared with the request and reply code.
// Marks a connection to close while keeping its reply kind, so that a
// streaming handler still gets its final call.
void httpForceClose(HttpConnection* connection);

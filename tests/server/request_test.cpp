// The request side: keep-alive, bodies, uploads, malformed requests,
// time-outs, streaming replies and many clients, against curl, Python and
// ffprobe.
#include "server/httpreply.h"
#include "server/httprequest.h"

#include "platform/files.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "serverfixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards g_bodies and g_methods, which handlers append to while the test thread may read them. The
// two counters are atomic and need no lock.
std::mutex g_lock;
std::vector<std::string> g_bodies;  // bodies the echo handler saw
std::vector<std::string> g_methods;
std::atomic<int> g_streamBlocks{0};
std::atomic<int> g_finalCalls{0};
// Set in SetUp before the test body sends a request and afterwards just read by OnChunkFile, hence
// used without the lock.
std::string g_chunkFile;

// Answers with the length and the text of the body, so one reply shows both how much the server
// took and what it passed on. The explicit length means the body needs no closing zero.
HttpFlags OnEcho(HttpRequest* r) {
  HttpConnection* c = r->connection;
  std::string body(c->body.data(), static_cast<size_t>(c->bodyLength));
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_bodies.push_back(body);
  }
  return httpReplyText(r, "got " + std::to_string(body.size()) + ":" + body, kMimeText);
}

// Progress of one stream, kept in the connection's job between calls. OnStream casts the job back
// to this type unchecked, so no other kind of job may be there when it runs.
struct CountingJob : HttpJobState {
  int sent = 0;
};

// Streams blocks of "x" until the path's count is reached; "forever" never
// ends by itself.
HttpFlags OnStream(HttpRequest* r) {
  HttpConnection* c = r->connection;
  // A negative length marks the final call. There is no output area then, so the handler counts
  // the call and touches nothing else.
  if (r->outputLength < 0) {
    g_finalCalls++;
    return 0;
  }
  // Made at the first block and found again at the later ones, as each call delivers one block.
  if (!c->job) c->job = std::make_unique<CountingJob>();
  auto* job = static_cast<CountingJob*>(c->job.get());
  bool forever = strstr(r->path, "forever") != nullptr;
  // Returning 0 ends the stream: after three blocks of up to 1000 bytes the client has the 3000
  // bytes the test expects.
  if (!forever && job->sent >= 3) return 0;
  job->sent++;
  g_streamBlocks++;
  // outputLength is the room on entry and the number of bytes written on return, so the block must
  // not exceed it.
  int n = std::min(r->outputLength, 1000);
  memset(r->output, 'x', static_cast<size_t>(n));
  r->outputLength = n;
  r->contentType = kMimeText;
  return kHttpStream;
}

HttpFlags OnChunkFile(HttpRequest* r) {
  // The connection takes over the descriptor, and the body is read from it; output carries a file
  // name instead of content.
  r->connection->file.Reset(open(g_chunkFile.c_str(), O_RDONLY | O_CLOEXEC));
  strcpy(r->output, "data.bin");
  return kHttpOpenedFile | kHttpChunked;
}

// Supplies status line, headers and body by itself. Both uses of sizeof subtract 1 to leave out
// the closing zero, which would otherwise go out as a 41st-style extra byte after abc.
HttpFlags OnRaw(HttpRequest* r) {
  static const char kReply[] = "HTTP/1.1 299 Odd\r\nX-Raw: yes\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
  memcpy(r->output, kReply, sizeof kReply - 1);
  r->outputLength = static_cast<int>(sizeof kReply - 1);
  return kHttpBuffer | kHttpRaw;
}

// A buffer reply that asks for chunks it does not frame, and tells the
// capacity it was given.
HttpFlags OnCapacity(HttpRequest* r) {
  // Saved before httpReplyText works on the same request, so the number reported is the room the
  // server gave.
  int capacity = r->outputLength;
  // Takes the last four characters. The max keeps short headers in range: for length 2 it gives 4
  // - 4 = 0, where 2 - 4 would wrap round and make substr throw.
  std::string headerEnd = std::string(r->header).substr(std::max<size_t>(4, strlen(r->header)) - 4);
  httpReplyText(r, "capacity " + std::to_string(capacity) + (headerEnd == "\r\n\r\n" ? " header ends" : ""), kMimeText);
  return kHttpBuffer | kHttpOwnOutput | kHttpChunked;
}

HttpFlags OnRedirect(HttpRequest* r) {
  httpParseArgs(r);
  // httpParseArgs has to run first, as it fills the variables. The value arrives decoded, line
  // breaks included, and is passed on unchanged, so refusing them is up to the server's redirect
  // code.
  const char* to = httpGetVar(r->variables, "to", 0);
  if (!to) return 0;
  snprintf(r->output, static_cast<size_t>(r->outputLength), "%s", to);
  return kHttpRedirect;
}

// Reports the count, each pair and n as a number. With nothing to parse the count is -1 and the
// loop does not run; the default of -7 is chosen to differ from that -1.
HttpFlags OnArgs(HttpRequest* r) {
  int n = httpParseArgs(r);
  std::string out = std::to_string(n);
  for (int i = 0; i < n; ++i) out += std::string("|") + r->variables[i].name + "=" + r->variables[i].value;
  out += "|int=" + std::to_string(httpGetVarInt(r->variables, "n", -7));
  return httpReplyText(r, out, kMimeText);
}

// Describes one audio track of two-channel 16-bit samples at 44100 Hz. Its control name, audio, is
// the last path part a SETUP for the track uses, and the session title is what the ffprobe test
// looks for.
constexpr const char* kSdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Fennoquill test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=audio 5000 RTP/AVP 97\r\na=rtpmap:97 L16/44100/2\r\na=control:audio\r\n";

// Writes complete RTSP replies, so it has to repeat the CSeq and give the Content-Length itself.
// SETUP, PLAY and TEARDOWN return early with an X-Seen line; OPTIONS and DESCRIBE go on to be
// recorded in g_methods; other methods get 0.
HttpFlags OnRtsp(HttpRequest* r) {
  HttpConnection* c = r->connection;
  std::string reply;
  if (c->flags & kHttpMethodOptions) {
    reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c->cseq) + "\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n\r\n";
  } else if (c->flags & (kHttpMethodSetup | kHttpMethodPlay | kHttpMethodTeardown)) {
    // The transport text runs on into the following header lines, so it is cut at the first line
    // break. Without that header the pointer is null and the brackets stay empty.
    std::string transport = c->transport ? std::string(c->transport, strcspn(c->transport, "\r\n")) : "";
    const char* method = (c->flags & kHttpMethodSetup) ? "SETUP" : (c->flags & kHttpMethodPlay) ? "PLAY" : "TEARDOWN";
    reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c->cseq) + "\r\nX-Seen: " + method + " [" + r->path + "] [" +
            transport + "]\r\n\r\n";
    httpReplyText(r, reply, kMimeNone);
    return kHttpBuffer | kHttpRaw | kHttpOwnOutput;
  } else if (c->flags & kHttpMethodDescribe) {
    reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c->cseq) +
            "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(strlen(kSdp)) + "\r\n\r\n" + kSdp;
  } else {
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // The three other methods have returned above, so what is not OPTIONS here is DESCRIBE.
    g_methods.push_back(((c->flags & kHttpMethodOptions) ? "OPTIONS " : "DESCRIBE ") + std::to_string(c->cseq) + " " +
                        c->path);
  }
  httpReplyText(r, reply, kMimeNone);
  return kHttpBuffer | kHttpRaw | kHttpOwnOutput;
}

// Registers the handlers above with the server under test and resets what they record, because the
// globals outlive a single test.
class RequestTest : public ServerTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_bodies.clear();
      g_methods.clear();
    }
    g_streamBlocks = 0;
    g_finalCalls = 0;
    ServerTest::SetUp();
    std::string data(40000, 'd');
    // A repeating alphabet instead of one letter: 26 does not divide the 32768-byte chunk size, so
    // a chunk sent twice or out of place changes the text.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    g_chunkFile = dir.write("chunk.bin", data);
    dir.write("htdocs/index.htm", "home");
  }
  // The names match as path prefixes: /stream/forever reaches OnStream, and /play.sdp/audio
  // reaches OnRtsp with /audio left as its path.
  void Register(CHttpServer* s) override {
    s->AddHandler("echo", OnEcho, nullptr);
    s->AddHandler("stream", OnStream, nullptr);
    s->AddHandler("chunkfile", OnChunkFile, nullptr);
    s->AddHandler("raw", OnRaw, nullptr);
    s->AddHandler("redirect", OnRedirect, nullptr);
    s->AddHandler("capacity", OnCapacity, nullptr);
    s->AddHandler("args", OnArgs, nullptr);
    s->AddHandler("play.sdp", OnRtsp, nullptr);
  }
  // Returns a copy made under the lock, so the caller can look at it while handlers go on adding.
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_bodies;
  }
  // Waits up to 3 s for the count to reach n.
  static bool WaitFor(const std::atomic<int>& counter, int n) {
    for (int i = 0; i < 300 && counter < n; ++i) SleepMs(10);
    // Tests for equality, so a count that has already passed n fails too. A further call after the
    // return goes unseen here.
    return counter == n;
  }
};

TEST_F(RequestTest, HundredRequestsOnOneConnectionTheLastOneSaysClose) {
  // i counts from 0, so 98 is the 99th request, the last one to be told Keep-Alive. http.client
  // drops its socket when a reply says close, hence the check of c.sock before reading from it.
  std::string out = Python(R"(import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
for i in range(100):
    c.request("GET", "/index.htm")
    r = c.getresponse()
    body = r.read()
    assert body == b"home", body
    if i == 98: before = r.getheader("Connection")
    last = r.getheader("Connection")
print("99th:", before)
print("100th:", last)
# The server has closed the connection after the 100th reply.
print("closed:", c.sock.recv(1) == b"" if c.sock else True)
)");
  EXPECT_NE(out.find("99th: Keep-Alive"), std::string::npos) << out;
  EXPECT_NE(out.find("100th: close"), std::string::npos) << out;
  EXPECT_NE(out.find("closed: True"), std::string::npos) << out;
  EXPECT_EQ(server->requests.load(), 100);
}

TEST_F(RequestTest, ChunkedFileReplyAndItsHttp10Form) {
  // --raw stops curl from removing the chunk framing, which is what gets checked here.
  std::string raw = Curl("--raw -i " + Url("/chunkfile"));
  EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << raw.substr(0, 400);
  size_t body = raw.find("\r\n\r\n") + 4;
  // The 40000 bytes go out as 32768, hex 8000, and the remaining 7232, hex 1C40.
  EXPECT_EQ(raw.compare(body, 6, "8000\r\n"), 0);
  // Skips the six bytes of the size line and the chunk's data, to land on the line break that
  // closes the first chunk.
  size_t second = body + 6 + 32768;
  EXPECT_EQ(raw.compare(second, 8, "\r\n1C40\r\n"), 0) << raw.substr(second, 10);
  // Seven bytes: the line break after the last data, the zero size line and the empty line that
  // ends the body.
  EXPECT_EQ(raw.substr(raw.size() - 7), "\r\n0\r\n\r\n");
  EXPECT_EQ(Curl(Url("/chunkfile")), ReadFile(g_chunkFile));

  // HTTP/1.0 has no chunked coding, so with -0 the same handler's reply must be framed by its
  // length.
  std::string old = Curl("-0 -i " + Url("/chunkfile"));
  EXPECT_EQ(old.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(old.find("Content-Length: 40000\r\n"), std::string::npos) << old.substr(0, 400);
  EXPECT_EQ(old.substr(old.find("\r\n\r\n") + 4), ReadFile(g_chunkFile));
}

TEST_F(RequestTest, BufferReplyIsNeverChunkedAndHandlersGetAUsableArea) {
  std::string reply = Curl("-i " + Url("/capacity"));
  EXPECT_EQ(reply.find("Transfer-Encoding"), std::string::npos) << reply;
  EXPECT_NE(reply.find("header ends"), std::string::npos) << reply;
  // A request header that all but fills the buffer leaves no output area,
  // which a handler must see as 0, never as the final-call -1.
  std::string filler(kHttpBufferSize - 66, 'f');  // the header is then 32766 bytes, the most that fits
  // The text around the filler takes 24 + 9 + 19 + 8 + 4 = 64 bytes, so with the filler the header
  // is 2 bytes short of the buffer size. A change to any of these lines needs a new filler length.
  std::string big = RawRequest("GET /capacity HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Fill: " + filler + "\r\n\r\n");
  EXPECT_NE(big.find("capacity 0 header ends"), std::string::npos) << big.substr(0, 300);
}

TEST_F(RequestTest, RawReplyGoesOutExactly) {
  // Compares the whole reply, so a header added by the server would fail the test.
  EXPECT_EQ(RawRequest("GET /raw HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 299 Odd\r\nX-Raw: yes\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
}

TEST_F(RequestTest, PostBodyInTwoPiecesIsDispatchedOnce) {
  // The pause makes the two pieces arrive apart: the server has to keep the first 4 bytes and wait
  // for the other 6. The single recorded body shows that the handler was not called early.
  std::string out = Python(R"(import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123")
time.sleep(0.3)
s.sendall(b"456789")
print(s.recv(4096).decode())
)");
  EXPECT_NE(out.find("got 10:0123456789"), std::string::npos) << out;
  EXPECT_EQ(Bodies().size(), 1u);
}

TEST_F(RequestTest, NoMoreThanContentLengthIsTaken) {
  // 26 letters follow a declared length of 5, and the handler must see abcde without the other 21.
  std::string reply = RawRequest("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                                 "abcdefghijklmnopqrstuvwxyz");
  EXPECT_NE(reply.find("got 5:abcde"), std::string::npos) << reply;
}

TEST_F(RequestTest, ChunkedUploadFromCurl) {
  std::string data;
  // The lines add up to 48890 bytes, more than the 32768-byte request buffer, so the body cannot
  // be handled in one buffer's worth.
  for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
  std::string file = dir.write("upload.txt", data);
  std::string reply = Curl("-H 'Transfer-Encoding: chunked' --data-binary @" + ShellQuote(file) + " " + Url("/echo"));
  EXPECT_EQ(reply, "got " + std::to_string(data.size()) + ":" + data);
}

TEST_F(RequestTest, ExpectContinueIsAnswered) {
  // -v prints the header lines received, including the interim 100 reply that comes ahead of the
  // real one.
  std::string reply = Curl("-v -H 'Expect: 100-continue' --data-binary 'a=1&b=2' " + Url("/echo"));
  EXPECT_NE(reply.find("HTTP/1.1 100 Continue"), std::string::npos) << reply;
  EXPECT_NE(reply.find("got 7:a=1&b=2"), std::string::npos);
}

TEST_F(RequestTest, QueryAndFormVariables) {
  // Both %20 and + turn into a space, c without an equals sign gets an empty value, and 42abc is
  // read as far as its digits go, giving 42.
  EXPECT_EQ(Curl("'" + Url("/args?a=1&b=x%20y+z&c&n=42abc") + "'"), "4|a=1|b=x y z|c=|n=42abc|int=42");
  // An n that is present but empty counts as no number, so the default -7 comes back.
  EXPECT_EQ(Curl("--data 'n=&k=v' " + Url("/args")), "2|n=|k=v|int=-7");
  // A body that is XML is not split into variables, although curl labels it as a form; the result
  // equals that of a request without any.
  EXPECT_EQ(Curl("--data '<?xml version=\"1.0\"?><a/>' " + Url("/args")), "-1|int=-7");
  EXPECT_EQ(Curl(Url("/args")), "-1|int=-7");
}

TEST_F(RequestTest, MalformedRequestsFromHttpClient) {
  // Each row: what to send through http.client, and what must come back:
  // a status, or "closed" when the server ends the connection unanswered.
  std::string out = Python(R"(import http.client, socket, sys
port = int(sys.argv[1])
def run(name, method, target, headers, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        c.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for k, v in headers:
            c.putheader(k, v)
        c.endheaders(body)
        r = c.getresponse()
        r.read()
        print(name, r.status)
    except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError, http.client.BadStatusLine):
        print(name, "closed")
host = [("Host", "127.0.0.1:%d" % port)]
run("unknown-method", "BREW", "/index.htm", host)
run("no-slash", "GET", "index.htm", host)
run("long-path", "GET", "/" + "p" * 600, host)
run("huge-header", "GET", "/index.htm", host + [("X-Big", "v" * 40000)])
run("negative-length", "POST", "/echo", host + [("Content-Length", "-5")])
run("huge-length", "POST", "/echo", host + [("Content-Length", "99999999999")])
run("bad-length", "POST", "/echo", host + [("Content-Length", "12abc")])
run("two-lengths", "POST", "/echo", host + [("Content-Length", "3"), ("Content-Length", "4")], b"abcd")
run("unknown-coding", "POST", "/echo", host + [("Transfer-Encoding", "gzip")])
run("traversal", "GET", "/..%2f..%2f..%2fetc%2fpasswd", host)
run("traversal-dots", "GET", "/%2e%2e/%2e%2e/etc/passwd", host)
run("good", "GET", "/index.htm", host)
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Nul: a\x00b\r\n\r\n")
s.settimeout(3)
print("nul-byte", "closed" if s.recv(100) == b"" else "answered")
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET /index.htm\r\n\r\n")
s.settimeout(3)
print("no-version", "closed" if s.recv(100) == b"" else "answered")
)");
  // Faults in the request line or header end the connection unanswered, an unusable body length or
  // coding gets 413, and paths leading out of the page folder get 404. The good request after them
  // shows that the server still works.
  const char* expected[] = {"unknown-method closed", "no-slash closed",  "long-path closed",   "huge-header closed",
                            "negative-length 413",   "huge-length 413",  "bad-length 413",     "two-lengths 413",
                            "unknown-coding 413",    "traversal 404",    "traversal-dots 404", "good 200",
                            "nul-byte closed",       "no-version closed"};
  // The added line break keeps an expected status from matching the start of a longer text.
  for (const char* line : expected) EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
  // The refused POST requests were aimed at /echo, so an empty list shows that none got as far as
  // the handler.
  EXPECT_TRUE(Bodies().empty());
}

TEST_F(RequestTest, ClientThatSendsNoHeaderInTimeIsClosed) {
  // One client sends nothing and the other sends pieces of a header 0.7 s apart without finishing
  // it. Both must run into the 1 s limit, which gives the two expired connections counted at the
  // end.
  server->keepAliveTimeout = 1;
  std::string out = Python(R"(import socket, sys, time
port = int(sys.argv[1])
quiet = socket.create_connection(("127.0.0.1", port))
slow = socket.create_connection(("127.0.0.1", port))
start = time.time()
for piece in [b"GET /ind", b"ex.htm HT", b"TP/1.1\r\n"]:
    slow.sendall(piece)
    time.sleep(0.7)
quiet.settimeout(8)
slow.settimeout(8)
print("quiet", "closed" if quiet.recv(10) == b"" else "answered")
print("slow", "closed" if slow.recv(10) == b"" else "answered")
print("waited", int(time.time() - start) < 8)
)");
  EXPECT_NE(out.find("quiet closed"), std::string::npos) << out;
  EXPECT_NE(out.find("slow closed"), std::string::npos) << out;
  EXPECT_NE(out.find("waited True"), std::string::npos) << out;
  EXPECT_GE(server->expired.load(), 2);
}

TEST_F(RequestTest, IdleKeptAliveConnectionIsClosed) {
  // The script waits 3 s after a complete reply, well past the 1 s limit; an empty recv then means
  // that the server has closed.
  server->keepAliveTimeout = 1;
  std::string out = Python(R"(import http.client, sys, time
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("GET", "/index.htm")
print("first", c.getresponse().read())
time.sleep(3)
c.sock.settimeout(5)
print("closed", c.sock.recv(10) == b"")
)");
  EXPECT_NE(out.find("first b'home'"), std::string::npos) << out;
  EXPECT_NE(out.find("closed True"), std::string::npos) << out;
  EXPECT_EQ(server->expired.load(), 1);
}

TEST_F(RequestTest, StreamingReplyEndsWithExactlyOneFinalCall) {
  std::string body = Curl(Url("/stream"));
  EXPECT_EQ(body, std::string(3000, 'x'));
  // The final call may come after curl has received the last byte, so the test waits for it
  // instead of reading the counter at once.
  EXPECT_TRUE(WaitFor(g_finalCalls, 1));
}

TEST_F(RequestTest, StreamingClientThatGoesAwayStillGetsOneFinalCall) {
  int code = 0;
  // The stream has no end of its own, so curl gives up after 1 s and returns a failure code.
  Curl("--max-time 1 -o /dev/null " + Url("/stream/forever"), &code);
  EXPECT_NE(code, 0);
  EXPECT_TRUE(WaitFor(g_finalCalls, 1)) << g_finalCalls.load();
  // WaitFor returns at the first final call; the pause gives a second one time to show up before
  // the count is checked again.
  SleepMs(300);
  EXPECT_EQ(g_finalCalls.load(), 1);
  EXPECT_GT(g_streamBlocks.load(), 3);
}

TEST_F(RequestTest, ExpiredStreamKeepsItsFinalCall) {
  // The client stops reading: the socket fills, nothing moves, and the
  // connection expires; the close it is forced into still ends the stream.
  server->idleTimeout = 1;
  // The small receive buffer and the single recv make the data back up quickly. The 4 s sleep
  // holds the socket open past the 1 s limit, so the server ends the connection before the client
  // does.
  std::string out = Python(R"(import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.sendall(b"GET /stream/forever HTTP/1.1\r\nHost: x\r\n\r\n")
s.recv(100)
time.sleep(4)
)");
  EXPECT_TRUE(WaitFor(g_finalCalls, 1)) << out;
  EXPECT_EQ(server->expired.load(), 1);
}

TEST_F(RequestTest, StopEndsARunningStreamWithOneFinalCall) {
  // The script reads until the server closes, so it needs a thread of its own while the test calls
  // the stop.
  std::thread client([this] {
    Python(R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /stream/forever HTTP/1.1\r\nHost: x\r\n\r\n")
s.settimeout(10)
while s.recv(65536): pass
)");
  });
  for (int i = 0; i < 500 && g_streamBlocks < 5; ++i) SleepMs(10);
  EXPECT_GE(g_streamBlocks.load(), 5);
  // The count is checked without waiting: the final call must have been made by the time the stop
  // returns. The join comes after it, since the stop is what ends the client's read loop.
  httpServerStop(server.get());
  EXPECT_EQ(g_finalCalls.load(), 1);
  client.join();
}

TEST_F(RequestTest, RedirectsRefuseLineBreaksAndClose) {
  std::string reply = Curl("-i '" + Url("/redirect?to=/next.htm") + "'");
  // rfind with position 0 can match at the start alone, so the reply has to begin with this status
  // line.
  EXPECT_EQ(reply.rfind("HTTP/1.1 301 Moved Permanently\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Location: /next.htm\r\n"), std::string::npos);
  // %0d%0a decodes to a line break, after which the rest of the target would stand as a header
  // line of its own.
  std::string injected = Curl("-i '" + Url("/redirect?to=/x%0d%0aSet-Cookie:%20a=b") + "'");
  EXPECT_EQ(injected.rfind("HTTP/1.1 400", 0), 0u) << injected;
  EXPECT_EQ(injected.find("Set-Cookie"), std::string::npos);
  // Together with the slash the target has 401 characters and must come back uncut.
  std::string longTarget(400, 'l');
  std::string longReply = Curl("-i '" + Url("/redirect?to=/" + longTarget) + "'");
  EXPECT_NE(longReply.find("Location: /" + longTarget + "\r\n"), std::string::npos);
}

TEST_F(RequestTest, SixtyFourClientsAtOnce) {
  // The barrier holds the clients until 64 connections are open, so the peak count must reach 64.
  // Even rounds post and odd ones fetch a page; the client's number in the body exposes a reply
  // sent to the wrong connection.
  std::string out = Python(R"(import http.client, sys, threading
port = int(sys.argv[1])
barrier = threading.Barrier(64)
results = []
lock = threading.Lock()
def client(i):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c.connect()
    barrier.wait()
    ok = 0
    for n in range(10):
        path = "/index.htm" if n % 2 else "/echo"
        if path == "/echo":
            c.request("POST", path, body=("client %d" % i).encode())
        else:
            c.request("GET", path)
        r = c.getresponse()
        body = r.read()
        if r.status == 200 and (body == b"home" or body == ("got %d:client %d" % (len("client %d" % i), i)).encode()):
            ok += 1
    with lock:
        results.append(ok)
threads = [threading.Thread(target=client, args=(i,)) for i in range(64)]
for t in threads: t.start()
for t in threads: t.join()
print("clients", len(results), "all", all(r == 10 for r in results))
)");
  EXPECT_NE(out.find("clients 64 all True"), std::string::npos) << out;
  EXPECT_GE(server->peakClients.load(), 64);
}

TEST_F(RequestTest, RtspOptionsAndDescribeFromFfprobe) {
  std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/play.sdp";
  std::string out;
  // The exit code is not checked, as OnRtsp serves a description but no media. Debug output is
  // needed because the session title is searched for in it.
  RunShell("timeout 20 ffprobe -v debug -rtsp_transport tcp " + ShellQuote(url), &out);
  std::vector<std::string> methods;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    methods = g_methods;
  }
  ASSERT_GE(methods.size(), 2u) << out;
  // The recorded path is the full rtsp address, and the numbers are the CSeq values ffprobe counts
  // up from 1.
  EXPECT_EQ(methods[0], "OPTIONS 1 " + url);
  EXPECT_EQ(methods[1], "DESCRIBE 2 " + url);
  EXPECT_NE(out.find("s=Fennoquill test"), std::string::npos) << out;
}

TEST_F(RequestTest, RtspMethodsKeepTheirAddressTrackAndTransport) {
  // The first brackets hold what follows the handler's prefix, /audio for a track and nothing for
  // the whole session. The second hold the transport, which must end at its own line.
  struct Row {
    const char* request;
    const char* seen;
  } rows[] = {
      {"SETUP rtsp://127.0.0.1:554/play.sdp/audio RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
       "CSeq: 3\r\nX-Seen: SETUP [/audio] [RTP/AVP;unicast;client_port=5000-5001]"},
      {"PLAY rtsp://127.0.0.1:554/play.sdp RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678\r\n\r\n", "CSeq: 4\r\nX-Seen: PLAY [] []"},
      {"TEARDOWN rtsp://host/play.sdp RTSP/1.0\r\nCSeq: 5\r\n\r\n", "CSeq: 5\r\nX-Seen: TEARDOWN [] []"},
  };
  for (const Row& r : rows) {
    std::string reply = RawRequest(r.request);
    EXPECT_NE(reply.find(r.seen), std::string::npos) << reply;
  }
}

TEST_F(RequestTest, FileThatShrinksWhileSentEndsTheReplyEarly) {
  // A large sparse file read by a slow client; once it is cut to nothing,
  // the reply must end short of its announced length instead of being
  // padded to it.
  std::string big = dir.file("htdocs/big.bin");
  // 256 MiB at curl's limit of 4 MiB/s would take about 64 s, so the cut after 0.4 s falls well
  // inside the transfer.
  constexpr off_t kSize = 256ll << 20;
  { std::ofstream(big, std::ios::binary); }
  // Extends the empty file without writing data; the gap reads as zeros.
  ASSERT_EQ(truncate(big.c_str(), kSize), 0);
  std::thread cutter([&] {
    SleepMs(400);
    truncate(big.c_str(), 0);
  });
  int code = 0;
  std::string out = Curl("--limit-rate 4M -o " + ShellQuote(dir.file("got.bin")) + " -w '%{size_download}' " + Url("/big.bin"), &code);
  cutter.join();
  EXPECT_EQ(code, 18) << out << " (curl's code for a transfer cut short)";
  EXPECT_LT(GetFileBytes(dir.file("got.bin")), static_cast<int64_t>(kSize));
}

TEST_F(RequestTest, LengthsAndRangesPastFourGigabytes) {
  std::string huge = dir.file("htdocs/huge.bin");
  // 5368709243 bytes, beyond what 32 bits hold: cut to 32 bits it would read 1073741947. The ll is
  // needed because 5 << 30 overflows an int.
  constexpr off_t kSize = (5ll << 30) + 123;
  { std::ofstream(huge, std::ios::binary); }
  ASSERT_EQ(truncate(huge.c_str(), kSize), 0);
  std::string head = Curl("-I " + Url("/huge.bin"));
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos) << head;
  // An open range starting 10 bytes before the end: positions 5368709233 to 5368709242, the last
  // being the size minus 1.
  std::string tail = Curl("-i -r " + std::to_string(kSize - 10) + "- " + Url("/huge.bin"));
  EXPECT_NE(tail.find("Content-Range: bytes " + std::to_string(kSize - 10) + "-" + std::to_string(kSize - 1) + "/" +
                      std::to_string(kSize) + "\r\n"),
            std::string::npos)
      << tail.substr(0, 400);
  EXPECT_NE(tail.find("Content-Length: 10\r\n"), std::string::npos);
}

TEST(HandlerTableTest, DuplicatePrefixIsRefusedAndTheTableKept) {
  CHttpServer s;
  EXPECT_EQ(s.AddHandler("a", OnEcho, nullptr), 0);
  EXPECT_EQ(s.AddHandler("b", OnRaw, nullptr), 1);
  // Adding a prefix again returns the index of the entry already there, and its handler stays
  // OnEcho.
  EXPECT_EQ(s.AddHandler("a", OnRaw, nullptr), 0);
  // A null prefix stores nothing and returns the number of entries, 2. That is why exactly one
  // entry is left once a has been removed.
  EXPECT_EQ(s.AddHandler(nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(s.handlers[0].handler, &OnEcho);
  EXPECT_EQ(s.RemoveHandler("a"), 0);
  EXPECT_EQ(s.RemoveHandler("a"), -1);
  ASSERT_EQ(s.handlers.size(), 1u);
  EXPECT_STREQ(s.handlers[0].prefix, "b");
}

TEST(SelfTestTest, StartSkipsAPortThatIsTakenAndDropsItsTestHandler) {
  uint16_t taken = 0;
  std::string error;
  // The system picks the port and taken receives it. The holder must stay open until Start has
  // run, or the port would be free again.
  CFd holder(OpenListener(htonl(kLoopbackHostOrder), 0, 4, &taken, &error));
  ASSERT_TRUE(holder.IsOpen()) << error;
  TempDir dir;
  CHttpServer s;
  int port = s.Start(taken, 0, dir.path().c_str(), htonl(kLoopbackHostOrder));
  EXPECT_GT(port, static_cast<int>(taken));
  EXPECT_LE(port, static_cast<int>(taken) + 9);
  EXPECT_EQ(s.maxClients, 32);
  std::string out;
  RunShell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/~test", &out);
  // The test handler answered at this path during the start; 404 shows that its entry is gone once
  // Start has returned.
  EXPECT_EQ(out, "404");
  s.Stop();
  EXPECT_EQ(s.running.load(), 0);
}

TEST(SelfTestTest, EventCallbacksRunAtStartAndStop) {
  // Static, so the callback can reach it without a capture, and therefore cleared first in case
  // the test runs more than once in a process.
  static std::vector<int> events;
  events.clear();
  TempDir dir;
  CHttpServer s;
  s.AddHandler("x", OnEcho, [](int event, int, CHttpServer*) {
    events.push_back(event);
    return 0;
  });
  s.AddHandler("y", OnEcho, [](int, int, CHttpServer*) { return 1; });  // disables its entry
  ASSERT_GT(s.Start(0, 0, dir.path().c_str(), htonl(kLoopbackHostOrder)), 0);
  // A non-zero result from the start callback empties the handler but keeps the entry, so the
  // index 1 is still valid.
  EXPECT_EQ(s.handlers[1].handler, nullptr);
  s.Stop();
  EXPECT_EQ(events, (std::vector<int>{kHttpEventStart, kHttpEventStop}));
}

}  // namespace

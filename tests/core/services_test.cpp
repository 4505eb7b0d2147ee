/*
 * Checks the core's small services: path splitting, console answers, messages to the host, the
 * network adapter list, the video page resolver and the HTTP client. The network tests talk to
 * ResolverServer, a Python process on the loopback address that shares files with the test: one
 * holds the answer to send, another collects the queries received. Several services keep
 * process-wide state, such as the host callback, the adapter list and the resolver address, so the
 * order of calls within a test matters.
 */
#include "core/context.h"
#include "core/path.h"
#include "core/prefs.h"
#include "core/services.h"
#include "core/task.h"
#include "platform/http.h"
#include "platform/system.h"
#include "support/testprefs.h"
#include "support/servicesfixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

// The extension is whatever follows the last dot of the whole path, so /dir.d/file gives d/file
// and StripExt leaves /dir. Without a dot GetExtension answers the whole text and StripExt changes
// nothing.
TEST_F(ServicesTest, PathParts) {
  struct Case {
    const char* path;
    const char* file;
    const char* dir;
    const char* ext;
    const char* noExt;
    const char* noDrive;
    const char* noDir;
  } cases[] = {
      {"C:\\a\\b.c.avi", "b.c.avi", "C:\\a\\", "avi", "C:\\a\\b.c", "a\\b.c.avi", "b.c.avi"},
      {"/home/u/clip.mkv", "clip.mkv", "/home/u/", "mkv", "/home/u/clip", "/home/u/clip.mkv", "clip.mkv"},
      {"name", "name", "", "name", "name", "name", "name"},
      {"/dir.d/file", "file", "/dir.d/", "d/file", "/dir", "/dir.d/file", "file"},
  };
  for (const Case& c : cases) {
    CPath p(c.path);
    EXPECT_EQ(p.GetFileName(), c.file) << c.path;
    EXPECT_EQ(p.GetDirectory(), c.dir) << c.path;
    EXPECT_EQ(p.GetExtension(), c.ext) << c.path;
    // The Strip methods change the object itself, so each one gets a fresh CPath.
    CPath e(c.path);
    e.StripExt();
    EXPECT_EQ(e.Text(), c.noExt) << c.path;
    CPath d(c.path);
    d.StripDrive();
    EXPECT_EQ(d.Text(), c.noDrive) << c.path;
    CPath s(c.path);
    s.StripDir();
    EXPECT_EQ(s.Text(), c.noDir) << c.path;
  }
  EXPECT_EQ(CPath("C:\\x").Separator(), '\\');
  EXPECT_EQ(CPath("/x").Separator(), '/');
  EXPECT_EQ(FirstLine("one\r\ntwo"), "one");
  EXPECT_EQ(FirstLine("one\ntwo"), "one");
  EXPECT_EQ(FirstLine(nullptr), "");
  EXPECT_TRUE(TextEquals("abc", "abc"));
  EXPECT_FALSE(TextEquals("abc", "ABC"));
  EXPECT_FALSE(TextEquals("abc", nullptr));
}

// Codes 2 and 4 print the text and answer 0. Codes 5 to 8 print nothing but answer 6 or 1, and
// codes 1 and 13 do neither.
TEST_F(ServicesTest, ConsoleAnswers) {
  struct Case {
    int code;
    int answer;
    const char* printed;
  } cases[] = {{2, 0, "[alert] hello\n"}, {4, 0, "[popup] hello\n"}, {5, 6, ""}, {6, 1, ""},
               {7, 1, ""},              {8, 1, ""},                 {1, 0, ""}, {13, 0, ""}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    int a = ConsoleNotify(c.code, "hello", 0);
    // The capture ends before the checks; otherwise a failure message would land in the captured
    // text instead of the test log.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a, c.answer) << c.code;
    EXPECT_EQ(out, c.printed) << c.code;
  }
}

std::string g_popText, g_popExtra;
// Stands in for the host. It copies both texts so that they can be checked after the call, and
// turns a zero extra into a visible mark. The answer 7 is one that ConsoleNotify gives for none of
// the codes tested above, so it can be recognised when ShowCoreMessage returns it.
int RecordPopup(int code, const void* data, intptr_t extra) {
  if (code != 4) return 0;
  g_popText = static_cast<const char*>(data);
  g_popExtra = extra ? reinterpret_cast<const char*>(extra) : "(none)";
  return 7;
}

TEST_F(ServicesTest, CoreMessageGoesToTheHost) {
  g_coreContext.callback = RecordPopup;
  EXPECT_EQ(ShowCoreMessage("some_id", "other_id"), 7);
  EXPECT_EQ(g_popText, "some_id") << "no table loaded: the id itself";
  EXPECT_EQ(g_popExtra, "other_id");
  // The extra text still holds other_id from the first call, so the mark proves that it was
  // replaced.
  ShowCoreMessage("x", nullptr);
  EXPECT_EQ(g_popExtra, "(none)");
}

TEST_F(ServicesTest, AdapterListAndMachineId) {
  // Starts from no list, whatever ran before in this process; the machine id then has only its
  // fallback value.
  FreeAdapterList();
  EXPECT_EQ(GetMachineId(), kMachineIdFallback) << "no list held";
  ASSERT_EQ(ReadAdapterList(), 0);
  std::vector<AdapterInfo> list = GetAdapterList();
  bool lo = false;
  for (const AdapterInfo& a : list)
    if (a.name == "lo") lo = a.ipv4 == "127.0.0.1";
  EXPECT_TRUE(lo) << "the loopback adapter with its address";
  // The id is compared twice: with the same list still held, and after the list has been freed and
  // read anew.
  uint32_t id = GetMachineId();
  EXPECT_EQ(ReadAdapterList(), 0) << "a list held is kept";
  EXPECT_EQ(GetMachineId(), id);
  FreeAdapterList();
  ReadAdapterList();
  EXPECT_EQ(GetMachineId(), id) << "the same for the machine";
  FreeAdapterList();
}

// A resolver page on this machine, in Python: answers each request with
// the text of the answer file and records the query it was sent.
class ResolverServer {
 public:
  // Starts the server in the background and waits up to 10 seconds (200 times 50 ms) for its port
  // file. Port 0 lets the system pick a free port, so parallel tests do not collide. The port is
  // written under another name and then renamed, so the file never appears half written. The
  // server ends after 5 turns, each a request or 30 idle seconds; a test with more requests must
  // raise that number.
  ResolverServer(const TempDir& dir, const std::string& answer) : dir_(dir) {
    dir.write("answer.txt", answer);
    std::string script = dir.write("server.py", R"(import http.server, sys, os
d = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(d, 'queries.txt'), 'a') as f: f.write(self.path + '\n')
        body = open(os.path.join(d, 'answer.txt'), 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
s.timeout = 30
open(os.path.join(d, 'port.tmp'), 'w').write(str(s.server_address[1]))
os.rename(os.path.join(d, 'port.tmp'), os.path.join(d, 'port.txt'))
for _ in range(int(sys.argv[2])): s.handle_request()
)");
    RunShell("python3 " + ShellQuote(script) + " " + ShellQuote(dir.path()) + " 5 >/dev/null 2>&1 & echo $! > " +
             ShellQuote(dir.file("pid.txt")));
    for (int i = 0; i < 200 && ReadFile(dir.file("port.txt")).empty(); ++i) SleepMs(50);
    port_ = ReadFile(dir.file("port.txt"));
  }
  // The server ends by itself after its requests, and its number may then
  // belong to another program (a parallel test's child): it is signalled
  // only while it is still this server.
  ~ResolverServer() {
    // The script's path lies in this test's own directory, which makes it a mark of this server.
    // grep needs -a because the arguments in cmdline are separated by zero bytes.
    RunShell("p=$(cat " + ShellQuote(dir_.file("pid.txt")) + "); grep -qaF " + ShellQuote(dir_.file("server.py")) +
             " /proc/$p/cmdline 2>/dev/null && kill $p 2>/dev/null");
  }
  std::string Url() const { return "http://127.0.0.1:" + port_ + "/ytdownload3.php"; }
  std::string Queries() const { return ReadFile(dir_.file("queries.txt")); }
  // The server reads the file anew for each request, so the text counts from the next request on,
  // without a restart.
  void Answer(const std::string& text) { dir_.write("answer.txt", text); }

 private:
  // Only a reference: the directory must outlive the server, whose destructor still reads the pid
  // file.
  const TempDir& dir_;
  std::string port_;
};

TEST_F(ServicesTest, VideoPageResolver) {
  ResolverServer server(dir, "<html><A HREF='http://media.example/v.flv?id=1&title=My_Clip&x=2';>get</A>");
  ASSERT_NE(server.Url().find(':'), std::string::npos);
  // The resolver address is shared by the whole process, so it is put back at the end.
  std::string saved = GetVideoPageResolver();
  SetVideoPageResolver(server.Url());

  // The address is both input and output: on success the link found in the page replaces it, and
  // the title comes from that link's title parameter.
  std::string url = "http://www.youtube.com/watch?v=abc&feature=a b", title;
  ASSERT_TRUE(ResolveVideoPageUrl(url, title));
  EXPECT_EQ(url, "http://media.example/v.flv?id=1&title=My_Clip&x=2");
  EXPECT_EQ(title, "My_Clip");
  EXPECT_EQ(server.Queries(),
            "/ytdownload3.php?submit=Get+Video&url=http%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc%26feature%3Da%20b\n")
      << "the page address travels encoded";

  std::string other = "http://example.org/watch?v=1";
  EXPECT_FALSE(ResolveVideoPageUrl(other, title)) << "not a known site";
  // The same site is refused with https; the address accepted above begins with http.
  std::string https = "https://www.youtube.com/watch?v=1";
  EXPECT_FALSE(ResolveVideoPageUrl(https, title));

  server.Answer("<A HREF='file:///etc/passwd';");
  // Marks both values, so that the checks show a failed call leaves them as they were.
  std::string u2 = "http://vimeo.com/1", t2 = "keep";
  EXPECT_FALSE(ResolveVideoPageUrl(u2, t2)) << "only a web link is taken";
  EXPECT_EQ(u2, "http://vimeo.com/1");
  EXPECT_EQ(t2, "keep");
  server.Answer("no link here");
  EXPECT_FALSE(ResolveVideoPageUrl(u2, t2));
  SetVideoPageResolver(saved);
}

TEST_F(ServicesTest, HttpClientAnswer) {
  ResolverServer server(dir, "body text");
  HttpClientRequest req;
  httpInitReq(&req, server.Url().c_str());
  // Asks for the response header, which is otherwise left empty. The second httpInitReq below
  // clears this option again.
  req.options = kHttpKeepHeader;
  ASSERT_EQ(httpRequest(&req), 0) << req.error;
  EXPECT_TRUE(req.completed);
  EXPECT_EQ(req.status, 200);
  EXPECT_EQ(req.contentType, "text/html");
  EXPECT_EQ(req.body, "body text");
  EXPECT_NE(req.header.find("Content-Length: 9"), std::string::npos) << req.header;
  httpInitReq(&req, server.Url().c_str());
  ASSERT_EQ(httpRequest(&req), 0);
  EXPECT_TRUE(req.header.empty()) << "the header is kept only when asked for";
  // The body has 9 bytes, so a limit of 4 must fail the request and leave no partial body behind.
  req.maxBytes = 4;
  EXPECT_EQ(httpRequest(&req), -1) << "an answer longer than allowed";
  EXPECT_TRUE(req.body.empty());
  httpClean(&req);
}

TEST_F(ServicesTest, HttpClientRefusesOtherSchemes) {
  HttpClientRequest req;
  httpInitReq(&req, "file:///etc/passwd");
  EXPECT_EQ(httpRequest(&req), -1);
  EXPECT_FALSE(req.completed);
  EXPECT_TRUE(req.body.empty());
  httpInitReq(&req, "http://127.0.0.1:1/");
  // Bounds the wait in case the connection is not refused at once.
  req.timeoutMs = 2000;
  EXPECT_EQ(httpRequest(&req), -1) << "nothing listens on port 1";
  httpClean(&req);
  // Encoding works on bytes: é is two bytes in UTF-8 and becomes %C3%A9. The slash is encoded too,
  // as the text is meant for a query value.
  EXPECT_EQ(UrlEncode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
}

}  // namespace

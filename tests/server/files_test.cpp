// File replies, ranges, default pages, content types and path mapping,
// against curl and raw requests.
#include "server/httpreply.h"
#include "server/httprequest.h"

#include "serverfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  // Neighbouring bytes differ and the pattern repeats after 26, but i / 251 shifts it, so a range
  // cut at a wrong offset shows up in the comparison. Byte 100 gives 700 % 26 = 24, a 'Y'; byte
  // 251 gives 1758 % 26 = 16, a 'Q', where the unshifted pattern would have 'P'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return s;
}

// The value of a header line in a reply text, or "" when absent.
std::string HeaderOf(const std::string& reply, const std::string& name) {
  // The line break in front keeps a name from matching the end of a longer header name. The search
  // is case-sensitive and cannot match the status line.
  size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the line break, the name, the colon and the space: 18 characters for Content-Length.
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

std::string BodyOf(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

class FilesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    thousand = Bytes(1000);
    dir.write("htdocs/index.htm", "<html>home</html>");
    dir.write("htdocs/data.bin", thousand);
    // The two files named b have different texts, so the body tells whether "/a/../b" dropped the
    // dots (a/b) or went up a folder (b).
    dir.write("htdocs/a/b", "file b in a");
    dir.write("htdocs/b", "file b at the root");
    dir.write("htdocs/sub/index.html", "sub page");
    dir.write("htdocs/nodot", "plain");
    dir.write("htdocs/X.HTML", "<p>upper</p>");
    dir.write("htdocs/empty.txt", "");
    // One level above htdocs, so no request may return this text.
    dir.write("secret.txt", "outside the root");
  }
  std::string thousand;
};

TEST_F(FilesTest, RootServesIndexWithItsModificationTime) {
  std::string reply = Curl("-i " + Url("/"));
  // rfind with position 0 looks at the start of the text alone, which makes this a starts-with
  // test.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html");
  EXPECT_EQ(HeaderOf(reply, "Server"), "Tessarine");
  struct stat st {};
  ASSERT_EQ(stat((root + "/index.htm").c_str(), &st), 0);
  EXPECT_EQ(HeaderOf(reply, "Last-Modified"), httpFormatDate(st.st_mtime));
  EXPECT_EQ(BodyOf(reply), "<html>home</html>");
}

TEST_F(FilesTest, HeadSendsTheHeaderOnly) {
  std::string reply = Curl("-I " + Url("/data.bin"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(HeaderOf(reply, "Content-Length"), "1000");
  EXPECT_EQ(BodyOf(reply), "");
  // The connection still carries a GET after the HEAD.
  std::string both = Curl("-v -I " + Url("/data.bin") + " --next -o /dev/null " + Url("/index.htm"));
  EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;
}

TEST_F(FilesTest, MissingFileGetsTheFixed404AndKeepsTheConnection) {
  std::string reply = Curl("-i " + Url("/nothing.htm"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << reply;
  // The error page has a fixed size of 139 bytes. The client needs to know where it ends to send
  // the next request on the same connection.
  EXPECT_EQ(BodyOf(reply).size(), 139u);
  std::string both = Curl("-v -o /dev/null " + Url("/nothing.htm") + " -o /dev/null " + Url("/index.htm"));
  EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;
  EXPECT_NE(both.find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST_F(FilesTest, FolderWithoutDefaultPageIs404AndFolderWithoutSlashIsServed) {
  std::filesystem::create_directories(root + "/bare");
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + Url("/bare/")), "404");
  // Without the trailing slash the folder's index.html comes back directly with 200, not by a
  // redirect, and the content type follows the page found, not the path asked for.
  std::string reply = Curl("-i " + Url("/sub"));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(BodyOf(reply), "sub page");
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html");
}

TEST_F(FilesTest, ContentTypes) {
  struct Row {
    const char* path;
    const char* type;
  } rows[] = {
      {"/nodot", "application/octet-stream"},
      {"/X.HTML", "text/html"},
      {"/data.bin", "application/octet-stream"},
      {"/empty.txt", "text/plain"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Curl("-o /dev/null -w '%{content_type}' " + Url(r.path)), r.type) << r.path;
  }
}

TEST_F(FilesTest, EmptyFileStatesItsLengthSoTheConnectionCarriesOn) {
  std::string both = Curl("-v -o /dev/null " + Url("/empty.txt") + " -o /dev/null " + Url("/index.htm"));
  // Without a stated length of 0 the client would have to wait for the connection to close to know
  // that the body has ended.
  EXPECT_NE(both.find("Content-Length: 0"), std::string::npos) << both;
  EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;
}

TEST_F(FilesTest, Ranges) {
  // Both ends are inclusive, so "100-199" is 100 bytes, and "-100" means the last 100, from 1000 -
  // 100 = 900. An end past the file is cut to 999. A range that covers the whole file, or one that
  // does not parse, gives a plain 200, and a start at or past 1000 gives 416 with the size alone.
  struct Row {
    const char* range;
    const char* status;
    const char* contentRange;  // "" when none
    size_t first, length;      // the bytes of the file expected
  } rows[] = {
      {"100-", "206", "bytes 100-999/1000", 100, 900},
      {"100-199", "206", "bytes 100-199/1000", 100, 100},
      {"-100", "206", "bytes 900-999/1000", 900, 100},
      {"990-5000", "206", "bytes 990-999/1000", 990, 10},
      {"0-", "200", "", 0, 1000},
      {"0-999", "200", "", 0, 1000},
      {"-5000", "200", "", 0, 1000},
      {"5000-", "416", "bytes */1000", 0, 0},
      {"1000-", "416", "bytes */1000", 0, 0},
      {"bogus", "200", "", 0, 1000},
  };
  for (const Row& r : rows) {
    std::string reply = Curl("-i -r " + std::string(r.range) + " " + Url("/data.bin"));
    SCOPED_TRACE(r.range);
    EXPECT_EQ(reply.substr(9, 3), r.status) << reply.substr(0, 300);
    EXPECT_EQ(HeaderOf(reply, "Content-Range"), r.contentRange);
    // For a 416 only the status and Content-Range are checked, since no file bytes are expected.
    if (std::string(r.status) != "416") {
      EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(r.length));
      EXPECT_EQ(BodyOf(reply), thousand.substr(r.first, r.length));
    }
  }
}

TEST_F(FilesTest, NoPathLeavesTheDocumentRoot) {
  // This link leads out of the root and must give 404. The next one is relative and stays inside,
  // so it is followed to a/b.
  ASSERT_EQ(symlink((dir.path() + "/secret.txt").c_str(), (root + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("a/b", (root + "/inside").c_str()), 0);
  // Segments of dots are dropped, not resolved, in plain and in encoded form: "/../secret.txt" is
  // looked up inside the root, where no such file exists. Paths with a tilde give 404, and an
  // encoded zero byte ends the name, so "/b%00.txt" is b.
  struct Row {
    const char* target;
    const char* expect;  // the body, or "404"
  } rows[] = {
      {"/a/../b", "file b in a"},
      {"/a/%2e%2e/b", "file b in a"},
      {"/a/%2E%2E/b", "file b in a"},
      {"/../secret.txt", "404"},
      {"/%2e%2e/secret.txt", "404"},
      {"/..%2fsecret.txt", "404"},
      {"/a/../../secret.txt", "404"},
      {"//..//..//secret.txt", "404"},
      {"/link.txt", "404"},
      {"/inside", "file b in a"},
      {"/~/etc/passwd", "404"},
      {"/~secret.txt", "404"},
      {"/~C:/windows", "404"},
      {"/b%00.txt", "file b at the root"},
  };
  for (const Row& r : rows) {
    // Sent raw because curl would tidy the dots before sending. The close header ends the
    // connection after this one reply.
    std::string reply = RawRequest(std::string("GET ") + r.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    SCOPED_TRACE(r.target);
    if (std::string(r.expect) == "404") {
      EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply.substr(0, 200);
    } else {
      EXPECT_EQ(BodyOf(reply), r.expect) << reply.substr(0, 200);
    }
    // Checked for each row, including those that expect a body.
    EXPECT_EQ(reply.find("outside the root"), std::string::npos);
  }
}

TEST_F(FilesTest, MappedPathThatDoesNotFitIs414) {
  std::string longName(300, 'n');
  std::string reply = RawRequest("GET /" + longName + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 414", 0), 0u) << reply.substr(0, 200);
}

TEST(PathMapTest, Mapping) {
  // Repeated slashes and dots shrink to one, "+" becomes a space while "%2B" becomes a plus, a bad
  // escape ends the path and a query is cut off. The extension is what follows the last dot of the
  // last segment, so "d.x/f" has none. A null root leaves the path relative.
  struct Row {
    const char* root;
    const char* path;
    const char* result;
    const char* extension;
    bool trailingSlash;
  } rows[] = {
      {"/r", "a/b.txt", "/r/a/b.txt", "txt", false},
      {"/r/", "a//b", "/r/a/b", nullptr, false},
      {"/r", "a/../b", "/r/a/b", nullptr, false},
      {"/r", "../x", "/r/x", nullptr, false},
      {"/r", "a/", "/r/a", nullptr, true},
      {"/r", "a+b%2Bc", "/r/a b+c", nullptr, false},
      {"/r", "a%zzb", "/r/a", nullptr, false},
      {"/r", "f.tar..gz?x=1", "/r/f.tar.gz", "gz", false},
      {"/r", "d.x/f", "/r/d.x/f", nullptr, false},
      {nullptr, "extensions/a/p.htm", "extensions/a/p.htm", "htm", false},
  };
  for (const Row& r : rows) {
    HttpPathMap map;
    map.documentRoot = r.root;
    map.requestPath = r.path;
    SCOPED_TRACE(r.path);
    ASSERT_GE(httpMapPath(&map), 0);
    EXPECT_STREQ(map.result, r.result);
    if (r.extension) {
      ASSERT_NE(map.extension, nullptr);
      EXPECT_STREQ(map.extension, r.extension);
    } else {
      // The message is evaluated only when the check fails, and then the pointer is not null.
      EXPECT_EQ(map.extension, nullptr) << map.extension;
    }
    EXPECT_EQ(map.trailingSlash, r.trailingSlash);
  }
  HttpPathMap tooLong;
  // The path alone is as long as the limit, so with "/r/" in front it cannot fit. The mapping must
  // fail with -1 and not cut it short. The string has to stay alive because the map keeps its
  // pointer.
  std::string path(kHttpMaxMappedPath, 'x');
  tooLong.documentRoot = "/r";
  tooLong.requestPath = path.c_str();
  EXPECT_EQ(httpMapPath(&tooLong), -1);
}

TEST(ContentTypeTest, ExtensionTable) {
  // The lookup ignores case, an .xsl counts as XML, and an extension not in the table falls back
  // to the binary type.
  EXPECT_EQ(httpGetContentType("HTML"), kMimeHtml);
  EXPECT_EQ(httpGetContentType("xsl"), kMimeXml);
  EXPECT_EQ(httpGetContentType("m3u8"), kMimeM3u8);
  EXPECT_EQ(httpGetContentType("264"), kMimeAvc);
  EXPECT_EQ(httpGetContentType("unknown"), kMimeBinary);
  EXPECT_STREQ(httpMimeText(kMimeBinary), "application/octet-stream");
  EXPECT_STREQ(httpMimeText(kMimeSdp), "application/sdp");
}

TEST(DateTest, EnglishNamesWhateverTheLocale) {
  EXPECT_EQ(httpFormatDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 1700000000 seconds are 19675 whole days and 80000 seconds, and those are 22 hours, 13 minutes
  // and 20 seconds.
  EXPECT_EQ(httpFormatDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
}

}  // namespace

// The web-interface server's access rules: the Host a request names, and
// the token that state-changing requests carry.
#include "server/httpaccess.h"
#include "server/httprequest.h"

#include "serverfixture.h"

namespace {

// The handler answers with the result of httpCheckToken as text, so a test reads the token
// decision from the body, "done" or "refused", and not from a status code.
HttpFlags OnSet(HttpRequest* r) { return httpReplyText(r, httpCheckToken(r) ? "done" : "refused", kMimeText); }

class AccessTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    dir.write("htdocs/index.htm", "home");
  }
  void Register(CHttpServer* s) override {
    // Turns on the Host check that the 403 rows rely on. Without it a foreign Host is served, as
    // FilesTest shows with its "Host: x" requests.
    s->loopbackHostOnly = true;
    s->AddHandler("set", OnSet, nullptr);
  }
  std::string HostLine(const std::string& host) { return "Host: " + host + "\r\n"; }
};

TEST_F(AccessTest, OnlyLoopbackHostsOfThisPortAreServed) {
  std::string p = std::to_string(port);
  struct Row {
    std::string hostLine;
    const char* status;
  } rows[] = {
      {HostLine("127.0.0.1:" + p), "200"},
      {HostLine("localhost:" + p), "200"},
      {HostLine("LocalHost:" + p), "200"},
      {HostLine("evil.example:" + p), "403"},
      {HostLine("127.0.0.1.evil.example:" + p), "403"},
      {HostLine("127.0.0.1:" + std::to_string(port + 1)), "403"},
      {HostLine("127.0.0.1"), "403"},
      {HostLine("localhost:" + p + "x"), "403"},
      {"", "403"},
  };
  for (const Row& r : rows) {
    // The empty row adds nothing between the request line and Connection, so that request has no
    // Host header.
    std::string reply = RawRequest("GET /index.htm HTTP/1.1\r\n" + r.hostLine + "Connection: close\r\n\r\n");
    SCOPED_TRACE(r.hostLine);
    // "HTTP/1.1 " takes nine characters, so the three digits of the status start at offset 9.
    EXPECT_EQ(reply.substr(9, 3), r.status) << reply.substr(0, 200);
  }
}

TEST_F(AccessTest, ForeignHostFromHttpClientIsRefused) {
  std::string out = Python(R"(import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("GET", "/index.htm", headers={"Host": "attacker.example"})
print(c.getresponse().status)
)");
  EXPECT_EQ(out, "403\n");
}

TEST_F(AccessTest, RepliesCarryTheRunsToken) {
  const std::string& token = httpAccessToken();
  // The token is 32 lowercase hexadecimal digits, which lets the tests put it in a header, a query
  // or a form body without escaping.
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string reply = Curl("-i " + Url("/index.htm"));
  EXPECT_NE(reply.find(std::string(kHttpTokenHeader) + ": " + token + "\r\n"), std::string::npos) << reply;
}

// The token counts in the header, the query or a posted form. An Origin that is exactly this
// server's, by address or as localhost, does instead. The 32 zeros have the right shape but the
// wrong value, and the origin followed by ".evil.example" shows that a matching beginning is not
// enough.
TEST_F(AccessTest, StateChangesNeedTheTokenOrThisServersOrigin) {
  const std::string token = httpAccessToken();
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  struct Row {
    std::string curlArgs;
    std::string url;
    const char* answer;
  } rows[] = {
      {"", "/set", "refused"},
      {"-H '" + std::string(kHttpTokenHeader) + ": " + token + "'", "/set", "done"},
      {"-H '" + std::string(kHttpTokenHeader) + ": " + std::string(32, '0') + "'", "/set", "refused"},
      {"", "/set?token=" + token, "done"},
      {"", "/set?token=wrong", "refused"},
      {"--data 'a=1&token=" + token + "'", "/set", "done"},
      {"-H 'Origin: " + origin + "'", "/set", "done"},
      {"-H 'Origin: http://localhost:" + std::to_string(port) + "'", "/set", "done"},
      {"-H 'Origin: http://evil.example'", "/set", "refused"},
      {"-H 'Origin: " + origin + ".evil.example'", "/set", "refused"},
      {"-H 'Origin: null'", "/set", "refused"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.curlArgs + " " + r.url);
    // The URL is quoted for the shell, since "?" in "/set?token=..." is a pattern character there.
    EXPECT_EQ(Curl(r.curlArgs + " '" + Url(r.url) + "'"), r.answer);
  }
}

TEST(AccessRulesTest, StreamingServerNeedsNoToken) {
  CHttpServer streaming;
  HttpConnection c;
  HttpRequest r;
  // The request borrows both pointers. The server and the connection are declared first, so they
  // outlive it.
  r.server = &streaming;
  r.connection = &c;
  EXPECT_TRUE(httpCheckToken(&r));
  // A null request is refused, even though a server with default settings asks for no token.
  EXPECT_FALSE(httpCheckToken(nullptr));
}

}  // namespace

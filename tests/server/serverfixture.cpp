/*
 * Runs an HTTP server inside the test process and drives it from outside with shell commands that
 * call curl or Python. SetUp prepares the document root and the settings, StartServer registers
 * the handlers and takes over the port the server reports, and the request helpers build on that
 * port, so they need a started server.
 */
#include "serverfixture.h"

#include "platform/socket.h"

#include <arpa/inet.h>

#include <filesystem>

int FreeLoopbackPort() {
  uint16_t port = 0;
  // Port 0 lets the system choose. The number is a snapshot: nothing reserves it for the caller.
  CFd probe(OpenListener(htonl(kLoopbackHostOrder), 0, 1, &port, nullptr));
  return port;
}

void ServerTest::SetUp() {
  root = dir.path() + "/htdocs";
  std::filesystem::create_directories(root);
  server = std::make_unique<CHttpServer>();
  server->documentRoot = root;
  server->maxClients = 128;
  server->bindAddress = htonl(kLoopbackHostOrder);
  server->idleTimeout = 3600;
  if (startInSetUp) StartServer();
}

void ServerTest::StartServer() {
  // Handlers go in first, since requests can arrive as soon as the server listens.
  Register(server.get());
  ASSERT_EQ(httpServerStart(server.get()), 0);
  port = static_cast<int>(server->port);
  ASSERT_GT(port, 0);
}

void ServerTest::TearDown() {
  // GoogleTest calls TearDown even after a derived SetUp failed before creating the server.
  if (server) httpServerStop(server.get());
}

std::string ServerTest::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string ServerTest::Curl(const std::string& args, int* code) const {
  std::string out;
  int rc = RunShell("curl -sS --max-time 20 " + args, &out);
  if (code) *code = rc;
  return out;
}

std::string ServerTest::Python(const std::string& program, int* code) const {
  std::string script = dir.write("client.py", program);
  std::string out;
  int rc = RunShell("python3 " + ShellQuote(script) + " " + std::to_string(port), &out);
  if (code) *code = rc;
  return out;
}

std::string ServerTest::RawRequest(const std::string& request) const {
  std::string program = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.stdin.buffer.read())
s.settimeout(1.0)
out = b""
try:
    while True:
        b = s.recv(65536)
        if not b: break
        out += b
except socket.timeout:
    pass
sys.stdout.buffer.write(out)
)";
  std::string script = dir.write("raw.py", program);
  // Going through a file and standard input keeps quotes and CR LF away from the shell.
  std::string input = dir.write("raw.in", request);
  std::string out;
  RunShell("python3 " + ShellQuote(script) + " " + std::to_string(port) + " < " + ShellQuote(input), &out);
  return out;
}

// A server instance on a free loopback port with a temporary document
// root, for tests that drive it with real clients (curl, Python).
#pragma once

#include "server/httpserver.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A loopback port that was free a moment ago (for servers the test starts
// or configures).
int FreeLoopbackPort();

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adds handlers before the server starts (call from a test's SetUp).
  virtual void Register(CHttpServer*) {}
  // Starts the server (SetUp does unless startInSetUp is false).
  void StartServer();

  std::string Url(const std::string& path) const;
  // curl with the given arguments; its standard output (and error with
  // -v). The exit code goes to *code.
  std::string Curl(const std::string& args, int* code = nullptr) const;
  // Runs a Python 3 program with the port as its first argument; its
  // output, the exit code to *code.
  std::string Python(const std::string& program, int* code = nullptr) const;
  // One raw request over a fresh connection; everything the server sent
  // until it closed or stayed quiet for a second.
  std::string RawRequest(const std::string& request) const;

  TempDir dir;
  std::string root;
  std::unique_ptr<CHttpServer> server;
  int port = 0;
  bool startInSetUp = true;
};

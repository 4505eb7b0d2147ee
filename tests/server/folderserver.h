// A web server of the tests on a free loopback port that serves a folder:
// Python's http.server, or with a delay a server of the same kind that
// sends each file 4 KB at a time with that pause between the pieces (a
// slow network source). Stopped with the object.
#pragma once

#include "core/childprocess.h"
#include "testsupport.h"

#include <memory>
#include <string>

class FolderWebServer {
 public:
  // Starts serving the folder; its address ("http://127.0.0.1:PORT/"),
  // empty when it did not come up.
  std::string Start(const std::string& folder, int delayMs = 0);
  void Stop() { child_.reset(); }

 private:
  std::unique_ptr<CChildProcess> child_;
  TempDir scripts_;
};

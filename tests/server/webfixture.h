// A web-interface server on a free loopback port with the program's own
// handler table, its access rules, the shipped preference definitions and
// a notification recorder, for tests that drive the handlers with curl and
// Python's clients.
#pragma once

#include "serverfixture.h"

#include <cstdint>
#include <string>
#include <vector>

struct TaskItem;

// One notification the handlers sent.
struct NotifyRecord {
  int code = 0;
  std::string text;  // the data as text, for the codes that send one
  intptr_t data = 0;
  intptr_t extra = 0;
};

// The notification function the fixture installs, and what it recorded
// since the last call (which it forgets).
int RecordNotify(int code, const void* data, intptr_t extra);
std::vector<NotifyRecord> TakeRecordedNotifications();

class WebServerTest : public ServerTest {
 protected:
  struct Reply {
    std::string status;  // "200", "403", ...
    std::string type;    // the Content-Type
    std::string body;
    std::string location;
  };

  void SetUp() override;
  void TearDown() override;
  void Register(CHttpServer* s) override;

  // A GET, or a POST with the token in its header (withToken) and the body.
  Reply Get(const std::string& path, const std::string& curlArgs = "");
  Reply Post(const std::string& path, const std::string& body = "", bool withToken = true,
             const std::string& curlArgs = "");
  // The notifications recorded since the last call (and forgets them).
  std::vector<NotifyRecord> TakeNotifications();
  // A queued task with the source.
  TaskItem* Queue(const char* source);
  std::vector<std::string> QueuedSources();

 private:
  Reply Fetch(const std::string& args, const std::string& path);
};

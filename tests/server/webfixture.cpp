/*
 * Surrounds the test server with the program state its handlers use: shipped preferences, task
 * defaults, a scripted user interface and a recorder for notifications. SetUp puts these in place
 * before the base class starts the server, and TearDown stops the server before it takes them
 * away. Get and Post both go through Fetch, which runs curl and reads the reply back from files in
 * the temporary folder.
 */
#include "webfixture.h"
#include "support/testprefs.h"

#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/ui/backend.h"
#include "server/httpaccess.h"
#include "server/httpd.h"

#include <mutex>

namespace {

std::mutex g_notifyLock;
std::vector<NotifyRecord> g_notified;

// For these codes data points to text. For others it may be a plain number, which must not be read
// as a string.
bool CarriesText(int code) {
  return code == kNotifyAlert || code == kNotifyAppCommand || code == kNotifyPopup || code == kNotifyCommandLine;
}

}  // namespace

int RecordNotify(int code, const void* data, intptr_t extra) {
  NotifyRecord r;
  r.code = code;
  r.data = reinterpret_cast<intptr_t>(data);
  r.extra = extra;
  if (CarriesText(code) && data) r.text = static_cast<const char*>(data);
  std::lock_guard<std::mutex> g(g_notifyLock);
  if (code != kNotifyLog) g_notified.push_back(r);
  return 0;
}

std::vector<NotifyRecord> TakeRecordedNotifications() {
  std::lock_guard<std::mutex> g(g_notifyLock);
  std::vector<NotifyRecord> out;
  // The swap empties the list under the lock, so each record is handed out once.
  out.swap(g_notified);
  return out;
}

void WebServerTest::SetUp() {
  ASSERT_EQ(LoadShippedPrefs(), 0);
  InitTaskDefaults();
  // Drops what an earlier test left behind.
  TakeNotifications();
  g_coreContext.callback = RecordNotify;
  HeadlessBackend().openLog.clear();
  HeadlessBackend().openScript = [](const std::string&) { return true; };
  ServerTest::SetUp();
}

void WebServerTest::TearDown() {
  ServerTest::TearDown();
  HeadlessBackend().ResetScripts();
  g_coreContext.callback = nullptr;
  g_coreContext.activeWorkers = 0;
  FreeTaskDefaults();
}

void WebServerTest::Register(CHttpServer* s) {
  s->loopbackHostOnly = true;
  RegisterWebHandlers(s);
}

WebServerTest::Reply WebServerTest::Fetch(const std::string& args, const std::string& path) {
  std::string bodyFile = dir.file("reply.body"), headerFile = dir.file("reply.head");
  // Body and headers go to files, leaving standard output to the three lines that are split below.
  std::string out = Curl("-o " + ShellQuote(bodyFile) + " -D " + ShellQuote(headerFile) +
                         " -w '%{http_code}\\n%{content_type}\\n%{redirect_url}' " + args + " " + ShellQuote(Url(path)));
  Reply r;
  size_t a = out.find('\n'), b = out.find('\n', a + 1);
  r.status = out.substr(0, a);
  r.type = out.substr(a + 1, b - a - 1);
  std::string head = ReadFile(headerFile);
  size_t loc = head.find("Location: ");
  // "Location: " is 10 characters long, so "Location: /a" followed by CR LF gives "/a".
  if (loc != std::string::npos) r.location = head.substr(loc + 10, head.find("\r\n", loc) - loc - 10);
  r.body = ReadFile(bodyFile);
  return r;
}

WebServerTest::Reply WebServerTest::Get(const std::string& path, const std::string& curlArgs) {
  return Fetch(curlArgs, path);
}

WebServerTest::Reply WebServerTest::Post(const std::string& path, const std::string& body, bool withToken,
                                         const std::string& curlArgs) {
  std::string bodyFile = dir.write("request.body", body);
  std::string args = "-X POST --data-binary @" + ShellQuote(bodyFile) + " " + curlArgs;
  if (withToken) args += " -H " + ShellQuote(std::string(kHttpTokenHeader) + ": " + httpAccessToken());
  return Fetch(args, path);
}

std::vector<NotifyRecord> WebServerTest::TakeNotifications() { return TakeRecordedNotifications(); }

TaskItem* WebServerTest::Queue(const char* source) {
  TaskItem* t = NewTask(source);
  EXPECT_NE(t, nullptr);
  // ASSERT_NE needs a function returning void, so a failed NewTask is reported above and null is
  // returned.
  if (t) AppendTask(t);
  return t;
}

std::vector<std::string> WebServerTest::QueuedSources() {
  QueueLock g = LockQueue();
  std::vector<std::string> out;
  // A std::string cannot be built from a null pointer, so a task without a source yields an empty
  // entry.
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) out.push_back(t->source ? t->source : "");
  return out;
}

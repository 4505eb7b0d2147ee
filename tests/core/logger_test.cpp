// Log lines: their format, the host notifications and the log file.
#include "core/logger.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "platform/system.h"
#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// One notification as the host callback received it. Equality lets a test compare a whole sequence
// at once, including its order.
struct Note {
  int code;
  std::string text;
  bool operator==(const Note& o) const { return code == o.code && text == o.text; }
};

// Lets gtest print a failed comparison as code:text instead of raw bytes. It stands in the
// namespace of Note so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Note& n) { return os << n.code << ":" << n.text; }

// Guards g_notes, because the callback runs on whichever thread logs. The tests clear the list
// without the lock, which is sound only while no other thread is logging.
std::mutex g_notesLock;
std::vector<Note> g_notes;

// Stands in for the host. It copies the text during the call, so no note depends on the logger's
// buffer afterwards, and a null pointer is recorded as an empty text.
int Record(int code, const void* data, intptr_t) {
  std::lock_guard<std::mutex> g(g_notesLock);
  g_notes.push_back({code, data ? static_cast<const char*>(data) : ""});
  return 0;
}

// Builds the time from local calendar fields, so the expected lines hold in any time zone. The
// year is fixed because the log line does not show one.
time_t LocalTime(int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Leaves it to mktime to decide whether daylight saving applies; a fixed value could move the
  // hour by one.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Callback, clock and log file are process-wide. SetUp installs the recorder and a clock that
// stands at 07-03 14:05:09, and TearDown undoes all three, so a test that fails halfway does not
// leave a file open for the next.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notes.clear();
    g_core = &g_coreContext;
    g_coreContext.callback = &Record;
    SetClockForTesting([] { return LocalTime(7, 3, 14, 5, 9); });
  }
  void TearDown() override {
    CloseLogFile();
    g_coreContext.callback = nullptr;
    SetClockForTesting(nullptr);
  }
  // Returns a copy made under the lock, so a test can go through it without holding the lock.
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> g(g_notesLock);
    return g_notes;
  }
};

TEST_F(Logging, LineFormat) {
  struct Case {
    const char* name;
    const char* text;
    time_t when;
    const char* line;
  };
  // A null or empty name drops the bracketed part together with the blank before it, while an
  // empty text keeps the blank after the time. The row with a percent sign shows that Output does
  // not treat its text as a format.
  const Case cases[] = {
      {"httpd", "x", LocalTime(7, 3, 14, 5, 9), "[07-03 14:05:09] x [httpd]"},
      {"", "x", LocalTime(7, 3, 14, 5, 9), "[07-03 14:05:09] x"},
      {"XML-RPC", "Started", LocalTime(1, 2, 3, 4, 5), "[01-02 03:04:05] Started [XML-RPC]"},
      {nullptr, "", LocalTime(12, 31, 23, 59, 58), "[12-31 23:59:58] "},
      {"n", "100% done", LocalTime(10, 10, 0, 0, 0), "[10-10 00:00:00] 100% done [n]"},
  };
  for (const Case& c : cases) {
    time_t when = c.when;
    SetClockForTesting([when] { return when; });
    CLogger log(c.name);
    EXPECT_EQ(log.FormatLine(c.text), c.line);
    // FormatLine and Output must agree, so the list is emptied to hold only what this row's Output
    // sends.
    g_notes.clear();
    log.Output(c.text);
    EXPECT_EQ(Notes(), (std::vector<Note>{{kNotifyLog, c.line}}));
  }
}

// With the alert flag set the host gets two notifications, first the full line and then the text
// without time or name. LogString without the flag sends the line alone.
TEST_F(Logging, AlertFollowsTheLineWithTheBareText) {
  CLogger log("httpd");
  log.Log("Port busy", true);
  EXPECT_EQ(Notes(), (std::vector<Note>{{kNotifyLog, "[07-03 14:05:09] Port busy [httpd]"}, {kNotifyAlert, "Port busy"}}));
  g_notes.clear();
  log.LogString(std::string("quiet"));
  EXPECT_EQ(Notes(), (std::vector<Note>{{kNotifyLog, "[07-03 14:05:09] quiet [httpd]"}}));
}

TEST_F(Logging, NameIsCutAt31BytesOnACharacterBoundary) {
  CLogger log;
  log.SetName(std::string(40, 'a').c_str());
  EXPECT_EQ(std::string(log.Name()), std::string(31, 'a'));
  // The é takes two bytes in UTF-8, so 30 + 2 = 32 would pass the limit. The whole character is
  // dropped rather than half of it kept, which leaves 30 bytes.
  log.SetName((std::string(30, 'b') + "é").c_str());  // é would need bytes 31 and 32
  EXPECT_EQ(std::string(log.Name()), std::string(30, 'b'));
  log.SetName(nullptr);
  EXPECT_STREQ(log.Name(), "");
}

TEST_F(Logging, FormattedTextsAreCutAt511Bytes) {
  CLogger log;
  std::string big(1000, 'z');
  log.LogFormat("%s", big.c_str());
  log.LogFormat("%lld files", 42LL);
  log.LogFormat("%.1f s", 1.5);
  log.LogFormat("%d", "text for a number");  // a format that does not fit stays as it is
  log.Output(big.c_str());                    // Output itself takes any length
  auto notes = Notes();
  // Stops the test here if a note is missing, since the checks below index the list.
  ASSERT_EQ(notes.size(), 5u);
  const std::string prefix = "[07-03 14:05:09] ";
  // The limit applies to the formatted text alone; the time prefix is added afterwards and does
  // not count towards the 511 bytes.
  EXPECT_EQ(notes[0].text, prefix + std::string(511, 'z'));
  EXPECT_EQ(notes[1].text, prefix + "42 files");
  EXPECT_EQ(notes[2].text, prefix + "1.5 s");
  EXPECT_EQ(notes[3].text, prefix + "%d");
  EXPECT_EQ(notes[4].text, prefix + big);
}

TEST_F(Logging, TextsFromTheCoreStringTable) {
  TempDir dir;
  std::string lang = dir.write("lang.xml",
                               "<lang><language id=\"1\" name=\"English\"><section name=\"fqcore\">"
                               "<text id=\"inited\">Core ready</text>"
                               "<text id=\"FINISH_JOB\">Finished %s</text>"
                               "<text id=\"BAD\">%s and %s</text>"
                               "<text id=\"COUNT\">%d jobs</text>"
                               "</section></language></lang>");
  // Loads the section into the string table that LogId and LogIdFormat read. Without it the ids
  // themselves would be logged, as "not-there" is below.
  ASSERT_TRUE(CoreStrings().Load(lang, "fqcore", 1));
  CLogger log;
  log.LogId("inited");
  // The flag adds an alert with the formatted text, so this call accounts for two of the six
  // notes.
  log.LogIdFormat("FINISH_JOB", "a.mp3", true);
  // The stored text is logged unformatted, with both %s left in place, instead of reading an
  // argument that was not passed.
  log.LogIdFormat("BAD", "one");  // a second conversion without an argument
  log.LogIdFormat("COUNT", 3LL);
  log.LogId("not-there");
  // The table is shared by the whole process, so it is emptied before the next test. The notes
  // hold their own copies and can still be compared.
  CoreStrings().Free();
  const std::string p = "[07-03 14:05:09] ";
  EXPECT_EQ(Notes(), (std::vector<Note>{{kNotifyLog, p + "Core ready"},
                                        {kNotifyLog, p + "Finished a.mp3"},
                                        {kNotifyAlert, "Finished a.mp3"},
                                        {kNotifyLog, p + "%s and %s"},
                                        {kNotifyLog, p + "3 jobs"},
                                        {kNotifyLog, p + "not-there"}}));
}

TEST_F(Logging, LogFileIsAppendedWithCrLf) {
  TempDir dir;
  std::string path = dir.write("fq.log", "old line\r\n");
  // The file already has a line, which must survive: opening appends and does not truncate.
  ASSERT_TRUE(OpenLogFile(path.c_str()));
  CLogger log("httpd");
  log.Output("first");
  // Written and flushed at once.
  EXPECT_EQ(ReadFile(path), "old line\r\n[07-03 14:05:09] first [httpd]\r\n");
  log.Output("second", true);
  CloseLogFile();
  log.Output("after close");
  EXPECT_EQ(ReadFile(path), "old line\r\n[07-03 14:05:09] first [httpd]\r\n[07-03 14:05:09] second [httpd]\r\n");
  // One note for "first", two for "second" because of its alert, and one for the line after
  // closing, which no longer reaches the file.
  EXPECT_EQ(Notes().size(), 4u);  // the alert goes to the host only
  CloseLogFile();                 // closing twice is harmless
}

TEST_F(Logging, UnopenableLogFileStillReachesTheHost) {
  TempDir dir;
  // The folder does not exist and is not created, so opening fails. A failed open leaves the
  // logger usable, as the note below shows.
  EXPECT_FALSE(OpenLogFile(dir.file("no such folder/fq.log").c_str()));
  EXPECT_FALSE(OpenLogFile(""));
  CLogger log;
  log.Output("still shown");
  EXPECT_EQ(Notes(), (std::vector<Note>{{kNotifyLog, "[07-03 14:05:09] still shown"}}));
  g_coreContext.callback = nullptr;
  log.Output("no host at all", true);  // nothing to call: no crash
}

TEST_F(Logging, LogFileIsNotHandedToChildren) {
  TempDir dir;
  std::string path = dir.file("fq.log");
  ASSERT_TRUE(OpenLogFile(path.c_str()));
  int found = 0;
  // Linux lists the open descriptors here as links to their files, so the log's descriptor can be
  // found without access to the logger's internals.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form does not throw if an entry cannot be read; the empty path it returns
    // then simply fails to match.
    if (std::filesystem::read_symlink(e.path(), ec).string() != path) continue;
    int fd = atoi(e.path().filename().c_str());
    // A descriptor with this flag is closed on exec, so a started program does not inherit the log
    // file.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Without this count the test would pass even if no descriptor had matched.
  EXPECT_EQ(found, 1);
}

TEST_F(Logging, ConcurrentLoggersWriteWholeLines) {
  TempDir dir;
  std::string path = dir.file("fq.log");
  ASSERT_TRUE(OpenLogFile(path.c_str()));
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Every thread has its own logger, so the only things shared are the file, the clock and the
      // host callback.
      CLogger log(("worker" + std::to_string(t)).c_str());
      for (int i = 0; i < kLines; ++i) log.LogFormat("line %lld of a worker", static_cast<long long>(i));
    });
  }
  for (auto& th : threads) th.join();
  CloseLogFile();
  std::istringstream in(ReadFile(path));
  std::string line;
  int count = 0;
  // getline removes the line feed and leaves the carriage return, which must be the last
  // character. Lines mixed together would break the start, the end or the total of 8 * 300 = 2400.
  while (std::getline(in, line)) {
    ++count;
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line.back(), '\r') << line;
    ASSERT_EQ(line.rfind("[07-03 14:05:09] line ", 0), 0u) << line;
    ASSERT_NE(line.find(" of a worker [worker"), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
  // No alert is requested, so each line makes exactly one note.
  EXPECT_EQ(Notes().size(), static_cast<size_t>(kThreads * kLines));
}

// Both functions accept their arguments and write nothing to either stream. Standard output and
// error are captured separately, so text on either one would fail the test.
TEST(LogPrintf, PrintsNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LogPrintf(1, 2, "%s %d", "x", 3);
  LogModuleColumn(4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

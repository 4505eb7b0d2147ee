// The queue as the web interface changes it: adding files and folders,
// removing and clearing without freeing a task a worker runs, the XML task
// list, and the task-list rebuild that follows every change.
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "server/queuehandlers.h"

#include "webfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Adds to the web server fixture a count of list rebuilds and a way to fake a task that a session
// is working on.
class QueueHandlersTest : public WebServerTest {
 protected:
  // Counts the task-list records among those TakeNotifications hands over. The tests expect
  // exactly 1 after each request, so records must not carry over from one call to the next.
  int Rebuilds() {
    int n = 0;
    for (const NotifyRecord& r : TakeNotifications()) n += r.code == kNotifyTaskList;
    return n;
  }
  // A task as a session worker holds it.
  static void MarkRunning(TaskItem* t) {
    t->SetFlag(kTaskTaken);
    t->state = kTaskEncoding;
    g_coreContext.activeWorkers = 1;
  }
};

TEST_F(QueueHandlersTest, ActionsAnswerTheirStateAndTheListIsRebuiltAfterEach) {
  struct Row {
    const char* query;
    const char* state;
  } rows[] = {
      {"action=addfile&file=/m/one.wav", "OK"},
      {"action=unknown", "OK"},
      {"file=/m/one.wav", "Error"},
  };
  // An unknown action still answers OK and a missing action answers Error, yet each of them causes
  // one rebuild.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    Reply reply = Post(std::string("/queue?") + r.query);
    EXPECT_EQ(reply.type, "text/xml");
    EXPECT_NE(reply.body.find(std::string("<state>") + r.state + "</state>"), std::string::npos) << reply.body;
    EXPECT_EQ(Rebuilds(), 1);
  }
  // The third row names the same file again but has no action, so a single entry shows that it
  // queued nothing.
  EXPECT_EQ(QueuedSources(), std::vector<std::string>{"/m/one.wav"});
  Reply styled = Post("/fq/queue?action=clear&xsl=q.xsl");
  // The exact offset matters, not just presence: a change to the 38 bytes ahead of the stylesheet
  // instruction fails here.
  EXPECT_EQ(styled.body.find("<?xml-stylesheet type=\"text/xsl\" href=\"q.xsl\"?>"), 38u) << styled.body;
  EXPECT_TRUE(QueuedSources().empty());
}

TEST_F(QueueHandlersTest, AddedFileTakesTheClientsAddressAndOverlongTextsAreNotQueued) {
  // %24 decodes to a dollar sign, so the placeholder arrives twice, once as host and once in the
  // file name, and both become 127.0.0.1.
  Post("/queue?action=addfile&file=http://%24(RemoteIP):8000/%24(RemoteIP).ts");
  // 3 + 260 + 4 = 267 characters, more than a queued source may have.
  Post("/queue?action=addfile&file=/m/" + std::string(260, 'x') + ".wav");
  EXPECT_EQ(QueuedSources(), std::vector<std::string>{"http://127.0.0.1:8000/127.0.0.1.ts"});
}

TEST_F(QueueHandlersTest, RemovalAndClearingLeaveRunningTasksAlone) {
  Queue("/m/a.wav");
  TaskItem* running = Queue("/m/b.wav");
  Queue("/m/c.wav");
  Queue("/m/d.wav");
  MarkRunning(running);
  Post("/queue?action=remove&file=/m/b.wav");
  Post("/queue?action=remove&file=/m/c.wav");
  // Differs from a queued path in case alone and must not match, so /m/a.wav stays.
  Post("/queue?action=remove&file=/M/A.WAV");
  EXPECT_EQ(QueuedSources(), (std::vector<std::string>{"/m/a.wav", "/m/b.wav", "/m/d.wav"}));
  Post("/queue?action=clear");
  EXPECT_EQ(QueuedSources(), std::vector<std::string>{"/m/b.wav"});
  EXPECT_STREQ(running->source, "/m/b.wav") << "the running task is neither unlinked nor freed";
  // Once the session has ended, a task it took may go.
  running->state = kTaskDone;
  // kTaskTaken is still set at this point: the finished state and the worker count of 0 are what
  // let the task go.
  g_coreContext.activeWorkers = 0;
  Post("/queue?action=clear");
  EXPECT_TRUE(QueuedSources().empty());
  EXPECT_EQ(GetLiveTaskCount(), 0) << "removed tasks are freed, so their slots come back";
}

TEST_F(QueueHandlersTest, RemovedTasksFreeTheirSlotsSoThePoolNeverRunsOut) {
  // Five rounds more than the pool has slots; a removal that unlinked a task without freeing it
  // would exhaust the pool before the last add.
  for (int i = 0; i < kTaskPoolSize + 5; ++i) {
    Post("/queue?action=addfile&file=/m/again.wav");
    Post("/queue?action=remove&file=/m/again.wav");
  }
  Post("/queue?action=addfile&file=/m/last.wav");
  EXPECT_EQ(QueuedSources(), std::vector<std::string>{"/m/last.wav"});
}

TEST_F(QueueHandlersTest, TaskListAddsAndRemovesByIndexAndPathAndAnEmptyRemoveClears) {
  Queue("/m/0.wav");
  Queue("/m/1.wav");
  Queue("/m/2.wav");
  Queue("/m/3.wav");
  // Indexes 0 and 2 mean /m/0.wav and /m/2.wav. Applied one by one to a shrinking list, index 2
  // would hit /m/3.wav instead. The upper-case ADD shows that element names match in either case.
  Reply r = Post("/fq/task",
                 "<tasks><ADD><Path>/m/4.wav</Path></ADD>"
                 "<remove><index>0</index><index>2</index><path>/m/3.wav</path></remove></tasks>");
  EXPECT_EQ(r.body, "OK");
  EXPECT_EQ(QueuedSources(), (std::vector<std::string>{"/m/1.wav", "/m/4.wav"}))
      << "indexes name the tasks as the queue held them before the removal";
  std::vector<NotifyRecord> sent = TakeNotifications();
  ASSERT_GE(sent.size(), 2u);
  // The order of the last two records counts: the refresh comes before the list rebuild.
  EXPECT_EQ(sent[sent.size() - 2].code, kNotifyRefresh);
  EXPECT_EQ(sent.back().code, kNotifyTaskList);

  // The queue holds 1 and 4 here; the empty remove drops both, while the add that follows it
  // stays. This time the list travels as a form field instead of a plain body.
  std::string doc = dir.write("tasks.xml", "<tasks><remove/><add><path>/m/5.wav</path></add></tasks>");
  EXPECT_EQ(Post("/fq/task", "", true, "--data-urlencode payload@" + ShellQuote(doc)).body, "OK");
  EXPECT_EQ(QueuedSources(), std::vector<std::string>{"/m/5.wav"});
  EXPECT_EQ(Post("/fq/task", "<tasks><add>").status, "404") << "an unreadable list is not taken";
  EXPECT_EQ(Post("/fq/task", "payload=").status, "404");
}

TEST_F(QueueHandlersTest, FolderScansFilterByTypeRecurseOnRequestAndSurviveALinkLoop) {
  dir.write("media/a.WAV", "");
  dir.write("media/b.txt", "");
  dir.write("media/c.mp3", "");
  dir.write("media/sub/d.wav", "");
  dir.write("media/sub/deeper/e.flac", "");
  // The link leads from media/sub back to media, so a scan following it unchecked would list the
  // same files again and again.
  ASSERT_EQ(symlink((dir.path() + "/media").c_str(), (dir.path() + "/media/sub/loop").c_str()), 0);
  SetPrefText("overall.generic.fileTypes", "wav;flac");
  std::string media = dir.path() + "/media";
  struct Row {
    const char* action;
    std::vector<std::string> names;
  } rows[] = {
      {"addfolder", {"/media/a.WAV"}},
      {"addfolders", {"/media/a.WAV", "/media/sub/d.wav", "/media/sub/deeper/e.flac"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    ClearQueue();
    // The folder is sent with a trailing slash, and the expected paths show that it is not
    // doubled.
    Post(std::string("/queue?action=") + r.action + "&file=" + media + "/");
    std::vector<std::string> got;
    for (const std::string& s : QueuedSources()) got.push_back(s.substr(dir.path().size()));
    EXPECT_EQ(got, r.names);
  }
  ClearQueue();
  // The type list is emptied first, since it would keep c.mp3 out before the pattern is tried.
  SetPrefText("overall.generic.fileTypes", "");
  SetPrefText("overall.generic.wildcard", "*.mp3");
  EXPECT_EQ(AddFolderToQueue(media.c_str(), true), 1) << "the pattern also limits the folders reached";
  EXPECT_EQ(AddFolderToQueue((dir.path() + "/missing").c_str(), true), 0);
}

TEST_F(QueueHandlersTest, RemoteAdditionsPastTheEndAreFreedAndReportedAsFailures) {
  Queue("/m/a.wav");
  // Position 5 lies past the end of a queue of one, while position 1 is just behind its last task
  // and still valid.
  EXPECT_FALSE(QueueRemoteTask("/m/far.wav", 5));
  EXPECT_EQ(GetLiveTaskCount(), 1) << "the task made for it went back to the pool";
  EXPECT_TRUE(QueueRemoteTask("/m/end.wav", 1));
  EXPECT_TRUE(QueueRemoteTask("/m/head.wav", 0));
  EXPECT_EQ(QueuedSources(), (std::vector<std::string>{"/m/head.wav", "/m/a.wav", "/m/end.wav"}));
}

}  // namespace

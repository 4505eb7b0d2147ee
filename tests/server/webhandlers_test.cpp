// The web interface's handlers as curl sees them: who may change what,
// status codes and content types of every path, the preference handlers
// and the window and desktop actions.
#include "core/context.h"
#include "core/corestrings.h"
#include "core/preftree.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/ui/backend.h"
#include "server/httpaccess.h"
#include "server/prefhandlers.h"
#include "server/remoteprefs.h"
#include "server/uihandlers.h"
#include "server/webshared.h"
#include "staging/winamp_standin.h"

#include "webfixture.h"

#include <string>

namespace {

class WebHandlersTest : public WebServerTest {
 protected:
  static bool Acted(const Reply& r) { return r.status == "200" || r.status == "301"; }
};

// Every path that changes something, with what makes it act.
struct ChangeRow {
  const char* path;
  const char* body;
};
const ChangeRow kChanges[] = {
    {"/prefs/set?overall.task.loops=3", ""},
    {"/prefs/set", "overall.task.loops=3\n"},
    {"/prefs/revert?path=overall.task.loops", ""},
    {"/prefs/import", "<FennoquillPrefs><node key=\"overall.task.loops\">3</node></FennoquillPrefs>"},
    {"/prefs/plugin.xml?type=dsp&id=dsp_a.dll&enabled=1", ""},
    {"/queue?action=clear", ""},
    {"/fq/queue?action=addfile&file=/m/a.wav", ""},
    {"/fq/task", "<t><remove/></t>"},
    {"/ui?cmd=show_ui", ""},
    {"/fq/action?cmd=show_ui", ""},
    {"/openurl?url=http://example.org/", ""},
    {"/fq/put?launch=1", ""},
    {"/fq/put?ackbuild=4800", ""},
    {"/xmlrpc", "<?xml version=\"1.0\"?><methodCall><methodName>fq.prefs.revert</methodName></methodCall>"},
};

TEST_F(WebHandlersTest, ChangesNeedAPostWithTheTokenOrAPageOfThisServer) {
  std::string self = "http://127.0.0.1:" + std::to_string(port);
  for (const ChangeRow& row : kChanges) {
    SCOPED_TRACE(row.path);
    std::string path = row.path;
    if (!*row.body) {
      Reply get = Get(path, "-G");
      EXPECT_EQ(get.status, "405") << "a GET never changes anything";
    }
    EXPECT_EQ(Post(path, row.body, false).status, "403") << "no token";
    EXPECT_EQ(Post(path, row.body, false, "-H 'Origin: http://evil.example'").status, "403");
    EXPECT_TRUE(Acted(Post(path, row.body, false, "-H 'Origin: " + self + "'"))) << "a page of this server";
    EXPECT_TRUE(Acted(Post(path, row.body))) << "the token";
    EXPECT_EQ(Post(path, row.body, true, "-H 'Host: rebound.example:" + std::to_string(port) + "'").status, "403");
  }
}

TEST_F(WebHandlersTest, ACrossSiteFormCannotPostACallButThePagesFormWithTheTokenCan) {
  std::string call =
      "<?xml version=\"1.0\"?><methodCall><methodName>fq.prefs.set</methodName><params>"
      "<param><value><string>overall.task.loops</string></value></param>"
      "<param><value><int>9</int></value></param></params></methodCall>";
  std::string callFile = dir.write("call.xml", call);
  std::string form = "--data-urlencode payload@" + ShellQuote(callFile);
  // A plain form of another site: text/plain or url-encoded, no token.
  EXPECT_EQ(Get("/xmlrpc", form + " -H 'Origin: http://evil.example'").status, "403");
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 1);
  Reply withToken = Get("/xmlrpc", form + " --data-urlencode token=" + httpAccessToken());
  EXPECT_EQ(withToken.status, "200");
  EXPECT_EQ(withToken.type, "text/xml");
  EXPECT_NE(withToken.body.find("<boolean>1</boolean>"), std::string::npos) << withToken.body;
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 9);
}

TEST_F(WebHandlersTest, ReadingPathsAnswerWithTheirStatusAndType) {
  dir.write("htdocs/start.7z/index.htm", "<html>start</html>");
  dir.write("htdocs/start.7zpage.htm", "the page");
  struct Row {
    const char* path;
    const char* status;
    const char* type;
    const char* body;  // null: not compared
  } rows[] = {
      {"/fq/stats", "200", "text/xml", nullptr},
      {"/fq/get?query=progress", "200", "text/plain", "-1"},
      {"/fq/get?query=other", "200", "text/plain", "null"},
      {"/fq/get", "404", "text/html", nullptr},
      {"/prefs/get", "200", "text/plain", "Invalid request"},
      {"/prefs/get?type=int", "200", "text/plain", "#"},
      {"/prefs/get?path=overall.task.loops&type=int", "200", "text/plain", "1"},
      {"/prefs/get?path=overall.task.overwrite", "200", "text/plain", "Ask"},
      {"/prefs/set", "200", "text/plain", "Invalid request"},
      {"/prefs/revert", "200", "text/plain", "Invalid request"},
      {"/prefs/prefs.xml?path=overall.httpd", "200", "text/xml", nullptr},
      {"/prefs/plugin.xml", "200", "text/xml", nullptr},
      {"/openurl", "200", "text/plain", ""},
      {"/queue", "200", "text/xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><response><state>Error</state></response>"},
      {"/ui", "404", "text/html", nullptr},
      {"/fq/task", "404", "text/html", nullptr},
      {"/fq/report.xml", "200", "text/xml", nullptr},
      {"/fq/mediainfo.xml", "404", "text/html", nullptr},
      {"/fq/benchmark/fileread", "200", "text/plain", "No file specified"},
      {"/start", "200", "text/html", "<html>start</html>"},
      {"/startpage.htm", "200", "text/html", "the page"},
      {"/globalvars.js", "200", "text/plain", "test"},
      {"/xmlrpc", "404", "text/html", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    Reply reply = Get(r.path);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.type, r.type);
    if (r.body) {
      EXPECT_EQ(reply.body, r.body);
    }
  }
}

TEST_F(WebHandlersTest, QueryFormSetsKeysAndRedirectsOnlyWithinThisServer) {
  Reply r = Post("/prefs/set?overall.task.loops=4&overall.ui.quiet=true&redirect=/prefs/%3Fpath%3Doverall.task");
  EXPECT_EQ(r.status, "301");
  EXPECT_EQ(r.location, "/prefs/?path=overall.task");
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 4);
  EXPECT_EQ(GetPrefInt("overall.ui.quiet"), 1);
  bool refreshed = false;
  for (const NotifyRecord& n : TakeNotifications())
    refreshed |= n.code == kNotifyRefresh && n.data == 2 && n.extra == 4;
  EXPECT_TRUE(refreshed);

  std::string self = "http://127.0.0.1:" + std::to_string(port) + "/index.htm";
  EXPECT_EQ(Post("/prefs/set?overall.task.loops=6&redirect=" + self).location, self);
  const char* const kForeign[] = {"http://evil.example/", "//evil.example/x", "https://127.0.0.1/",
                                  "javascript:alert(1)", "/a%0d%0aSet-Cookie:%20x=1", "/\\evil.example"};
  for (const char* target : kForeign) {
    SCOPED_TRACE(target);
    Reply refused = Post(std::string("/prefs/set?overall.task.loops=8&redirect=") + target);
    EXPECT_EQ(refused.status, "400");
    EXPECT_EQ(GetPrefInt("overall.task.loops"), 6) << "nothing is set when the target is refused";
  }
  EXPECT_EQ(Post("/prefs/set?overall.task.loops=2&overall.nothing=1").body, "1");
}

TEST_F(WebHandlersTest, BodyPairsEndAtCrLfOrSemicolonAndAnUnendedPairIsNotSet) {
  struct Row {
    const char* body;
    const char* count;
    int loops, parallelize;
  } rows[] = {
      {"overall.task.loops=3\roverall.task.parallelize=2\r", "2", 3, 2},
      {"overall.task.loops=4\r\noverall.task.parallelize=3\r\n", "2", 4, 3},
      {"overall.task.loops=5;overall.task.parallelize=4", "1", 5, 3},
      {"overall.task.loops=6\noverall.task.parallelize=1;token=x\n", "2", 6, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(Post("/prefs/set", r.body).body, r.count);
    EXPECT_EQ(GetPrefInt("overall.task.loops"), r.loops);
    EXPECT_EQ(GetPrefInt("overall.task.parallelize"), r.parallelize);
  }
  std::vector<PrefPair> pairs = ParsePrefPairs("a=1\rb=x;y\nc=2");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].name, "b");
  EXPECT_EQ(pairs[1].value, "x;y") << "CR is looked for first, then LF, then ';'";
}

TEST_F(WebHandlersTest, PathsProgramsAndCommandLineOptionsAreClosedUnlessTheProgramOpensThem) {
  struct Row {
    const char* key;
    const char* value;
  } closed[] = {
      {"videoenc.wm.path", "/bin/sh"},            // file: a program the server runs
      {"overall.task.destdir", "/tmp/elsewhere"},  // dir
      {"overall.generic.logfile", "/tmp/x.log"},   // file
      {"videoenc.ffmpeg.options", "-y /tmp/x"},     // free-text options
      {"audioenc.cli.command", "sh -c x"},          // a whole command line
      {"videosrc.avisynth.path", "/tmp"},           // a program folder kept as text
      {"overall.ui.dataDir", "/tmp"},               // where prefs.xml goes
      {"overall.streaming.localFiles", "1"},        // the media server's proxy opening local files
      {"videoenc/ffmpeg/options", "-y /tmp/y"},     // the same key written with '/'
  };
  for (const Row& r : closed) {
    SCOPED_TRACE(r.key);
    std::string before = g_prefTree.GetAsString(r.key);
    EXPECT_EQ(Post("/prefs/set", std::string(r.key) + "=" + r.value + "\n").body, "0");
    EXPECT_EQ(Post(std::string("/prefs/set?") + r.key + "=x").body, "0");
    EXPECT_EQ(g_prefTree.GetAsString(r.key), before);
    EXPECT_FALSE(IsRemoteSettable(r.key));
  }
  EXPECT_EQ(Post("/prefs/set", "overall.httpd.remotePaths=1\n").body, "0") << "only the program opens them";
  EXPECT_EQ(Post("/prefs/set", "overall.task.renPostfix=_was\n").body, "1") << "other texts stay open";

  SetPrefText(kRemotePathsKey, "1");
  EXPECT_EQ(Post("/prefs/set", "videoenc.ffmpeg.options=-threads 2\n").body, "1");
  EXPECT_EQ(GetPrefString("videoenc.ffmpeg.options"), "-threads 2");
  EXPECT_EQ(Post("/prefs/set", "overall.httpd.remotePaths=0\n").body, "0");
  EXPECT_EQ(GetPrefInt(kRemotePathsKey), 1);
}

TEST_F(WebHandlersTest, AnEnumerationTakesOnlyItsOwnEntries) {
  EXPECT_EQ(Post("/prefs/set", "overall.task.overwrite=2\n").body, "1");
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 2);
  EXPECT_EQ(Post("/prefs/set", "overall.task.overwrite=99\n").body, "0");
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 2);
}

TEST_F(WebHandlersTest, RevertAnswersTheDefaultAndABlankForAnEmptyOne) {
  SetPrefText("overall.task.loops", "7");
  Reply r = Post("/prefs/revert?path=overall.task.loops");
  EXPECT_EQ(r.body, "1");
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 1);
  SetPrefText("overall.ui.caption", "mine");
  EXPECT_EQ(Post("/prefs/revert?path=overall.ui.caption").body, " ");
  EXPECT_EQ(Post("/prefs/revert?other=1").body, "Invalid path - ");
}

TEST_F(WebHandlersTest, TheTreeDumpFollowsItsVariablesAndKeepsAStylesheetInsideItsInstruction) {
  SetPrefText("overall.task.loops", "5");
  std::string out;
  RunShell("curl -s " + ShellQuote(Url("/prefs/prefs.xml?path=overall.task&modified&brief")) +
               " | xmllint --xpath 'string(//node[@key=\"task.loops\"])' -",
           &out);
  EXPECT_EQ(out, "5\n") << "a changed value, flat";
  RunShell("curl -s " + ShellQuote(Url("/prefs/prefs.xml?path=overall.task&modified&brief")) +
               " | xmllint --xpath 'count(//node[@key=\"task.parallelize\"])' -",
           &out);
  EXPECT_EQ(out, "0\n") << "values at their default are left out";
  RunShell("curl -s " + ShellQuote(Url("/prefs/prefs.xml?path=overall.task&type&text&value&range")) +
               " | xmllint --xpath 'string(//node[@key=\"loops\"]/@max)' -",
           &out);
  EXPECT_EQ(out, "1000\n");
  Reply evil = Get("/prefs/prefs.xml?path=overall.httpd&xslt=%22%3F%3E%3Cinjected%2F%3E%3C%3Fx%20a%3D%22");
  EXPECT_EQ(evil.body.find("<injected"), std::string::npos) << evil.body.substr(0, 300);
  std::string file = dir.write("dump.xml", evil.body);
  EXPECT_EQ(RunShell("xmllint --noout " + ShellQuote(file)), 0);
}

TEST_F(WebHandlersTest, ImportLoadsValuesKeepsClosedKeysAndIsRefusedWhileEncoding) {
  SetPrefText("overall.task.tempdir", "/tmp/mine/");
  std::string doc =
      "<FennoquillPrefs><node key=\"overall.task.loops\">12</node>"
      "<node key=\"overall.task.tempdir\">/tmp/theirs</node></FennoquillPrefs>";
  EXPECT_EQ(Post("/prefs/import", doc).body, "OK");
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 12);
  EXPECT_EQ(GetPrefString("overall.task.tempdir"), "/tmp/mine/");

  TakeNotifications();
  std::string docFile = dir.write("import.xml", "<P><node key=\"overall.task.loops\">13</node></P>");
  Reply form = Post("/prefs/import", "", true, "--data norevert=1 --data-urlencode payload@" + ShellQuote(docFile));
  EXPECT_EQ(form.body, "OK");
  EXPECT_EQ(GetPrefInt("overall.task.loops"), 13);
  bool reverted = false;
  for (const NotifyRecord& n : TakeNotifications()) reverted |= n.code == kNotifyAutoRevert;
  EXPECT_FALSE(reverted) << "norevert keeps the current values";
  EXPECT_EQ(Post("/prefs/import", "<broken").body, "error");
  EXPECT_EQ(Post("/prefs/import", "norevert=1").body, "error");

  TaskItem* t = Queue("/m/running.wav");
  t->contexts[0] = reinterpret_cast<CTranscodeContext*>(1);
  t->state = kTaskEncoding;
  EXPECT_EQ(Post("/prefs/import", doc).body, "error");
  t->contexts[0] = nullptr;
  t->state = kTaskReady;
  std::vector<NotifyRecord> shown = TakeNotifications();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().code, kNotifyAlert);
  EXPECT_EQ(shown.back().text, CoreText("settings_not_applied"));
}

TEST_F(WebHandlersTest, OnlyWebAddressesAreOpened) {
  struct Row {
    const char* url;
    const char* status;
    bool opened;
  } rows[] = {
      {"http://example.org/a?b=c", "200", true},
      {"HTTPS://example.org/", "200", true},
      {"file:///etc/passwd", "400", false},
      {"/usr/bin/xterm", "400", false},
      {"--help", "400", false},
      {"http://", "400", false},
      {"http://a%20b", "400", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    HeadlessBackend().openLog.clear();
    Reply reply = Post(std::string("/openurl?url=") + r.url);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(!HeadlessBackend().openLog.empty(), r.opened);
    if (r.opened) {
      EXPECT_EQ(reply.body, r.url);
    }
  }
  HeadlessBackend().openLog.clear();
  Reply launch = Post("/fq/put?launch=1&blank=file:///etc/passwd&url=/index.htm");
  EXPECT_EQ(launch.status, "301");
  EXPECT_TRUE(HeadlessBackend().openLog.empty());
  Post("/fq/put?launch=1&blank=http://example.org/welcome");
  ASSERT_EQ(HeadlessBackend().openLog.size(), 1u);
  EXPECT_EQ(HeadlessBackend().openLog[0], "http://example.org/welcome");
}

TEST_F(WebHandlersTest, PutRemembersTheBuildAndTheAcknowledgedUpdate) {
  g_coreContext.build = 4772;
  Reply launch = Post("/fq/put?launch=1&noshow=1");
  EXPECT_EQ(launch.body, "OK");
  EXPECT_EQ(GetPrefInt("overall.ui.noWelcome"), 4772);
  bool shown = false;
  for (const NotifyRecord& n : TakeNotifications()) shown |= n.code == kNotifyAppCommand && n.text == "show_ui";
  EXPECT_TRUE(shown);
  Reply ack = Post("/fq/put?ackbuild=4801");
  EXPECT_EQ(ack.status, "301");
  EXPECT_EQ(ack.location, kNoPromptPage);
  EXPECT_EQ(GetPrefInt("overall.generic.ignoredBuild"), 4801);
  EXPECT_EQ(Get("/fq/put?other=1").status, "301") << "anything else redirects nowhere";
}

TEST_F(WebHandlersTest, CommandsReachTheWindowAsOneTextAndOnlyTheListedOnes) {
  struct Row {
    const char* query;
    const char* reply;
    const char* sent;  // null: nothing sent
  } rows[] = {
      {"cmd=start", "OK", "start"},
      {"cmd=show&arg=time", "OK", "show time"},
      {"cmd=seek&arg=%2B10", "OK", "seek +10"},
      {"cmd=karaoke&arg=TRUE", "OK", "karaoke TRUE"},
      {"cmd=mpcmd&arg=quit", "Error", nullptr},
      {"cmd=play&arg=1234,0,0,10,10", "Error", nullptr},
      {"cmd=load_plugin&arg=x", "Error", nullptr},
      {"cmd=nonsense", "Error", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    TakeNotifications();
    EXPECT_EQ(Post(std::string("/ui?") + r.query).body, r.reply);
    std::vector<NotifyRecord> sent;
    for (const NotifyRecord& n : TakeNotifications())
      if (n.code == kNotifyAppCommand) sent.push_back(n);
    if (!r.sent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, r.sent);
    EXPECT_EQ(sent[0].extra, 0) << "the word is never a text";
  }
  EXPECT_EQ(Post("/fq/action?cmd=sethost&arg=8081").body, "OK");
  EXPECT_EQ(GetPrefString("overall.task.destdir"), "http://127.0.0.1:8081/");
  EXPECT_EQ(Post("/fq/action?cmd=sethost&arg=80/../x").body, "Error");
  EXPECT_EQ(GetPrefString("overall.task.destdir"), "http://127.0.0.1:8081/");
}

TEST_F(WebHandlersTest, PluginListsShowTheFolderAndSwitchOnePlugin) {
  std::string folder = dir.path() + "/plugins/";
  dir.write("plugins/in_mp3.dll", "");
  dir.write("plugins/dsp_echo.dll", "");
  dir.write("plugins/dsp_pitch.dll", "");
  standin::ScanWinampInputPlugins(folder, "");
  standin::ScanWinampDspPlugins(folder, "dsp_pitch.dll", 0);
  std::string out;
  RunShell("curl -s " + ShellQuote(Url("/prefs/plugin.xml")) +
               " | xmllint --xpath 'concat(count(//input/plugin), \" \", count(//dsp/plugin), \" \", "
               "//dsp/plugin[@id=\"dsp_pitch.dll\"]/@enabled, //dsp/plugin[@id=\"dsp_echo.dll\"]/@enabled)' -",
           &out);
  EXPECT_EQ(out, "1 2 10\n");
  Reply on = Post("/prefs/plugin.xml?type=dsp&id=dsp_echo.dll&enabled=true");
  EXPECT_NE(on.body.find("id=\"dsp_echo.dll\" desc=\"dsp_echo.dll\" enabled=\"1\""), std::string::npos) << on.body;
  EXPECT_EQ(on.body.find("<input"), std::string::npos);
  Reply input = Get("/prefs/plugin.xml?type=input&id=in_none.dll");
  EXPECT_EQ(input.body.find("<plugin"), std::string::npos) << "only the plug-in of that name";
  standin::FreeWinampPlugins();
}

TEST(WebShared, RedirectTargetsAndWebAddresses) {
  CHttpServer server;
  server.port = 8080;
  struct Row {
    const char* target;
    bool safe;
  } redirects[] = {
      {"", true},          {"/index.htm", true},   {"prefs/?path=a", true},   {"http://127.0.0.1:8080/x", true},
      {"http://localhost:8080", true},             {"http://127.0.0.1:8081/", false},
      {"http://127.0.0.1:8080@evil.example/", false}, {"//evil.example", false}, {"\\\\evil", false},
      {"data:text/html,x", false},                 {"/a\r\nX: y", false},   {"/a\tb", false},
  };
  for (const Row& r : redirects) EXPECT_EQ(IsSafeRedirect(&server, r.target), r.safe) << r.target;
  EXPECT_TRUE(IsWebUrl("https://a.example/x"));
  EXPECT_FALSE(IsWebUrl("httpx://a"));
  EXPECT_FALSE(IsWebUrl("http:///etc/passwd"));
  EXPECT_TRUE(IsRemoteCommand("start"));
  EXPECT_FALSE(IsRemoteCommand("mpcmd"));
}

}  // namespace

// XML-RPC remote control driven by Python's xmlrpc.client: the fq.*
// methods on the queue, the preferences and the progress, the endpoint's
// forms and faults, and the ui.* methods against a main window that runs
// on the test's thread.
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "gui/frontstate.h"
#include "platform/system.h"
#include "platform/ui/backend.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "server/httpaccess.h"
#include "server/httpd.h"
#include "server/xmlrpc.h"
#include "staging/frontend_standin.h"
#include "gui/notify.h"
#include "staging/mainwindow_standin.h"

#include "webfixture.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

class XmlRpcTest : public WebServerTest {
 protected:
  // Runs the Python lines with s, a proxy that sends the token, and
  // Fault/ResponseError at hand; their output.
  std::string Rpc(const std::string& lines) {
    std::string program = "import sys, xmlrpc.client\n"
                          "s = xmlrpc.client.ServerProxy('http://127.0.0.1:' + sys.argv[1] + '/xmlrpc', "
                          "headers=[('X-Fennoquill-Token', '" + httpAccessToken() + "')])\n"
                          "def post(path):\n"
                          "    import urllib.request\n"
                          "    r = urllib.request.Request('http://127.0.0.1:' + sys.argv[1] + path, method='POST', "
                          "headers={'X-Fennoquill-Token': '" + httpAccessToken() + "'})\n"
                          "    return urllib.request.urlopen(r).read().decode()\n" + lines;
    return Python(program);
  }
};

TEST_F(XmlRpcTest, QueueAddPutsTasksAtTheHeadTheEndOrAloneAndRefusesPlacesPastTheEnd) {
  std::string out = Rpc(R"(print(s.fq.queue.add('/m/a.wav'))
print(s.fq.queue.add('/m/b.wav'))
print(s.fq.queue.add('/m/c.wav', -1))
print(s.fq.queue.add('/m/far.wav', 9))
print(s.fq.queue.add(''))
print([s.fq.queue.get(i)['filename'] for i in range(3)])
print(s.fq.queue.add('/m/only.wav', -2))
print(s.fq.queue.get(0))
print(s.fq.queue.get(), s.fq.queue.get(1), s.fq.queue.output(0))
)");
  EXPECT_EQ(out,
            "True\nTrue\nTrue\nFalse\n()\n['/m/b.wav', '/m/a.wav', '/m/c.wav']\nTrue\n"
            "{'filename': '/m/only.wav', 'filesize': 0, 'duration': 0, 'begin': 0, 'end': 0}\n() () ()\n");
  EXPECT_EQ(GetLiveTaskCount(), 1) << "the task refused a place was freed";
}

TEST_F(XmlRpcTest, PreferencesGoThroughTheirOwnTypes) {
  std::string out = Rpc(R"(for key in ['overall.task.loops', 'overall.task.overwrite', 'overall.audio.enabled',
            'overall.generic.encodingSpeed', 'overall.task.renPostfix', 'overall.task']:
    print(repr(s.fq.prefs.get(key)))
print(repr(s.fq.prefs.get('overall.no.such')))
sets = [('overall.task.loops', 5), ('overall.task.loops', 2.0), ('overall.task.loops', 2.5),
        ('overall.task.loops', True), ('overall.task.overwrite', 'Skip the task'), ('overall.task.overwrite', 7),
        ('overall.audio.enabled', 0), ('overall.generic.encodingSpeed', 1.5), ('overall.generic.encodingSpeed', 3),
        ('overall.task.renPostfix', True), ('overall.task.loops', [1, 2]), ('overall.task.loops', {'a': 1}),
        ('overall.no.such', 1), ('overall.task.destdir', '/tmp/x'), ('videoenc.wm.path', '/bin/sh'),
        ('overall.httpd.remotePaths', True)]
for key, value in sets:
    print(key, repr(value), s.fq.prefs.set(key, value))
print(repr(s.fq.prefs.get('overall.task.loops')), repr(s.fq.prefs.get('overall.task.overwrite')),
      repr(s.fq.prefs.get('overall.audio.enabled')), repr(s.fq.prefs.get('overall.generic.encodingSpeed')),
      repr(s.fq.prefs.get('overall.task.renPostfix')))
print(s.fq.prefs.revert(), repr(s.fq.prefs.get('overall.task.loops')))
)");
  EXPECT_EQ(out,
            "1\n'Ask'\nTrue\n0.0\n'_old'\n()\n()\n"
            "overall.task.loops 5 True\n"
            "overall.task.loops 2.0 True\n"
            "overall.task.loops 2.5 False\n"
            "overall.task.loops True True\n"
            "overall.task.overwrite 'Skip the task' True\n"
            "overall.task.overwrite 7 False\n"
            "overall.audio.enabled 0 True\n"
            "overall.generic.encodingSpeed 1.5 True\n"
            "overall.generic.encodingSpeed 3 True\n"
            "overall.task.renPostfix True True\n"
            "overall.task.loops [1, 2] False\n"
            "overall.task.loops {'a': 1} False\n"
            "overall.no.such 1 False\n"
            "overall.task.destdir '/tmp/x' False\n"
            "videoenc.wm.path '/bin/sh' False\n"
            "overall.httpd.remotePaths True False\n"
            "1 'Skip the task' False 3.0 'true'\n"
            "True 1\n");
}

TEST_F(XmlRpcTest, ProgressAndPlayerOptionsOfTheQueue) {
  TaskItem* t = Queue("/m/film.mkv");
  std::string idle = Rpc(
      "o = s.fq.mplayer.opts(0)\n"
      "print(s.fq.stats.progress(), sorted(o), o['options'].split(), s.fq.mplayer.opts(3))\n"
      "print(o['path'])\n");
  // A Matroska source makes the player's options name its demuxer.
  EXPECT_EQ(idle, "0 ['options', 'path'] ['-demuxer', 'mkv'] ()\n" + GetPrefString("videosrc.mplayer.path") + "\n");
  CTranscodeContext running(0);
  running.owner = t;
  running.stats.videoTime = 42.8f;
  running.stats.videoExpectedMs = 100000;
  t->contexts[0] = &running;
  t->state = kTaskEncoding;
  g_coreContext.taskStartTick = GetTickCount32() - 1000;
  EXPECT_EQ(Rpc("print(s.fq.stats.progress())\n"), "42\n");
  t->contexts[0] = nullptr;
  g_coreContext.taskStartTick = 0;
}

TEST_F(XmlRpcTest, AnswersStayWellFormedForNamesWithMarkupAndFaultsComeFromTheLibrary) {
  Queue("/m/Tom & Jerry <1>.wav");
  std::string out = Rpc(R"(print(s.fq.queue.get(0)['filename'])
try:
    s.fq.no.such()
except xmlrpc.client.Fault as f:
    print(f.faultCode, f.faultString.splitlines()[0])
)");
  EXPECT_EQ(out, "/m/Tom & Jerry <1>.wav\n-32601 server error. method not found.\n");
  Reply broken = Post("/xmlrpc", "<methodCall><methodName>fq.queue.get</methodName><params>");
  EXPECT_EQ(broken.status, "200");
  EXPECT_NE(broken.body.find("<name>faultCode</name>"), std::string::npos) << broken.body;
  EXPECT_NE(broken.body.find("not well formed"), std::string::npos) << "a broken call is answered without the library";
}

TEST_F(XmlRpcTest, ACallOfAnotherShapeGetsAFaultWithoutReachingTheLibrary) {
  // Each of these once left memory the library never freed.
  const char* const kShapes[] = {
      "<params><param><value><array><value><int>1</int></value></array></value></param></params>",
      "<params><param><value><struct><member><value><int>1</int></value></member></struct></value></param></params>",
      "<params><param><param><value><int>1</int></value></param></param></params>",
      "<params><param><value><int>1</int><string>x</string></value></param></params>",
      "<params><param><value><nil/></value></param></params>",
  };
  for (const char* shape : kShapes) {
    SCOPED_TRACE(shape);
    Reply r = Post("/xmlrpc", std::string("<?xml version=\"1.0\"?><methodCall><methodName>fq.queue.get</methodName>") +
                                  shape + "</methodCall>");
    EXPECT_NE(r.body.find("<int>-32600</int>"), std::string::npos) << r.body;
  }
  EXPECT_NE(Post("/xmlrpc", "<methodResponse><params/></methodResponse>").body.find("-32600"), std::string::npos);
  EXPECT_EQ(Rpc("print(s.fq.prefs.set('overall.task.loops', {'a': [1, 'x', 2.5, True]}))\n"), "False\n")
      << "calls of the right shape still go through";
}

TEST_F(XmlRpcTest, ACallNestedTooDeepOrDeclaringEntitiesGetsAFaultAndTheServerGoesOn) {
  auto nested = [](int arrays) {
    std::string v;
    for (int i = 0; i < arrays; ++i) v += "<value><array><data>";
    for (int i = 0; i < arrays; ++i) v += "</data></array></value>";
    return "<?xml version=\"1.0\"?><methodCall><methodName>fq.prefs.set</methodName><params>"
           "<param><value><string>overall.task.loops</string></value></param><param>" + v +
           "</param></params></methodCall>";
  };
  std::string out = Rpc("print(s.fq.prefs.set('overall.task.loops', [[[[[[[[[[1]]]]]]]]]]))\n");
  EXPECT_EQ(out, "False\n") << "an ordinary nesting is a value";
  // Deep enough to overflow the serving thread's stack in the library.
  Reply deep = Post("/xmlrpc", nested(60000));
  EXPECT_EQ(deep.status, "200");
  EXPECT_NE(deep.body.find("nested too deep"), std::string::npos) << deep.body.substr(0, 400);
  // 258 levels and 255: closing tags in a comment or a CDATA section do not
  // count.
  std::string prefix = "<?xml version=\"1.0\"?><methodCall>";
  std::string hidden = "<methodCall><!-- </a></a></a> --><![CDATA[</a></a></a>]]>";
  EXPECT_NE(Post("/xmlrpc", hidden + nested(85).substr(prefix.size())).body.find("nested too deep"), std::string::npos);
  EXPECT_EQ(Post("/xmlrpc", hidden + nested(84).substr(prefix.size())).body.find("nested too deep"), std::string::npos);
  Reply entities = Post("/xmlrpc",
                        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e \"<value>\">]><methodCall>"
                        "<methodName>fq.stats.progress</methodName></methodCall>");
  EXPECT_NE(entities.body.find("document type"), std::string::npos) << entities.body;
  EXPECT_EQ(Rpc("print(s.fq.stats.progress())\n"), "0\n");
}

TEST_F(XmlRpcTest, AFormPostedCallIsAnsweredLikeTheRawCall) {
  Queue("/m/a.wav");
  std::string call =
      "<?xml version=\"1.0\"?><methodCall><methodName>fq.queue.get</methodName>"
      "<params><param><value><int>0</int></value></param></params></methodCall>";
  std::string raw = Post("/xmlrpc", call).body;
  std::string file = dir.write("call.txt", call + "trailing text after the call");
  Reply form = Post("/xmlrpc", "", true, "--data-urlencode payload@" + ShellQuote(file));
  EXPECT_EQ(form.type, "text/xml");
  EXPECT_EQ(form.body, raw);
  EXPECT_EQ(Post("/xmlrpc", "payload=no%20call%20here").status, "404") << "not a call: the file lookup answers";
  EXPECT_EQ(Post("/xmlrpc", "other=1").status, "404");
}

// The ui.* methods need the main window's thread to serve the commands
// they send: the test's thread pumps while the client runs.
class UiMethodsTest : public XmlRpcTest {
 protected:
  void SetUp() override {
    XmlRpcTest::SetUp();
    g_coreContext.callback = Notify;
    int err = 0;
    ASSERT_TRUE(LoadResourceBundle(std::string(FQ_PROG_DIR) + "/fqres.dll", &err)) << err;
    main.reset(NewMainWindow(0));
    ASSERT_EQ(main->CreateMain(), 0);
    ClearAppCommandLog();
    RegisterUiMethods();
  }
  void TearDown() override {
    main->DestroyMain();
    main.reset();
    XmlRpcTest::TearDown();
  }
  std::string RpcServed(const std::string& lines) {
    std::atomic<bool> done{false};
    std::string out;
    std::thread client([&] {
      out = Rpc(lines);
      done = true;
      NotifyUiWaiters();
    });
    WaitServingMessages([&] { return done.load(); }, 60000);
    client.join();
    return out;
  }
  std::unique_ptr<CDlgMainBase> main;
};

TEST_F(UiMethodsTest, CommandsReachTheMainWindowAndJobsFollowTheCoresState) {
  std::string out = RpcServed(R"(print(s.ui.jobs.stop(), s.ui.jobs.start())
print(s.ui.dialogs.showTime(), s.ui.dialogs.showClipper(), s.ui.dialogs.showCropper())
print(s.ui.dialogs.showMain(False), s.ui.dialogs.showMain(True))
print(s.ui.list.addFile(), s.ui.list.addDir(), s.ui.list.addTrack())
print(s.ui.list.getSelectIndex(), s.ui.list.refresh(), s.ui.dialogs.refresh(), s.ui.prefs.revert())
print(s.ui.player.play(), s.ui.player.seek(), s.ui.player.stop(), s.ui.player.pause())
)");
  EXPECT_EQ(out, "False True\nTrue True True\nTrue True\nTrue True True\n-1 True True True\nFalse False True True\n");
  EXPECT_EQ(AppCommandLog(), (std::vector<std::string>{"start", "show time", "show clipper", "show cropper",
                                                       "show_ui 0", "show_ui", "add_file", "add_dir", "add_track"}));
  EXPECT_EQ(GetPendingRefresh().level, 2);

  TaskItem* t = Queue("/m/running.wav");
  t->contexts[0] = reinterpret_cast<CTranscodeContext*>(&t);
  t->state = kTaskEncoding;
  ClearAppCommandLog();
  EXPECT_EQ(RpcServed("print(s.ui.jobs.start(), s.ui.jobs.stop())\n"), "False True\n");
  EXPECT_EQ(AppCommandLog(), std::vector<std::string>{"stop"}) << "a start while encoding sends nothing";
  t->contexts[0] = nullptr;
}

TEST_F(UiMethodsTest, TheTaskListIsRebuiltOnTheWindowsThreadAfterRemoteChanges) {
  int before = CFileList::RefreshCount();
  EXPECT_EQ(RpcServed("print(s.ui.list.refresh(), s.fq.queue.add('/m/a.wav'), post('/queue?action=clear'))\n"),
            "True True <?xml version=\"1.0\" encoding=\"utf-8\"?><response><state>OK</state></response>\n");
  EXPECT_EQ(CFileList::RefreshCount(), before + 3);
  EXPECT_EQ(CFileList::LastRefreshThread(), std::this_thread::get_id()) << "never on the server's thread";
}

TEST_F(UiMethodsTest, OnlyWebAddressesAreOpened) {
  HeadlessBackend().openLog.clear();
  EXPECT_EQ(RpcServed(R"(print(s.ui.dialogs.openURL('file:///etc/passwd', 0), s.ui.dialogs.openURL('/bin/sh'))
print(s.ui.dialogs.openURL('http://example.org/x', 1), repr(s.ui.dialogs.openURL('')))
)"),
            "False False\nTrue ()\n");
  EXPECT_EQ(HeadlessBackend().openLog, std::vector<std::string>{"http://example.org/x"});
}

TEST_F(UiMethodsTest, TheMethodsComeBackWithARestartedServer) {
  httpServerStop(server.get());
  StartServer();
  EXPECT_EQ(RpcServed("print(s.ui.dialogs.showMain(True))\n"), "True\n");
  EXPECT_EQ(AppCommandLog(), std::vector<std::string>{"show_ui"});
}

}  // namespace

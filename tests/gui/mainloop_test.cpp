// The program's message loop on the windowing layer with the stand-in main
// window: WM_APP commands, the quit code from any thread, accelerators.
#include "core/context.h"
#include "staging/mainwindow_standin.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct RecordingMain : CDlgMainBase {
  std::vector<std::string> commands;
  std::thread::id ranOn;
  std::vector<int> selections;
  const char* Kind() const override { return "test"; }
  void OnStringCommand(const char* command) override {
    commands.push_back(command);
    ranOn = std::this_thread::get_id();
    if (commands.back() == "quit") PostQuit(7);
  }
  bool OnSelChange(int id) override {
    selections.push_back(id);
    return true;
  }
};

struct MainLoop : ::testing::Test {
  void SetUp() override {
    int err = 0;
    ASSERT_TRUE(LoadResourceBundle(std::string(FQ_PROG_DIR) + "/fqres.dll", &err)) << err;
    ResetMessageLoop();
  }
};

TEST_F(MainLoop, PostedCommandsRunAndQuitEndsTheLoop) {
  RecordingMain main;
  ASSERT_EQ(main.CreateMain(), 0);
  EXPECT_EQ(g_coreContext.mainWindow, main.Handle());
  main.Show();
  EXPECT_TRUE(main.IsPlacementNormal());
  std::string text = "transcode";
  PostAppCommand(main.Handle(), text.c_str());
  text = "changed";  // the posted text is the loop's own copy
  PostAppCommand(main.Handle(), "quit");
  EXPECT_EQ(RunMessageLoop(&main, false), 7);
  EXPECT_EQ(main.commands, (std::vector<std::string>{"transcode", "quit"}));
  main.DestroyMain();
  EXPECT_EQ(g_coreContext.mainWindow, 0u);
  EXPECT_EQ(main.Handle(), 0u);
}

TEST_F(MainLoop, QuitFromAWorkerThread) {
  RecordingMain main;
  ASSERT_EQ(main.CreateMain(), 0);
  std::thread worker([] { PostQuit(3); });
  EXPECT_EQ(RunMessageLoop(&main, false), 3);
  worker.join();
  main.DestroyMain();
}

TEST_F(MainLoop, CommandSentFromAnotherThreadRunsOnTheGuiThread) {
  RecordingMain main;
  ASSERT_EQ(main.CreateMain(), 0);
  HWND h = main.Handle();
  LRESULT result = 0;
  std::thread server([&] {
    // Sent, not posted: the text lives on the sender's stack and the sender
    // waits until the GUI thread has run it.
    std::string cmd = "quit";
    result = SendMessage(h, WM_APP, 0, reinterpret_cast<LPARAM>(cmd.c_str()));
  });
  EXPECT_EQ(RunMessageLoop(&main, false), 7);
  server.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(main.ranOn, std::this_thread::get_id());
  main.DestroyMain();
}

TEST_F(MainLoop, ClosingTheMainWindowDestroysItAndEndsTheLoop) {
  size_t before = LiveWindowCount();
  RecordingMain main;
  ASSERT_EQ(main.CreateMain(), 0);
  HWND h = main.Handle();
  EXPECT_TRUE(UiUserClose(h));
  EXPECT_EQ(RunMessageLoop(&main, false), 0);
  EXPECT_FALSE(IsWindow(h));  // no window is left behind without its object
  EXPECT_EQ(main.Handle(), 0u);
  EXPECT_EQ(g_coreContext.mainWindow, 0u);
  EXPECT_EQ(LiveWindowCount(), before);
  main.DestroyMain();
}

TEST_F(MainLoop, IdleExitAndAccelerators) {
  RecordingMain main;
  ASSERT_EQ(main.CreateMain(), 0);
  UiUserKey(main.Handle(), VK_F6);
  EXPECT_EQ(RunMessageLoop(&main, true), 0);
  EXPECT_EQ(main.selections, (std::vector<int>{40085}));
  main.Minimize();
  EXPECT_FALSE(main.IsPlacementNormal());
  main.DestroyMain();
}

}  // namespace

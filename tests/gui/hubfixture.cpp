/*
 * Puts the hub and the globals it reads into a known state around each test, and plays the user at
 * its prompts. SetUp loads preferences, texts and resources, empties the recorded logs and creates
 * the main window last; TearDown lets pending messages run before that window goes. In between, a
 * test notifies the hub, Pump delivers what was posted to this thread, and the script from
 * AnswerPrompts copies each dialog into prompts before clicking a button.
 */
#include "hubfixture.h"

#include "core/appstate.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/prefs.h"
#include "core/task.h"
#include "gui/frontstate.h"
#include "gui/guistrings.h"
#include "gui/prompt.h"
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"
#include "staging/plugin_standin.h"
#include "staging/preview_standin.h"

#include <chrono>
#include <thread>

namespace {
std::string WindowText(HWND h) {
  char buf[512] = {0};
  GetWindowText(h, buf, sizeof(buf));
  return buf;
}
std::string VisibleText(HWND h) { return IsWindowVisible(h) ? WindowText(h) : ""; }
}  // namespace

void HubTest::SetUp() {
  const std::string prog = FQ_PROG_DIR;
  ASSERT_EQ(LoadCorePrefs(false, (prog + "/fqcore.xml").c_str(), 0, "FennoquillPrefs"), 0);
  ASSERT_TRUE(GuiStrings().Load(prog + "/lang.xml", "fqgui", 0));
  ASSERT_TRUE(CoreStrings().Load(prog + "/lang.xml", "fqcore", 0));
  int err = 0;
  ASSERT_TRUE(LoadResourceBundle(prog + "/fqres.dll", &err)) << err;
  g_coreContext.Reset();
  g_coreContext.callback = &Notify;
  App().caption = "Fennoquill";
  App().exitFlag = false;
  SetAssumeAnswer(0);
  SetAfterQueueAction(kAfterQueueNothing);
  SetExitAfterQueue(false);
  HeadlessBackend().ResetScripts();
  ClearNotifyLogText();
  ClearPluginCalls();
  ClearPreviewCounts();
  ClearOpenedAddresses();
  CFileList::Clear();
  CFileList::ClearRowLog();
  ResetMessageLoop();
  main.reset(NewMainWindow(0));
  ASSERT_EQ(main->CreateMain(), 0);
  // Messages left by creating the window are run first and the calls they cause are then cleared,
  // so a test starts with an empty call list.
  Pump();
  main->ClearCalls();
}

void HubTest::TearDown() {
  // The script captures this fixture, so it is dropped before the last messages run.
  HeadlessBackend().ResetScripts();
  Pump();
  main->DestroyMain();
  main.reset();
  CFileList::Clear();
  SetAssumeAnswer(0);
  SetAfterQueueAction(kAfterQueueNothing);
  App().exitFlag = false;
  ResetDataPath();
  ResetMessageLoop();
}

void HubTest::AnswerPrompts(const std::vector<int>& buttons) {
  // Shared, because copies of the script must go on counting together after this function has
  // returned.
  auto next = std::make_shared<size_t>(0);
  HeadlessBackend().modalScript = [this, buttons, next](HWND d, int templateId) {
    if (templateId != kPromptTemplate) return;
    ShownPrompt p;
    p.caption = WindowText(d);
    p.text = WindowText(GetDlgItem(d, kPromptTextControl));
    p.yes = VisibleText(GetDlgItem(d, kPromptButtonYes));
    p.no = VisibleText(GetDlgItem(d, kPromptButtonNo));
    p.rememberShown = IsWindowVisible(GetDlgItem(d, kPromptRememberBox));
    p.defaultButton = GetDefaultButtonId(d);
    prompts.push_back(p);
    // With two entries the prompts take index 0, 1, 1 and so on. The empty case is tested first
    // because size() - 1 would wrap around.
    int id = buttons.empty() ? GetDefaultButtonId(d) : buttons[std::min(*next, buttons.size() - 1)];
    ++*next;
    UiUserClick(GetDlgItem(d, id));
  };
}

void HubTest::Pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The loop body comes first so that even Pump(0) empties the queue once.
  do {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    WaitMessage(5);
  } while (std::chrono::steady_clock::now() < end);
}

TaskItem* HubTest::Queue(const std::string& source) {
  int row = CFileList::AddFile(source.c_str(), nullptr, 0, 0);
  return row < 0 ? nullptr : GetTaskByIndex(row);
}

void HubTest::DataInTestFolder() {
  SetPrefString("overall.ui.dataDir", (dir.path() + "/").c_str());
  ResetDataPath();
}

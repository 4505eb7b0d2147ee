// The prompt dialog from template 293: buttons and titles by mode, the
// default answer's button, the count-down, the remember box and the
// error-code button.
#include "hubfixture.h"

#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "gui/prompt.h"
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "staging/frontend_standin.h"

namespace {

using PromptTest = HubTest;

// The script given to modalScript runs while Show() is on the stack, so it can only read the
// controls there. Everything is copied into seen and compared after Show() has returned, when the
// dialog itself may be gone.
TEST_F(PromptTest, ButtonsTitlesAndAnswersByMode) {
  struct Row {
    int mode, defaultAnswer, click;  // click 0: close the window
    const char *yes, *no, *caption;
    int defaultButton, answer;
  } rows[] = {
      {kPromptMessage, 0, kPromptButtonYes, "OK", "", "Message", kPromptButtonYes, 1},
      {kPromptConfirm, 0, kPromptButtonYes, "OK", "Cancel", "Confirm", kPromptButtonNo, 1},
      {kPromptConfirm, 0, kPromptButtonNo, "OK", "Cancel", "Confirm", kPromptButtonNo, 0},
      {kPromptQuestion, 1, kPromptButtonNo, "Yes", "No", "Question", kPromptButtonYes, 0},
      {kPromptQuestion, 1, 0, "Yes", "No", "Question", kPromptButtonYes, 1},
      {kPromptQuestion, 0, 0, "Yes", "No", "Question", kPromptButtonNo, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " click " << r.click);
    ShownPrompt seen;
    HeadlessBackend().modalScript = [&](HWND d, int id) {
      EXPECT_EQ(id, kPromptTemplate);
      char buf[128];
      GetWindowText(d, buf, sizeof(buf));
      seen.caption = buf;
      GetWindowText(GetDlgItem(d, kPromptButtonYes), buf, sizeof(buf));
      seen.yes = buf;
      GetWindowText(GetDlgItem(d, kPromptButtonNo), buf, sizeof(buf));
      // A hidden button still has a text, so the No text counts only while the button is visible.
      // That is how the message row can expect an empty string.
      seen.no = IsWindowVisible(GetDlgItem(d, kPromptButtonNo)) ? buf : "";
      seen.defaultButton = GetDefaultButtonId(d);
      seen.rememberShown = IsWindowVisible(GetDlgItem(d, kPromptRememberBox));
      GetWindowText(GetDlgItem(d, kPromptTextControl), buf, sizeof(buf));
      seen.text = buf;
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, kPromptErrorButton)));
      if (r.click) UiUserClick(GetDlgItem(d, r.click));
      else UiUserClose(d);
    };
    CDlgPrompt p(r.mode);
    p.text = "The text";
    p.defaultAnswer = r.defaultAnswer;
    EXPECT_EQ(p.Show(), r.answer);
    EXPECT_EQ(seen.yes, r.yes);
    EXPECT_EQ(seen.no, r.no);
    EXPECT_EQ(seen.caption, r.caption);
    EXPECT_EQ(seen.text, "The text");
    // The default button follows defaultAnswer: 1 puts it on Yes and 0 on No. Message mode is the
    // exception, with Yes as the default although defaultAnswer is 0.
    EXPECT_EQ(seen.defaultButton, r.defaultButton);
    EXPECT_FALSE(seen.rememberShown);
    EXPECT_FALSE(p.timedOut);
  }
}

// No script is set here, so nothing clicks and Show() has to find the answer itself.
TEST_F(PromptTest, WithoutAPersonTheDefaultAnswerIsGiven) {
  for (int answer : {0, 1}) {
    CDlgPrompt p(kPromptQuestion);
    p.defaultAnswer = answer;
    EXPECT_EQ(p.Show(), answer);
  }
  // The assumed answer outranks defaultAnswer. The default is set to 1 so that a result of 0 can
  // come only from the assumed No.
  SetAssumeAnswer(2);
  CDlgPrompt p(kPromptQuestion);
  p.defaultAnswer = 1;
  EXPECT_EQ(p.Show(), 0) << "-assume no clicks No";
}

// The default of 1 differs from the expected 0, which shows that the default is not consulted, and
// the unchanged length of modalLog shows that no dialog ran.
TEST_F(PromptTest, ModesAboveTwoAnswerZeroWithoutADialog) {
  size_t dialogs = HeadlessBackend().modalLog.size();
  CDlgPrompt p(3);
  p.defaultAnswer = 1;
  EXPECT_EQ(p.Show(), 0);
  EXPECT_EQ(HeadlessBackend().modalLog.size(), dialogs);
}

// Ticks at the start and then once a second: 15 shows "15 seconds left"
// at once and ends the dialog with the default answer on the 15th tick.
TEST_F(PromptTest, CountDownEndsWithTheDefaultAnswer) {
  CDlgPrompt p(kPromptQuestion);
  p.title = "Shut down";
  p.countdown = 15;
  p.defaultAnswer = 1;
  std::vector<std::string> captions;
  int ticks = 0;
  HeadlessBackend().modalScript = [&](HWND d, int) {
    char buf[128];
    GetWindowText(d, buf, sizeof(buf));
    captions.push_back(buf);
    // The loop sends the timer messages by hand, so no real time passes. The limit of 100 keeps a
    // count-down that never ends from hanging the test.
    while (!p.timedOut && ticks < 100) {
      SendMessage(d, WM_TIMER, kPromptTimerId, 0);
      ++ticks;
      GetWindowText(d, buf, sizeof(buf));
      captions.push_back(buf);
    }
  };
  EXPECT_EQ(p.Show(), 1);
  EXPECT_TRUE(p.timedOut);
  EXPECT_EQ(ticks, 15);
  // captions[n] is the title after n sent ticks, and entry 0 is read before the first of them.
  // With 15 at the start, entry 14 shows 15 - 14 = 1 second. The size is asserted first because
  // index 14 is read below.
  ASSERT_GE(captions.size(), 15u);
  EXPECT_EQ(captions[0], "Shut down - 15 seconds left");
  EXPECT_EQ(captions[14], "Shut down - 1 seconds left");
}

TEST_F(PromptTest, RememberBoxIsTickedWhenTheUserTicksIt) {
  for (bool tick : {false, true}) {
    CDlgPrompt p(kPromptQuestion);
    p.showRemember = true;
    bool shown = false;
    std::string label;
    HeadlessBackend().modalScript = [&](HWND d, int) {
      HWND box = GetDlgItem(d, kPromptRememberBox);
      shown = IsWindowVisible(box);
      char buf[64];
      GetWindowText(box, buf, sizeof(buf));
      label = buf;
      // The box has to be clicked before Yes, because Yes ends the dialog and the state of the box
      // is taken over into ticked.
      if (tick) UiUserClick(box);
      UiUserClick(GetDlgItem(d, kPromptButtonYes));
    };
    EXPECT_EQ(p.Show(), 1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(label, "Remember my choice");
    EXPECT_EQ(p.ticked, tick);
  }
}

TEST_F(PromptTest, ErrorCodeButtonOpensTheCodesPage) {
  SetPrefString("overall.generic.siteUrl", "https://site.example");
  TaskItem* t = Queue("/m/a.wav");
  t->error = 12;
  // The prompt is never given the error code directly. It comes from the task in the selected row,
  // so the task must be queued, marked and selected before Show().
  SelectTaskRow(true, 0);
  std::string label;
  HeadlessBackend().modalScript = [&](HWND d, int) {
    HWND button = GetDlgItem(d, kPromptErrorButton);
    EXPECT_TRUE(IsWindowVisible(button));
    char buf[64];
    GetWindowText(button, buf, sizeof(buf));
    label = buf;
    UiUserClick(button);
  };
  CDlgPrompt p(kPromptMessage);
  EXPECT_EQ(p.Show(), 1);
  EXPECT_EQ(label, "Error 12");
  // The label shows the plain number, but the address pads it to three digits: 12 becomes 012.
  EXPECT_EQ(OpenedAddresses(), "https://site.example/errcode/?e=012\n");
}

}  // namespace

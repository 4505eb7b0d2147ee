/*
 * Runs one modal prompt from its first paint to its answer. Show resets the result fields and
 * enters the modal loop; the creation handler fills the controls from the table row of the mode
 * and starts the timer when a count-down was set. A button, the closing of the window or the timer
 * then reaches End, whose value becomes the result of Show. Callers set the public fields before
 * Show and read ticked and timedOut after it.
 */
#include "gui/prompt.h"

#include "core/task.h"
#include "gui/guistrings.h"
#include "gui/notify.h"
#include "platform/text.h"
#include "staging/frontend_standin.h"

namespace {

struct ModeRow {
  const char* yesText;
  const char* noText;  // null: the Cancel/No button is hidden
  const char* title;
};
const ModeRow kModes[] = {
    {"prompt_ok", nullptr, "message"},
    {"prompt_ok", "prompt_cancel", "confirm"},
    {"prompt_yes", "prompt_no", "prompt"},
};
constexpr int kLastMode = kPromptQuestion;

constexpr int kAnswerYes = 1;
constexpr int kAnswerNo = 0;

// The error code of the task list's selected task, 0 when it has none or
// it has left the queue.
int SelectedTaskError() {
  // The lock spans the lookup, the queue test and the read, so the task cannot leave the queue
  // between them.
  QueueLock g = LockQueue();
  TaskItem* t = CFileList::CurrentTask();
  return t && GetTaskIndex(t) >= 0 ? t->error.load() : 0;
}

}  // namespace

// Code 7 gives e=007; the width is a minimum, so a longer code keeps all its digits.
std::string ErrorCodePageUrl(int code) { return StrPrintf("%s/errcode/?e=%03d", SiteAddress().c_str(), code); }

CDlgPrompt::CDlgPrompt(int mode) { m_subclassWord = mode; }

int CDlgPrompt::Show(HWND parent) {
  if (Mode() < 0 || Mode() > kLastMode) return 0;
  ticked = false;
  timedOut = false;
  INT_PTR answer = DoModal(GetResourceInstance(), kPromptTemplate, parent);
  // Negative values are kept for failure, so a negative defaultAnswer would read as a dialog that
  // could not be made.
  return answer < 0 ? -1 : static_cast<int>(answer);
}

void CDlgPrompt::MakeDefaultButton(int id) {
  for (int button : {kPromptButtonYes, kPromptButtonNo}) {
    HWND h = GetDlgItem(m_hWnd, button);
    // Clears just the button-type bits; the other style bits must survive the rewrite.
    LONG style = GetWindowLong(h, GWL_STYLE) & ~static_cast<LONG>(BS_TYPEMASK);
    SetWindowLong(h, GWL_STYLE, style | static_cast<LONG>(button == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
  }
}

bool CDlgPrompt::OnCreate() {
  CenterOnScreen(0, 0);
  const ModeRow& row = kModes[Mode()];
  SetWindowText(GetDlgItem(m_hWnd, kPromptButtonYes), GuiText(row.yesText));
  if (row.noText) {
    SetWindowText(GetDlgItem(m_hWnd, kPromptButtonNo), GuiText(row.noText));
    MakeDefaultButton(defaultAnswer == kAnswerNo ? kPromptButtonNo : kPromptButtonYes);
  } else {
    ShowWindow(GetDlgItem(m_hWnd, kPromptButtonNo), SW_HIDE);
    CenterOkButton(m_hWnd);
  }
  SetWindowText(m_hWnd, title.empty() ? GuiText(row.title) : title.c_str());
  SetWindowText(GetDlgItem(m_hWnd, kPromptTextControl), text.c_str());
  HWND box = GetDlgItem(m_hWnd, kPromptRememberBox);
  SetWindowText(box, GuiText("persist_choice"));
  ShowWindow(box, showRemember ? SW_SHOW : SW_HIDE);
  errorCode_ = SelectedTaskError();
  if (errorCode_) {
    HWND button = GetDlgItem(m_hWnd, kPromptErrorButton);
    SetWindowText(button, FormatOr(GuiText("prompt_errcode"), {errorCode_}).c_str());
    ShowWindow(button, SW_SHOW);
  }
  if (countdown > 0) {
    left_ = countdown;
    SetTimer(m_hWnd, kPromptTimerId, kPromptTickMs, nullptr);
    // The first tick runs at once to show the full time. A count-down of 3 shows 3, 2 and 1, and
    // ends at the third timer tick.
    Tick();
  }
  return true;
}

void CDlgPrompt::Tick() {
  if (left_ <= 0) {
    timedOut = true;
    End(defaultAnswer);
    return;
  }
  std::string shown = FormatOr(GuiText("prompt_countdown"), {left_});
  if (!title.empty()) shown = title + " - " + shown;
  SetWindowText(m_hWnd, shown.c_str());
  --left_;
}

bool CDlgPrompt::OnTimer(UINT_PTR id) {
  if (id != kPromptTimerId) return false;
  Tick();
  return true;
}

bool CDlgPrompt::OnCommand(int id) {
  switch (id) {
    case kPromptButtonYes: End(kAnswerYes); return true;
    case kPromptButtonNo: End(kAnswerNo); return true;
    // Copied at each click, because the control no longer exists when the caller reads ticked.
    case kPromptRememberBox: ticked = IsItemChecked(kPromptRememberBox); return true;
    case kPromptErrorButton:
      OpenURL(ErrorCodePageUrl(errorCode_).c_str());
      // Opening the page also answers the prompt with 1, whatever the default answer is.
      End(kAnswerYes);
      return true;
    default: return false;
  }
}

bool CDlgPrompt::OnClose(LPARAM) {
  End(defaultAnswer);
  return true;
}

void CDlgPrompt::End(int answer) {
  KillTimer(m_hWnd, kPromptTimerId);
  EndDialog(m_hWnd, answer);
}

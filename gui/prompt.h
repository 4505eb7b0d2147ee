// The prompt dialog: a message, an OK/Cancel confirmation or a Yes/No
// question from dialog template 293, with an optional count-down that ends
// it with its default answer, an optional remember-my-choice box and a
// button that opens the web page of the selected task's error code.
//
// Answers: OK and Yes give 1, Cancel and No give 0; closing the window or
// running out of time gives the default answer (0 unless the caller set
// it). The button that gives the default answer is the dialog's default
// push button, so Enter, and a run without a person, answer it.
//
// Threads: a prompt runs modally on the thread that shows it (a session
// worker may show one); it holds no lock of its own. The caller keeps the
// object alive until Show returns.
#pragma once

#include "gui/window.h"

#include <string>

enum PromptMode : int {
  kPromptMessage = 0,   // OK
  kPromptConfirm = 1,   // OK / Cancel
  kPromptQuestion = 2,  // Yes / No
};

constexpr int kPromptTemplate = 293;
enum PromptControl : int {
  kPromptButtonYes = 1,  // OK or Yes
  kPromptButtonNo = 2,   // Cancel or No
  kPromptRememberBox = 1243,
  kPromptTextControl = 1244,
  kPromptErrorButton = 1245,
};
constexpr UINT_PTR kPromptTimerId = 1;
constexpr UINT kPromptTickMs = 1000;

class CDlgPrompt : public CWindow {
 public:
  // The mode lives in the template-number word of the window.
  explicit CDlgPrompt(int mode);

  int Mode() const { return m_subclassWord; }

  // Shows the dialog and returns the answer; a mode above 2 answers 0
  // without showing anything, -1 when the dialog cannot be made.
  int Show(HWND parent = 0);

  std::string title;        // empty: the mode's own title
  std::string text;
  int countdown = 0;        // seconds; 0 counts nothing down
  bool showRemember = false;
  int defaultAnswer = 0;
  bool ticked = false;      // the remember box, as the dialog ended
  bool timedOut = false;

  bool OnCreate() override;
  bool OnCommand(int id) override;
  bool OnTimer(UINT_PTR id) override;
  bool OnClose(LPARAM lp) override;

 private:
  void End(int answer);
  void Tick();
  void MakeDefaultButton(int id);

  int left_ = 0;
  int errorCode_ = 0;
};

// The error-code page of the program's web site for a task error code
// (three digits, leading zeros).
std::string ErrorCodePageUrl(int code);

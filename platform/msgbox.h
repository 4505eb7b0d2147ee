// Message boxes. Without a display the text goes to standard error and the
// answer is the one given with -assume (or the box's default button).
#pragma once

#include <functional>
#include <string>

// Button sets and answers keep their classic values.
enum MsgBoxStyle : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_SYSTEMMODAL = 0x1000,
};
enum MsgBoxAnswer { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The -assume answer: what a box without a person answers.
enum AssumeAnswer : int { kAssumeNone = 0, kAssumeYes = 1, kAssumeNo = 2, kAssumeCancel = 3, kAssumeDefault = 4 };
void SetAssumeAnswer(int answer);
int GetAssumeAnswer();

// owner is an opaque window handle (0 for none).
int MessageBoxText(unsigned long owner, const std::string& text, const std::string& title, unsigned style);

// The box as it goes without a person: the text on standard error and the
// -assume answer (else the default button). MessageBoxText does this when
// no handler is set; a display backend does it while -assume is given.
int MessageBoxWithoutPerson(const std::string& text, const std::string& title, unsigned style);

// Lets a display backend or a test take the boxes over. Returns the answer.
using MessageBoxHandler = std::function<int(unsigned long owner, const std::string& text, const std::string& title, unsigned style)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

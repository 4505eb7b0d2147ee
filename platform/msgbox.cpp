/*
 * Answers message boxes either through an installed handler or, when there is none, by printing
 * the text to standard error and working out an answer from the box's style and the assumed
 * answer. The handler is guarded by a mutex and the assumed answer is atomic, so both can be
 * changed while other threads show boxes.
 */
#include "platform/msgbox.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<int> g_assume{kAssumeNone};
std::mutex g_handlerLock;
MessageBoxHandler g_handler;

int AnswerFor(unsigned style, int assume) {
  unsigned buttons = style & 0xF;
  bool second = (style & MB_DEFBUTTON2) != 0;
  switch (buttons) {
    case MB_YESNO:
      if (assume == kAssumeYes) return IDYES;
      if (assume == kAssumeNo || assume == kAssumeCancel) return IDNO;
      // Reached for kAssumeNone and kAssumeDefault. Style 0x124 has button set 4 (MB_YESNO) and
      // the 0x100 bit, so it gives IDNO.
      return second ? IDNO : IDYES;
    case MB_YESNOCANCEL:
      if (assume == kAssumeYes) return IDYES;
      if (assume == kAssumeNo) return IDNO;
      if (assume == kAssumeCancel) return IDCANCEL;
      return second ? IDNO : IDYES;
    case MB_OKCANCEL:
      if (assume == kAssumeCancel || assume == kAssumeNo) return IDCANCEL;
      return second ? IDCANCEL : IDOK;
    default:
      return IDOK;
  }
}
}  // namespace

void SetAssumeAnswer(int answer) { g_assume = answer; }
int GetAssumeAnswer() { return g_assume; }

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> g(g_handlerLock);
  g_handler = std::move(handler);
}

int MessageBoxText(unsigned long owner, const std::string& text, const std::string& title, unsigned style) {
  MessageBoxHandler h;
  {
    std::lock_guard<std::mutex> g(g_handlerLock);
    // Calling a copy after the lock is released lets a handler show another box or replace itself
    // without deadlock.
    h = g_handler;
  }
  if (h) return h(owner, text, title, style);
  return MessageBoxWithoutPerson(text, title, style);
}

int MessageBoxWithoutPerson(const std::string& text, const std::string& title, unsigned style) {
  int answer = AnswerFor(style, g_assume);
  if (title.empty()) fprintf(stderr, "%s\n", text.c_str());
  else fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  return answer;
}

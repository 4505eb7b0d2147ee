#include "platform/msgbox.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::atomic<int> g_assume{0};
std::mutex g_handlerLock;
MessageBoxHandler g_handler;

int AnswerFor(unsigned style, int assume) {
  unsigned buttons = style & 0xF;
  bool second = (style & MB_DEFBUTTON2) != 0;
  switch (buttons) {
    case MB_YESNO:
      if (assume == 1) return IDYES;
      if (assume == 2 || assume == 3) return IDNO;
      return second ? IDNO : IDYES;
    case MB_YESNOCANCEL:
      if (assume == 1) return IDYES;
      if (assume == 2) return IDNO;
      if (assume == 3) return IDCANCEL;
      return second ? IDNO : IDYES;
    case MB_OKCANCEL:
      if (assume == 3 || assume == 2) return IDCANCEL;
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

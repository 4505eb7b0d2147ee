// An X display of the tests' own: Xvfb on a free display number, started
// once per process and gone with it (it ends when its last client leaves),
// with a connection of the test's own for synthetic input (XTest) and for
// reading back what is on the screen.
#pragma once

#include <cstdint>
#include <string>

class CTestDisplay {
 public:
  // The display (DISPLAY is set to it), or null when Xvfb cannot start;
  // why is in Failure().
  static CTestDisplay* Get();
  static const std::string& Failure();

  struct _XDisplay* x = nullptr;  // the Xlib display
  std::string name;

  // Synthetic input at root coordinates.
  void MoveTo(int x, int y);
  void Click(int x, int y, unsigned button = 1);
  void Type(const std::string& text);
  void Key(unsigned long keysym);
  // Where a window's origin lies on the screen, and its size.
  bool Geometry(unsigned long window, int* x, int* y, int* width, int* height);
  // The top-level window (child of the root) holding a window.
  unsigned long Toplevel(unsigned long window);
  // A pixel of a window as 0xRRGGBB; 0xFFFFFFFF when it cannot be read.
  uint32_t Pixel(unsigned long window, int x, int y);
  // The first top-level window whose title is the text, 0 when none.
  unsigned long FindTitled(const std::string& title);
  void Focus(unsigned long window);
  // Asks a top-level window to close, as a window manager's close box does.
  void RequestClose(unsigned long window);
};

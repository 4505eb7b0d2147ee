/*
 * Starts an Xvfb server on first use, connects to it with Xlib and drives it with XTest input.
 * StartXvfb learns the display number through a pipe; Get puts it into DISPLAY and keeps the
 * connection for the rest of the process. A step that fails leaves its reason in g_failure, and
 * Get then keeps returning null, as the start is not tried again. Calls that send input end with
 * XSync, so the server has taken the events, but the receiving program may still have to handle
 * them.
 */
#include "xdisplay.h"

#include <X11/Xlib.h>

#include "platform/process.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {
std::string g_failure;

// Starts Xvfb and returns the display name it chose, "" on failure.
std::string StartXvfb() {
  std::string xvfb = FindOnPath("Xvfb");
  if (xvfb.empty()) {
    g_failure = "Xvfb is not installed";
    return "";
  }
  int fds[2];
  if (pipe(fds) != 0) {
    g_failure = "no pipe";
    return "";
  }
  SpawnRequest req;
  req.program = xvfb;
  // Xvfb picks a free display number and writes it to the descriptor named here, so the child must
  // inherit that descriptor under the same number.
  req.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              "-terminate"};
  req.inherit = {fds[1]};
  req.stderrFd = kStdNull;
  std::string err;
  pid_t pid = SpawnProgram(req, &err);
  // While the parent held its own write end, the pipe would not report end of file if Xvfb died
  // early.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    g_failure = "Xvfb does not start: " + err;
    return "";
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 10 seconds apply to each character. "9" and a newline give the name ":9".
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    g_failure = "Xvfb gave no display number";
    return "";
  }
  // Xvfb ends by itself once the process's connections close.
  std::thread([pid] { CChildWatch(pid).Wait(-1); }).detach();
  return ":" + number;
}
}  // namespace

CTestDisplay* CTestDisplay::Get() {
  static CTestDisplay* display = [] () -> CTestDisplay* {
    std::string name = StartXvfb();
    if (name.empty()) return nullptr;
    // Replaces a desktop's DISPLAY, so that windows opened later in this process land on the test
    // server.
    setenv("DISPLAY", name.c_str(), 1);
    auto* d = new CTestDisplay;
    d->name = name;
    d->x = XOpenDisplay(name.c_str());
    if (!d->x) {
      g_failure = "cannot connect to " + name;
      delete d;
      return nullptr;
    }
    int ev, er, maj, min;
    if (!XTestQueryExtension(d->x, &ev, &er, &maj, &min)) {
      g_failure = "the X server has no XTest";
      return nullptr;
    }
    return d;
  }();
  return display;
}

const std::string& CTestDisplay::Failure() { return g_failure; }

void CTestDisplay::MoveTo(int px, int py) {
  XTestFakeMotionEvent(x, -1, px, py, 0);
  XSync(x, False);
}

void CTestDisplay::Click(int px, int py, unsigned button) {
  // The pointer comes in first, so that the widget under it sees it enter.
  MoveTo(px - 1, py - 1);
  // XSync waits for the server alone; the pauses leave the program time to react before the button
  // goes down.
  usleep(100000);
  MoveTo(px, py);
  usleep(100000);
  XTestFakeButtonEvent(x, button, True, 0);
  XSync(x, False);
  usleep(30000);
  XTestFakeButtonEvent(x, button, False, 0);
  XSync(x, False);
}

void CTestDisplay::Key(unsigned long keysym) {
  // No modifier is pressed, so a capital letter arrives as the small one on the same key.
  KeyCode code = XKeysymToKeycode(x, keysym);
  XTestFakeKeyEvent(x, code, True, 0);
  XTestFakeKeyEvent(x, code, False, 0);
  XSync(x, False);
  usleep(20000);
}

void CTestDisplay::Type(const std::string& text) {
  for (char c : text) {
    char s[2] = {c, 0};
    Key(XStringToKeysym(s));
  }
}

bool CTestDisplay::Geometry(unsigned long window, int* px, int* py, int* w, int* h) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x, window, &a)) return false;
  Window child;
  int rx, ry;
  // The attributes give a position relative to the parent, so the origin is translated to root
  // coordinates.
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  if (px) *px = rx;
  if (py) *py = ry;
  if (w) *w = a.width;
  if (h) *h = a.height;
  return true;
}

unsigned long CTestDisplay::Toplevel(unsigned long window) {
  Window root, parent, *kids = nullptr;
  unsigned n;
  Window w = window;
  for (;;) {
    if (!XQueryTree(x, w, &root, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    // A window that is already a child of the root is its own answer.
    if (parent == root) return w;
    w = parent;
  }
}

uint32_t CTestDisplay::Pixel(unsigned long window, int px, int py) {
  XImage* img = XGetImage(x, window, px, py, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xFFFFFFFFu;
  // Masked to 24 bits, a colour cannot equal the failure value.
  uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

unsigned long CTestDisplay::FindTitled(const std::string& title) {
  Window root, parent, *kids = nullptr;
  unsigned n;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &kids, &n)) return 0;
  unsigned long found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, kids[i], &name) && name) {
      if (title == name) found = kids[i];
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

void CTestDisplay::Focus(unsigned long window) {
  XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
}

// The message merely asks: the program that owns the window decides whether to close it.
void CTestDisplay::RequestClose(unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &e);
  XSync(x, False);
}

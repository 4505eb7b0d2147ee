// The GTK backend on a real X display (an Xvfb of the test's own): windows
// at their template geometry, synthetic input arriving as the messages and
// notifications the front end expects, modal dialogs on worker threads,
// real window ids for the player and SDL, window shapes and opacity.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/ui/gtk/gtkbackend.h"
#include "platform/ui/ui.h"
#include "support/testsupport.h"
#include "support/xdisplay.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

// Xlib's macros last: they clash with names of the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace {

// Positions and sizes are in dialog units. The geometry test repeats some of these numbers in its
// table, and other tests rely on the ids and on the order of the menu, so changes here must be
// carried over there.
const char* kBundle = R"(
menu 20
  popup "&File"
    item 40005 "&Open\tCtrl+O"
  end
end
dialog 30 "Display test" 10 10 200 120 units=dlu style=WS_POPUP|WS_CAPTION|WS_SYSMENU|WS_VISIBLE menu=20
  control 1 Button "OK" 10 95 50 14 style=BS_DEFPUSHBUTTON|WS_TABSTOP|WS_VISIBLE
  control 2 Button "Cancel" 70 95 50 14 style=WS_TABSTOP|WS_VISIBLE
  control 1001 Edit "" 10 10 120 14 style=WS_TABSTOP|ES_AUTOHSCROLL|WS_VISIBLE exstyle=WS_EX_CLIENTEDGE
  control 1002 Button "Check" 10 30 80 12 style=BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE
  control 1003 ComboBox "" 10 50 100 60 style=CBS_DROPDOWNLIST|WS_TABSTOP|WS_VISIBLE
  control 1004 Static "A label" 140 10 50 8 style=SS_RIGHT|WS_VISIBLE
  control 1005 Button "Apply" 130 95 50 14 style=WS_TABSTOP|WS_VISIBLE
end
)";

// What reached the dialog's procedure.
struct Seen {
  std::atomic<int> commands{0}, lastCommand{0}, changes{0}, selChanges{0};
  std::atomic<bool> ok{false};
};
// Set for the length of a test. While it is null SeenProc counts nothing.
Seen* g_seen = nullptr;

// Counts notifications by the high word of wParam and leaves them unhandled, so OK and Cancel
// still get the dialog's default treatment. BN_CLICKED is 0, and a menu command has 0 in the same
// place, so menu choices are counted as clicks too; the menu bar test uses that.
INT_PTR SeenProc(HWND, UINT msg, WPARAM wp, LPARAM) {
  if (!g_seen || msg != WM_COMMAND) return msg == WM_INITDIALOG;
  if (HIWORD(wp) == BN_CLICKED) {
    ++g_seen->commands;
    g_seen->lastCommand = LOWORD(wp);
  }
  if (HIWORD(wp) == EN_CHANGE) ++g_seen->changes;
  if (HIWORD(wp) == CBN_SELCHANGE) ++g_seen->selChanges;
  return 0;
}

// Runs a test on the GTK backend with the test server's display. SetUp skips the test when there
// is no display; TearDown runs even then, so it must cope with a fixture that got no further.
// Tests drive the display through d, then pump messages until the effect shows up in the model.
class UiDisplay : public ::testing::Test {
 protected:
  CTestDisplay* d = nullptr;
  HINSTANCE inst = 0;
  Seen seen;
  void SetUp() override {
    d = CTestDisplay::Get();
    if (!d) GTEST_SKIP() << "no X display for the test: " << CTestDisplay::Failure();
    std::string err;
    auto backend = StartGtkBackend(&err);
    ASSERT_TRUE(backend) << err;
    // In place before the tests create windows, which need it for their native side.
    SetUiBackend(backend);
    inst = LoadResourceBundleText(kBundle, &err);
    ASSERT_NE(inst, 0u) << err;
    g_seen = &seen;
  }
  void TearDown() override {
    g_seen = nullptr;
    SetUiBackend(nullptr);
  }
  // Runs this thread's messages until done() holds or the time is up.
  bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
    // Comparing the signed difference keeps the timeout right when the 32-bit tick count wraps:
    // with end at 5 and the clock at 0xFFFFFFF0, 21 ms are still left.
    uint32_t end = GetTickCount32() + static_cast<uint32_t>(ms);
    while (static_cast<int32_t>(end - GetTickCount32()) > 0) {
      MSG m;
      // The queue is emptied before done() is asked, so the condition sees the effect of all
      // messages that have arrived.
      while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
      if (done()) return true;
      // Bounded to 20 ms because some conditions change without a message to this thread, such as
      // a window title on the X server or a value set by a worker.
      WaitMessage(20);
    }
    // One last look, for a condition that came true during the final wait.
    return done();
  }
  void Settle() {
    // The first flush passes on what the test has just changed. The condition below is never true,
    // so messages run for the full 150 ms, and the second flush passes on what their handlers
    // changed.
    FlushGtkBackend();
    PumpUntil([] { return false; }, 150);
    FlushGtkBackend();
  }
  unsigned long Xid(HWND h) { return static_cast<unsigned long>(UiBackend()->NativeWindowId(h)); }
  // A control's centre on the screen.
  void Centre(HWND h, int* x, int* y) {
    int w, hgt;
    // A failed ASSERT returns from this helper alone, not from the test that called it.
    ASSERT_TRUE(d->Geometry(Xid(h), x, y, &w, &hgt));
    *x += w / 2;
    *y += hgt / 2;
  }
};

TEST_F(UiDisplay, ADialogShowsItsControlsAtTheTemplateGeometry) {
  HWND dlg = CreateDialogParam(inst, 30, 0, SeenProc, 0);
  ASSERT_NE(dlg, 0u);
  Settle();
  SIZE base = UiBackend()->DialogBaseUnits();
  EXPECT_GT(base.cx, 0);
  int dx, dy, dw, dh;
  ASSERT_TRUE(d->Geometry(Xid(dlg), &dx, &dy, &dw, &dh));
  // Four horizontal units make one base width and eight vertical units one base height, rounded to
  // the nearest pixel. With a base width of 7, 50 units are (350 + 2) / 4 = 88 pixels.
  EXPECT_EQ(dw, (200 * base.cx + 2) / 4);  // the client area, in dialog units
  EXPECT_EQ(dh, (120 * base.cy + 4) / 8);
  struct Case {
    int id;
    int x, y, w, h;  // dialog units
  } cases[] = {{1, 10, 95, 50, 14}, {2, 70, 95, 50, 14}, {1001, 10, 10, 120, 14}, {1002, 10, 30, 80, 12},
               {1004, 140, 10, 50, 8}};
  for (const auto& c : cases) {
    // The edges are mapped, not the width. At a base width of 7 with rounding to nearest, x 10
    // becomes 18 and the right edge 60 becomes 105, which leaves 87 pixels where 50 units alone
    // would give 88.
    RECT r{c.x, c.y, c.x + c.w, c.y + c.h};
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    int x, y, w, h;
    ASSERT_TRUE(d->Geometry(Xid(GetDlgItem(dlg, c.id)), &x, &y, &w, &h)) << c.id;
    // Taken relative to the dialog's client origin, so it does not matter where on the screen the
    // window was placed.
    EXPECT_EQ(x - dx, r.left) << c.id;
    EXPECT_EQ(y - dy, r.top) << c.id;
    EXPECT_EQ(w, r.right - r.left) << c.id;
    EXPECT_EQ(h, r.bottom - r.top) << c.id;
  }
  // The combo box keeps its own height, not that of its list.
  int cx, cy, cw, ch;
  ASSERT_TRUE(d->Geometry(Xid(GetDlgItem(dlg, 1003)), &cx, &cy, &cw, &ch));
  EXPECT_EQ(cw, (100 * base.cx + 2) / 4);
  // The window's title is the template's caption.
  EXPECT_EQ(d->Toplevel(Xid(dlg)), d->FindTitled("Display test"));
  DestroyWindow(dlg);
}

// Compares the window on the display with the size computed from the shipped template. The
// expected size comes from the program's own conversion, so this checks that the backend honours
// it, not the conversion itself.
TEST_F(UiDisplay, TheShippedMainWindowAppearsWithItsSize) {
  int err = 0;
  ASSERT_TRUE(LoadResourceBundle(std::string(FQ_PROG_DIR) + "/fqres.dll", &err));
  const DialogTemplate* t = BundleFor(0)->FindDialog(101);
  ASSERT_NE(t, nullptr);
  HWND main = CreateDialogParam(0, 101, 0, nullptr, 0);
  ASSERT_NE(main, 0u);
  // Shown explicitly, so that the test does not depend on the template's visible style.
  ShowWindow(main, SW_SHOW);
  Settle();
  RECT px = TemplateRectToPixels(*t, t->rect);
  int x, y, w, h;
  ASSERT_TRUE(d->Geometry(Xid(main), &x, &y, &w, &h));
  EXPECT_EQ(w, px.right - px.left);
  EXPECT_EQ(h, px.bottom - px.top);
  DestroyWindow(main);
  // The program's bundle is shared by the whole process and must not stay behind for the next
  // test.
  FreeResourceBundle();
}

// Follows input from the X server to the model and then the other way round. Each click or key is
// followed by a wait for its effect, because the sending call returns once the server has the
// event, before the dialog has reacted.
TEST_F(UiDisplay, ClicksAndTypingArriveAsCommandsAndChanges) {
  HWND dlg = CreateDialogParam(inst, 30, 0, SeenProc, 0);
  ASSERT_NE(dlg, 0u);
  SendDlgItemMessage(dlg, 1003, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));
  SendDlgItemMessage(dlg, 1003, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second"));
  // The list starts at entry 0, so that one press of Down later means entry 1.
  SendDlgItemMessage(dlg, 1003, CB_SETCURSEL, 0, 0);
  Settle();
  // No window manager runs on the test server to hand out the keyboard focus, so the test sets it
  // before it types.
  d->Focus(d->Toplevel(Xid(dlg)));
  Settle();
  int x, y;
  // A click on a push button is its command.
  Centre(GetDlgItem(dlg, 1005), &x, &y);
  d->Click(x, y);
  EXPECT_TRUE(PumpUntil([&] { return seen.lastCommand == 1005; })) << seen.commands;
  // A click on the check box checks it in the model.
  Centre(GetDlgItem(dlg, 1002), &x, &y);
  d->Click(x, y);
  EXPECT_TRUE(PumpUntil([&] { return IsDlgButtonChecked(dlg, 1002) == BST_CHECKED; }));
  EXPECT_EQ(seen.lastCommand, 1002);
  // Typed text reaches the edit's text and its change notifications.
  Centre(GetDlgItem(dlg, 1001), &x, &y);
  d->Click(x, y);
  // Lets the click move the focus into the edit first, or the first letters could go elsewhere.
  Settle();
  d->Type("abc");
  Settle();
  EXPECT_TRUE(PumpUntil([&] { return GetWindowTextString(GetDlgItem(dlg, 1001)) == "abc"; }))
      << GetWindowTextString(GetDlgItem(dlg, 1001));
  // At least one notification for each of the three letters.
  EXPECT_GE(seen.changes, 3);
  // The combo box's list, opened by a click, chooses the next item.
  Centre(GetDlgItem(dlg, 1003), &x, &y);
  d->Click(x, y);
  Settle();
  // Down moves from the first entry to the second and Return takes it.
  d->Key(XK_Down);
  d->Key(XK_Return);
  EXPECT_TRUE(PumpUntil([&] { return SendDlgItemMessage(dlg, 1003, CB_GETCURSEL, 0, 0) == 1; }));
  EXPECT_GE(seen.selChanges, 1);
  // And what the model changes shows on the display: the checked box goes
  // back when the window unchecks it.
  CheckDlgButton(dlg, 1002, BST_UNCHECKED);
  // The display must have taken over the unchecked state before the next click. If it still showed
  // a checked box, the click would uncheck it and the wait for BST_CHECKED would fail.
  Settle();
  Centre(GetDlgItem(dlg, 1002), &x, &y);
  d->Click(x, y);
  EXPECT_TRUE(PumpUntil([&] { return IsDlgButtonChecked(dlg, 1002) == BST_CHECKED; }));
  DestroyWindow(dlg);
}

TEST_F(UiDisplay, AModalDialogOnAWorkerThreadTakesTheAnswerFromTheDisplay) {
  // No answer in this test can be -100, so it stands for "still running".
  std::atomic<INT_PTR> result{-100};
  std::atomic<HWND> shown{0};
  std::thread worker([&] {
    // The procedure cannot capture anything, as it is passed as a plain function pointer. The
    // address of shown travels in the init parameter and comes back as lParam of WM_INITDIALOG.
    result = DialogBoxParam(inst, 30, 0, [](HWND h, UINT msg, WPARAM, LPARAM lp) -> INT_PTR {
      if (msg == WM_INITDIALOG) {
        reinterpret_cast<std::atomic<HWND>*>(lp)->store(h);
        return TRUE;
      }
      return 0;
    }, reinterpret_cast<LPARAM>(&shown));
  });
  // The dialog belongs to the worker, but this thread has to keep its messages running for it to
  // appear and take the click.
  ASSERT_TRUE(PumpUntil([&] { return shown.load() != 0; }));
  Settle();
  int x, y;
  Centre(GetDlgItem(shown, 1), &x, &y);
  d->Click(x, y);
  ASSERT_TRUE(PumpUntil([&] { return result.load() != -100; }, 10000));
  worker.join();
  EXPECT_EQ(result, IDOK_BUTTON);  // the OK the dialog left alone ends it with IDOK
  // A message box asked on a worker thread, answered with the keyboard.
  std::atomic<int> answer{0};
  std::thread asker([&] { answer = MessageBox(0, "Go on?", "A question", MB_YESNO | MB_ICONQUESTION); });
  unsigned long box = 0;
  // The test has no handle for the box, so it looks for the title on the display.
  ASSERT_TRUE(PumpUntil([&] { return (box = d->FindTitled("A question")) != 0; }));
  Settle();
  d->Focus(box);
  // Return presses the default button. MB_YESNO without a default flag makes that the first one,
  // Yes.
  d->Key(XK_Return);
  ASSERT_TRUE(PumpUntil([&] { return answer.load() != 0; }));
  asker.join();
  EXPECT_EQ(answer, IDYES);
}

TEST_F(UiDisplay, WithAnAssumedAnswerNothingWaitsForAPerson) {
  // With an answer assumed, both calls below can run on the test's own thread: no other thread is
  // there to answer them, so one that waited for input would hang the test.
  SetAssumeAnswer(2);  // -assume no
  EXPECT_EQ(MessageBox(0, "Go on?", "Unattended", MB_YESNO), IDNO);
  EXPECT_EQ(d->FindTitled("Unattended"), 0u);
  // A modal dialog is ended as without a display: Cancel for "no".
  EXPECT_EQ(DialogBoxParam(inst, 30, 0, SeenProc, 0), IDCANCEL_BUTTON);
  // The assumed answer is global and this fixture's TearDown does not clear it.
  SetAssumeAnswer(0);
}

// A window for the player and the preview: a class of its own, drawn by
// whoever gets its native id.
HWND VideoWindow(int w, int h) {
  WNDCLASS wc;
  wc.lpszClassName = "DisplayVideoWindow";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  return CreateWindowEx(0, "DisplayVideoWindow", "video", WS_POPUP | WS_VISIBLE, 50, 50, w, h, 0, 0, 0, nullptr);
}

// Counts the pixels of a window whose colour is near red.
int RedPixels(CTestDisplay* d, unsigned long xid, int w, int h) {
  // A failure gives -1, which the check for 0 red pixels before the player starts does not accept.
  XImage* img = XGetImage(d->x, xid, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) return -1;
  int red = 0;
  // Every fourth pixel in both directions is enough: 160 x 120 gives 40 x 30 = 1200 samples, and
  // 128 x 96 gives 32 x 24 = 768.
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) {
      unsigned long p = XGetPixel(img, x, y);
      // The bounds leave room for lossy video, whose red does not come back as exactly FF0000. The
      // shifts rely on the server's 24-bit depth with red in the high byte.
      if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60) ++red;
    }
  XDestroyImage(img);
  return red;
}

// Runs a program that draws into the window and returns how many of its
// samples turned red while it ran (ended by the test).
int RedWhileRunning(CTestDisplay* d, const SpawnRequest& req, unsigned long xid, int w, int h, int enough,
                    const std::function<bool(const std::function<bool()>&, int)>& pump) {
  // The pump is passed in because PumpUntil is a member of the fixture, and messages must go on
  // being served while the child draws.
  std::string err;
  pid_t pid = SpawnProgram(req, &err);
  EXPECT_GT(pid, 0) << err;
  if (pid <= 0) return -1;
  CChildWatch watch(pid);
  int red = 0;
  // Stops at the first count above enough, or after 8 seconds. The last count stays in red, so a
  // program that drew too little fails the caller's comparison.
  pump([&] { return (red = RedPixels(d, xid, w, h)) > enough; }, 8000);
  // Asked before the signal is sent; afterwards an end caused by the test would look like an early
  // one.
  if (watch.Ended()) ADD_FAILURE() << req.argv[0] << " ended early with " << watch.ExitCode();
  watch.Signal(SIGTERM);
  // Waits until the child is gone, so that the caller does not destroy a window that is still
  // being drawn into.
  watch.Wait(-1);
  return red;
}

TEST_F(UiDisplay, ThePlayerDrawsIntoTheWindowWhoseIdTheBackendGives) {
  if (FindOnPath("mplayer").empty()) GTEST_SKIP() << "mplayer is not installed";
  TempDir dir;
  std::string out;
  // Makes a two second clip of plain red in the size of the window, so that the samples need no
  // comparison picture.
  ASSERT_EQ(RunShell("ffmpeg -v error -f lavfi -i color=c=red:s=160x120:d=2 -c:v mpeg4 -y " +
                         ShellQuote(dir.file("red.avi")),
                     &out),
            0)
      << out;
  HWND video = VideoWindow(160, 120);
  Settle();
  unsigned long xid = Xid(video);
  ASSERT_NE(xid, 0u);
  // Shows that the red counted later comes from the player and that the window can be read at all.
  EXPECT_EQ(RedPixels(d, xid, 160, 120), 0);
  SpawnRequest req;
  req.program = FindOnPath("mplayer");
  // The loop option 0 repeats the clip without end, so the two seconds do not run out before the
  // test stops the player.
  req.argv = {"mplayer", "-really-quiet", "-nosound", "-vo", "x11", "-wid", std::to_string(xid), "-loop", "0",
              dir.file("red.avi")};
  req.stdoutFd = kStdNull;
  req.stderrFd = kStdNull;
  auto pump = [this](const std::function<bool()>& done, int ms) { return PumpUntil(done, ms); };
  EXPECT_GT(RedWhileRunning(d, req, xid, 160, 120, 1000, pump), 1000);  // nearly all of the 40 x 30 samples
  DestroyWindow(video);
}

TEST_F(UiDisplay, AnSdlSurfaceDrawsIntoTheWindowWhoseIdTheBackendGives) {
  HWND video = VideoWindow(128, 96);
  Settle();
  unsigned long xid = Xid(video);
  ASSERT_NE(xid, 0u);
  // SDL takes the id of a foreign window from SDL_WINDOWID. The x11 driver and the display are
  // named so that the child draws on the server that knows this id.
  std::vector<std::string> env = {"SDL_WINDOWID=" + std::to_string(xid), "SDL_VIDEODRIVER=x11",
                                  "DISPLAY=" + d->name};
  SpawnRequest req;
  req.program = std::string(FQ_TEST_BIN_DIR) + "/programs/sdl_fill_red";
  req.argv = {"sdl_fill_red", "128", "96", "3000"};
  req.environment = &env;
  auto pump = [this](const std::function<bool()>& done, int ms) { return PumpUntil(done, ms); };
  // 700 of the 768 samples, so a surface that covers part of the window is not enough.
  EXPECT_GT(RedWhileRunning(d, req, xid, 128, 96, 700, pump), 700);
  DestroyWindow(video);
}

TEST_F(UiDisplay, ARegionCutsTheWindowsShapeAndOpacityReachesTheWindow) {
  WNDCLASS wc;
  wc.lpszClassName = "DisplaySkin";
  wc.lpfnWndProc = DefWindowProc;
  // RGB puts red in the low byte, so this blue is stored as 0xFF0000, while Pixel gives it back as
  // 0x0000FF.
  wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 255));
  RegisterClass(&wc);
  HWND skin = CreateWindowEx(WS_EX_LAYERED, "DisplaySkin", "skin", WS_POPUP | WS_VISIBLE, 100, 100, 60, 40, 0, 0, 0,
                             nullptr);
  ASSERT_NE(skin, 0u);
  // The whole rectangle, less a 10 x 10 corner cut pixel by pixel.
  HRGN r = CreateRectRgn(0, 0, 60, 40);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      HRGN px = CreateRectRgn(x, y, x + 1, y + 1);
      // XOR removes a pixel that lies in the region. It works because each of the 100 pixels is
      // combined once; a second time would put it back.
      CombineRgn(r, r, px, RGN_XOR);
      DeleteObject(px);
    }
  // The region belongs to the window from here on, so the test does not delete it as it does the
  // small ones.
  SetWindowRgn(skin, r, TRUE);
  SetLayeredWindowAttributes(skin, 0, 128, LWA_ALPHA);
  Settle();
  // Shape and opacity are read from the top-level window, which need not be the one the backend
  // gives as the native id.
  unsigned long top = d->Toplevel(Xid(skin));
  int count = 0, ordering;
  XRectangle* rects = XShapeGetRectangles(d->x, top, ShapeBounding, &count, &ordering);
  ASSERT_NE(rects, nullptr);
  // The server may split the shape into rectangles as it likes, for instance a strip beside the
  // corner and a block below it, so points are tested instead of the list.
  auto inside = [&](int x, int y) {
    for (int i = 0; i < count; ++i)
      if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y && y < rects[i].y + rects[i].height)
        return true;
    return false;
  };
  // The cut corner covers 0 to 9 in both directions, so (9,9) is its last pixel, while (10,0) and
  // (0,10) are the first ones kept beside and below it.
  EXPECT_FALSE(inside(0, 0));
  EXPECT_FALSE(inside(9, 9));
  EXPECT_TRUE(inside(10, 0));
  EXPECT_TRUE(inside(0, 10));
  EXPECT_TRUE(inside(59, 39));
  XFree(rects);
  // The class brush painted the window.
  PumpUntil([&] { return d->Pixel(Xid(skin), 30, 20) == 0x0000FF; }, 3000);
  EXPECT_EQ(d->Pixel(Xid(skin), 30, 20), 0x0000FFu);
  // The window's opacity is the property a compositor reads.
  Atom opacity = XInternAtom(d->x, "_NET_WM_WINDOW_OPACITY", False);
  Atom type;
  int format;
  unsigned long n, left;
  unsigned char* data = nullptr;
  // Reads one 32-bit item. A missing property also counts as success but leaves no data, hence the
  // next check.
  ASSERT_EQ(XGetWindowProperty(d->x, top, opacity, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left, &data), Success);
  ASSERT_NE(data, nullptr);
  unsigned long value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;  // 32-bit items come as longs
  XFree(data);
  // The property scales opacity to the full 32-bit range, so 128 of 255 is about 0x80808080, or
  // 0.502. The tolerance allows for rounding on the way.
  EXPECT_NEAR(static_cast<double>(value) / 0xFFFFFFFFu, 128.0 / 255.0, 0.01) << value << " format " << format;
  DestroyWindow(skin);
}

TEST_F(UiDisplay, TheMenuBarShowsTheMenuAndSendsItsCommand) {
  HWND dlg = CreateDialogParam(inst, 30, 0, SeenProc, 0);
  ASSERT_NE(dlg, 0u);
  HMENU file = GetSubMenu(GetMenu(dlg), 0);
  ASSERT_NE(file, 0u);
  Settle();
  unsigned long top = d->Toplevel(Xid(dlg));
  d->Focus(top);
  int tx, ty, hx, hy;
  ASSERT_TRUE(d->Geometry(top, &tx, &ty, nullptr, nullptr));
  ASSERT_TRUE(d->Geometry(Xid(dlg), &hx, &hy, nullptr, nullptr));
  ASSERT_GT(hy, ty);  // the menu bar lies above the client area
  // Aims at the first menu: 15 pixels in from the left edge and halfway down the strip between the
  // window's top and the client area. With tops at 0 and 26 that is y 13.
  d->Click(tx + 15, (ty + hy) / 2);
  Settle();
  // Down moves to the open menu's first item and Return chooses it.
  d->Key(XK_Down);
  d->Key(XK_Return);
  EXPECT_TRUE(PumpUntil([&] { return seen.lastCommand == 40005; })) << seen.lastCommand;
  DestroyWindow(dlg);
}

// A control of each kind the display test describes. The ids are the keys of its table of expected
// texts, and the track bar test uses control 13 as well, so renumbering means changing both.
const char* kAllControls = R"(
bitmap 77 6 4 00FF00
dialog 40 "All controls" 0 0 420 300 style=WS_POPUP|WS_CAPTION|WS_VISIBLE
  control 1 Button "&Go" 5 5 60 24 style=WS_VISIBLE
  control 2 Button "Check" 70 5 80 20 style=BS_AUTOCHECKBOX|WS_VISIBLE
  control 3 Button "One" 155 5 60 20 style=BS_AUTORADIOBUTTON|WS_GROUP|WS_VISIBLE
  control 4 Button "Two" 220 5 60 20 style=BS_AUTORADIOBUTTON|WS_VISIBLE
  control 5 Button "Group" 290 5 120 60 style=BS_GROUPBOX|WS_VISIBLE
  control 6 Edit "" 5 35 100 24 style=WS_VISIBLE
  control 7 Edit "" 110 35 170 40 style=ES_MULTILINE|WS_VISIBLE
  control 8 ComboBox "" 5 80 100 100 style=CBS_DROPDOWNLIST|WS_VISIBLE
  control 9 ComboBox "" 110 80 100 100 style=CBS_DROPDOWN|WS_VISIBLE
  control 10 ListBox "" 215 80 90 60 style=LBS_EXTENDEDSEL|WS_VISIBLE
  control 11 Static "Label" 310 80 100 20 style=WS_VISIBLE
  control 12 Static "" 310 105 20 20 style=SS_BITMAP|WS_VISIBLE
  control 13 msctls_trackbar32 "" 5 145 120 30 style=WS_VISIBLE
  control 14 msctls_progress32 "" 130 150 120 20 style=WS_VISIBLE
  control 15 SysTabControl32 "" 5 180 200 60 style=WS_VISIBLE
  control 16 SysTreeView32 "" 210 180 100 80 style=WS_VISIBLE
  control 17 SysListView32 "" 315 180 100 80 style=LVS_REPORT|WS_VISIBLE
  control 18 msctls_statusbar32 "" 0 275 420 25 style=WS_VISIBLE
end
)";

// Fills the controls by messages alone and compares what the toolkit then shows, as told by
// DescribeShownWindow, with fixed texts. Later changes and the destruction of the window must
// arrive as well, which shows that the display follows the model beyond its first picture.
TEST_F(UiDisplay, EveryControlShowsWhatTheModelHolds) {
  std::string err;
  HINSTANCE all = LoadResourceBundleText(kAllControls, &err);
  ASSERT_NE(all, 0u) << err;
  HWND dlg = CreateDialogParam(all, 40, 0, nullptr, 0);
  ASSERT_NE(dlg, 0u);
  auto item = [&](int id) { return GetDlgItem(dlg, id); };
  auto send = [&](int id, UINT msg, WPARAM wp, LPARAM lp) { return SendMessage(item(id), msg, wp, lp); };
  auto text = [](const char* t) { return reinterpret_cast<LPARAM>(t); };
  send(2, BM_SETCHECK, BST_CHECKED, 0);
  send(4, BM_SETCHECK, BST_CHECKED, 0);
  SetDlgItemText(dlg, 6, "typed");
  SendMessage(item(6), EM_SETREADONLY, TRUE, 0);
  SetDlgItemText(dlg, 7, "two\nlines");
  for (const char* t : {"a", "b", "c"}) send(8, CB_ADDSTRING, 0, text(t));
  send(8, CB_SETCURSEL, 2, 0);
  send(9, CB_ADDSTRING, 0, text("x"));
  SetDlgItemText(dlg, 9, "free text");
  for (const char* t : {"p", "q", "r"}) send(10, LB_ADDSTRING, 0, text(t));
  // In a list with multiple selection wParam says select and lParam gives the entry, so entries 0
  // and 2 end up chosen.
  send(10, LB_SETSEL, TRUE, 0);
  send(10, LB_SETSEL, TRUE, 2);
  send(12, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(LoadBitmap(all, 77)));
  send(13, TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
  send(13, TBM_SETPOS, TRUE, 20);
  // No range is set, so the default of 0 to 100 applies and 25 shows as 0.25.
  send(14, PBM_SETPOS, 25, 0);
  TCITEM tab;
  tab.mask = TCIF_TEXT;
  for (const char* t : {"Audio", "Video"}) {
    tab.pszText = const_cast<char*>(t);
    // Index 9 lies past the end, which appends the tab: Audio comes first and Video second.
    send(15, TCM_INSERTITEM, 9, reinterpret_cast<LPARAM>(&tab));
  }
  send(15, TCM_SETCURSEL, 1, 0);
  TVINSERTSTRUCT node;
  node.hParent = TVI_ROOT;
  node.hInsertAfter = TVI_LAST;
  node.item.mask = TVIF_TEXT;
  node.item.pszText = const_cast<char*>("root");
  HTREEITEM root = static_cast<HTREEITEM>(send(16, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&node)));
  // The second insert reuses the structure with the first node's handle as parent, which makes the
  // leaf its child; the selection is then shown as 0:0.
  node.hParent = root;
  node.item.pszText = const_cast<char*>("leaf");
  HTREEITEM leaf = static_cast<HTREEITEM>(send(16, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&node)));
  send(16, TVM_SELECTITEM, TVGN_CARET, static_cast<LPARAM>(leaf));
  LVCOLUMN col;
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 50;
  for (int i = 0; i < 2; ++i) {
    col.pszText = const_cast<char*>(i ? "Size" : "File");
    send(17, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
  }
  LVITEM row;
  row.mask = LVIF_TEXT;
  row.pszText = const_cast<char*>("clip.avi");
  send(17, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&row));
  // The row exists by now; sub-item 1 is its second column.
  row.iSubItem = 1;
  row.pszText = const_cast<char*>("12 MB");
  send(17, LVM_SETITEMTEXT, 0, reinterpret_cast<LPARAM>(&row));
  LVITEM state;
  state.stateMask = state.state = LVIS_SELECTED;
  send(17, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  // The values are the right edges of the parts, and -1 lets the last one reach to the end of the
  // bar.
  int parts[] = {80, -1};
  send(18, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  send(18, SB_SETTEXT, 0, text("Idle"));
  send(18, SB_SETTEXT, 1, text("2 tasks"));
  EnableWindow(item(1), FALSE);
  ShowWindow(item(11), SW_HIDE);
  Settle();
  // The number before a combo's text is the selected entry. Control 9 shows -1 because its free
  // text was typed over the list and matches no entry. The ampersand in "&Go" becomes the
  // underscore with which GTK marks a mnemonic.
  struct Case {
    int id;
    const char* shown;
  } cases[] = {
      {1, "disabled button _Go"},
      {2, "check Check on"},
      {3, "radio One off"},
      {4, "radio Two on"},
      {5, "group Group"},
      {6, "entry typed read-only"},
      {7, "text two\nlines"},
      {8, "combo 2 c [a;b;c]"},
      {9, "combo -1 free text [x]"},
      {10, "list [p;q;r] selected 0,2"},
      {11, "hidden label Label"},
      {12, "image 6x4"},
      {13, "scale 20 of 0..50"},
      {14, "progress 0.25"},
      {15, "tabs Audio Video at 1"},
      {16, "tree [root(leaf)] selected 0:0"},
      {17, "rows {File,Size} [clip.avi,12 MB] selected 0"},
      {18, "status |Idle |2 tasks"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeShownWindow(item(c.id)), c.shown) << c.id;
  EXPECT_EQ(DescribeShownWindow(dlg), "window \"All controls\"");
  // A change the model makes afterwards reaches the display too.
  send(8, CB_DELETESTRING, 0, 0);
  send(14, PBM_SETPOS, 100, 0);
  SetWindowText(dlg, "Renamed");
  Settle();
  // With entry 0 gone, the selected "c" moves from 2 to 1 and must stay selected.
  EXPECT_EQ(DescribeShownWindow(item(8)), "combo 1 c [b;c]");
  EXPECT_EQ(DescribeShownWindow(item(14)), "progress 1.00");
  EXPECT_EQ(DescribeShownWindow(dlg), "window \"Renamed\"");
  // Kept now, because the dialog cannot be asked for its controls once it is destroyed.
  HWND combo = item(8);
  DestroyWindow(dlg);
  EXPECT_EQ(DescribeShownWindow(combo), "");  // gone from the display with its window
}

// The scroll codes in order of arrival. The list outlives a test, so the one that uses it clears
// it first.
std::vector<int> g_scrollCodes;
INT_PTR ScrollProc(HWND, UINT msg, WPARAM wp, LPARAM) {
  // The low word of wParam is the scroll code.
  if (msg == WM_HSCROLL) g_scrollCodes.push_back(LOWORD(wp));
  return msg == WM_INITDIALOG;
}

TEST_F(UiDisplay, DraggingATrackBarTellsTheParentWhileItMovesAndWhenItEnds) {
  std::string err;
  HINSTANCE all = LoadResourceBundleText(kAllControls, &err);
  ASSERT_NE(all, 0u) << err;
  g_scrollCodes.clear();
  HWND dlg = CreateDialogParam(all, 40, 0, ScrollProc, 0);
  ASSERT_NE(dlg, 0u);
  HWND track = GetDlgItem(dlg, 13);
  SendMessage(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
  Settle();
  int x, y, w, h;
  ASSERT_TRUE(d->Geometry(Xid(track), &x, &y, &w, &h));
  // Three quarters along the bar, so with a range of 0 to 50 the position must end up beyond the
  // middle, 25.
  d->Click(x + w * 3 / 4, y + h / 2);
  // Waits for the end code, not for the position, because the position can change before the last
  // notification has come.
  ASSERT_TRUE(PumpUntil([&] {
    return std::find(g_scrollCodes.begin(), g_scrollCodes.end(), TB_ENDTRACK) != g_scrollCodes.end();
  }));
  EXPECT_GT(SendMessage(track, TBM_GETPOS, 0, 0), 25);
  // The moves come first (the clip dialog follows them), the end last.
  EXPECT_EQ(g_scrollCodes.front(), TB_THUMBTRACK);
  EXPECT_EQ(g_scrollCodes.back(), TB_ENDTRACK);
  DestroyWindow(dlg);
}

// Runs the program as a separate process and knows it only by its window title and exit code. It
// works on a copy of the program folder and an empty home, so that settings of the person running
// the tests play no part.
TEST_F(UiDisplay, TheProgramShowsItsMainWindowAndEndsWhenItIsClosed) {
  ProgramDir prog;
  TempDir home;
  // Asks for the GTK interface by name, since the test support code puts the headless one into the
  // environment by default.
  std::vector<std::string> env = {"DISPLAY=" + d->name, "FENNOQUILL_UI=gtk", "HOME=" + home.path(),
                                  "XDG_CONFIG_HOME=" + home.path()};
  SpawnRequest req;
  req.program = prog.exe();
  req.argv = {"fennoquill"};
  req.environment = &env;
  req.stdoutFd = kStdNull;
  std::string err;
  pid_t pid = SpawnProgram(req, &err);
  ASSERT_GT(pid, 0) << err;
  CChildWatch watch(pid);
  unsigned long main = 0;
  // The window belongs to another process, so no message here announces it; the title is looked up
  // again after each short wait.
  PumpUntil([&] { return (main = d->FindTitled("Fennoquill")) != 0; }, 10000);
  ASSERT_NE(main, 0u) << "no main window on the display";
  int w = 0, h = 0;
  // If the geometry cannot be read, both sizes stay 0 and the checks below fail.
  d->Geometry(main, nullptr, nullptr, &w, &h);
  EXPECT_GE(w, 640);  // the main window's client area and its menu bar, if any
  EXPECT_GE(h, 480);
  // A request instead of a signal lets the program go through its normal shutdown, which is what
  // makes the exit code 0 meaningful.
  d->RequestClose(main);
  ASSERT_EQ(watch.Wait(10000), 1) << "the program did not end";
  EXPECT_EQ(watch.ExitCode(), 0);
}

}  // namespace

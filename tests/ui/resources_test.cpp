// The resource bundle's format: units, client sizes, names, pictures read
// from their files, and what a malformed bundle is refused with.
#include "platform/text.h"
#include "platform/ui/ui.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Parses a text that must be refused and hands back the error for the caller to search. A text
// that parses fails the test through EXPECT_FALSE but does not stop it, so the caller's own check
// still runs. The printed text is cut at 200 characters because one caller passes a menu nested
// 30000 deep.
std::string Refusal(const std::string& text) {
  CResourceBundle b;
  std::string err;
  EXPECT_FALSE(b.Parse(text, &err)) << text.substr(0, 200);
  return err;
}

TEST(UiBundleFormat, RefusalsNameTheLineAndTheWord) {
  struct Case {
    const char* text;
    const char* expected;  // part of the message
  } cases[] = {
      // Numbers past their range, before any sum can overflow.
      {"dialog 1 \"c\" 2147483647 0 10 10\nend\n", "line 1: x 2147483647 is out of range"},
      {"dialog 1 \"c\" 0 0 10 10\n  control 5 Button \"b\" 0 0 99999999999 1\nend\n", "line 2: width"},
      {"dialog 1 \"c\" 0 0 -5 10\nend\n", "line 1: width -5 is out of range"},
      {"dialog 70000 \"c\" 0 0 1 1\nend\n", "line 1: number 70000 is out of range"},
      {"menu 1\n  item 99999 \"x\"\nend\n", "line 2: command 99999"},
      {"bitmap 1 5000 2\n", "line 1: width 5000"},
      // Unknown words, wherever they are.
      {"dialog 1 \"c\" 0 0 1 1 stlye=WS_POPUP\nend\n", "line 1: unknown word 'stlye=WS_POPUP'"},
      {"dialog 1 \"c\" 0 0 1 1\n  control 5 Button \"b\" 0 0 1 1 tabstop\nend\n", "line 2: unknown word 'tabstop'"},
      {"dialog 1 \"c\" 0 0 1 1 units=inch\nend\n", "line 1: units are dlu or px"},
      {"dialog 1 \"c\" 0 0 1 1\n  control 5 Button \"b\" 0 0 1 1 style=BS_PUSHBUTON\nend\n",
       "line 2: unknown style 'BS_PUSHBUTON'"},
      {"menu 1\n  item 5 \"x\" chekced\nend\n", "line 2: unknown word 'chekced'"},
      {"accelerators 1\n  key F1 5 control\nend\n", "line 2: unknown word 'control'"},
      {"dialog 1 \"c\" 0 0 1 1\nend now\n", "line 2: unknown word after end"},
      {"bitmap 3 2 2 fill=FF0000\n", "line 1: unknown word 'fill=FF0000'"},
      // Raw numbers are no style.
      {"dialog 1 \"c\" 0 0 1 1 style=0x80000000\nend\n", "line 1: unknown style '0x80000000'"},
      {"dialog 1 \"c\" 0 0 1 1 exstyle=WS_POPUP\nend\n", "unknown style 'WS_POPUP'"},
      // A picture is a size or a file.
      {"bitmap 3 2 2 file=a.png\n", "line 1: a picture has a size or a file"},
      {"bitmap 3 file=/nonexistent/x.png\n", "line 1: cannot read picture /nonexistent/x.png"},
  };
  for (const auto& c : cases) EXPECT_NE(Refusal(c.text).find(c.expected), std::string::npos) << Refusal(c.text);
}

TEST(UiBundleFormat, TheFuzzFindingIsRefused) {
  std::string finding = ReadFile(std::string(FQ_SOURCE_DIR) + "/tests/fuzz/corpus/resources/rect-overflow.min");
  // An empty text would exercise nothing, so the test stops here rather than judge the message for
  // it.
  ASSERT_FALSE(finding.empty());
  EXPECT_NE(Refusal(finding).find("line 1: x 2147483647 is out of range"), std::string::npos);
}

TEST(UiBundleFormat, EveryFuzzSeedIsReadOrRefusedWithItsLine) {
  std::string out;
  // The path is quoted so that a space in the source directory stays part of one argument. With
  // its output captured, ls writes one name per line, which is what the split relies on.
  ASSERT_EQ(RunShell("ls " + ShellQuote(std::string(FQ_SOURCE_DIR) + "/tests/fuzz/corpus/resources"), &out), 0);
  for (const std::string& name : SplitText(out, "\n")) {
    // The listing ends in a line break, so the split can leave an empty piece; without this skip
    // the path read below would be the directory itself.
    if (name.empty()) continue;
    CResourceBundle b;
    std::string err;
    std::string text = ReadFile(std::string(FQ_SOURCE_DIR) + "/tests/fuzz/corpus/resources/" + name);
    if (!b.Parse(text, &err, "/nonexistent")) {
      // A seed may parse, and then nothing more is asked of it. If it is refused, the first five
      // characters of the error must be "line "; an empty error fails this comparison too.
      EXPECT_EQ(err.compare(0, 5, "line "), 0) << name << ": " << err;
    }
  }
}

TEST(UiBundleFormat, DeepMenusAreRefusedAtTheCap) {
  // Opens one menu, then depth popups inside each other, puts one item in the innermost and closes
  // everything. The menu needs an end of its own, hence depth + 1 of them: depth 2 gives one menu
  // line, two popups, one item and three ends.
  auto nested = [](int depth) {
    std::string t = "menu 4\n";
    for (int i = 0; i < depth; ++i) t += "popup \"p\"\n";
    t += "item 1 \"x\"\n";
    for (int i = 0; i <= depth; ++i) t += "end\n";
    return t;
  };
  CResourceBundle ok;
  std::string err;
  // The menu itself counts as a level, so kMaxMenuDepth - 1 popups make the deepest nesting that
  // is still accepted.
  EXPECT_TRUE(ok.Parse(nested(kMaxMenuDepth - 1), &err)) << err;
  std::string deep = Refusal(nested(30000));
  EXPECT_NE(deep.find("menus nest deeper than 16 levels"), std::string::npos) << deep;
  EXPECT_NE(deep.find(StrPrintf("line %d:", kMaxMenuDepth + 1)), std::string::npos) << deep;
}

// A backend that reports the dialog base units of a larger font.
struct WideFontBackend : CHeadlessBackend {
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height, so 8 by 16 makes each unit two pixels both ways.
  SIZE DialogBaseUnits() override { return SIZE{8, 16}; }
};

TEST(UiBundleFormat, DialogUnitsScaleByTheFontAndTheSizeIsTheClientArea) {
  // Dialog 10 asks for dialog units and a menu; dialog 11 names no units and is read as pixels.
  // Both have the same button numbers, but only the first may be scaled.
  const char* text = R"(
menu 20
  popup "f"
    item 1 "x"
  end
end
dialog 10 "units" 4 8 200 100 units=dlu style=WS_POPUP|WS_CAPTION|WS_SYSMENU menu=20
  control 1 Button "OK" 10 80 50 14 style=BS_DEFPUSHBUTTON
  control 2 Static "label" -1 0 20 8 style=SS_RIGHT
end
dialog 11 "pixels" 0 0 300 200 style=WS_POPUP|WS_CAPTION
  control 1 Button "OK" 10 80 50 14
end
)";
  std::string err;
  HINSTANCE inst = LoadResourceBundleText(text, &err);
  ASSERT_NE(inst, 0u) << err;
  // The font is put in place after the bundle is parsed and before the dialog is created, so the
  // units have to be scaled at creation.
  SetUiBackend(std::make_shared<WideFontBackend>());
  HWND d = CreateDialogParam(inst, 10, 0, nullptr, 0);
  ASSERT_NE(d, 0u);
  RECT client, button;
  GetClientRect(d, &client);
  EXPECT_EQ(client.right, 400);   // 200 * 8 / 4
  EXPECT_EQ(client.bottom, 200);  // 100 * 16 / 8
  RECT frame;
  GetWindowRect(d, &frame);
  RECT expected{0, 0, 400, 200};
  // The last argument is TRUE because the template has a menu, whose height belongs to the frame.
  // Only widths and heights are compared, since the adjusted rectangle starts left of and above
  // zero.
  AdjustWindowRect(&expected, WS_POPUP | WS_CAPTION | WS_SYSMENU, TRUE);
  EXPECT_EQ(frame.right - frame.left, expected.right - expected.left);
  EXPECT_EQ(frame.bottom - frame.top, expected.bottom - expected.top);
  GetWindowRect(GetDlgItem(d, 1), &button);
  POINT origin{0, 0};
  // Window rectangles are in screen coordinates. Taking off the client area's origin gives the
  // button's place inside the dialog: 10 * 8 / 4 = 20 across and 80 * 16 / 8 = 160 down.
  ClientToScreen(d, &origin);
  EXPECT_EQ(button.left - origin.x, 20);
  EXPECT_EQ(button.top - origin.y, 160);
  EXPECT_EQ(button.right - button.left, 100);
  EXPECT_EQ(button.bottom - button.top, 28);
  // The static kind is a number inside the style, so the other bits are masked off before
  // comparing. This control also has x = -1: a position may be negative, while a negative width is
  // refused.
  EXPECT_EQ(GetWindowLong(GetDlgItem(d, 2), GWL_STYLE) & SS_TYPEMASK, static_cast<LONG>(SS_RIGHT));
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(d, 2)), 2);
  DestroyWindow(d);
  // Pixel templates keep their numbers whatever the font.
  HWND p = CreateDialogParam(inst, 11, 0, nullptr, 0);
  ASSERT_NE(p, 0u);
  GetClientRect(p, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 200);
  DestroyWindow(p);
  // The backend is shared by the whole process, so the wide font must not stay behind for the
  // tests that follow.
  SetUiBackend(nullptr);
}

TEST(UiBundleFormat, PicturesAreReadFromTheirFiles) {
  TempDir dir;
  std::string out;
  // A 4x3 picture, red on the left half, blue on the right, made by ffmpeg.
  ASSERT_EQ(RunShell("ffmpeg -v error -f lavfi -i color=c=red:s=2x3,format=rgb24 -f lavfi -i "
                     "color=c=blue:s=2x3,format=rgb24 -filter_complex hstack -frames:v 1 -y " +
                         ShellQuote(dir.file("skin.png")),
                     &out),
            0)
      << out;
  // The picture is named without a directory, so it has to be found beside the bundle. The same
  // file serves as a bitmap and as a png resource.
  dir.write("fqres.res", "bitmap 268 file=skin.png\npng 292 file=skin.png\n");
  int errNo = 0;
  // The caller names fqres.dll although the file on disk is fqres.res; the loader has to make that
  // step itself.
  ASSERT_TRUE(LoadResourceBundle(dir.file("fqres.dll"), &errNo)) << errNo;
  HBITMAP b = LoadBitmap(0, 268);
  SIZE s;
  ASSERT_TRUE(GetBitmapSize(b, &s));
  EXPECT_EQ(s.cx, 4);
  EXPECT_EQ(s.cy, 3);
  // Opposite corners are read: (0, 0) lies in the red half and (3, 2) is the last pixel of a 4x3
  // picture, in the blue half. Swapped colour channels or swapped halves would fail here.
  EXPECT_EQ(GetBitmapPixel(b, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetBitmapPixel(b, 3, 2), RGB(0, 0, 255));
  EXPECT_NE(LoadPicture(0, kResPng, 292), 0u);
  DeleteObject(b);
  // Module 0 stands for the loaded bundle, so it is released before another test looks resources
  // up there.
  FreeResourceBundle();
}

}  // namespace

// Bound controls on a real display: a person's click on a check box and
// choice in a combo box reach the preferences they are bound to, and a
// preference changed elsewhere shows in the control.
#include <gtest/gtest.h>

#include "core/prefs.h"
#include "gui/binding.h"
#include "platform/system.h"
#include "platform/ui/gtk/gtkbackend.h"
#include "support/testsupport.h"
#include "support/xdisplay.h"

#include <functional>

#include <X11/keysym.h>

namespace {

const char kDefs[] = R"(<FennoquillPrefs>
 <node key="d" type="node">
  <node key="flag" type="bool"><value>false</value></node>
  <node key="quality" type="enum"><enum>low|medium|high</enum></node>
 </node>
</FennoquillPrefs>)";

const char kBundle[] = R"(
dialog 970 "Bound" 20 20 220 100 style=WS_POPUP|WS_CAPTION|WS_VISIBLE
  control 1 Button "flag" 10 10 120 24 style=BS_AUTOCHECKBOX|WS_VISIBLE|WS_TABSTOP
  control 2 ComboBox "" 10 50 120 100 style=CBS_DROPDOWNLIST|WS_VISIBLE|WS_TABSTOP
end
)";

PrefBinding g_rows[] = {{1, "d.flag", 0, kBindEdit}, {2, "d.quality", 0, kBindEdit}, {0, nullptr, 0, kBindEdit}};

struct BoundPage : CDialogWindow {
  PrefBinding* GetBindings() override { return g_rows; }
  bool OnInitHook() override {
    UpdateControls();
    return true;
  }
};

bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
  uint32_t end = GetTickCount32() + static_cast<uint32_t>(ms);
  while (static_cast<int32_t>(end - GetTickCount32()) > 0) {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    if (done()) return true;
    WaitMessage(20);
  }
  return done();
}

TEST(GuiDisplay, ACheckBoxAndAComboBoxReachTheirBindings) {
  CTestDisplay* d = CTestDisplay::Get();
  if (!d) GTEST_SKIP() << "no X display for the test: " << CTestDisplay::Failure();
  std::string err;
  auto backend = StartGtkBackend(&err);
  ASSERT_TRUE(backend) << err;
  SetUiBackend(backend);
  ASSERT_EQ(LoadCorePrefs(true, kDefs, sizeof(kDefs) - 1, "FennoquillPrefs"), 0);
  HINSTANCE inst = LoadResourceBundleText(kBundle, &err);
  ASSERT_NE(inst, 0u) << err;
  BoundPage page;
  ASSERT_NE(page.CreateDialog(inst, 970, 0), 0u);
  auto settle = [] {
    FlushGtkBackend();
    PumpUntil([] { return false; }, 150);
    FlushGtkBackend();
  };
  settle();
  auto centre = [&](int id, int* x, int* y) {
    int w, h;
    ASSERT_TRUE(d->Geometry(UiBackend()->NativeWindowId(page.GetItem(id)), x, y, &w, &h));
    *x += w / 2;
    *y += h / 2;
  };
  int x, y;
  d->Focus(d->Toplevel(UiBackend()->NativeWindowId(page.m_hWnd)));
  centre(1, &x, &y);
  d->Click(x, y);
  EXPECT_TRUE(PumpUntil([] { return GetPrefInt("d.flag") == 1; }));
  // The combo box lists the enum's names; the second one is chosen from
  // its list.
  EXPECT_EQ(page.GetComboItemText(2, 1), "medium");
  centre(2, &x, &y);
  d->Click(x, y);
  settle();
  d->Key(XK_Down);
  d->Key(XK_Return);
  EXPECT_TRUE(PumpUntil([] { return GetPrefInt("d.quality") == 1; })) << GetPrefInt("d.quality");
  // A preference set elsewhere shows once the page refreshes.
  SetPrefInt("d.flag", 0);
  SetLastEdited(0, 0);
  page.UpdateControls();
  settle();
  EXPECT_EQ(DescribeShownWindow(page.GetItem(1)), "check flag off");
  page.Destroy();
  SetUiBackend(nullptr);
}

}  // namespace

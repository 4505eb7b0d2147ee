// Every dialog template the program ships is created, and holds the
// controls (ids, classes and the styles the code relies on) that the
// dialog's own description gives. A template added to the bundle gets its
// row here.
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// What one control must look like. With mask and value left at 0 the style check becomes 0 == 0,
// so only id and class count. A flag is checked by giving it as both mask and value.
struct Expected {
  int id;
  const char* cls;
  DWORD mask = 0, value = 0;  // style & mask == value
};

// A button's kind is a number in the low bits of its style, not a set of flags, so the whole field
// is compared. Testing one bit would mix kinds up: BS_DEFPUSHBUTTON is 1 and BS_AUTOCHECKBOX is 3,
// which contains that bit.
const DWORD kButtonType = BS_TYPEMASK;
// Keyed by template id. A row lists controls that must be there; others in the template are not
// reported. Control ids are unique only within a dialog, so 1090 can appear in several rows. A
// template with nothing to check still needs an empty row, because a missing one fails the test.
const std::map<int, std::vector<Expected>> kTemplates = {
    // The stand-in main window: no controls yet.
    {101, {}},
    {150,
     {{1, WC_BUTTON, kButtonType, BS_DEFPUSHBUTTON}, {2, WC_BUTTON}, {4, WC_BUTTON}, {1104, WC_BUTTON},
      {1072, WC_COMBOBOX, CBS_DROPDOWNLIST, CBS_DROPDOWNLIST}, {1073, WC_COMBOBOX, CBS_DROPDOWNLIST, CBS_DROPDOWNLIST},
      {1090, WC_EDIT}, {1078, WC_BUTTON}, {1001, WC_LISTBOX, LBS_EXTENDEDSEL, LBS_EXTENDEDSEL},
      {1003, WC_LISTBOX, LBS_EXTENDEDSEL, LBS_EXTENDEDSEL}, {1070, WC_EDIT, ES_MULTILINE, ES_MULTILINE}}},
    {167,
     {{1040, WC_EDIT, ES_READONLY, ES_READONLY}, {1041, WC_EDIT, ES_READONLY, ES_READONLY},
      {1043, WC_EDIT, ES_READONLY, ES_READONLY}, {1042, WC_EDIT, ES_READONLY, ES_READONLY},
      {1044, WC_EDIT, ES_READONLY, ES_READONLY}, {1039, WC_EDIT, ES_READONLY, ES_READONLY},
      {1037, WC_EDIT, ES_READONLY, ES_READONLY}, {1034, WC_EDIT, ES_READONLY, ES_READONLY},
      {1030, WC_EDIT, ES_READONLY, ES_READONLY}, {1031, WC_EDIT, ES_READONLY, ES_READONLY},
      {1049, WC_EDIT, ES_READONLY, ES_READONLY}, {1032, WC_EDIT, ES_READONLY, ES_READONLY},
      {1033, WC_EDIT, ES_READONLY, ES_READONLY}, {1035, WC_EDIT, ES_READONLY, ES_READONLY},
      {1036, WC_EDIT, ES_READONLY, ES_READONLY}, {1045, WC_EDIT, ES_READONLY, ES_READONLY},
      {1048, WC_EDIT, ES_READONLY, ES_READONLY}, {1038, WC_EDIT, ES_READONLY, ES_READONLY},
      {1046, WC_EDIT, ES_READONLY, ES_READONLY}, {1047, WC_EDIT, ES_READONLY, ES_READONLY},
      {1066, WC_BUTTON, kButtonType, BS_AUTOCHECKBOX}, {1294, WC_BUTTON, kButtonType, BS_GROUPBOX}}},
    {201,
     {{1090, WC_EDIT}, {1091, WC_EDIT}, {1092, WC_EDIT}, {1093, WC_EDIT}, {1094, WC_EDIT}, {1095, WC_EDIT},
      {1096, WC_EDIT}, {1097, WC_EDIT}, {1098, WC_EDIT}, {1099, WC_EDIT}, {1100, WC_EDIT}, {1101, WC_EDIT},
      {1102, WC_EDIT}, {1070, WC_EDIT, ES_MULTILINE, ES_MULTILINE}, {2, WC_BUTTON},
      {1, WC_BUTTON, WS_DISABLED, WS_DISABLED}}},
    {250, {{1090, WC_EDIT}, {1271, WC_STATIC}, {1, WC_BUTTON, kButtonType, BS_DEFPUSHBUTTON}}},
    {283, {{1090, WC_EDIT}, {1, WC_BUTTON}, {2, WC_BUTTON}, {1105, WC_BUTTON}, {5, WC_BUTTON}, {1106, WC_BUTTON}}},
    {293,
     {{1, WC_BUTTON}, {2, WC_BUTTON}, {1243, WC_BUTTON, kButtonType, BS_AUTOCHECKBOX}, {1244, WC_STATIC},
      {1245, WC_BUTTON}}},
    {318,
     {{1001, WC_LISTBOX}, {1066, WC_BUTTON, kButtonType, BS_AUTOCHECKBOX}, {1002, WC_LISTBOX},
      {1160, WC_BUTTON, kButtonType, BS_AUTOCHECKBOX}, {1090, WC_EDIT}, {1070, WC_EDIT}, {1091, WC_EDIT},
      {1295, WC_COMBOBOX, CBS_DROPDOWNLIST, CBS_DROPDOWNLIST}, {1, WC_BUTTON}}},
};

TEST(UiShippedTemplates, EveryTemplateHoldsTheControlsItsDialogNames) {
  int err = 0;
  ASSERT_TRUE(LoadResourceBundle(std::string(FQ_PROG_DIR) + "/fqres.dll", &err)) << err;
  auto bundle = BundleFor(0);
  ASSERT_TRUE(bundle);
  std::vector<int> ids = bundle->DialogIds();
  // With no ids the loop would run zero times and the test would pass without checking anything.
  ASSERT_FALSE(ids.empty());
  for (int id : ids) {
    auto expected = kTemplates.find(id);
    // Has to be a fatal check, since the row is dereferenced further down.
    ASSERT_NE(expected, kTemplates.end()) << "template " << id << " has no row in this test";
    // No dialog procedure is given, so the controls are seen as the template makes them, before
    // any program code could change a style.
    HWND d = CreateDialogParam(0, id, 0, nullptr, 0);
    ASSERT_NE(d, 0u) << "template " << id;
    RECT client;
    // A client rectangle starts at 0, 0, so right and bottom are the width and height that the
    // controls are measured against.
    GetClientRect(d, &client);
    for (const Expected& e : expected->second) {
      HWND c = GetDlgItem(d, e.id);
      ASSERT_NE(c, 0u) << "template " << id << " control " << e.id;
      EXPECT_EQ(GetClassNameString(c), e.cls) << "template " << id << " control " << e.id;
      // GetWindowLong returns a signed value; the cast keeps the masking and the comparison
      // unsigned, like the expected value.
      EXPECT_EQ(static_cast<DWORD>(GetWindowLong(c, GWL_STYLE)) & e.mask, e.value)
          << "template " << id << " control " << e.id;
    }
    // Every control lies inside the client area (a combo box's list may
    // reach beyond it).
    for (const auto& c : bundle->FindDialog(id)->controls) {
      // The template holds its rectangles in its own units, so they are turned into pixels before
      // being set against the client area. This loop covers each control of the template, also
      // those without an entry in the table.
      RECT r = TemplateRectToPixels(*bundle->FindDialog(id), c.rect);
      EXPECT_LE(r.right, client.right) << "template " << id << " control " << c.id;
      if (c.className != WC_COMBOBOX) {
        EXPECT_LE(r.bottom, client.bottom) << "template " << id << " control " << c.id;
      }
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
    }
    // The dialog goes at the end of each pass, so one template is on show at a time.
    DestroyWindow(d);
  }
  FreeResourceBundle();
}

}  // namespace

// The resource bundle: dialog templates, menus, accelerator tables, strings
// and pictures, keyed by type and number, read from a text file of our own.
// It stands in for the resource library the front end loads by a ".dll"
// name: "<folder>/fqres.dll" is read from "<folder>/fqres.res", together
// with every "<folder>/fqres-*.res" beside it (later parts of the front end
// add their own files that way).
//
// The format, one entry per line ('#' starts a comment line; texts are in
// double quotes with \" \\ \t \n escapes; numbers are decimal or 0x hex;
// styles are style names joined by '|', never bare numbers):
//
//   dialog <id> "<caption>" <x> <y> <w> <h> [units=dlu|px] [style=...] [exstyle=...] [menu=<id>]
//     control <id> <class> "<text>" <x> <y> <w> <h> [style=...] [exstyle=...]
//   end
//   menu <id>
//     popup "<text>"
//       item <command> "<text>" [checked] [grayed]
//       separator
//     end
//   end
//   accelerators <id>
//     key <key> <command> [ctrl] [shift] [alt]      (key: F1..F24, A..Z, 0..9, DELETE, ...)
//   end
//   string <id> "<text>"
//   bitmap|icon|png <id> <width> <height> [<RRGGBB fill>]
//   bitmap|icon|png <id> file=<name>                 (decoded from the file beside the bundle)
//   pixels <type> <id> <x> <y> <w> <h> <RRGGBB>     (paints a rectangle of a picture)
//
// A dialog's size is the size of its client area, as in the templates the
// front end was designed with: the frame, caption and menu bar come on top.
// Its rectangles are in pixels, or with units=dlu in dialog units: a
// horizontal unit is a quarter of the dialog font's average character
// width, a vertical one an eighth of its height (the display backend tells
// the font, so templates keep their proportions with larger widgets).
// Positions lie within -32768..32767 and sizes within 0..32767; ids within
// 1..65535 (control ids 0..65535, or -1 for a static that is never
// addressed). Menus nest at most kMaxMenuDepth levels. Every word a line
// does not know is an error with its line number.
#pragma once

#include "platform/ui/uitypes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct DialogControlTemplate {
  int id = 0;
  std::string className;
  std::string text;
  RECT rect;
  DWORD style = 0;
  DWORD exStyle = 0;
};

enum TemplateUnits { kUnitsPixels, kUnitsDialog };
constexpr int kMaxMenuDepth = 16;

struct DialogTemplate {
  int id = 0;
  std::string caption;
  RECT rect;  // x, y and the client area's size, in the template's units
  TemplateUnits units = kUnitsPixels;
  DWORD style = 0;
  DWORD exStyle = 0;
  int menuId = 0;
  std::vector<DialogControlTemplate> controls;
};

struct MenuTemplateItem {
  std::string text;
  int id = 0;
  bool separator = false;
  bool checked = false;
  bool grayed = false;
  bool popup = false;
  std::vector<MenuTemplateItem> items;
};

constexpr UINT FVIRTKEY = 0x1;
constexpr UINT FSHIFT = 0x4;
constexpr UINT FCONTROL = 0x8;
constexpr UINT FALT = 0x10;
struct AccelEntry {
  int key = 0;
  UINT modifiers = 0;  // FSHIFT, FCONTROL, FALT
  int command = 0;
};

enum ResourceType { kResDialog = 1, kResMenu, kResAccelerators, kResString, kResBitmap, kResIcon, kResPng };

struct PictureResource {
  int width = 0, height = 0;
  std::string file;
  std::vector<COLORREF> pixels;  // width * height, row by row
  COLORREF At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

class CResourceBundle {
 public:
  // Reads a bundle text; false with a message ("line N: ...") on the first
  // malformed line. Entries of an earlier text with the same type and
  // number are replaced.
  // Picture files are looked up in pictureFolder ("" is the current one).
  bool Parse(const std::string& text, std::string* error, const std::string& pictureFolder = "");
  bool LoadFile(const std::string& path, std::string* error);

  const DialogTemplate* FindDialog(int id) const;
  // The numbers of the dialog templates, in order.
  std::vector<int> DialogIds() const;
  const MenuTemplateItem* FindMenu(int id) const;
  const std::vector<AccelEntry>* FindAccelerators(int id) const;
  const std::string* FindString(int id) const;
  const PictureResource* FindPicture(ResourceType type, int id) const;
  bool Has(ResourceType type, int id) const;

 private:
  std::map<int, DialogTemplate> dialogs_;
  std::map<int, MenuTemplateItem> menus_;
  std::map<int, std::vector<AccelEntry>> accels_;
  std::map<int, std::string> strings_;
  std::map<std::pair<int, int>, PictureResource> pictures_;
};

// Loads the bundle that stands in for a ".dll" resource library (see above);
// false with *errorNumber set (ENOENT when the file is missing, EINVAL when
// it is malformed). The loaded bundle becomes the resource module.
bool LoadResourceBundle(const std::string& dllPath, int* errorNumber);
// The bundle file a library name maps to.
std::string ResourceBundlePath(const std::string& dllPath);
// A bundle from a text (tests); returns its instance, 0 on error.
HINSTANCE LoadResourceBundleText(const std::string& text, std::string* error);
// The instance of the last loaded bundle, 0 when none.
HINSTANCE GetResourceInstance();
void SetResourceInstance(HINSTANCE instance);
// The bundle of an instance; 0 and the program's own module mean the
// resource module.
std::shared_ptr<const CResourceBundle> BundleFor(HINSTANCE instance);
void UnloadResourceBundles();
// Releases the resource module loaded by LoadResourceBundle.
void FreeResourceBundle();

int LoadString(HINSTANCE instance, UINT id, char* buffer, int size);

// A rectangle of a template (control or dialog) in pixels: dialog units are
// scaled by the backend's dialog base units, pixels stay as they are.
RECT TemplateRectToPixels(const DialogTemplate& t, const RECT& r);
// Dialog units to pixels with the backend's base units.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The dialog base units: average character width in the low word, height
// in the high word.
LONG GetDialogBaseUnits();

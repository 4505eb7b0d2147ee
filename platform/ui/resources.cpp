#include "platform/ui/resources.h"

#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/listcontrols.h"
#include "platform/ui/window.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

struct Token {
  std::string text;
  bool quoted = false;
};

bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
  size_t i = 0, n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < n) {
          char e = line[i++];
          t.text += e == 't' ? '\t' : e == 'n' ? '\n' : e;
        } else {
          t.text += d;
        }
      }
      if (!closed) {
        error = "unterminated text";
        return false;
      }
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text += line[i++];
    }
    out.push_back(t);
  }
  return true;
}

bool ParseNumber(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 0);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

bool ParseInt(const std::string& s, int* out) {
  long v;
  if (!ParseNumber(s, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

struct StyleName {
  const char* name;
  DWORD value;
};
const StyleName kStyles[] = {
    {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD}, {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP},
    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX}, {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE}, {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_BITMAP", BS_BITMAP}, {"CBS_SIMPLE", CBS_SIMPLE}, {"CBS_DROPDOWN", CBS_DROPDOWN},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST}, {"ES_MULTILINE", ES_MULTILINE}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_READONLY", ES_READONLY}, {"ES_NUMBER", ES_NUMBER}, {"LBS_NOTIFY", LBS_NOTIFY},
    {"LBS_MULTIPLESEL", LBS_MULTIPLESEL}, {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL}, {"SS_BITMAP", SS_BITMAP},
    {"SS_NOTIFY", SS_NOTIFY}, {"TBS_VERT", TBS_VERT}, {"LVS_REPORT", LVS_REPORT}, {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
    {"TTS_ALWAYSTIP", TTS_ALWAYSTIP}, {"TTS_BALLOON", TTS_BALLOON},
    {"WS_EX_TOPMOST", WS_EX_TOPMOST}, {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY},
    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW}, {"WS_EX_LAYERED", WS_EX_LAYERED}, {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
};

bool ParseStyle(const std::string& s, DWORD* out) {
  DWORD v = 0;
  for (const std::string& part : SplitText(s, "|")) {
    long n;
    if (ParseNumber(part, &n)) {
      v |= static_cast<DWORD>(n);
      continue;
    }
    bool found = false;
    for (const auto& st : kStyles)
      if (part == st.name) {
        v |= st.value;
        found = true;
        break;
      }
    if (!found) return false;
  }
  *out = v;
  return true;
}

bool ParseColor(const std::string& s, COLORREF* out) {
  if (s.size() != 6) return false;
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 16);
  if (!end || *end) return false;
  *out = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return true;
}

int KeyCode(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    int n;
    if (ParseInt(name.substr(1), &n) && n >= 1 && n <= 24) return VK_F1 + n - 1;
  }
  static const std::pair<const char*, int> kNames[] = {
      {"DELETE", VK_DELETE}, {"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"SPACE", VK_SPACE}, {"TAB", VK_TAB},
      {"BACK", VK_BACK},     {"INSERT", 0x2D},      {"HOME", 0x24},        {"END", 0x23},       {"PRIOR", 0x21},
      {"NEXT", 0x22},        {"LEFT", 0x25},        {"UP", 0x26},          {"RIGHT", 0x27},     {"DOWN", 0x28},
  };
  for (auto& [n, v] : kNames)
    if (EqualsNoCase(name.c_str(), n)) return v;
  int v;
  if (ParseInt(name, &v) && v > 0 && v < 256) return v;
  return 0;
}

// Options of the form name=value after the fixed fields.
bool ReadOptions(const std::vector<Token>& t, size_t from, std::map<std::string, std::string>& opts,
                 std::vector<std::string>& flags) {
  for (size_t i = from; i < t.size(); ++i) {
    if (t[i].quoted) return false;
    size_t eq = t[i].text.find('=');
    if (eq == std::string::npos) flags.push_back(t[i].text);
    else opts[t[i].text.substr(0, eq)] = t[i].text.substr(eq + 1);
  }
  return true;
}

bool ReadRect(const std::vector<Token>& t, size_t at, RECT* r) {
  if (t.size() < at + 4) return false;
  int x, y, w, h;
  if (!ParseInt(t[at].text, &x) || !ParseInt(t[at + 1].text, &y) || !ParseInt(t[at + 2].text, &w) ||
      !ParseInt(t[at + 3].text, &h) || w < 0 || h < 0)
    return false;
  *r = RECT{x, y, x + w, y + h};
  return true;
}

ResourceType PictureType(const std::string& word) {
  if (word == "bitmap") return kResBitmap;
  if (word == "icon") return kResIcon;
  if (word == "png") return kResPng;
  return static_cast<ResourceType>(0);
}

std::mutex g_bundlesLock;
std::map<HINSTANCE, std::shared_ptr<CResourceBundle>> g_bundles;
HINSTANCE g_resourceInstance = 0;
HINSTANCE g_nextInstance = 0x10000000;

HINSTANCE Register(std::shared_ptr<CResourceBundle> b) {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  HINSTANCE h = g_nextInstance;
  g_nextInstance += 0x10000;
  g_bundles[h] = std::move(b);
  g_resourceInstance = h;
  return h;
}

}  // namespace

bool CResourceBundle::Parse(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  enum Block { kNone, kDialog, kMenu, kAccel } block = kNone;
  DialogTemplate dlg;
  MenuTemplateItem menuRoot;
  std::vector<MenuTemplateItem*> menuStack;
  int accelId = 0;
  std::vector<AccelEntry> accel;
  auto fail = [&](const char* what) {
    if (error) *error = StrPrintf("line %d: %s", lineNo, what);
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    std::vector<Token> t;
    std::string terr;
    if (!Tokenize(trimmed, t, terr)) return fail(terr.c_str());
    const std::string& word = t[0].text;
    std::map<std::string, std::string> opts;
    std::vector<std::string> flags;
    if (block == kDialog) {
      if (word == "end") {
        dialogs_[dlg.id] = dlg;
        block = kNone;
        continue;
      }
      if (word != "control") return fail("expected control or end");
      DialogControlTemplate c;
      if (t.size() < 8 || !ParseInt(t[1].text, &c.id) || !t[3].quoted || !ReadRect(t, 4, &c.rect))
        return fail("control needs id, class, text and rectangle");
      c.className = t[2].text;
      c.text = t[3].text;
      if (!ReadOptions(t, 8, opts, flags) || !flags.empty()) return fail("bad control option");
      if (opts.count("style") && !ParseStyle(opts["style"], &c.style)) return fail("bad style");
      if (opts.count("exstyle") && !ParseStyle(opts["exstyle"], &c.exStyle)) return fail("bad extended style");
      dlg.controls.push_back(c);
      continue;
    }
    if (block == kMenu) {
      MenuTemplateItem* cur = menuStack.back();
      if (word == "end") {
        menuStack.pop_back();
        if (menuStack.empty()) block = kNone;
        continue;
      }
      MenuTemplateItem item;
      if (word == "separator") {
        item.separator = true;
        cur->items.push_back(item);
        continue;
      }
      if (word == "popup") {
        if (t.size() < 2 || !t[1].quoted) return fail("popup needs a text");
        item.popup = true;
        item.text = t[1].text;
        if (!ReadOptions(t, 2, opts, flags)) return fail("bad popup option");
        cur->items.push_back(item);
        menuStack.push_back(&cur->items.back());
        continue;
      }
      if (word != "item") return fail("expected item, popup, separator or end");
      if (t.size() < 3 || !ParseInt(t[1].text, &item.id) || !t[2].quoted) return fail("item needs a command and a text");
      item.text = t[2].text;
      if (!ReadOptions(t, 3, opts, flags)) return fail("bad item option");
      for (auto& f : flags) {
        if (f == "checked") item.checked = true;
        else if (f == "grayed") item.grayed = true;
        else return fail("unknown item flag");
      }
      cur->items.push_back(item);
      continue;
    }
    if (block == kAccel) {
      if (word == "end") {
        accels_[accelId] = accel;
        block = kNone;
        continue;
      }
      AccelEntry e;
      if (word != "key" || t.size() < 3 || !(e.key = KeyCode(t[1].text)) || !ParseInt(t[2].text, &e.command))
        return fail("expected key <key> <command> or end");
      if (!ReadOptions(t, 3, opts, flags)) return fail("bad key option");
      for (auto& f : flags) {
        if (f == "ctrl") e.modifiers |= FCONTROL;
        else if (f == "shift") e.modifiers |= FSHIFT;
        else if (f == "alt") e.modifiers |= FALT;
        else return fail("unknown key modifier");
      }
      accel.push_back(e);
      continue;
    }
    int id = 0;
    if (t.size() < 2 || (word != "pixels" && !ParseInt(t[1].text, &id))) return fail("expected an entry type and a number");
    if (word == "dialog") {
      dlg = DialogTemplate{};
      dlg.id = id;
      if (t.size() < 7 || !t[2].quoted || !ReadRect(t, 3, &dlg.rect)) return fail("dialog needs caption and rectangle");
      dlg.caption = t[2].text;
      if (!ReadOptions(t, 7, opts, flags) || !flags.empty()) return fail("bad dialog option");
      if (opts.count("style") && !ParseStyle(opts["style"], &dlg.style)) return fail("bad style");
      if (opts.count("exstyle") && !ParseStyle(opts["exstyle"], &dlg.exStyle)) return fail("bad extended style");
      if (opts.count("menu") && !ParseInt(opts["menu"], &dlg.menuId)) return fail("bad menu");
      block = kDialog;
    } else if (word == "menu") {
      menuRoot = MenuTemplateItem{};
      menuRoot.id = id;
      menus_[id] = menuRoot;
      menuStack.assign(1, &menus_[id]);
      menus_[id].items.clear();
      block = kMenu;
    } else if (word == "accelerators") {
      accelId = id;
      accel.clear();
      block = kAccel;
    } else if (word == "string") {
      if (t.size() != 3 || !t[2].quoted) return fail("string needs a text");
      strings_[id] = t[2].text;
    } else if (ResourceType type = PictureType(word)) {
      PictureResource p;
      if (t.size() < 4 || !ParseInt(t[2].text, &p.width) || !ParseInt(t[3].text, &p.height) || p.width <= 0 ||
          p.height <= 0 || p.width > 4096 || p.height > 4096)
        return fail("picture needs a size up to 4096x4096");
      COLORREF fill = 0;
      size_t next = 4;
      if (t.size() > 4 && t[4].text.find('=') == std::string::npos) {
        if (!ParseColor(t[4].text, &fill)) return fail("bad colour");
        next = 5;
      }
      if (!ReadOptions(t, next, opts, flags) || !flags.empty()) return fail("bad picture option");
      p.file = opts["file"];
      p.pixels.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), fill);
      pictures_[{type, id}] = p;
    } else if (word == "pixels") {
      ResourceType type = PictureType(t[1].text);
      int pid;
      RECT r;
      COLORREF color;
      if (!type || t.size() != 8 || !ParseInt(t[2].text, &pid) || !ReadRect(t, 3, &r) || !ParseColor(t[7].text, &color))
        return fail("pixels needs type, number, rectangle and colour");
      auto it = pictures_.find({type, pid});
      if (it == pictures_.end()) return fail("pixels for an unknown picture");
      PictureResource& p = it->second;
      for (int y = std::max<int>(0, r.top); y < std::min<int>(p.height, r.bottom); ++y)
        for (int x = std::max<int>(0, r.left); x < std::min<int>(p.width, r.right); ++x)
          p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)] = color;
    } else {
      return fail("unknown entry type");
    }
  }
  if (block != kNone) {
    ++lineNo;
    return fail("missing end");
  }
  return true;
}

bool CResourceBundle::LoadFile(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string err;
  if (!Parse(ss.str(), &err)) {
    if (error) *error = path + ": " + err;
    return false;
  }
  return true;
}

const DialogTemplate* CResourceBundle::FindDialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}
const MenuTemplateItem* CResourceBundle::FindMenu(int id) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : &it->second;
}
const std::vector<AccelEntry>* CResourceBundle::FindAccelerators(int id) const {
  auto it = accels_.find(id);
  return it == accels_.end() ? nullptr : &it->second;
}
const std::string* CResourceBundle::FindString(int id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? nullptr : &it->second;
}
const PictureResource* CResourceBundle::FindPicture(ResourceType type, int id) const {
  auto it = pictures_.find({type, id});
  return it == pictures_.end() ? nullptr : &it->second;
}
bool CResourceBundle::Has(ResourceType type, int id) const {
  switch (type) {
    case kResDialog: return FindDialog(id) != nullptr;
    case kResMenu: return FindMenu(id) != nullptr;
    case kResAccelerators: return FindAccelerators(id) != nullptr;
    case kResString: return FindString(id) != nullptr;
    default: return FindPicture(type, id) != nullptr;
  }
}

std::string ResourceBundlePath(const std::string& dllPath) {
  std::string p = dllPath;
  if (p.size() >= 4 && EqualsNoCase(p.substr(p.size() - 4).c_str(), ".dll")) p.resize(p.size() - 4);
  return p + ".res";
}

bool LoadResourceBundle(const std::string& dllPath, int* errorNumber) {
  std::string path = ResourceBundlePath(dllPath);
  auto bundle = std::make_shared<CResourceBundle>();
  std::string err;
  std::ifstream probe(path);
  if (!probe) {
    if (errorNumber) *errorNumber = ENOENT;
    return false;
  }
  if (!bundle->LoadFile(path, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    if (errorNumber) *errorNumber = EINVAL;
    return false;
  }
  // Companion files "<name>-*.res" in the same folder, in name order.
  std::string base = path.substr(0, path.size() - 4);
  size_t slash = base.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : base.substr(0, slash);
  std::string stem = (slash == std::string::npos ? base : base.substr(slash + 1)) + "-";
  std::vector<std::string> extra;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > stem.size() + 4 && n.compare(0, stem.size(), stem) == 0 && n.compare(n.size() - 4, 4, ".res") == 0)
        extra.push_back(folder + "/" + n);
    }
    closedir(d);
  }
  std::sort(extra.begin(), extra.end());
  for (auto& f : extra) {
    if (!bundle->LoadFile(f, &err)) {
      fprintf(stderr, "%s\n", err.c_str());
      if (errorNumber) *errorNumber = EINVAL;
      return false;
    }
  }
  Register(bundle);
  if (errorNumber) *errorNumber = 0;
  return true;
}

HINSTANCE LoadResourceBundleText(const std::string& text, std::string* error) {
  auto bundle = std::make_shared<CResourceBundle>();
  if (!bundle->Parse(text, error)) return 0;
  return Register(bundle);
}

HINSTANCE GetResourceInstance() {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  return g_resourceInstance;
}

void SetResourceInstance(HINSTANCE instance) {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  g_resourceInstance = instance;
}

std::shared_ptr<const CResourceBundle> BundleFor(HINSTANCE instance) {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  if (instance == 0 || instance == kProgramInstance) instance = g_resourceInstance;
  auto it = g_bundles.find(instance);
  return it == g_bundles.end() ? nullptr : it->second;
}

void UnloadResourceBundles() {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  g_bundles.clear();
  g_resourceInstance = 0;
}

void FreeResourceBundle() {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  g_bundles.erase(g_resourceInstance);
  g_resourceInstance = 0;
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  auto b = BundleFor(instance);
  const std::string* s = b ? b->FindString(static_cast<int>(id)) : nullptr;
  if (!s) return 0;
  return static_cast<int>(CopyBounded(buffer, s->c_str(), static_cast<size_t>(size)));
}

/*
 * Parses a line-based text into dialogs, menus, key tables, strings and pictures, and keeps the
 * parsed bundles in a process-wide table keyed by instance handle. Text flows from a file through
 * LoadFile to Parse, which tokenizes a line, checks it with LineReader and stores the result in
 * the maps of CResourceBundle. A loader registers a bundle only after parsing has succeeded, and
 * registering makes it the current resource module. Lookups go through BundleFor, whose shared
 * pointer keeps a bundle alive for the caller even if it is unloaded meanwhile. The table, the
 * current instance and the next handle share one mutex.
 */
#include "platform/ui/resources.h"

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/listcontrols.h"
#include "platform/ui/window.h"

#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// A word or text of a line. The quoted flag survives because the checks depend on it: "12" in
// quotes is not accepted as a number, and a bare word is not accepted as a text. An empty text ""
// is still a token.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line at blanks, treating a quoted stretch as one token. The line item 5 "Save as" gives
// the three tokens item, 5 and Save as, the last one quoted. Tokens are appended, so the caller
// clears the vector first. A quote is special only at the start of a token; inside a bare word it
// is an ordinary character.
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
        // The character after a backslash is consumed here, so an escaped quote does not end the
        // text. Anything but t and n stands for itself.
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

// Accepts the string only if strtol consumes all of it, so 12x fails, and errno is cleared first
// so that an overflow can be told from an older error. Base 0 takes the base from the prefix: 0x10
// is 16, 10 is 10, and a leading zero means octal, so 010 is 8. On failure *out is untouched.
bool ParseNumber(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 0);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

// The explicit range check matters where long is wider than int: the cast would otherwise silently
// drop the high bits.
bool ParseInt(const std::string& s, int* out) {
  long v;
  if (!ParseNumber(s, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Ranges of the numbers a bundle holds.
constexpr long kMinPosition = -32768, kMaxPosition = 32767, kMaxExtent = 32767;
constexpr long kMaxId = 65535;
// Limits the sides of sized and decoded pictures alike, so the pixel count stays at or below 4096
// * 4096 = 16777216.
constexpr int kMaxPictureSide = 4096;

struct StyleName {
  const char* name;
  DWORD value;
};
// The # operator takes the argument as spelled, before macro expansion, so the text is the style's
// name even where that name is itself a macro, while the second member becomes its value.
#define FQ_STYLE(n) {#n, n}
// One table serves dialogs and controls of every class. The parser therefore does not object to an
// edit style on a button or to two styles that exclude each other; it only combines bits. A style
// missing here is an error in a bundle, so new ones must be added before a bundle uses them.
const StyleName kStyles[] = {
    // Windows.
    FQ_STYLE(WS_OVERLAPPED), FQ_STYLE(WS_POPUP), FQ_STYLE(WS_CHILD), FQ_STYLE(WS_MINIMIZE), FQ_STYLE(WS_VISIBLE),
    FQ_STYLE(WS_DISABLED), FQ_STYLE(WS_CLIPSIBLINGS), FQ_STYLE(WS_CLIPCHILDREN), FQ_STYLE(WS_MAXIMIZE),
    FQ_STYLE(WS_CAPTION), FQ_STYLE(WS_BORDER), FQ_STYLE(WS_DLGFRAME), FQ_STYLE(WS_VSCROLL), FQ_STYLE(WS_HSCROLL),
    FQ_STYLE(WS_SYSMENU), FQ_STYLE(WS_THICKFRAME), FQ_STYLE(WS_GROUP), FQ_STYLE(WS_TABSTOP),
    FQ_STYLE(WS_MINIMIZEBOX), FQ_STYLE(WS_MAXIMIZEBOX), FQ_STYLE(WS_OVERLAPPEDWINDOW),
    // Dialogs.
    FQ_STYLE(DS_ABSALIGN), FQ_STYLE(DS_SYSMODAL), FQ_STYLE(DS_3DLOOK), FQ_STYLE(DS_FIXEDSYS),
    FQ_STYLE(DS_NOFAILCREATE), FQ_STYLE(DS_SETFONT), FQ_STYLE(DS_MODALFRAME), FQ_STYLE(DS_SETFOREGROUND),
    FQ_STYLE(DS_CONTROL), FQ_STYLE(DS_CENTER), FQ_STYLE(DS_CENTERMOUSE),
    // Buttons.
    FQ_STYLE(BS_PUSHBUTTON), FQ_STYLE(BS_DEFPUSHBUTTON), FQ_STYLE(BS_CHECKBOX), FQ_STYLE(BS_AUTOCHECKBOX),
    FQ_STYLE(BS_RADIOBUTTON), FQ_STYLE(BS_3STATE), FQ_STYLE(BS_AUTO3STATE), FQ_STYLE(BS_GROUPBOX),
    FQ_STYLE(BS_AUTORADIOBUTTON), FQ_STYLE(BS_OWNERDRAW), FQ_STYLE(BS_ICON), FQ_STYLE(BS_BITMAP), FQ_STYLE(BS_LEFT),
    FQ_STYLE(BS_RIGHT), FQ_STYLE(BS_CENTER), FQ_STYLE(BS_TOP), FQ_STYLE(BS_BOTTOM), FQ_STYLE(BS_VCENTER),
    FQ_STYLE(BS_PUSHLIKE), FQ_STYLE(BS_MULTILINE), FQ_STYLE(BS_NOTIFY), FQ_STYLE(BS_FLAT),
    // Combo boxes.
    FQ_STYLE(CBS_SIMPLE), FQ_STYLE(CBS_DROPDOWN), FQ_STYLE(CBS_DROPDOWNLIST), FQ_STYLE(CBS_OWNERDRAWFIXED),
    FQ_STYLE(CBS_AUTOHSCROLL), FQ_STYLE(CBS_SORT), FQ_STYLE(CBS_HASSTRINGS), FQ_STYLE(CBS_NOINTEGRALHEIGHT),
    FQ_STYLE(CBS_DISABLENOSCROLL),
    // Edits.
    FQ_STYLE(ES_LEFT), FQ_STYLE(ES_CENTER), FQ_STYLE(ES_RIGHT), FQ_STYLE(ES_MULTILINE), FQ_STYLE(ES_UPPERCASE),
    FQ_STYLE(ES_LOWERCASE), FQ_STYLE(ES_PASSWORD), FQ_STYLE(ES_AUTOVSCROLL), FQ_STYLE(ES_AUTOHSCROLL),
    FQ_STYLE(ES_NOHIDESEL), FQ_STYLE(ES_READONLY), FQ_STYLE(ES_WANTRETURN), FQ_STYLE(ES_NUMBER),
    // List boxes.
    FQ_STYLE(LBS_NOTIFY), FQ_STYLE(LBS_SORT), FQ_STYLE(LBS_NOREDRAW), FQ_STYLE(LBS_MULTIPLESEL),
    FQ_STYLE(LBS_OWNERDRAWFIXED), FQ_STYLE(LBS_HASSTRINGS), FQ_STYLE(LBS_USETABSTOPS), FQ_STYLE(LBS_NOINTEGRALHEIGHT),
    FQ_STYLE(LBS_MULTICOLUMN), FQ_STYLE(LBS_WANTKEYBOARDINPUT), FQ_STYLE(LBS_EXTENDEDSEL),
    FQ_STYLE(LBS_DISABLENOSCROLL), FQ_STYLE(LBS_NOSEL),
    // Statics.
    FQ_STYLE(SS_LEFT), FQ_STYLE(SS_CENTER), FQ_STYLE(SS_RIGHT), FQ_STYLE(SS_ICON), FQ_STYLE(SS_BLACKRECT),
    FQ_STYLE(SS_GRAYRECT), FQ_STYLE(SS_WHITERECT), FQ_STYLE(SS_BLACKFRAME), FQ_STYLE(SS_SIMPLE),
    FQ_STYLE(SS_LEFTNOWORDWRAP), FQ_STYLE(SS_OWNERDRAW), FQ_STYLE(SS_BITMAP), FQ_STYLE(SS_ETCHEDHORZ),
    FQ_STYLE(SS_ETCHEDVERT), FQ_STYLE(SS_ETCHEDFRAME), FQ_STYLE(SS_NOPREFIX), FQ_STYLE(SS_NOTIFY),
    FQ_STYLE(SS_CENTERIMAGE), FQ_STYLE(SS_REALSIZEIMAGE), FQ_STYLE(SS_SUNKEN), FQ_STYLE(SS_ENDELLIPSIS),
    FQ_STYLE(SS_PATHELLIPSIS),
    // Track bars and progress bars.
    FQ_STYLE(TBS_AUTOTICKS), FQ_STYLE(TBS_HORZ), FQ_STYLE(TBS_VERT), FQ_STYLE(TBS_BOTTOM), FQ_STYLE(TBS_RIGHT),
    FQ_STYLE(TBS_TOP), FQ_STYLE(TBS_LEFT), FQ_STYLE(TBS_BOTH), FQ_STYLE(TBS_NOTICKS), FQ_STYLE(TBS_ENABLESELRANGE),
    FQ_STYLE(TBS_FIXEDLENGTH), FQ_STYLE(TBS_NOTHUMB), FQ_STYLE(TBS_TOOLTIPS), FQ_STYLE(PBS_SMOOTH),
    FQ_STYLE(PBS_VERTICAL), FQ_STYLE(PBS_MARQUEE), FQ_STYLE(SBARS_SIZEGRIP),
    // Tabs, trees, list views, tooltips.
    FQ_STYLE(TCS_TABS), FQ_STYLE(TCS_SINGLELINE), FQ_STYLE(TCS_BOTTOM), FQ_STYLE(TCS_FLATBUTTONS),
    FQ_STYLE(TCS_HOTTRACK), FQ_STYLE(TCS_BUTTONS), FQ_STYLE(TCS_MULTILINE), FQ_STYLE(TCS_FIXEDWIDTH),
    FQ_STYLE(TCS_TOOLTIPS), FQ_STYLE(TCS_FOCUSNEVER), FQ_STYLE(TVS_HASBUTTONS), FQ_STYLE(TVS_HASLINES),
    FQ_STYLE(TVS_LINESATROOT), FQ_STYLE(TVS_EDITLABELS), FQ_STYLE(TVS_DISABLEDRAGDROP), FQ_STYLE(TVS_SHOWSELALWAYS),
    FQ_STYLE(TVS_NOTOOLTIPS), FQ_STYLE(TVS_TRACKSELECT), FQ_STYLE(TVS_SINGLEEXPAND), FQ_STYLE(TVS_INFOTIP),
    FQ_STYLE(TVS_FULLROWSELECT), FQ_STYLE(LVS_ICON), FQ_STYLE(LVS_REPORT), FQ_STYLE(LVS_SMALLICON),
    FQ_STYLE(LVS_LIST), FQ_STYLE(LVS_SINGLESEL), FQ_STYLE(LVS_SHOWSELALWAYS), FQ_STYLE(LVS_SORTASCENDING),
    FQ_STYLE(LVS_NOLABELWRAP), FQ_STYLE(LVS_AUTOARRANGE), FQ_STYLE(LVS_EDITLABELS), FQ_STYLE(LVS_OWNERDATA),
    FQ_STYLE(LVS_NOSCROLL), FQ_STYLE(LVS_NOCOLUMNHEADER), FQ_STYLE(LVS_NOSORTHEADER), FQ_STYLE(TTS_ALWAYSTIP),
    FQ_STYLE(TTS_NOPREFIX), FQ_STYLE(TTS_NOANIMATE), FQ_STYLE(TTS_NOFADE), FQ_STYLE(TTS_BALLOON),
};
// Kept apart from kStyles because extended styles go into a separate word with its own bit
// meanings; a WS_EX_ name under style= is an unknown style.
const StyleName kExStyles[] = {
    FQ_STYLE(WS_EX_DLGMODALFRAME), FQ_STYLE(WS_EX_NOPARENTNOTIFY), FQ_STYLE(WS_EX_TOPMOST),
    FQ_STYLE(WS_EX_ACCEPTFILES), FQ_STYLE(WS_EX_TRANSPARENT), FQ_STYLE(WS_EX_TOOLWINDOW), FQ_STYLE(WS_EX_WINDOWEDGE),
    FQ_STYLE(WS_EX_CLIENTEDGE), FQ_STYLE(WS_EX_CONTROLPARENT), FQ_STYLE(WS_EX_STATICEDGE), FQ_STYLE(WS_EX_APPWINDOW),
    FQ_STYLE(WS_EX_LAYERED), FQ_STYLE(WS_EX_NOACTIVATE),
};
#undef FQ_STYLE

// Names joined by '|'; a bare number or an unknown name fails with the
// offending word in *bad.
template <size_t N>
bool ParseStyle(const std::string& s, const StyleName (&table)[N], DWORD* out, std::string* bad) {
  // The bits collect in a local, so *out keeps its old value when a later name turns out to be
  // unknown.
  DWORD v = 0;
  for (const std::string& part : SplitText(s, "|")) {
    const StyleName* hit = nullptr;
    for (const auto& st : table)
      if (part == st.name) hit = &st;
    if (!hit) {
      *bad = part;
      return false;
    }
    v |= hit->value;
  }
  *out = v;
  return true;
}

// Reads RRGGBB. The length and digit checks come first because strtoul alone would also take a
// sign, blanks or a 0x prefix. FF8000 splits into red 255, green 128 and blue 0, which RGB then
// packs in COLORREF's own order.
bool ParseColor(const std::string& s, COLORREF* out) {
  if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  unsigned long v = strtoul(s.c_str(), nullptr, 16);
  *out = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return true;
}

// Turns a key name into a virtual key code, or 0 for an unknown name, which Parse treats as an
// error. Letters and digits need no table because their virtual key codes equal their upper-case
// ASCII codes.
int KeyCode(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  // The length test leaves a lone F to the letter case above. F5 gives n = 5 and so VK_F1 + 4. A
  // number outside 1..24 falls through to the names below and ends as 0.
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
  return 0;
}

// Zero works as "not a picture type" because the enumerators of ResourceType start at 1; Parse
// tests the result as a truth value.
ResourceType PictureType(const std::string& word) {
  if (word == "bitmap") return kResBitmap;
  if (word == "icon") return kResIcon;
  if (word == "png") return kResPng;
  return static_cast<ResourceType>(0);
}

// Decodes a picture file into rows of colours; the alpha channel is
// dropped (the skins key their transparency on a colour).
bool DecodePictureFile(const std::string& path, PictureResource* p, std::string* error) {
  GError* gerr = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(path.c_str(), &gerr);
  if (!pix) {
    *error = "cannot read picture " + path + (gerr ? std::string(": ") + gerr->message : std::string());
    if (gerr) g_error_free(gerr);
    return false;
  }
  int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  // Checked before the pixel buffer is sized, and before the copy loop, which reads one byte per
  // channel and at least three channels per pixel.
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide || gdk_pixbuf_get_bits_per_sample(pix) != 8 ||
      gdk_pixbuf_get_n_channels(pix) < 3) {
    g_object_unref(pix);
    *error = "picture " + path + " is not an 8-bit RGB picture up to 4096x4096";
    return false;
  }
  // Rows may be padded, so the byte offset uses the stride and not width * channels. With 3
  // channels, width 5 and stride 16, pixel (2, 1) starts at 16 + 2 * 3 = 22. The target has no
  // padding, so the same pixel has index 1 * 5 + 2 = 7.
  int stride = gdk_pixbuf_get_rowstride(pix), channels = gdk_pixbuf_get_n_channels(pix);
  const guchar* data = gdk_pixbuf_read_pixels(pix);
  p->width = w;
  p->height = h;
  p->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* px = data + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x * channels);
      p->pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = RGB(px[0], px[1], px[2]);
    }
  // The pixbuf owns the bytes behind data, so it may be released only after the copy. The failure
  // path above releases it as well.
  g_object_unref(pix);
  return true;
}

// One line being read: its tokens, its number, and the checks every entry
// shares. Each check returns false with the error set.
struct LineReader {
  // Token 0 is the entry's word, so the positions passed to the checks start at 1.
  std::vector<Token> t;
  // Options and flags belong to the latest call of Options. Style and HasFlag read them, so
  // Options has to run first on the same line; the chained conditions in Parse rely on
  // left-to-right evaluation for this.
  std::map<std::string, std::string> opts;
  std::vector<std::string> flags;
  std::string error;

  bool Fail(const std::string& what) {
    error = what;
    return false;
  }
  // The bound on 'at' comes first, so a missing word is reported as "not a number" and no caller
  // has to count tokens beforehand. Both limits are inclusive and must fit an int.
  bool Number(size_t at, long lo, long hi, int* out, const char* what) {
    long v;
    if (at >= t.size() || t[at].quoted || !ParseNumber(t[at].text, &v)) return Fail(std::string(what) + " is not a number");
    if (v < lo || v > hi) return Fail(StrPrintf("%s %s is out of range %ld..%ld", what, t[at].text.c_str(), lo, hi));
    *out = static_cast<int>(v);
    return true;
  }
  bool Text(size_t at, std::string* out, const char* what) {
    if (at >= t.size() || !t[at].quoted) return Fail(std::string(what) + " needs a quoted text");
    *out = t[at].text;
    return true;
  }
  // Consumes four tokens and turns position and size into edges: 10 20 100 50 becomes left 10, top
  // 20, right 110, bottom 70. The largest possible edge is 32767 + 32767 = 65534, so the sums
  // cannot overflow.
  bool Rect(size_t at, RECT* r) {
    int x, y, w, h;
    if (!Number(at, kMinPosition, kMaxPosition, &x, "x") || !Number(at + 1, kMinPosition, kMaxPosition, &y, "y") ||
        !Number(at + 2, 0, kMaxExtent, &w, "width") || !Number(at + 3, 0, kMaxExtent, &h, "height"))
      return false;
    *r = RECT{x, y, x + w, y + h};
    return true;
  }
  // Reads name=value options and bare flags from position 'from' on; only
  // the names given are allowed.
  bool Options(size_t from, std::initializer_list<const char*> allowedOptions,
               std::initializer_list<const char*> allowedFlags) {
    opts.clear();
    flags.clear();
    for (size_t i = from; i < t.size(); ++i) {
      if (t[i].quoted) return Fail("unexpected text \"" + t[i].text + "\"");
      // An '=' decides which list applies, so checked=1 is an unknown word even where the flag
      // checked is allowed. Only the first '=' splits; later ones stay in the value.
      size_t eq = t[i].text.find('=');
      std::string name = eq == std::string::npos ? t[i].text : t[i].text.substr(0, eq);
      const auto& allowed = eq == std::string::npos ? allowedFlags : allowedOptions;
      if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; }))
        return Fail("unknown word '" + t[i].text + "'");
      // A repeated flag has no further effect and is let through. A repeated option could carry
      // two different values, so it is an error.
      if (eq == std::string::npos) flags.push_back(name);
      else if (!opts.emplace(name, t[i].text.substr(eq + 1)).second) return Fail("'" + name + "' given twice");
    }
    return true;
  }
  bool HasFlag(const char* f) const { return std::find(flags.begin(), flags.end(), f) != flags.end(); }
  template <size_t N>
  bool Style(const char* option, const StyleName (&table)[N], DWORD* out) {
    auto it = opts.find(option);
    // An absent option is not an error; the template keeps the default it was constructed with.
    if (it == opts.end()) return true;
    std::string bad;
    if (!ParseStyle(it->second, table, out, &bad)) return Fail("unknown style '" + bad + "'");
    return true;
  }
};

// Guards the three variables below. It is not recursive, so code holding it must not call
// Register, BundleFor or the other functions here that take it.
std::mutex g_bundlesLock;
std::map<HINSTANCE, std::shared_ptr<CResourceBundle>> g_bundles;
HINSTANCE g_resourceInstance = 0;
// Unloading does not reset this counter, so a handle kept from before an unload does not lead to a
// bundle loaded afterwards.
HINSTANCE g_nextInstance = 0x10000000;

// Takes a fully parsed bundle, gives it a fresh handle and makes it current in one locked step, so
// no other thread sees the new handle without its bundle. Bundles registered earlier stay
// reachable by their own handles.
HINSTANCE Register(std::shared_ptr<CResourceBundle> b) {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  HINSTANCE h = g_nextInstance;
  g_nextInstance += 0x10000;
  g_bundles[h] = std::move(b);
  g_resourceInstance = h;
  return h;
}

}  // namespace

// A state machine over lines: 'block' says which entry is open, and the lines up to its end belong
// to it. Results go straight into the maps, so after a failure the bundle holds whatever came
// before the bad line; both loaders below discard the bundle in that case. Several texts can be
// parsed into one bundle, one after another.
bool CResourceBundle::Parse(const std::string& text, std::string* error, const std::string& pictureFolder) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  enum Block { kNone, kDialog, kMenu, kAccel } block = kNone;
  // Dialogs and key tables are built in these locals and stored at their end line, so an
  // unfinished one never replaces a stored one. Menus are built in place in menus_.
  DialogTemplate dlg;
  // The path from the menu's root to the innermost open popup; new items go into the last one. It
  // is non-empty as long as block is kMenu.
  std::vector<MenuTemplateItem*> menuStack;
  int accelId = 0;
  std::vector<AccelEntry> accel;
  LineReader r;
  auto fail = [&](const std::string& what) {
    if (error) *error = StrPrintf("line %d: %s", lineNo, what.c_str());
    return false;
  };
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so messages match the line numbers an
    // editor shows.
    ++lineNo;
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    r.t.clear();
    std::string terr;
    if (!Tokenize(trimmed, r.t, terr)) return fail(terr);
    // Needs at least one token, so Trim has to remove the same blanks Tokenize skips: a line of
    // nothing but those must already count as empty above. The reference stays valid through this
    // pass because nothing changes r.t after this point.
    const std::string& word = r.t[0].text;
    if (r.t[0].quoted) return fail("a line starts with a word, not a text");
    if (block == kDialog) {
      if (word == "end") {
        if (r.t.size() != 1) return fail("unknown word after end");
        dialogs_[dlg.id] = dlg;
        block = kNone;
        continue;
      }
      if (word != "control") return fail("expected control or end, not '" + word + "'");
      DialogControlTemplate c;
      // Token positions are 1 id, 2 class, 3 text, 4 to 7 rectangle, and options from 8. The class
      // must be a bare word; that test sets no message of its own, which is why the general one
      // below is used when r.error is empty. Whether the class exists is not checked here.
      if (!r.Number(1, -1, kMaxId, &c.id, "control id") || r.t.size() < 3 || r.t[2].quoted ||
          !r.Text(3, &c.text, "control") || !r.Rect(4, &c.rect) || !r.Options(8, {"style", "exstyle"}, {}) ||
          !r.Style("style", kStyles, &c.style) || !r.Style("exstyle", kExStyles, &c.exStyle))
        return fail(r.error.empty() ? "control needs id, class, text and rectangle" : r.error);
      c.className = r.t[2].text;
      dlg.controls.push_back(c);
      continue;
    }
    if (block == kMenu) {
      MenuTemplateItem* cur = menuStack.back();
      MenuTemplateItem item;
      if (word == "end") {
        if (r.t.size() != 1) return fail("unknown word after end");
        // An end closes the innermost level only. A menu with one popup therefore needs two: the
        // first drops the stack from 2 to 1, the second empties it and closes the menu.
        menuStack.pop_back();
        if (menuStack.empty()) block = kNone;
        continue;
      }
      if (word == "separator") {
        if (r.t.size() != 1) return fail("unknown word after separator");
        item.separator = true;
        cur->items.push_back(item);
        continue;
      }
      if (word == "popup") {
        if (!r.Text(1, &item.text, "popup") || !r.Options(2, {}, {"grayed"})) return fail(r.error);
        // The root counts as a level. With 16 levels allowed, a popup is still accepted with 15
        // entries on the stack and refused with 16.
        if (static_cast<int>(menuStack.size()) >= kMaxMenuDepth)
          return fail(StrPrintf("menus nest deeper than %d levels", kMaxMenuDepth));
        item.popup = true;
        item.grayed = r.HasFlag("grayed");
        cur->items.push_back(item);
        // A pointer into a vector, which growth of that vector would invalidate. It holds because
        // items are added only to the innermost open level: the parent's vector cannot grow until
        // this popup has been popped.
        menuStack.push_back(&cur->items.back());
        continue;
      }
      if (word != "item") return fail("expected item, popup, separator or end, not '" + word + "'");
      if (!r.Number(1, 0, kMaxId, &item.id, "command") || !r.Text(2, &item.text, "item") ||
          !r.Options(3, {}, {"checked", "grayed"}))
        return fail(r.error);
      item.checked = r.HasFlag("checked");
      item.grayed = r.HasFlag("grayed");
      cur->items.push_back(item);
      continue;
    }
    if (block == kAccel) {
      if (word == "end") {
        if (r.t.size() != 1) return fail("unknown word after end");
        accels_[accelId] = accel;
        block = kNone;
        continue;
      }
      AccelEntry e;
      // The key code is assigned inside the condition, after the token count has been checked, so
      // KeyCode never sees a missing word, and code 0 fails the line.
      if (word != "key" || r.t.size() < 3 || r.t[1].quoted || !(e.key = KeyCode(r.t[1].text)))
        return fail("expected key <key> <command> or end");
      if (!r.Number(2, 0, kMaxId, &e.command, "command") || !r.Options(3, {}, {"ctrl", "shift", "alt"}))
        return fail(r.error);
      if (r.HasFlag("ctrl")) e.modifiers |= FCONTROL;
      if (r.HasFlag("shift")) e.modifiers |= FSHIFT;
      if (r.HasFlag("alt")) e.modifiers |= FALT;
      accel.push_back(e);
      continue;
    }
    int id = 0;
    // Handled ahead of the other entries because its number is the third word, after the picture
    // type. It changes an existing picture instead of creating one.
    if (word == "pixels") {
      ResourceType type = r.t.size() > 1 ? PictureType(r.t[1].text) : static_cast<ResourceType>(0);
      int pid;
      RECT rc;
      COLORREF color;
      if (!type || r.t.size() != 8) return fail("pixels needs type, number, rectangle and colour");
      if (!r.Number(2, 1, kMaxId, &pid, "picture number") || !r.Rect(3, &rc)) return fail(r.error);
      if (!ParseColor(r.t[7].text, &color)) return fail("bad colour '" + r.t[7].text + "'");
      // The key is type and number together, so bitmap 5 and icon 5 are different pictures. The
      // picture has to be declared earlier, in this text or in one already parsed into the bundle.
      auto it = pictures_.find({type, pid});
      if (it == pictures_.end()) return fail("pixels for an unknown picture");
      PictureResource& p = it->second;
      // Clips to the picture, with right and bottom exclusive. For -2 0 5 1 the edges are left -2
      // and right 3, so columns 0 to 2 of row 0 are painted. A rectangle wholly outside paints
      // nothing and is no error.
      for (int y = std::max<int>(0, rc.top); y < std::min<int>(p.height, rc.bottom); ++y)
        for (int x = std::max<int>(0, rc.left); x < std::min<int>(p.width, rc.right); ++x)
          p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)] = color;
      continue;
    }
    if (word != "dialog" && word != "menu" && word != "accelerators" && word != "string" && !PictureType(word))
      return fail("unknown entry type '" + word + "'");
    if (!r.Number(1, 1, kMaxId, &id, "number")) return fail(r.error);
    if (word == "dialog") {
      // Clears what the previous dialog left behind, above all its controls and options that this
      // line may not set.
      dlg = DialogTemplate{};
      dlg.id = id;
      if (!r.Text(2, &dlg.caption, "dialog") || !r.Rect(3, &dlg.rect) ||
          !r.Options(7, {"style", "exstyle", "menu", "units"}, {}) || !r.Style("style", kStyles, &dlg.style) ||
          !r.Style("exstyle", kExStyles, &dlg.exStyle))
        return fail(r.error);
      // Tested with count because operator[] would insert an empty value, which then fails as a
      // number.
      if (r.opts.count("menu")) {
        long m;
        if (!ParseNumber(r.opts["menu"], &m) || m < 1 || m > kMaxId) return fail("bad menu number");
        dlg.menuId = static_cast<int>(m);
      }
      if (r.opts.count("units")) {
        const std::string& u = r.opts["units"];
        if (u == "dlu") dlg.units = kUnitsDialog;
        else if (u == "px") dlg.units = kUnitsPixels;
        else return fail("units are dlu or px, not '" + u + "'");
      }
      block = kDialog;
    } else if (word == "menu") {
      if (r.t.size() != 2) return fail("unknown word after the menu number");
      // A map does not move its elements, so the address of the root stays good while the menu is
      // filled. The root's id is the menu number, whereas the id of an item below it is its
      // command.
      MenuTemplateItem& root = menus_[id];
      root = MenuTemplateItem{};
      root.id = id;
      menuStack.assign(1, &root);
      block = kMenu;
    } else if (word == "accelerators") {
      if (r.t.size() != 2) return fail("unknown word after the table number");
      accelId = id;
      accel.clear();
      block = kAccel;
    } else if (word == "string") {
      if (r.t.size() != 3 || !r.t[2].quoted) return fail("string needs a text");
      strings_[id] = r.t[2].text;
    } else {
      PictureResource p;
      // The word after the number picks the form: one without '=' must be a width, and one with
      // '=' starts the options. In bitmap 7 16 16 FF0000 the size takes words 2 and 3, the fill
      // word 4, and options would start at 5. Without a fill the picture starts out black.
      bool sized = r.t.size() > 2 && r.t[2].text.find('=') == std::string::npos;
      size_t next = 2;
      COLORREF fill = 0;
      if (sized) {
        if (!r.Number(2, 1, kMaxPictureSide, &p.width, "width") ||
            !r.Number(3, 1, kMaxPictureSide, &p.height, "height"))
          return fail(r.error);
        next = 4;
        if (r.t.size() > 4 && r.t[4].text.find('=') == std::string::npos) {
          if (!ParseColor(r.t[4].text, &fill)) return fail("bad colour '" + r.t[4].text + "'");
          next = 5;
        }
      }
      if (!r.Options(next, {"file"}, {})) return fail(r.error);
      p.file = r.opts["file"];
      // True in both wrong cases: size and file together (true == true), and neither of them
      // (false == false). Past this line an unsized picture has a non-empty file name, which the
      // p.file[0] below relies on.
      if (sized == !p.file.empty()) return fail("a picture has a size or a file, and not both");
      if (sized) {
        p.pixels.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), fill);
      } else {
        // An absolute name, or one without a folder to go with, is used as written. p.file keeps
        // the name from the bundle, not the joined path.
        std::string path = p.file[0] == '/' || pictureFolder.empty() ? p.file : pictureFolder + "/" + p.file;
        std::string perr;
        if (!DecodePictureFile(path, &p, &perr)) return fail(perr);
      }
      pictures_[{PictureType(word), id}] = p;
    }
  }
  if (block != kNone) {
    ++lineNo;
    return fail("missing end");
  }
  return true;
}

// Picture names are resolved against the bundle's own folder, not the working directory: for
// ui/fqres.res that is ui. Messages get the path in front, since one load may read several files.
// An empty file is valid and adds nothing.
bool CResourceBundle::LoadFile(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string err;
  size_t slash = path.find_last_of('/');
  if (!Parse(ss.str(), &err, slash == std::string::npos ? "." : path.substr(0, slash))) {
    if (error) *error = path + ": " + err;
    return false;
  }
  return true;
}

// The result, like that of the other Find functions, points into the bundle. A caller that got the
// bundle from BundleFor must hold that shared pointer for as long as it uses the result.
const DialogTemplate* CResourceBundle::FindDialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}
std::vector<int> CResourceBundle::DialogIds() const {
  std::vector<int> ids;
  for (const auto& [id, d] : dialogs_) ids.push_back(id);
  return ids;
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
    // The picture types share one map with the type in its key, so they need no cases of their
    // own; any other value finds nothing there.
    default: return FindPicture(type, id) != nullptr;
  }
}

// The extension is matched without regard to case, so fqres.DLL gives fqres.res; a name without it
// just gets .res added. The result always ends in .res, and LoadResourceBundle counts on that when
// it cuts four characters off.
std::string ResourceBundlePath(const std::string& dllPath) {
  std::string p = dllPath;
  if (p.size() >= 4 && EqualsNoCase(p.substr(p.size() - 4).c_str(), ".dll")) p.resize(p.size() - 4);
  return p + ".res";
}

// Reads the main file and its companions into one bundle and registers it at the very end. If one
// of them fails, nothing is registered and the current resource module stays as it was.
bool LoadResourceBundle(const std::string& dllPath, int* errorNumber) {
  std::string path = ResourceBundlePath(dllPath);
  auto bundle = std::make_shared<CResourceBundle>();
  std::string err;
  // Opened only to tell the two errors apart: a main file that cannot be opened gives ENOENT,
  // while failures from LoadFile give EINVAL.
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
      // For fqres the stem is fqres- and fqres-shop.res matches. The length must exceed stem plus
      // extension, so something has to stand between them: fqres-.res has 10 characters, not more
      // than 6 + 4, and is skipped. Case matters here.
      if (n.size() > stem.size() + 4 && n.compare(0, stem.size(), stem) == 0 && n.compare(n.size() - 4, 4, ".res") == 0)
        extra.push_back(folder + "/" + n);
    }
    closedir(d);
  }
  // readdir returns names in no particular order. Sorting makes the outcome repeatable, which
  // matters because a later file may replace entries of an earlier one or paint on its pictures.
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

// No picture folder is passed, so relative file= names are taken from the working directory.
HINSTANCE LoadResourceBundleText(const std::string& text, std::string* error) {
  auto bundle = std::make_shared<CResourceBundle>();
  if (!bundle->Parse(text, error)) return 0;
  return Register(bundle);
}

HINSTANCE GetResourceInstance() {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  return g_resourceInstance;
}

// The handle is not checked. With one that has no bundle, lookups for the resource module find
// nothing.
void SetResourceInstance(HINSTANCE instance) {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  g_resourceInstance = instance;
}

// Returns null when no bundle has the handle, also for instance 0 when no resource module is set.
// The pointer is copied under the lock, so the bundle outlives a concurrent unload for as long as
// the caller keeps it.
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

// Drops only the current bundle. Others stay registered under their handles, but none of them
// becomes current; SetResourceInstance or another load has to do that.
void FreeResourceBundle() {
  std::lock_guard<std::mutex> g(g_bundlesLock);
  g_bundles.erase(g_resourceInstance);
  g_resourceInstance = 0;
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Emptied before the lookup, so a missing string or bundle leaves an empty text in the buffer
  // along with the result 0.
  buffer[0] = 0;
  // Held in a local until the copy below is done, because s points into the bundle.
  auto b = BundleFor(instance);
  const std::string* s = b ? b->FindString(static_cast<int>(id)) : nullptr;
  if (!s) return 0;
  return static_cast<int>(CopyBounded(buffer, s->c_str(), static_cast<size_t>(size)));
}

LONG GetDialogBaseUnits() {
  SIZE s = UiBackend()->DialogBaseUnits();
  return static_cast<LONG>(MAKELONG(static_cast<unsigned>(s.cx), static_cast<unsigned>(s.cy)));
}

namespace {
// Scales each edge, not the size, so two rectangles that touch in dialog units still touch in
// pixels. The price is that equal widths can differ by a pixel depending on position.
RECT DialogUnitsToPixels(const RECT& r) {
  SIZE base = UiBackend()->DialogBaseUnits();
  // Adding half the divisor, with the sign of the value, rounds to the nearest pixel with halves
  // away from zero. With a base width of 7, v = 5 gives (35 + 2) / 4 = 9 for 8.75, and v = -5
  // gives -9. The product is taken in 64 bits so that a large coordinate does not overflow.
  auto sx = [&](LONG v) { return static_cast<LONG>((static_cast<int64_t>(v) * base.cx + (v < 0 ? -2 : 2)) / 4); };
  auto sy = [&](LONG v) { return static_cast<LONG>((static_cast<int64_t>(v) * base.cy + (v < 0 ? -4 : 4)) / 8); };
  return RECT{sx(r.left), sy(r.top), sx(r.right), sy(r.bottom)};
}
}  // namespace

RECT TemplateRectToPixels(const DialogTemplate& t, const RECT& r) {
  return t.units == kUnitsDialog ? DialogUnitsToPixels(r) : r;
}

// Converts in place and treats the input as dialog units whatever units the dialog's template
// used. The window is only checked for existence; its font plays no part, since the base units
// come from the backend.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect || !IsWindow(dialog)) return FALSE;
  *rect = DialogUnitsToPixels(*rect);
  return TRUE;
}

/*
 * Holds the preferences as a tree: the definitions XML builds groups and typed leaves with their
 * defaults, and getters and setters then find a leaf by its dotted key and convert to or from its
 * type. One shared mutex guards the tree, taken shared to read and exclusive to change. Methods
 * ending in Locked leave it to their caller, because a thread must not take it twice. A lookup by
 * key ends in the calling thread's overlay, if it has one, so the same getters and setters then
 * work on that thread's private copies.
 */
#include "core/preftree.h"

#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

CPrefTree g_prefTree;

namespace {
// The position of a word is its type number, so the order here must match the kPref constants.
const char* const kTypeWords[] = {"", "int", "string", "enum", "bool", "float", "file", "dir", "node", "root"};

int TypeFromWord(const char* w) {
  if (!w) return kPrefNone;
  for (int i = 1; i <= 9; ++i)
    if (std::strcmp(w, kTypeWords[i]) == 0) return i;
  return kPrefNone;
}

// At most one character is dropped: of two leading tabs the second stays part of the name.
const char* SkipLead(const char* s) { return (*s == '\t' || *s == ' ') ? s + 1 : s; }

// The index of the first entry named text (case-insensitive, a leading tab
// or blank skipped); -1 when none is.
int EnumIndexOf(const PrefNode* node, const char* text) {
  // Of several entries with the same name the first wins; SavedTextLocked relies on this to tell
  // whether a name reads back as the same entry.
  for (size_t i = 0; i < node->enumList.size(); ++i)
    if (EqualsNoCase(SkipLead(node->enumList[i].c_str()), text)) return static_cast<int>(i);
  return -1;
}

// The key split at '.' or '/'.
std::vector<std::string> KeyParts(const char* key) {
  // Even an empty key gives one part, and two separators in a row give an empty part between them.
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = key; *p; ++p) {
    if (*p == '.' || *p == '/') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

namespace {
// The node a lookup on this thread finds: the copy of the thread's
// overlay, or the tree's own.
PrefNode* OverlaidNode(PrefNode* node) {
  CThreadScope* scope = CurrentThreadScope();
  if (!scope) return node;
  // The thread's scope may be of another kind than a preference overlay; the cast then gives null
  // and the tree's own node is used.
  auto* overlay = dynamic_cast<CPrefOverlay*>(scope);
  return overlay ? overlay->NodeFor(node) : node;
}
}  // namespace

// Copies are filed under the address of the tree's node, so they match only while the definitions
// are not loaded anew.
PrefNode* CPrefOverlay::NodeFor(PrefNode* node) {
  auto found = copies_.find(node);
  return found == copies_.end() ? node : &found->second;
}

// Changes a value for this overlay alone: the tree's node is copied with its type, limits and
// entries, and the text is read into the copy just as it would be into the tree. An unknown key, a
// group or a null text gives false and leaves an earlier copy as it was.
bool CPrefOverlay::Set(CPrefTree& tree, const char* key, const char* text) {
  // The tree's own node, whatever this thread carries.
  CThreadScopeGuard treeOnly(nullptr);
  std::unique_lock<std::shared_mutex> g(tree.Mutex());
  PrefNode* node = tree.FindNodeLocked(key);
  if (!node || !node->IsLeaf()) return false;
  auto found = copies_.find(node);
  // The copy is kept only once it took the value.
  PrefNode copy = found == copies_.end() ? *node : found->second;
  if (!CPrefTree::SetNodeFromTextLocked(&copy, text)) return false;
  copies_.insert_or_assign(node, std::move(copy));
  return true;
}

// The buffer size of a text node in bytes.
size_t PrefTextSize(const PrefNode* node) { return static_cast<size_t>(node->max > 0 ? node->max : 260); }

namespace {
// What a text node's buffer holds from the load on; a larger buffer size
// from the definitions is reached by growing.
constexpr size_t kPrefReservedText = 4096;
}  // namespace

// Text values are copied into the node's own buffer: the raw value slot
// handed out by GetValue stays valid while the value changes. A text that
// outgrows the buffer gets a larger one, and the old buffer is kept.
void PrefAssignText(PrefNode* node, const std::string& text) {
  // Cuts the text to the node's size in bytes before anything else, so the growth below need not
  // go beyond that size.
  const std::string bounded = TruncateUtf8(text, PrefTextSize(node));
  if (bounded.size() > node->textValue.capacity()) {
    std::string grown;
    // At least doubles the buffer, up to the node's size: with a capacity of 4096 and a size of
    // 20000, a text of 5000 bytes reserves 8192 and one of 10000 bytes reserves 10000.
    grown.reserve(std::min(std::max(bounded.size(), 2 * node->textValue.capacity()), PrefTextSize(node)));
    // The move passes on the buffer without copying it, so a pointer given out earlier still reads
    // the old text.
    node->outgrownText.push_back(std::move(node->textValue));
    node->textValue = std::move(grown);
  }
  node->textValue.assign(bounded.data(), bounded.size());  // a copy in place, never a move
}

namespace {
void SetTextBounded(PrefNode* node, const char* text) { PrefAssignText(node, text ? text : ""); }

// A float as an integer value, truncated toward zero and stopped at the
// ends of the range; not a number leaves the old value.
int FloatToInt(double v, int old) {
  if (std::isnan(v)) return old;
  // The ends are tested before the cast, because converting a double outside the int range is
  // undefined. 2.9 gives 2, -2.9 gives -2 and 1e12 gives INT_MAX.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Six decimals suit a text to be read, but 0.0000001 becomes "0.000000"; SaveKeysLocked uses its
// own format for that reason.
std::string FloatPrefText(float f) { return StrPrintf("%f", static_cast<double>(f)); }
}  // namespace

const char* PrefTypeWord(int type) { return (type >= 1 && type <= 9) ? kTypeWords[type] : ""; }

CPrefTree::CPrefTree() { root_.type = kPrefTopRoot; }
CPrefTree::~CPrefTree() = default;

int CPrefTree::ResetRoot(const char* rootName) {
  // The selected group points into the tree about to be replaced, so it has to be dropped with it.
  // The callers hold the exclusive lock.
  selectedGroup_ = nullptr;
  root_ = PrefNode();
  root_.type = kPrefTopRoot;
  root_.key = rootName ? rootName : "";
  return 0;
}

int CPrefTree::LoadDefinitions(const char* file, const char* rootName) {
  CXML doc;
  // The file is parsed before the lock is taken, so other threads can go on reading the old tree
  // meanwhile.
  bool opened = file && doc.Open(file);
  std::unique_lock<std::shared_mutex> g(mu_);
  // The old tree goes even when the file could not be opened: after -1 the tree is empty and
  // loadError_ holds the reason.
  ResetRoot(rootName);
  definitionFile_ = file ? file : "";
  loadError_ = file ? doc.Error() : "no definition file";
  if (!opened) return -1;
  LoadNodes(doc.Root(), root_.children, &root_);
  return 0;
}

int CPrefTree::LoadDefinitionsFromMemory(const char* text, size_t length, const char* rootName) {
  CXML doc;
  bool read = doc.Read(text, length, "definitions");
  std::unique_lock<std::shared_mutex> g(mu_);
  ResetRoot(rootName);
  loadError_ = doc.Error();
  if (!read) return -1;
  LoadNodes(doc.Root(), root_.children, &root_);
  return 0;
}

void CPrefTree::Free() {
  std::unique_lock<std::shared_mutex> g(mu_);
  std::string name = root_.key;
  ResetRoot(name.c_str());
  root_.key.clear();
  definitionFile_.clear();
  platformFile_.clear();
}

void CPrefTree::SetPlatformValues(const std::string& file) {
  std::unique_lock<std::shared_mutex> g(mu_);
  platformFile_ = file;
}

// Reads one level of elements into out and calls itself for groups. A node is built completely,
// children included, before it is moved into the vector; since a growing vector moves its nodes,
// no pointer to a node may be kept until the load is over.
void CPrefTree::LoadNodes(const pugi::xml_node& parent, std::vector<PrefNode>& out, PrefNode* group) {
  bool first = true;
  for (pugi::xml_node e = parent.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    // A desc element describes the group only when it is the first element of its level; further
    // down it ends the level like any other foreign element.
    if (first && std::strcmp(e.name(), "desc") == 0) {
      first = false;
      if (group) group->desc = e.child_value();
      continue;
    }
    first = false;
    // Anything but a node element of a known type ends the level.
    if (std::strcmp(e.name(), "node") != 0) return;
    int type = TypeFromWord(e.attribute("type").as_string(nullptr));
    if (type == kPrefNone) return;

    PrefNode n;
    n.type = static_cast<uint8_t>(type);
    n.key = e.attribute("key").value();
    n.text = e.attribute("text").value();
    // The lower limit is kept in 16 bits, so a definition must stay within -32768 to 32767; max is
    // a full int.
    n.min = static_cast<int16_t>(e.attribute("min").as_int(0));
    n.max = e.attribute("max").as_int(0);
    // For texts max is the size in bytes, and a definition without one gets 260.
    if (n.IsText() && n.max == 0) n.max = 260;
    // The buffer is reserved before the first value arrives: a size of 260 reserves 260 bytes, one
    // of 20000 reserves 4096 and leaves the rest to PrefAssignText.
    if (n.IsText()) n.textValue.reserve(std::min(PrefTextSize(&n), kPrefReservedText));

    if (n.type == kPrefNode || n.type == kPrefRoot) {
      LoadNodes(e, n.children, &n);
      out.push_back(std::move(n));
      continue;
    }

    const char* valueText = nullptr;
    int enumIndex = 0;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (std::strcmp(c.name(), "enum") == 0) {
        const char* t = c.child_value();
        if (*t) {
          std::string entry;
          // Splits the element's text at the bars. The loop goes on to the terminating null, so
          // that the last entry is stored as well: "a|b" gives "a" and "b".
          for (const char* p = t;; ++p) {
            if (*p == '|' || *p == 0) {
              n.enumList.push_back(entry);
              entry.clear();
              if (!*p) break;
            } else {
              entry += *p;
            }
          }
        }
        if (c.attribute("sel")) {
          n.defInt = enumIndex;
          n.intValue = enumIndex;
        }
        ++enumIndex;
      } else if (std::strcmp(c.name(), "value") == 0) {
        valueText = c.child_value();
      } else if (std::strcmp(c.name(), "flag") == 0) {
        // One flag element sets one flag, and nosave wins when both attributes are present; a node
        // that needs both takes two elements.
        if (c.attribute("nosave")) n.flags |= kPrefNoSave;
        else if (c.attribute("norevert")) n.flags |= kPrefNoRevert;
      }
    }
    // The value is applied after the child elements have been read, because it may name an entry
    // from an enum element that follows it. It replaces a selection made with sel, and what it
    // parsed to becomes the default.
    if (valueText) {
      SetNodeFromTextLocked(&n, valueText);
      n.defInt = n.intValue;
      n.defFloat = n.floatValue;
      n.defText = n.textValue;
      n.hasDefault = true;
    }
    out.push_back(std::move(n));
  }
}

// Follows the key component by component from the root. A leading '.' starts in the selected
// group, or at the root when none is selected: after SelectGroup("overall.ui"), ".mode" finds
// overall.ui.mode. A null key gives the root itself, an unknown component null. The caller holds
// the lock.
PrefNode* CPrefTree::FindNodeLocked(const char* key) {
  if (!key) return &root_;
  std::vector<PrefNode>* level = &root_.children;
  if (*key == '.') {
    ++key;
    if (selectedGroup_) level = selectedGroup_;
  }
  // Walks the components in place: lookups run in every command-line build
  // and must not allocate.
  const char* part = key;
  for (;;) {
    const char* end = part;
    while (*end && *end != '.' && *end != '/') ++end;
    size_t len = static_cast<size_t>(end - part);
    PrefNode* match = nullptr;
    // Length and bytes must both agree, so names match whole and with their case: "ui" does not
    // find "uiMode".
    for (PrefNode& c : *level)
      if (c.key.size() == len && std::memcmp(c.key.data(), part, len) == 0) {
        match = &c;
        break;
      }
    if (!match) return nullptr;
    // Only the node at the end of the key passes through the overlay; the groups on the way are
    // the tree's own.
    if (!*end) return OverlaidNode(match);
    level = &match->children;
    part = end + 1;
  }
}

PrefNode* CPrefTree::FindNode(const char* key) {
  // The lock ends with the return, so the pointer may be used only while the definitions are not
  // replaced.
  std::shared_lock<std::shared_mutex> g(mu_);
  return FindNodeLocked(key);
}

bool CPrefTree::SelectGroup(const char* path) {
  std::string bad;
  {
    std::unique_lock<std::shared_mutex> g(mu_);
    // The earlier selection is dropped first: after a failed call, or one with null, no group is
    // selected and keys with a leading '.' start at the root.
    selectedGroup_ = nullptr;
    if (!path) return false;
    std::vector<PrefNode>* level = &root_.children;
    PrefNode* match = nullptr;
    for (const std::string& part : KeyParts(path)) {
      match = nullptr;
      for (PrefNode& c : *level)
        if (c.key.compare(0, part.size(), part) == 0) {
          match = &c;
          break;
        }
      if (!match) {
        bad = path;
        break;
      }
      level = &match->children;
    }
    if (bad.empty()) {
      selectedGroup_ = &match->children;
      return true;
    }
  }
  // The box comes up after the block above has released the lock; otherwise other threads would
  // wait for the preferences until the user closed it.
  MessageBoxText(0, bad, "Invalid path", MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
  return false;
}

const char* CPrefTree::GetEnumEntry(const PrefNode* node, int n) {
  if (!node || node->enumList.empty()) return nullptr;
  if (n < 0) n = node->intValue;
  // This also checks the stored index, since SetInt and a numeric text store a number without
  // comparing it with the list.
  if (n < 0 || static_cast<size_t>(n) >= node->enumList.size()) return nullptr;
  return SkipLead(node->enumList[static_cast<size_t>(n)].c_str());
}

int CPrefTree::GetInt(const char* key) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  return (n && n->IsLeaf()) ? n->intValue : 0;
}

std::string CPrefTree::GetString(const char* key) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  return (n && n->IsText()) ? n->textValue : std::string();
}

bool CPrefTree::GetBool(const char* key) { return GetInt(key) != 0; }

float CPrefTree::GetFloat(const char* key) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  return (n && n->type == kPrefFloat) ? n->floatValue : 0.0f;
}

intptr_t CPrefTree::GetValue(const char* key) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  if (!n || !n->IsLeaf()) return 0;
  // The result depends on the type: the address of a float, the address of a text's buffer, or the
  // number itself for the other leaves. The caller has to know which one it asked for.
  if (n->type == kPrefFloat) return reinterpret_cast<intptr_t>(&n->floatValue);
  if (n->IsText()) return reinterpret_cast<intptr_t>(n->textValue.c_str());
  return n->intValue;
}

const char* CPrefTree::GetEnumText(const char* key, int n) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* node = FindNodeLocked(key);
  // An unknown key gives "", whereas an index past the end or a node without entries gives null,
  // so callers must be ready for both.
  if (!node) return "";
  return GetEnumEntry(node, n);
}

std::string CPrefTree::NodeToStringLocked(const PrefNode* node) {
  if (!node) return "";
  switch (node->type) {
    case kPrefInt:
      return std::to_string(node->intValue);
    case kPrefEnum: {
      const char* e = GetEnumEntry(node, -1);
      // A stored index outside the list is shown as the first entry; SavedTextLocked writes the
      // number instead, so that it is not lost.
      if (!e) e = GetEnumEntry(node, 0);
      return e ? e : "";
    }
    case kPrefBool:
      return node->intValue ? "true" : "false";
    case kPrefFloat:
      return FloatPrefText(node->floatValue);
    case kPrefString:
    case kPrefFile:
    case kPrefDir:
      return node->textValue;
    default:
      return "";
  }
}

std::string CPrefTree::SavedTextLocked(const PrefNode* node) {
  if (!node || node->type != kPrefEnum) return NodeToStringLocked(node);
  // The entry's name reads back as the first entry of that name.
  const char* name = GetEnumEntry(node, -1);
  // With the entries "Auto", "Fast" and "auto", the value 2 has a name that would read back as 0,
  // so "2" is saved; the value 1 is saved as "Fast". An index outside the list has no name and is
  // saved as a number too.
  if (name && *name && EnumIndexOf(node, name) == node->intValue) return name;
  return std::to_string(node->intValue);
}

std::string CPrefTree::NodeToString(const PrefNode* node) {
  std::shared_lock<std::shared_mutex> g(mu_);
  return NodeToStringLocked(node);
}

int CPrefTree::NodeToText(const PrefNode* node, char* buffer, int size) {
  std::string s = NodeToString(node);
  if (!buffer || size <= 0) return 0;
  return static_cast<int>(CopyBounded(buffer, s.c_str(), static_cast<size_t>(size)));
}

int CPrefTree::GetText(const char* key, char* buffer, int size) {
  std::string s = GetAsString(key);
  if (!buffer || size <= 0) return 0;
  return static_cast<int>(CopyBounded(buffer, s.c_str(), static_cast<size_t>(size)));
}

std::string CPrefTree::GetAsString(const char* key) {
  std::shared_lock<std::shared_mutex> g(mu_);
  // An unknown key needs no test here, as NodeToStringLocked turns null into an empty text.
  return NodeToStringLocked(FindNodeLocked(key));
}

std::string CPrefTree::GetPrefixed(const char* key, char c) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  if (!n) return "";
  // A key that exists but holds no text, such as a number, gives the prefix character alone; only
  // an unknown key gives an empty text.
  std::string s(1, c);
  if (n->IsText()) s += n->textValue;
  return s;
}

PrefNode* CPrefTree::SetInt(const char* key, int v) {
  std::unique_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  // A null result means that the key is unknown or names a group. A text node is returned
  // unchanged, and the node's min and max are not applied to the number.
  if (!n || !n->IsLeaf()) return nullptr;
  if (n->type == kPrefFloat) n->floatValue = static_cast<float>(v);
  else if (!n->IsText()) n->intValue = v;
  return n;
}

PrefNode* CPrefTree::SetBool(const char* key, bool v) { return SetInt(key, v ? 1 : 0); }

PrefNode* CPrefTree::SetFloat(const char* key, float v) {
  std::unique_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  if (!n || !n->IsLeaf()) return nullptr;
  if (n->type == kPrefFloat) n->floatValue = v;
  else if (!n->IsText()) n->intValue = FloatToInt(v, n->intValue);
  return n;
}

PrefNode* CPrefTree::SetString(const char* key, const char* text) {
  std::unique_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  if (!n || !n->IsLeaf()) return nullptr;
  SetNodeTextLocked(n, text);
  return n;
}

// Takes the text as a raw value, the form that SaveKeysLocked writes: enumerations and booleans
// are read as numbers, so "true" gives 0, and a folder gets no closing separator. Null clears a
// text and sets a number to 0. Use SetNodeFromTextLocked for text in the user's form.
void CPrefTree::SetNodeTextLocked(PrefNode* node, const char* text) {
  if (!node) return;
  if (node->IsText()) SetTextBounded(node, text);
  else if (node->type == kPrefFloat) node->floatValue = text ? static_cast<float>(atof(text)) : 0.0f;
  else if (node->IsLeaf()) node->intValue = text ? atoi(text) : 0;
}

bool CPrefTree::SetFromText(const char* key, const char* text) {
  std::unique_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  if (!n || n->IsGroup() || n->type == kPrefNone) return false;
  return SetNodeFromTextLocked(n, text);
}

// Reads the text in the form of the node's type. An enumeration that knows neither the name nor a
// leading digit is tried as a boolean, and a boolean that knows no such word as an integer; so
// "enabled" sets an enumeration to 1, and an unknown word ends as 0 with a result of true. False
// is left for null, groups and untyped nodes.
bool CPrefTree::SetNodeFromTextLocked(PrefNode* node, const char* text) {
  if (!node || !text || !node->IsLeaf()) return false;
  int type = node->type;
  if (type == kPrefEnum) {
    if (!*text) {
      node->intValue = 0;
      return true;
    }
    // Names are tried before numbers: with the entries "44100" and "48000", the text "48000"
    // selects entry 1. Only a number that names no entry is taken as the index itself, and it is
    // not checked against the list.
    int entry = EnumIndexOf(node, text);
    if (entry >= 0) {
      node->intValue = entry;
      return true;
    }
    if (isdigit(static_cast<unsigned char>(*text))) {
      node->intValue = atoi(text);
      return true;
    }
    type = kPrefBool;
  }
  if (type == kPrefBool) {
    if (EqualsNoCase(text, "true") || EqualsNoCase(text, "enabled")) {
      node->intValue = 1;
      return true;
    }
    if (EqualsNoCase(text, "false") || EqualsNoCase(text, "disabled")) {
      node->intValue = 0;
      return true;
    }
    type = kPrefInt;
  }
  switch (type) {
    case kPrefInt:
      node->intValue = atoi(text);
      return true;
    case kPrefFloat:
      node->floatValue = static_cast<float>(atof(text));
      return true;
    case kPrefString:
    case kPrefFile:
    case kPrefDir: {
      SetTextBounded(node, text);
      std::string& v = node->textValue;
      if (node->type == kPrefDir && !v.empty() && v.size() < PrefTextSize(node)) {
        char last = v.back();
        if (last != '#' && last != '/' && last != '\\') v += (v.find('\\') != std::string::npos) ? '\\' : '/';
      }
      return true;
    }
    default:
      return false;
  }
}

bool CPrefTree::SetNodeFromText(PrefNode* node, const char* text) {
  std::unique_lock<std::shared_mutex> g(mu_);
  return SetNodeFromTextLocked(node, text);
}

void CPrefTree::SetNodeValue(PrefNode* node, int v) {
  std::unique_lock<std::shared_mutex> g(mu_);
  if (!node || !node->IsLeaf()) return;
  if (node->type == kPrefFloat) node->floatValue = static_cast<float>(v);
  else if (!node->IsText()) node->intValue = v;
}

void CPrefTree::SetNodeValue(PrefNode* node, float v) {
  std::unique_lock<std::shared_mutex> g(mu_);
  // Accepts float nodes only, unlike SetFloat, which converts the number for integer nodes.
  if (!node || node->type != kPrefFloat) return;
  node->floatValue = v;
}

void CPrefTree::SetNodeValue(PrefNode* node, const char* text) {
  std::unique_lock<std::shared_mutex> g(mu_);
  if (!node || !node->IsText()) return;
  SetTextBounded(node, text);
}

void CPrefTree::RevertLocked(PrefNode* node) {
  if (!node || !node->IsLeaf()) return;
  // Texts and floats without a default go back to empty or 0. The other types use defInt without
  // asking hasDefault, because a default chosen by sel leaves that flag unset.
  if (node->IsText()) SetTextBounded(node, node->hasDefault ? node->defText.c_str() : "");
  else if (node->type == kPrefFloat) node->floatValue = node->hasDefault ? node->defFloat : 0.0f;
  else node->intValue = node->defInt;
}

void CPrefTree::SetNodeDefaultLocked(PrefNode* node, const char* text, bool follow) {
  if (!node || !node->IsLeaf()) return;
  // This has to be asked before the default changes. With an old default of 4 and a new one of 6,
  // a value of 4 then moves to 6 when follow is set, while a value of 5 stays.
  bool wasDefault = IsNodeDefaultLocked(node);
  // The text is read in the node's own form on a scratch copy of it.
  PrefNode scratch;
  scratch.type = node->type;
  scratch.max = node->max;
  scratch.enumList = node->enumList;
  // Parsing gives a folder's default the same closing separator as its value, so the two compare
  // equal later. The scratch copy needs the entries to recognise names and max to cut texts.
  SetNodeFromTextLocked(&scratch, text ? text : "");
  if (node->IsText()) {
    node->defText = text ? scratch.textValue : std::string();
    // A null text takes the default away from a text node; for a number it stands for 0.
    node->hasDefault = text != nullptr;
  } else if (node->type == kPrefFloat) {
    node->defFloat = scratch.floatValue;
    node->hasDefault = true;
  } else {
    node->defInt = scratch.intValue;
  }
  if (follow && wasDefault) RevertLocked(node);
}

void CPrefTree::SetNodeDefault(PrefNode* node, const char* text, bool follow) {
  std::unique_lock<std::shared_mutex> g(mu_);
  SetNodeDefaultLocked(node, text, follow);
}

bool CPrefTree::SetDefault(const char* key, const char* text, bool follow) {
  std::unique_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  if (!n) return false;
  SetNodeDefaultLocked(n, text, follow);
  return true;
}

bool CPrefTree::IsNodeDefaultLocked(const PrefNode* node) {
  // Groups and null count as being at their default, since they hold no value that could differ.
  if (!node || !node->IsLeaf()) return true;
  if (node->type == kPrefFloat) return node->hasDefault ? node->floatValue == node->defFloat : node->floatValue == 0.0f;
  if (node->IsText()) return node->hasDefault ? node->textValue == node->defText : node->textValue.empty();
  return node->intValue == node->defInt;
}

bool CPrefTree::IsNodeDefault(const PrefNode* node) {
  std::shared_lock<std::shared_mutex> g(mu_);
  return IsNodeDefaultLocked(node);
}

bool CPrefTree::IsDefault(const char* key) {
  std::shared_lock<std::shared_mutex> g(mu_);
  PrefNode* n = FindNodeLocked(key);
  // An unknown key answers false, so false alone does not prove that a value was changed.
  return n ? IsNodeDefaultLocked(n) : false;
}

void CPrefTree::Revert(const char* key) {
  std::unique_lock<std::shared_mutex> g(mu_);
  RevertLocked(FindNodeLocked(key));
}

bool CPrefTree::SaveKeys(const char* const* keys, std::vector<std::string>& values) {
  std::shared_lock<std::shared_mutex> g(mu_);
  // The work is in the Locked form, so that a caller already holding the lock can save, load and
  // restore without letting go of it in between.
  return SaveKeysLocked(keys, values);
}

void CPrefTree::RestoreKeys(const char* const* keys, const std::vector<std::string>& values) {
  std::unique_lock<std::shared_mutex> g(mu_);
  RestoreKeysLocked(keys, values);
}

bool CPrefTree::SaveKeysLocked(const char* const* keys, std::vector<std::string>& values) {
  values.clear();
  for (const char* const* k = keys; k && *k; ++k) {
    PrefNode* n = FindNodeLocked(*k);
    // After false, values holds only the texts of the keys before the missing one.
    if (!n) return false;
    // Nine significant digits give every float back exactly.
    values.push_back(n->IsText() ? n->textValue
                                 : (n->type == kPrefFloat ? StrPrintf("%.9g", static_cast<double>(n->floatValue))
                                                          : std::to_string(n->intValue)));
  }
  return true;
}

void CPrefTree::RestoreKeysLocked(const char* const* keys, const std::vector<std::string>& values) {
  size_t i = 0;
  // Keys and values are paired by position, so the list must be the one they were saved with. A
  // short list of values ends the loop early, and a key skipped below still uses up its value,
  // which keeps the later pairs in step.
  for (const char* const* k = keys; k && *k && i < values.size(); ++k, ++i) {
    PrefNode* n = FindNodeLocked(*k);
    if (!n || !n->IsLeaf()) continue;
    // Raw values go back as they were: texts unchanged, numbers exactly.
    SetNodeTextLocked(n, values[i].c_str());
  }
}

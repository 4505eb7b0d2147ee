// The values files of the preference tree: reading nested or flat values
// files, relative edits, writing prefs.xml and the XML dump.
#include "core/preftree.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <pugixml.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
// A value's text as a file holds it. A marked text (one that starts with a
// CDATA section) is the value as it stands, never a relative edit: the
// writer marks every text that starts with '~'.
struct ValueText {
  std::string text;
  bool marked = false;
};

bool ElementValue(const pugi::xml_node& e, ValueText& out) { return GetElementText(e, out.text, &out.marked); }

bool HasChildElements(const pugi::xml_node& e) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// Integer results of relative edits stop at the ends of the value's range.
int ClampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The integer of an edit, kept small enough that adding it to an int cannot
// overflow.
long long IntArg(const char* text) {
  constexpr long long kLimit = 1LL << 40;
  long long v = std::strtoll(text, nullptr, 10);
  return v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v);
}

// A product truncated toward zero; a product that is not a number leaves
// the value as it was.
int ScaledInt(int v, double factor) {
  double r = v * factor;
  if (std::isnan(r)) return v;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

// A value as an element's text, exactly as it is (blanks only, carriage
// returns); a text starting with '~' is marked so that it is not read back
// as a relative edit.
void PutValueText(pugi::xml_node e, const std::string& value) {
  PutElementText(e, value, !value.empty() && value[0] == '~');
}

// Whether a text starting with '~' is a relative edit of the node. Numbers
// take every such text as one (an unknown edit changes nothing); for texts
// only the listed edits are edits, and anything else ("~/Videos") is the
// text itself.
bool IsRelativeEdit(const PrefNode* node, const char* text) {
  if (text[0] != '~') return false;
  if (!node->IsText()) return true;
  return text[1] == '*' || text[1] == '+' || text[1] == '-';
}

void ApplyText(PrefNode* node, const ValueText& value, CPrefTree& tree) {
  const char* text = value.text.c_str();
  if (!value.marked && IsRelativeEdit(node, text)) tree.AdjustNode(node, text + 1);
  else CPrefTree::SetNodeFromTextLocked(node, text);
}
}  // namespace

void CPrefTree::AdjustNode(PrefNode* node, const char* text) {
  if (!node || !text || !node->IsLeaf()) return;
  char op = *text;
  const char* arg = op ? text + 1 : text;
  switch (op) {
    case '*':
      if (node->type == kPrefInt) node->intValue = ScaledInt(node->intValue, atof(arg));
      else if (node->type == kPrefFloat) node->floatValue = static_cast<float>(node->floatValue * atof(arg));
      break;
    case '+':
      if (node->type == kPrefInt || node->type == kPrefEnum) node->intValue = ClampToInt(node->intValue + IntArg(arg));
      else if (node->type == kPrefFloat) node->floatValue = static_cast<float>(node->floatValue + atof(arg));
      else if (node->type == kPrefString)
        PrefAssignText(node, node->textValue + arg);
      break;
    case '-':
      if (node->type == kPrefInt || node->type == kPrefEnum) node->intValue = ClampToInt(node->intValue - IntArg(arg));
      else if (node->type == kPrefFloat) node->floatValue = static_cast<float>(node->floatValue - atof(arg));
      break;
    default:
      break;
  }
}

void CPrefTree::ReadValues(const pugi::xml_node& element, const std::string& key, bool isRoot) {
  PrefNode* node = FindNodeLocked(isRoot ? nullptr : key.c_str());
  if (!node) return;  // an unknown key skips the element and all below it

  ValueText own;
  bool hasOwn = false;
  if (pugi::xml_attribute a = element.attribute("value")) {
    own.text = a.value();
    hasOwn = true;
  } else {
    hasOwn = ElementValue(element, own);
  }
  if (hasOwn) ApplyText(node, own, *this);

  if (node->IsLeaf()) {
    if (!HasChildElements(element)) {
      if (!hasOwn) RevertLocked(node);
    } else {
      bool last = false;
      for (pugi::xml_node v = element.child("value"); v; v = v.next_sibling("value")) {
        ValueText child;
        last = ElementValue(v, child);
        if (last) ApplyText(node, child, *this);
      }
      if (!last) RevertLocked(node);
    }
  }

  for (pugi::xml_node c = element.child("node"); c; c = c.next_sibling("node")) {
    std::string childKey = isRoot ? std::string(c.attribute("key").value()) : key + "." + c.attribute("key").value();
    ReadValues(c, childKey, false);
  }
}

void CPrefTree::RevertAllLocked(PrefNode* node) {
  if (node->IsLeaf()) RevertLocked(node);
  for (PrefNode& c : node->children) RevertAllLocked(&c);
}

int CPrefTree::ResetValues(const char* const* keepKeys) {
  std::string platform;
  {
    std::shared_lock<std::shared_mutex> g(mu_);
    if (definitionFile_.empty()) return -1;
    platform = platformFile_;
  }
  CXML doc;
  bool hasPlatform = !platform.empty() && doc.Open(platform);
  std::unique_lock<std::shared_mutex> g(mu_);
  std::vector<std::string> kept;
  if (keepKeys && !SaveKeysLocked(keepKeys, kept)) return -1;
  // The defaults, not the definition file's values: a default set at run
  // time (the language list, the temporary folder) replaces its
  // definition value for good.
  RevertAllLocked(&root_);
  if (hasPlatform) ReadValues(doc.Node(), std::string(), true);
  if (keepKeys) RestoreKeysLocked(keepKeys, kept);
  return 0;
}

int CPrefTree::LoadValues(const char* file, const char* key, const char* startPath, const char* const* keepKeys) {
  if (!file) return ResetValues(keepKeys);
  CXML doc;
  if (!doc.Open(file)) return -1;
  if (startPath && *startPath) {
    if (!doc.GotoPath(startPath)) return -1;
  } else if (key && *key) {
    // Descend through nested node elements as far as the key's components match.
    std::string k = key;
    size_t pos = 0;
    while (pos <= k.size()) {
      size_t dot = k.find_first_of("./", pos);
      std::string part = k.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
      pugi::xml_node next;
      for (pugi::xml_node c = doc.Node().child("node"); c; c = c.next_sibling("node"))
        if (part == c.attribute("key").value()) {
          next = c;
          break;
        }
      if (!next) break;
      doc.SetNode(next);
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
  }
  std::unique_lock<std::shared_mutex> g(mu_);
  std::vector<std::string> kept;
  if (keepKeys && !SaveKeysLocked(keepKeys, kept)) return -1;
  bool isRoot = !key || !*key;
  ReadValues(doc.Node(), isRoot ? std::string() : std::string(key), isRoot);
  if (keepKeys) RestoreKeysLocked(keepKeys, kept);
  return 0;
}

int CPrefTree::LoadValuesFromMemory(const char* text, size_t length, const char* startPath) {
  if (!text) return -1;
  CXML doc;
  if (!doc.Read(text, length, "prefs.xml")) return -1;
  if (startPath && *startPath && !doc.GotoPath(startPath)) return -1;
  std::unique_lock<std::shared_mutex> g(mu_);
  ReadValues(doc.Node(), std::string(), true);
  return 0;
}

void CPrefTree::WriteNode(pugi::xml_node& parent, pugi::xml_node& docRoot, const PrefNode* node, unsigned mask,
                          unsigned depth, const std::string& prefix, bool flat, bool isTop) {
  bool isDefault = IsNodeDefaultLocked(node);
  bool show = (mask & 1) || (!isDefault && !(node->flags & kPrefNoSave));

  if (flat) {
    if (node->IsGroup()) {
      std::string p = isTop ? prefix : prefix + node->key + ".";
      if (depth > 1 || depth == 0xFFFFFFFFu)
        for (const PrefNode& c : node->children)
          WriteNode(parent, docRoot, &c, mask, depth == 0xFFFFFFFFu ? depth : depth - 1, p, flat, false);
      return;
    }
    if (!(mask & 1) && isDefault) return;
    std::string value = SavedTextLocked(node);
    // An empty text the user set over a default that is not empty is saved
    // as an empty value attribute: a leaf without a value would read back
    // as its default.
    if (value.empty() && isDefault) return;
    pugi::xml_node e = docRoot.append_child("node");
    e.append_attribute("key") = (prefix + node->key).c_str();
    if (value.empty()) e.append_attribute("value") = "";
    else PutValueText(e, value);
    return;
  }

  pugi::xml_node e = parent;
  bool open = !(node->type == kPrefTopRoot || (node->IsLeaf() && !show));
  if (open) {
    e = parent.append_child("node");
    e.append_attribute("key") = node->key.c_str();
    if (mask & 2) e.append_attribute("type") = PrefTypeWord(node->type);
    if (mask & 4) e.append_attribute("text") = node->text.c_str();
    if (!node->desc.empty() && (mask & 0x20)) e.append_child("desc").text().set(node->desc.c_str());
  }
  if (!node->children.empty() && (depth > 1 || depth == 0xFFFFFFFFu)) {
    for (const PrefNode& c : node->children)
      WriteNode(e, docRoot, &c, mask, depth == 0xFFFFFFFFu ? depth : depth - 1, prefix, flat, false);
    return;
  }
  if (!show || !open) return;
  if (mask & 0x40) {
    if (node->min) e.append_attribute("min") = node->min;
    if (node->max) e.append_attribute("max") = node->max;
  }
  if (mask & 8)
    for (const std::string& entry : node->enumList) e.append_child("enum").text().set(entry.c_str());
  if (mask & 0x10) {
    std::string value = SavedTextLocked(node);
    if (!value.empty()) PutValueText(e.append_child("value"), value);
  }
}

std::string CPrefTree::ValuesText() {
  CXML doc;
  std::shared_lock<std::shared_mutex> g(mu_);
  doc.New(root_.key.c_str(), "1.0");
  pugi::xml_node root = doc.Root();
  WriteNode(root, root, &root_, 0x10, 0xFFFFFFFFu, "", true, true);
  return doc.Serialize();
}

int CPrefTree::SaveValues(const char* file) {
  if (!file) return -1;
  return WriteFileAtomic(file, ValuesText()) ? 0 : -1;
}

std::string CPrefTree::Dump(const char* path, bool flat, const char* stylesheet, unsigned depth, unsigned mask) {
  CXML doc;
  std::shared_lock<std::shared_mutex> g(mu_);
  doc.New(root_.key.c_str(), "1.0", stylesheet);
  pugi::xml_node docRoot = doc.Root();
  pugi::xml_node parent = docRoot;
  const PrefNode* target = &root_;
  if (path && *path) {
    // Open an element for each leading part of the path that is found.
    std::string p = path;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i] == '.' || p[i] == '/') cuts.push_back(i);
    for (size_t cut : cuts) {
      std::string lead = p.substr(0, cut);
      const PrefNode* n = FindNodeLocked(lead.c_str());
      if (!n) return doc.Serialize();
      parent = parent.append_child("node");
      parent.append_attribute("type") = PrefTypeWord(n->type);
      parent.append_attribute("text") = n->text.c_str();
      parent.append_attribute("key") = n->key.c_str();
    }
    target = FindNodeLocked(path);
    if (!target) return doc.Serialize();
  }
  WriteNode(parent, docRoot, target, mask, depth, "", flat, target == &root_);
  return doc.Serialize();
}

#include "platform/xml.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool IsTextNode(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

bool BlankOnly(const std::string& text) { return text.find_first_not_of(" \t\n") == std::string::npos; }

// Calls f(node, depth) on every node below top in document order, without
// recursion (depth 1 for top's children); stops when f returns false.
template <class F>
void WalkNodes(const pugi::xml_node& top, F f) {
  int depth = 1;
  pugi::xml_node n = top.first_child();
  while (n) {
    if (!f(n, depth)) return;
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && n != top && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == top) return;
    n = n.next_sibling();
  }
}

// The depth of the deepest element; stops counting once the limit is
// passed.
int ElementDepth(const pugi::xml_document& doc) {
  int deepest = 0;
  WalkNodes(doc, [&](const pugi::xml_node& n, int depth) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, depth);
    return deepest <= kMaxXmlDepth;
  });
  return deepest;
}

// Text a reader would not get back as written: blanks only (or nothing)
// outside CDATA (dropped as space between elements), a carriage return
// inside CDATA (turned into a line feed; no reference can stand there).
bool NeedsRepair(const pugi::xml_node& n) {
  if (n.type() == pugi::node_pcdata) return BlankOnly(n.value());
  return n.type() == pugi::node_cdata && std::strchr(n.value(), '\r');
}

// Adds text as CDATA sections with each carriage return between them as a
// (pcdata) reference, before the node before (or at the end when it is
// empty). With marked the text starts with a CDATA section even when it
// starts with a carriage return.
void AddCdataPieces(pugi::xml_node parent, pugi::xml_node before, const std::string& text, bool marked) {
  auto add = [&](pugi::xml_node_type type, const std::string& value) {
    pugi::xml_node n = before ? parent.insert_child_before(type, before) : parent.append_child(type);
    n.set_value(value.c_str());
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t cr = text.find('\r', start);
    size_t end = cr == std::string::npos ? text.size() : cr;
    bool first = start == 0 && (marked || text.empty());
    if (end > start || first) add(pugi::node_cdata, text.substr(start, end - start));
    if (cr == std::string::npos) break;
    add(pugi::node_pcdata, "\r");
    start = cr + 1;
  }
}

// The texts of a document that NeedsRepair finds, rewritten as CDATA
// pieces.
void RepairTexts(pugi::xml_document& doc) {
  std::vector<pugi::xml_node> found;
  WalkNodes(doc, [&](const pugi::xml_node& n, int) {
    if (NeedsRepair(n)) found.push_back(n);
    return true;
  });
  for (pugi::xml_node n : found) {
    pugi::xml_node parent = n.parent();
    AddCdataPieces(parent, n, n.value(), n.type() == pugi::node_cdata);
    parent.remove_child(n);
  }
}

// pugixml writes a carriage return in text as it stands; outside CDATA
// sections, comments and processing instructions (where no reference can
// stand) it becomes &#13;. Markup other than those holds none: attribute
// values are written with it escaped already.
std::string EscapeCarriageReturns(const std::string& xml) {
  if (xml.find('\r') == std::string::npos) return xml;
  static const struct {
    const char* open;
    const char* close;
  } kVerbatim[] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  std::string out;
  out.reserve(xml.size() + 64);
  size_t i = 0;
  while (i < xml.size()) {
    char c = xml[i];
    if (c == '\r') {
      out += "&#13;";
      ++i;
      continue;
    }
    bool copied = false;
    if (c == '<')
      for (const auto& v : kVerbatim)
        if (xml.compare(i, std::strlen(v.open), v.open) == 0) {
          size_t end = xml.find(v.close, i + std::strlen(v.open));
          end = end == std::string::npos ? xml.size() : end + std::strlen(v.close);
          out.append(xml, i, end - i);
          i = end;
          copied = true;
          break;
        }
    if (!copied) out += xml[i++];
  }
  return out;
}
}  // namespace

void PutElementText(pugi::xml_node element, const std::string& text, bool marked) {
  for (pugi::xml_node c = element.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (IsTextNode(c)) element.remove_child(c);
    c = next;
  }
  if (!marked && !BlankOnly(text)) element.append_child(pugi::node_pcdata).set_value(text.c_str());
  else AddCdataPieces(element, pugi::xml_node(), text, marked);
}

bool GetElementText(pugi::xml_node element, std::string& text, bool* marked) {
  text.clear();
  bool found = false;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (!IsTextNode(c)) continue;
    if (!found && marked) *marked = c.type() == pugi::node_cdata;
    found = true;
    text += c.value();
  }
  if (!found && marked) *marked = false;
  return found;
}

bool CXML::Open(const std::string& file) {
  Close();
  // A folder reads as a stream of unknown, huge size: it is refused before
  // the parser asks for a buffer of that size.
  if (IsDirectory(file)) {
    error_ = file + ": a folder, not a document";
    return false;
  }
  pugi::xml_parse_result r = doc_.load_file(file.c_str(), pugi::parse_default | pugi::parse_pi, pugi::encoding_auto);
  return Loaded(r, file);
}

bool CXML::Read(const char* text, size_t length, const char* name) {
  Close();
  if (!text) {
    error_ = "no text";
    return false;
  }
  pugi::xml_parse_result r = doc_.load_buffer(text, length, pugi::parse_default | pugi::parse_pi, pugi::encoding_utf8);
  return Loaded(r, name ? name : "");
}

bool CXML::Loaded(const pugi::xml_parse_result& result, const std::string& name) {
  if (!result) error_ = name + ": " + result.description() + " at offset " + std::to_string(result.offset);
  else if (!doc_.document_element()) error_ = name + ": no root element";
  else if (ElementDepth(doc_) > kMaxXmlDepth)
    error_ = name + ": elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels";
  if (!error_.empty()) {
    doc_.reset();
    return false;
  }
  name_ = name;
  cur_ = doc_.document_element();
  return true;
}

void CXML::New(const char* rootName, const char* version, const char* stylesheet) {
  Close();
  pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
  decl.append_attribute("version") = version ? version : "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  if (stylesheet && *stylesheet) {
    pugi::xml_node pi = doc_.append_child(pugi::node_pi);
    pi.set_name("xml-stylesheet");
    std::string v = std::string("type=\"text/xsl\" href=\"") + stylesheet + "\"";
    pi.set_value(v.c_str());
  }
  cur_ = doc_.append_child(rootName && *rootName ? rootName : "root");
}

void CXML::Close() {
  doc_.reset();
  cur_ = pugi::xml_node();
  name_.clear();
  error_.clear();
}

std::string CXML::Serialize(bool indent) const {
  // Texts that were read (a blank from a character reference) or set
  // other than through PutElementText are written from a repaired copy.
  const pugi::xml_document* doc = &doc_;
  pugi::xml_document repaired;
  bool needed = false;
  WalkNodes(doc_, [&](const pugi::xml_node& n, int) { return !(needed = NeedsRepair(n)); });
  if (needed) {
    repaired.reset(doc_);
    RepairTexts(repaired);
    doc = &repaired;
  }
  // pugixml writes a declaration of its own only when the document has none.
  StringWriter w;
  doc->save(w, "  ", indent ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
  return EscapeCarriageReturns(w.out);
}

bool CXML::Save(const std::string& file) const {
  if (!IsOpen()) return false;
  return WriteFileAtomic(file, Serialize(true));
}

bool CXML::GotoRoot() {
  pugi::xml_node r = doc_.document_element();
  if (!r) return false;
  cur_ = r;
  return true;
}

bool CXML::GotoChild(const char* name) {
  pugi::xml_node n = name ? cur_.child(name) : cur_.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; });
  if (!n) return false;
  cur_ = n;
  return true;
}

bool CXML::GotoNext(const char* name) {
  pugi::xml_node n = cur_.next_sibling();
  while (n && (n.type() != pugi::node_element || (name && std::strcmp(n.name(), name) != 0))) n = n.next_sibling();
  if (!n) return false;
  cur_ = n;
  return true;
}

bool CXML::GotoParent() {
  pugi::xml_node p = cur_.parent();
  if (!p || p.type() != pugi::node_element) return false;
  cur_ = p;
  return true;
}

bool CXML::GotoPath(const char* xpath) {
  if (!xpath || !*xpath || !IsOpen()) return false;
  try {
    pugi::xpath_node x = (cur_ ? cur_ : doc_.document_element()).select_node(xpath);
    if (!x.node() || x.node().type() != pugi::node_element) return false;
    cur_ = x.node();
    return true;
  } catch (const pugi::xpath_exception&) {
    return false;
  }
}

int CXML::ChildCount(const char* name) const {
  int n = 0;
  for (pugi::xml_node c = cur_.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && (!name || std::strcmp(c.name(), name) == 0)) ++n;
  return n;
}

int CXML::Depth() const { return ElementDepth(doc_); }

const char* CXML::Text() const {
  pugi::xml_node t = cur_.first_child();
  for (; t; t = t.next_sibling())
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) return t.value();
  return nullptr;
}

const char* CXML::Attr(const char* name, const char* def) const {
  pugi::xml_attribute a = cur_.attribute(name);
  return a ? a.value() : def;
}

int CXML::AttrInt(const char* name, int def) const {
  pugi::xml_attribute a = cur_.attribute(name);
  return a ? a.as_int(def) : def;
}

double CXML::AttrFloat(const char* name, double def) const {
  pugi::xml_attribute a = cur_.attribute(name);
  return a ? a.as_double(def) : def;
}

pugi::xml_node CXML::AddChild(const char* name, bool moveTo) {
  pugi::xml_node n = cur_.append_child(name);
  if (moveTo && n) cur_ = n;
  return n;
}

void CXML::SetAttr(const char* name, const char* value) {
  pugi::xml_attribute a = cur_.attribute(name);
  if (!a) a = cur_.append_attribute(name);
  a.set_value(value ? value : "");
}

void CXML::SetAttr(const char* name, long long value) {
  pugi::xml_attribute a = cur_.attribute(name);
  if (!a) a = cur_.append_attribute(name);
  a.set_value(value);
}

void CXML::SetText(const char* text) { PutElementText(cur_, text ? text : ""); }

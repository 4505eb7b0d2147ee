#include "platform/xml.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool IsTextNode(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

bool BlankOnly(const std::string& text) { return text.find_first_not_of(" \t\n") == std::string::npos; }

// The depth of the deepest element, counted without recursion; stops
// counting once the limit is passed.
int ElementDepth(const pugi::xml_document& doc) {
  int depth = 0, deepest = 0;
  pugi::xml_node n = doc.first_child();
  while (n && deepest <= kMaxXmlDepth) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n) n = n.next_sibling();
  }
  return deepest;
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
  if (!marked && !BlankOnly(text)) {
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
    return;
  }
  // CDATA sections, with each carriage return between them as a reference.
  size_t start = 0;
  while (start <= text.size()) {
    size_t cr = text.find('\r', start);
    size_t end = cr == std::string::npos ? text.size() : cr;
    // A marked text starts with a CDATA section, empty when the text starts
    // with a carriage return.
    bool first = start == 0 && (marked || text.empty());
    if (end > start || first) element.append_child(pugi::node_cdata).set_value(text.substr(start, end - start).c_str());
    if (cr == std::string::npos) break;
    element.append_child(pugi::node_pcdata).set_value("\r");
    start = cr + 1;
  }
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
  // pugixml writes a declaration of its own only when the document has none.
  StringWriter w;
  doc_.save(w, "  ", indent ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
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

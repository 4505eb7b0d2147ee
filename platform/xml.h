// XML documents with a cursor, XPath positioning and a per-document lock.
// Code above the platform reads and writes XML through this class; a
// component that walks the parser's nodes itself (Node, Root) says why in
// its header.
//
// Loading refuses documents that are not well-formed and documents nested
// deeper than kMaxXmlDepth elements (no file of the program comes near it;
// readers that walk a document recursively rely on the limit); Error()
// says why a load failed. Writing keeps every text exact for any XML
// reader: see PutElementText. A document is used by one thread at a time;
// Lock() is for callers that share one.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <mutex>
#include <string>

// The deepest nesting of elements a loaded document may have.
constexpr int kMaxXmlDepth = 256;

// Writes text as the element's content (replacing its text) so that every
// XML reader gets back exactly text: a text of blanks only goes into a
// CDATA section (readers drop blank text between elements), and a carriage
// return is written as the character reference &#13; (readers turn a raw
// one into a line feed). With marked, the text goes into CDATA sections
// whatever it holds, and GetElementText reports it marked.
void PutElementText(pugi::xml_node element, const std::string& text, bool marked = false);
// The element's text: its text and CDATA children joined in order; false
// when it has none. marked (when given) tells whether the text starts with
// a CDATA section.
bool GetElementText(pugi::xml_node element, std::string& text, bool* marked = nullptr);

class CXML {
 public:
  CXML() = default;
  CXML(const CXML&) = delete;
  CXML& operator=(const CXML&) = delete;

  // Loading. The cursor starts on the root element. Both return false (and
  // leave the document empty) when the text is not well-formed XML.
  bool Open(const std::string& file);
  bool Read(const char* text, size_t length, const char* name = nullptr);
  // Why the last Open or Read failed; empty after a success.
  const std::string& Error() const { return error_; }
  // A new empty document: an XML declaration with the version and UTF-8
  // encoding, an optional xml-stylesheet instruction and the root element.
  void New(const char* rootName, const char* version = "1.0", const char* stylesheet = nullptr);
  void Close();
  bool IsOpen() const { return static_cast<bool>(doc_.document_element()); }
  const std::string& Name() const { return name_; }

  // Writes the document in UTF-8 through a temporary file that is renamed
  // over the old one; false when anything fails (the old file is kept).
  bool Save(const std::string& file) const;
  std::string Serialize(bool indent = true) const;

  // Cursor moves; each returns false and leaves the cursor where it was
  // when there is no such node. A null name matches any element.
  bool GotoRoot();
  bool GotoChild(const char* name = nullptr);
  bool GotoNext(const char* name = nullptr);
  bool GotoParent();
  // Positions at the first element an XPath expression selects, such as
  // /codecs/audio/encoder[@name="lame"]; relative paths start at the cursor.
  bool GotoPath(const char* xpath);
  int ChildCount(const char* name = nullptr) const;
  // The level of the deepest element (the root element is level 1).
  int Depth() const;

  // The element under the cursor.
  const char* ElementName() const { return cur_.name(); }
  const char* Text() const;  // null when the element has no text
  const char* Attr(const char* name, const char* def = nullptr) const;
  int AttrInt(const char* name, int def = 0) const;
  double AttrFloat(const char* name, double def = 0) const;
  bool HasAttr(const char* name) const { return static_cast<bool>(cur_.attribute(name)); }

  // Writing below the cursor. AddChild moves the cursor to the new element.
  pugi::xml_node AddChild(const char* name, bool moveTo = true);
  void SetAttr(const char* name, const char* value);
  void SetAttr(const char* name, long long value);
  // The element's text, written as PutElementText writes it.
  void SetText(const char* text);

  pugi::xml_node Node() const { return cur_; }
  void SetNode(pugi::xml_node n) { cur_ = n; }
  pugi::xml_node Root() const { return doc_.document_element(); }
  pugi::xml_document& Document() { return doc_; }

  // Held by callers that share one document between threads.
  std::recursive_mutex& Lock() { return lock_; }

 private:
  bool Loaded(const pugi::xml_parse_result& result, const std::string& name);

  pugi::xml_document doc_;
  pugi::xml_node cur_;
  std::string name_;
  std::string error_;
  mutable std::recursive_mutex lock_;
};

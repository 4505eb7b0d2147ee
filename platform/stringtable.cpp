/*
 * Fills a map from id to text out of one section of an XML language file. Load and Read differ
 * only in where the XML comes from; both empty the table and pass the parsed document to
 * LoadDocument, which picks the language and fills the map. Get returns pointers into that map, so
 * they hold only until the next Load, Read or Free.
 */
#include "platform/stringtable.h"

#include "platform/text.h"
#include "platform/xml.h"

#include <pugixml.hpp>

#include <cstring>

bool CStringTable::Load(const std::string& file, const char* section, int language, std::string* languageList,
                        size_t listSize) {
  // Emptied before parsing, so a failed load leaves no old texts behind and Loaded() is false.
  Free();
  CXML doc;
  return doc.Open(file) && LoadDocument(doc, section, language, languageList, listSize);
}

bool CStringTable::Read(const char* text, size_t length, const char* section, int language,
                        std::string* languageList, size_t listSize) {
  Free();
  CXML doc;
  return doc.Read(text, length, "lang.xml") && LoadDocument(doc, section, language, languageList, listSize);
}

bool CStringTable::LoadDocument(const CXML& doc, const char* section, int language, std::string* languageList,
                                size_t listSize) {
  pugi::xml_node root = doc.Root();
  pugi::xml_node first = root.child("language");
  if (!first) return false;

  // An id of 0, a negative one or one not in the file keeps the first language.
  pugi::xml_node chosen = first;
  std::string list;
  for (pugi::xml_node l = first; l; l = l.next_sibling("language")) {
    if (language > 0 && l.attribute("id").as_int() == language) chosen = l;
    if (!list.empty()) list += ';';
    list += l.attribute("name").value();
  }
  // listSize counts a terminating byte, so 512 allows 511 bytes of names.
  if (languageList) *languageList = TruncateUtf8(list, listSize ? listSize - 1 : 0);

  auto fill = [&](pugi::xml_node lang) {
    for (pugi::xml_node s = lang.child("section"); s; s = s.next_sibling("section")) {
      if (std::strcmp(s.attribute("name").value(), section ? section : "") != 0) continue;
      for (pugi::xml_node t = s.child("text"); t; t = t.next_sibling("text")) {
        const char* id = t.attribute("id").value();
        std::string text;
        GetElementText(t, text);
        // The first text stored for an id stays, which is why the chosen language is filled before
        // the fallback. An empty text counts as present and is not replaced.
        if (*id && !texts_.count(id)) texts_[id] = text;
      }
    }
  };
  fill(chosen);
  if (chosen != first) fill(first);
  resource_ = chosen.attribute("resource").value();
  languageName_ = chosen.attribute("name").value();
  languageId_ = chosen.attribute("id").as_int();
  loaded_ = true;
  return true;
}

void CStringTable::Free() {
  texts_.clear();
  resource_.clear();
  languageName_.clear();
  languageId_ = 0;
  loaded_ = false;
}

const char* CStringTable::Get(const char* id) const {
  if (!id) return nullptr;
  auto it = texts_.find(id);
  return it == texts_.end() ? nullptr : it->second.c_str();
}

const char* CStringTable::GetOrId(const char* id) const {
  const char* t = Get(id);
  // A null id gives "", so the result is never null.
  return t ? t : (id ? id : "");
}

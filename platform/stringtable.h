// String tables over the language file.
//
// lang.xml holds one <language> element per language:
//   <lang>
//     <language id="1" name="English" resource="fqres.xml">
//       <section name="fqcore"> <text id="inited">...</text> ... </section>
//       <section name="fqgui"> ... </section>
//       <section name="plugins"> ... </section>
//     </language>
//   </lang>
// Language id 0 means "the system's language", which is the first one listed.
// A text missing from the chosen language is taken from the first language.
#pragma once

#include <string>
#include <unordered_map>

class CXML;

class CStringTable {
 public:
  // Loads one section for a language; false when the file cannot be read or
  // has no language at all. languageList (when given) receives the names of
  // every language joined by ';', at most listSize - 1 bytes.
  bool Load(const std::string& file, const char* section, int language, std::string* languageList = nullptr,
            size_t listSize = 512);
  // The same from the text of a language file.
  bool Read(const char* text, size_t length, const char* section, int language, std::string* languageList = nullptr,
            size_t listSize = 512);
  void Free();

  // The text for an id; null when there is none.
  const char* Get(const char* id) const;
  // The text for an id, or the id itself when there is none.
  const char* GetOrId(const char* id) const;
  bool Has(const char* id) const { return Get(id) != nullptr; }
  size_t Size() const { return texts_.size(); }
  bool Loaded() const { return loaded_; }

  // The resource file named by the loaded language (may be empty), its id
  // and name.
  const std::string& ResourceFile() const { return resource_; }
  int LanguageId() const { return languageId_; }
  const std::string& LanguageName() const { return languageName_; }

 private:
  bool LoadDocument(const CXML& doc, const char* section, int language, std::string* languageList, size_t listSize);

  std::unordered_map<std::string, std::string> texts_;
  std::string resource_;
  std::string languageName_;
  int languageId_ = 0;
  bool loaded_ = false;
};

// String tables from a language file: the first byte picks the language,
// the rest is the file. A table loads or is refused; the language list is
// the start of the full list, cut within its size at whole characters.
#include "fuzz_support.h"
#include "platform/stringtable.h"

#include <cstring>

namespace {
constexpr size_t kListSize = 64;

bool StartsMidCharacter(const std::string& text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int language = data[0] % 4;
  const char* text = reinterpret_cast<const char*>(data) + 1;
  for (const char* section : {"fqcore", "fqgui", "plugins"}) {
    CStringTable table;
    std::string list;
    if (!table.Read(text, size - 1, section, language, &list, kListSize)) {
      FUZZ_CHECK(!table.Loaded() && table.Size() == 0);
      continue;
    }
    FUZZ_CHECK(list.size() < kListSize);
    // The list is cut at whole characters of the full list of names.
    CStringTable full;
    std::string whole;
    FUZZ_CHECK(full.Read(text, size - 1, section, language, &whole, 1 << 20));
    FUZZ_CHECK(whole.compare(0, list.size(), list) == 0);
    FUZZ_CHECK(list.empty() || !StartsMidCharacter(whole, list.size()));
    FUZZ_CHECK(table.Get(nullptr) == nullptr);
    FUZZ_CHECK(table.Has("\x01none") || std::strcmp(table.GetOrId("\x01none"), "\x01none") == 0);
  }
  return 0;
}

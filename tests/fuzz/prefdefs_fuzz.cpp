// Preference definitions and the values file: a definition document, a NUL
// and a value text given to every node. The definitions load (or are
// refused); the values saved as prefs.xml and read into a fresh tree come
// back as they were.
#include "core/preftree.h"
#include "fuzz_support.h"
#include "prefs_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CPrefTree tree;
  PrefsInput in;
  if (!LoadPrefsInput(data, size, tree, in)) return 0;
  if (in.hasRest) {
    std::string value = UpToNul(in.rest);
    ForEachLeaf(tree.Root(), "", [&](PrefNode& n, const std::string&) { tree.SetNodeFromText(&n, value.c_str()); });
  }
  CheckValuesRoundTrip(tree, in.defs);
  return 0;
}

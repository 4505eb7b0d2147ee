// Values files read over definitions: a definition document, a NUL and a
// values file (nested or flat, with relative edits). Whatever the values
// file does, the values that result survive a save and a read into a fresh
// tree, and the dumps of the tree can be written.
#include "core/preftree.h"
#include "fuzz_support.h"
#include "prefs_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CPrefTree tree;
  PrefsInput in;
  if (!LoadPrefsInput(data, size, tree, in)) return 0;
  if (in.hasRest) tree.LoadValuesFromMemory(in.rest.data(), in.rest.size(), nullptr);
  for (unsigned mask : {0x00u, 0x7Fu})
    for (bool flat : {false, true}) tree.Dump(nullptr, flat, nullptr, 0xFFFFFFFFu, mask);
  CheckValuesRoundTrip(tree, in.defs);
  return 0;
}

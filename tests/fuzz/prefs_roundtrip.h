// The round trip of preference values shared by the definition and values
// targets: save, read into a fresh tree from the same definitions, and
// every value is back.
#pragma once

#include "core/preftree.h"
#include "fuzz_support.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>

// Calls f on every leaf with its dotted key.
inline void ForEachLeaf(PrefNode& node, const std::string& prefix,
                        const std::function<void(PrefNode&, const std::string&)>& f) {
  for (PrefNode& c : node.children) {
    std::string key = prefix.empty() ? c.key : prefix + "." + c.key;
    if (c.IsLeaf()) f(c, key);
    else ForEachLeaf(c, key, f);
  }
}

// The same value as the node holds, as far as its type gives it meaning: a
// bool is on or off, a float is the same number or has the same text (a
// values file holds six decimals).
inline bool SameValue(const PrefNode& a, const PrefNode& b) {
  switch (a.type) {
    case kPrefBool:
      return (a.intValue != 0) == (b.intValue != 0);
    case kPrefFloat:
      return a.floatValue == b.floatValue || CPrefTree::NodeToStringLocked(&a) == CPrefTree::NodeToStringLocked(&b);
    case kPrefString:
    case kPrefFile:
    case kPrefDir:
      return a.textValue == b.textValue;
    default:
      return a.intValue == b.intValue;
  }
}

// The input of a preference target: a definition document, then (after a
// NUL) the rest. False when the definitions are refused.
struct PrefsInput {
  std::string defs;
  std::string rest;
  bool hasRest = false;
};

inline bool LoadPrefsInput(const uint8_t* data, size_t size, CPrefTree& tree, PrefsInput& in) {
  QuietMessageBoxes();
  std::vector<std::string> parts = SplitAtNul(data, size, 2);
  in.defs = parts[0];
  in.hasRest = parts.size() > 1;
  if (in.hasRest) in.rest = parts[1];
  return tree.LoadDefinitionsFromMemory(in.defs.data(), in.defs.size(), "FennoquillPrefs") == 0;
}

inline void CheckValuesRoundTrip(CPrefTree& tree, const std::string& defs) {
  std::map<std::string, int> keyCount;
  ForEachLeaf(tree.Root(), "", [&](PrefNode&, const std::string& key) { ++keyCount[key]; });
  std::string saved = tree.ValuesText();
  CPrefTree back;
  FUZZ_CHECK(back.LoadDefinitionsFromMemory(defs.data(), defs.size(), "FennoquillPrefs") == 0);
  FUZZ_CHECK(back.LoadValuesFromMemory(saved.data(), saved.size(), nullptr) == 0);
  // Only a leaf that its own dotted key finds, and no other leaf shares,
  // can be saved under that key (definitions may hold keys with dots, empty
  // keys or the same key twice).
  ForEachLeaf(tree.Root(), "", [&](PrefNode& n, const std::string& key) {
    if (tree.FindNode(key.c_str()) != &n || keyCount[key] > 1) return;
    PrefNode* other = back.FindNode(key.c_str());
    FUZZ_CHECK(other != nullptr && other->type == n.type);
    if (!SameValue(n, *other)) {
      std::fprintf(stderr, "key %s: saved as\n%s\n", key.c_str(), saved.c_str());
      FUZZ_CHECK(SameValue(n, *other));
    }
  });
}

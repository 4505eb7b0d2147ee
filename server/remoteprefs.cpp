#include "server/remoteprefs.h"

#include "core/preftree.h"
#include "core/prefs.h"
#include "platform/text.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// Last key components of the text keys that go into command lines as they
// stand or name programs and folders.
const char* const kCommandLineComponents[] = {"options", "command", "path", "preset", "presetDir"};
// Whole keys closed besides those: the data folder, and whether the media
// server's proxy opens local files.
const char* const kClosedKeys[] = {"overall.ui.dataDir", "overall.streaming.localFiles"};

// Which leaves are closed now. Nodes are compared, not key texts (the tree
// also takes '/' between components); the rule is made before any walk
// takes the tree's lock.
struct ClosedRule {
  const PrefNode* remotePaths = g_prefTree.FindNode(kRemotePathsKey);
  std::vector<const PrefNode*> closedNodes;
  bool pathsOpen = GetPrefInt(kRemotePathsKey) != 0;

  ClosedRule() {
    for (const char* k : kClosedKeys) closedNodes.push_back(g_prefTree.FindNode(k));
  }
  // Whether the leaf names a program, a file or folder, or a command line.
  bool IsPathOrCommand(const PrefNode* node) const {
    if (node->type == kPrefFile || node->type == kPrefDir) return true;
    for (const PrefNode* n : closedNodes)
      if (node == n) return true;
    if (!node->IsText()) return false;
    for (const char* c : kCommandLineComponents)
      if (node->key == c) return true;
    return false;
  }
  bool IsClosed(const PrefNode* node) const {
    if (node == remotePaths) return true;
    return !pathsOpen && IsPathOrCommand(node);
  }
};

// Remote keys are whole keys: a key that starts with '.' would be taken
// from whichever group the front end selected last.
PrefNode* FindLeaf(const char* key) {
  if (!key || !*key || *key == '.') return nullptr;
  PrefNode* node = g_prefTree.FindNode(key);
  return node && node->IsLeaf() ? node : nullptr;
}

// A number text for an enumeration must name one of its entries.
bool FitsEnumeration(const PrefNode* node, const char* text) {
  if (node->type != kPrefEnum || !isdigit(static_cast<unsigned char>(*text))) return true;
  long long index = strtoll(text, nullptr, 10);
  return index >= 0 && index < static_cast<long long>(node->enumList.size());
}

// The one place a remote value reaches the tree.
RemotePrefResult SetChecked(const char* key, const char* text) {
  PrefNode* node = FindLeaf(key);
  if (!node) return RemotePrefResult::kMissing;
  if (ClosedRule().IsClosed(node)) return RemotePrefResult::kRefused;
  if (!text || !FitsEnumeration(node, text)) return RemotePrefResult::kFailed;
  return g_prefTree.SetFromText(key, text) ? RemotePrefResult::kSet : RemotePrefResult::kFailed;
}

void CollectClosed(const PrefNode& node, const std::string& prefix, const ClosedRule& rule,
                   std::vector<std::string>& out) {
  for (const PrefNode& child : node.children) {
    std::string key = prefix.empty() ? child.key : prefix + "." + child.key;
    if (child.IsGroup()) CollectClosed(child, key, rule, out);
    else if (child.IsLeaf() && rule.IsClosed(&child)) out.push_back(key);
  }
}

}  // namespace

bool IsRemoteSettable(const char* key) {
  const PrefNode* node = FindLeaf(key);
  return node && !ClosedRule().IsClosed(node);
}

std::vector<std::string> RemoteClosedKeys() {
  ClosedRule rule;
  std::vector<std::string> out;
  std::shared_lock<std::shared_mutex> g(g_prefTree.Mutex());
  CollectClosed(g_prefTree.Root(), "", rule, out);
  return out;
}

RemotePrefResult SetRemotePrefText(const char* key, const char* text) { return SetChecked(key, text); }

RemotePrefResult SetRemotePrefInt(const char* key, int value) {
  const PrefNode* node = FindLeaf(key);
  if (node && node->type == kPrefBool) return SetChecked(key, value ? "1" : "0");
  return SetChecked(key, std::to_string(value).c_str());
}

RemotePrefResult SetRemotePrefBool(const char* key, bool value) {
  const PrefNode* node = FindLeaf(key);
  if (node && node->IsText()) return SetChecked(key, value ? "true" : "false");
  return SetChecked(key, value ? "1" : "0");
}

RemotePrefResult SetRemotePrefDouble(const char* key, double value) {
  const PrefNode* node = FindLeaf(key);
  if (!node) return RemotePrefResult::kMissing;
  if (!std::isfinite(value)) return RemotePrefResult::kFailed;
  if (node->type == kPrefFloat || node->IsText()) return SetChecked(key, StrPrintf("%.9g", value).c_str());
  // A whole number for the numeric types; a fraction or a value out of
  // range does not fit.
  if (value != std::trunc(value) || value < INT_MIN || value > INT_MAX) return RemotePrefResult::kFailed;
  return SetRemotePrefInt(key, static_cast<int>(value));
}

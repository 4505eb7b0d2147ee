// The preference tree: every setting of the program as a typed node under a
// dotted key, built from the definition file and holding the user's values.
//
// The tree is shared by the GUI, worker, pipeline and server threads. A
// reader/writer lock guards it: getters take it shared and hand texts out
// as copies, setters and loaders take it exclusively. Nodes live from one
// load of the definitions to the next (start-up and shutdown only), so node
// pointers stay valid while the program runs.
//
// The definition file is read through CXML, so a definition nested deeper
// than kMaxXmlDepth levels is a load error (LoadError says why) and every
// walk of the tree stays within that depth. The readers and writers of
// definitions and values walk the parser's nodes (CXML::Node, Root)
// themselves: they descend one level per node group and come back, and
// CXML's one cursor cannot keep a place for each level. A text node's buffer size is a
// limit, not a reservation: the buffer grows as its text does.
//
// Overlays. A CPrefOverlay holds copies of some leaves with values of their
// own. While it is a thread's scope (platform/workerthread.h), every lookup
// by key on that thread finds the copy instead of the tree's node: reads
// see the overlay's value and writes change the copy only. Other threads,
// the values files and dumps never see it. The copies are guarded by the
// tree's lock like the nodes they stand for.
#pragma once

#include "platform/workerthread.h"

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

enum PrefType : uint8_t {
  kPrefNone = 0,
  kPrefInt = 1,
  kPrefString = 2,
  kPrefEnum = 3,
  kPrefBool = 4,
  kPrefFloat = 5,
  kPrefFile = 6,
  kPrefDir = 7,
  kPrefNode = 8,
  kPrefRoot = 9,
  kPrefTopRoot = 10,
};

enum PrefFlag : uint8_t {
  kPrefNoSave = 1,
  kPrefNoRevert = 2,
};

struct PrefNode {
  uint8_t type = kPrefNone;
  uint8_t flags = 0;
  int16_t min = 0;
  int32_t max = 0;  // buffer size in characters for string, file and dir
  std::string text;  // label
  std::string key;   // the node's own key component
  std::vector<std::string> enumList;  // entries as written (a leading tab or blank is skipped on use)
  std::string desc;  // groups only

  // Default value: the number for int, enum and bool; the float with
  // hasDefault; the text (hasDefault false means "no default").
  int32_t defInt = 0;
  float defFloat = 0;
  std::string defText;
  bool hasDefault = false;

  // Current value.
  int32_t intValue = 0;
  float floatValue = 0;
  std::string textValue;
  // Buffers of textValue that a longer text outgrew. They are kept while
  // the tree lives, so a raw value slot handed out earlier stays readable.
  std::vector<std::string> outgrownText;

  std::vector<PrefNode> children;  // groups only

  bool IsGroup() const { return type >= kPrefNode; }
  bool IsLeaf() const { return type >= kPrefInt && type <= kPrefDir; }
  bool IsText() const { return type == kPrefString || type == kPrefFile || type == kPrefDir; }
};

// One row of a switch table: a preference key and its switch template. A
// table ends with a row whose key is null.
struct PrefSwitch {
  const char* key;
  const char* tmpl;
};

// The buffer size of a text node in bytes, and a bounded copy into its
// buffer. The buffer is replaced only when a text outgrows it, and the old
// one is then kept (see PrefNode::outgrownText).
size_t PrefTextSize(const PrefNode* node);
void PrefAssignText(PrefNode* node, const std::string& text);

// The type word of a definition ("int", "string", ...); "" for none.
const char* PrefTypeWord(int type);

class CPrefTree {
 public:
  CPrefTree();
  ~CPrefTree();
  CPrefTree(const CPrefTree&) = delete;
  CPrefTree& operator=(const CPrefTree&) = delete;

  // Definitions.
  int LoadDefinitions(const char* file, const char* rootName);
  int LoadDefinitionsFromMemory(const char* text, size_t length, const char* rootName);
  void Free();
  const std::string& DefinitionFile() const { return definitionFile_; }
  // Why the last load of definitions failed; empty after a success.
  const std::string& LoadError() const { return loadError_; }
  // The values file that suits the platform, applied at start-up and again
  // by every reset; empty for none. Free forgets it.
  void SetPlatformValues(const std::string& file);

  // Lookup. A null key is the root; a key starting with '.' is resolved from
  // the selected group.
  PrefNode* FindNode(const char* key);
  // Selects a group by a prefix-matched path; shows "Invalid path" and
  // returns false when a component matches nothing.
  bool SelectGroup(const char* path);

  // Typed access by key; a missing key reads as 0, "" or false.
  int GetInt(const char* key);
  std::string GetString(const char* key);
  bool GetBool(const char* key);
  float GetFloat(const char* key);
  // The raw value slot: the number for int, enum and bool, else a pointer to
  // the float or the text buffer inside the node. The buffer stays in place
  // while the value changes, but it is read without the lock (for a
  // plug-in's service call; everything else uses the copying getters).
  intptr_t GetValue(const char* key);
  // Entry n of an enumeration (-1 = the current entry); "" for a missing
  // key, null past the end. Enumeration texts never change after a load.
  const char* GetEnumText(const char* key, int n);
  // The value as text into a buffer; returns its length.
  int GetText(const char* key, char* buffer, int size);
  std::string GetAsString(const char* key);
  // c followed by the key's string value; "" when the key is missing.
  std::string GetPrefixed(const char* key, char c);

  PrefNode* SetInt(const char* key, int v);
  PrefNode* SetBool(const char* key, bool v);
  PrefNode* SetFloat(const char* key, float v);
  PrefNode* SetString(const char* key, const char* text);
  bool SetFromText(const char* key, const char* text);
  // Sets the default from a text in the node's own form; with follow, a
  // value still at its old default takes the new one.
  bool SetDefault(const char* key, const char* text, bool follow);
  bool IsDefault(const char* key);
  void Revert(const char* key);

  // Node-level operations. They take the lock themselves; the *Locked forms
  // expect the caller to hold it exclusively.
  void SetNodeValue(PrefNode* node, int v);
  void SetNodeValue(PrefNode* node, float v);
  void SetNodeValue(PrefNode* node, const char* text);
  bool SetNodeFromText(PrefNode* node, const char* text);
  void SetNodeDefault(PrefNode* node, const char* text, bool follow);
  bool IsNodeDefault(const PrefNode* node);
  std::string NodeToString(const PrefNode* node);
  int NodeToText(const PrefNode* node, char* buffer, int size);

  // Values files and dumps. SaveValues writes ValuesText (prefs.xml) to the
  // file through the atomic writer.
  int SaveValues(const char* file);
  std::string ValuesText();
  // With keepKeys (a null-ended list) those keys keep their values: they are
  // taken, the file is read and they are put back under one lock, so no
  // other thread sees them changed. A key the tree does not know refuses the
  // load (-1, nothing changed).
  // A null file is a reset (ResetValues); -1 when no definition file was
  // loaded.
  int LoadValues(const char* file, const char* key, const char* startPath, const char* const* keepKeys = nullptr);
  // Every value back to its default (the definition value, or the default
  // set at run time), then the platform values again; the keep list as in
  // LoadValues, all under one lock.
  int ResetValues(const char* const* keepKeys);
  int LoadValuesFromMemory(const char* text, size_t length, const char* startPath);
  // The tree (or the subtree at path) as an XML text. Children are written
  // while the depth, less one per level, is above 1; all ones is unlimited.
  std::string Dump(const char* path, bool flat, const char* stylesheet, unsigned depth, unsigned mask);

  // Relative edit of a value ("*x", "+x", "-x": the text after '~').
  void AdjustNode(PrefNode* node, const char* text);

  // Values of several keys taken and put back as texts, under one lock.
  bool SaveKeys(const char* const* keys, std::vector<std::string>& values);
  void RestoreKeys(const char* const* keys, const std::vector<std::string>& values);

  // Switch tables written as command-line text, the separator before each
  // switch (a separator character of 0 writes none).
  std::string BuildOptions(const PrefSwitch* table, char separator);
  std::string BuildOptionsSpaced(const PrefSwitch* table);
  std::string BuildOptionsSep(const PrefSwitch* table, const char* separator);

  std::shared_mutex& Mutex() { return mu_; }
  PrefNode& Root() { return root_; }

  // Unlocked forms for callers that hold the lock.
  static bool SetNodeFromTextLocked(PrefNode* node, const char* text);
  static bool IsNodeDefaultLocked(const PrefNode* node);
  static std::string NodeToStringLocked(const PrefNode* node);
  // The value as a values file holds it: NodeToString, except an enum
  // index that its entry name would not read back as (outside the entries,
  // or behind an entry of the same name) is written as its number.
  static std::string SavedTextLocked(const PrefNode* node);
  static const char* GetEnumEntry(const PrefNode* node, int n);
  static void SetNodeTextLocked(PrefNode* node, const char* text);
  static void RevertLocked(PrefNode* node);
  static void SetNodeDefaultLocked(PrefNode* node, const char* text, bool follow);
  PrefNode* FindNodeLocked(const char* key);
  bool SaveKeysLocked(const char* const* keys, std::vector<std::string>& values);
  void RestoreKeysLocked(const char* const* keys, const std::vector<std::string>& values);

 private:
  void LoadNodes(const pugi::xml_node& parent, std::vector<PrefNode>& out, PrefNode* group);
  void ReadValues(const pugi::xml_node& element, const std::string& key, bool isRoot);
  void WriteNode(pugi::xml_node& parent, pugi::xml_node& docRoot, const PrefNode* node, unsigned mask,
                 unsigned depth, const std::string& prefix, bool flat, bool isTop);
  int ResetRoot(const char* rootName);
  static void RevertAllLocked(PrefNode* node);

  mutable std::shared_mutex mu_;
  std::vector<PrefNode>* selectedGroup_ = nullptr;
  PrefNode root_;
  std::string definitionFile_;
  std::string loadError_;
  std::string platformFile_;
};

extern CPrefTree g_prefTree;

class CPrefOverlay : public CThreadScope {
 public:
  // Puts the value (text form, as SetFromText reads it) on the overlay's
  // copy of the key's leaf in the tree, made from the tree's value on first
  // use; false for a missing key, a group or a text the leaf refuses.
  // Called while no thread carries the overlay yet.
  bool Set(CPrefTree& tree, const char* key, const char* text);
  // The copy that stands for a node of the tree, or the node itself. The
  // caller holds the tree's lock.
  PrefNode* NodeFor(PrefNode* node);
  bool Empty() const { return copies_.empty(); }

 private:
  std::map<const PrefNode*, PrefNode> copies_;
};

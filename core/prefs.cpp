/*
 * Gives the rest of the program plain functions over the one global preference tree. Most of them
 * pass straight on to g_prefTree, which does its own locking; the two that look into a node's
 * fields hold the tree's mutex themselves. LoadCorePrefs has to come first: it empties the tree,
 * reads the definitions and forgets the platform file, so values and platform preferences are
 * loaded after it.
 */
#include "core/prefs.h"

#include "core/filetypes.h"
#include "platform/files.h"
#include "platform/text.h"

#include <cstring>
#include <mutex>
#include <vector>

const char* const kResetKeepKeys[] = {
    "overall.ui.noWelcome", "overall.generic.ignoredBuild", "overall.generic.autoRevert",
    "overall.ui.mode",      "overall.ui.param",             "overall.ui.language",
    "overall.task.destdir", "overall.task.tempdir",         "overall.plugin.onclose",
    nullptr,
};

int GetPrefInt(const char* key) { return g_prefTree.GetInt(key); }
std::string GetPrefString(const char* key) { return g_prefTree.GetString(key); }

std::string ExtraOptions(const char* key) {
  std::string v = GetPrefString(key);
  return v.empty() ? std::string() : " " + v;
}
float GetPrefFloat(const char* key) { return g_prefTree.GetFloat(key); }

std::string GetPrefEnumText(const char* key, int n) {
  const char* t = g_prefTree.GetEnumText(key, n);
  // The tree answers null for an index past the end, and a std::string cannot be built from null.
  return t ? t : "";
}

int GetPrefSize(const char* key) {
  // FindNodeLocked takes no lock itself, so it is held here until max has been read.
  std::shared_lock<std::shared_mutex> g(g_prefTree.Mutex());
  PrefNode* n = g_prefTree.FindNodeLocked(key);
  return n ? n->max : 0;
}

intptr_t GetPrefValue(const char* key) { return g_prefTree.GetValue(key); }

int GetPrefInfo(const char* key, int kind, void* out) {
  std::shared_lock<std::shared_mutex> g(g_prefTree.Mutex());
  PrefNode* n = g_prefTree.FindNodeLocked(key);
  // Kind 5 passes this test and falls to the default branch, so it only tells whether the key
  // exists.
  if (!n || n->type == kPrefNone || kind == 2 || kind > 5 || kind < 0) return -1;
  switch (kind) {
    // Kinds 0 and 4 hand out pointers into the node itself, valid only while the node lives and
    // its text is unchanged.
    case 0:
      *static_cast<const char**>(out) = n->key.c_str();
      break;
    case 1:
      *static_cast<int*>(out) = n->type;
      break;
    case 3: {
      int* o = static_cast<int*>(out);
      if (n->type == kPrefEnum) {
        if (!n->enumList.empty()) {
          o[0] = 0;
          o[1] = static_cast<int>(n->enumList.size()) - 1;
        }
      } else {
        o[0] = n->min;
        o[1] = n->max;
      }
      break;
    }
    case 4:
      *static_cast<const char**>(out) = n->text.c_str();
      break;
    default:
      break;
  }
  return 0;
}

PrefNode* SetPrefInt(const char* key, int v) { return g_prefTree.SetInt(key, v); }
PrefNode* SetPrefFloat(const char* key, float v) { return g_prefTree.SetFloat(key, v); }
PrefNode* SetPrefString(const char* key, const char* text) { return g_prefTree.SetString(key, text); }
bool SetPrefText(const char* key, const char* text) { return g_prefTree.SetFromText(key, text); }
bool SetPrefDefault(const char* key, const char* text) { return g_prefTree.SetDefault(key, text, true); }
void ResetPref(const char* key) { g_prefTree.Revert(key); }

int LoadPrefs(const char* src, int length, const char* startPath) {
  if (!src) return -1;
  size_t n = strlen(src);
  // An XML text opens with '<' and fails these tests, while C:\p.xml, /p.xml and ./p.xml are taken
  // as files.
  bool isFile = (n >= 3 && src[1] == ':' && src[2] == '\\') || src[0] == '/' || (n >= 2 && src[1] == '/');
  if (isFile) return g_prefTree.LoadValues(src, nullptr, startPath);
  // A length of 0 or less means that the text runs to its terminating null.
  size_t len = length > 0 ? static_cast<size_t>(length) : n;
  return g_prefTree.LoadValuesFromMemory(src, len, startPath);
}

int LoadPrefsKeeping(const char* file, const char* const* keepKeys) {
  // A null file passes, since it asks for a reset; a named file that does not exist ends here,
  // before a value is touched.
  if (file && !FileExist(file)) return -1;
  // The listed keys are taken, the file read and the keys put back under the
  // tree's lock: other threads never see the kept values changed.
  static const char* const kNone[] = {nullptr};
  return g_prefTree.LoadValues(file, nullptr, nullptr, keepKeys ? keepKeys : kNone);
}

int SavePrefsXml(const char* file) { return g_prefTree.SaveValues(file) == 0 ? 0 : -1; }

int LoadPlatformPrefs(const char* file) {
  // Null is refused here because LoadPrefsKeeping would take it as a reset. The file is remembered
  // only once it has loaded.
  if (!file || LoadPrefsKeeping(file, nullptr) != 0) return -1;
  g_prefTree.SetPlatformValues(file);
  return 0;
}

int ResetAllPrefs() { return LoadPrefsKeeping(nullptr, kResetKeepKeys); }

int LoadCorePrefs(bool fromMemory, const char* src, size_t length, const char* rootName) {
  // The tree is emptied before the source is read, so after a result of -1 it holds no
  // preferences.
  g_prefTree.Free();
  if (fromMemory) {
    if (g_prefTree.LoadDefinitionsFromMemory(src, length, rootName) != 0) return -1;
  } else {
    if (!src || !FileExist(src) || g_prefTree.LoadDefinitions(src, rootName) != 0) return -1;
  }
  std::string temp = TruncateUtf8(GetTempFolder(), 260);
  // Defaults can be set only now that the nodes exist. The last argument lets the value follow the
  // new default if it still equals the old one.
  g_prefTree.SetDefault("overall.task.tempdir", temp.c_str(), true);
  if (FileExist(GetAppPath() + "codecs/avisynth.dll"))
    g_prefTree.SetDefault("videosrc.avisynth.path", (GetAppPath() + "codecs").c_str(), true);
  g_prefTree.SetDefault("overall.generic.fileTypes", KnownFileTypeList().c_str(), true);
  return 0;
}

// The preference fixture of the tests: a definition text loaded as the
// program's whole preference tree, either one of the fixed texts below or
// one built key by key with TestPrefs, and values applied from
// "key=value;key=value" lists in the preferences' own text forms.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Loads a definition text (root element FennoquillPrefs) in place of the
// whole tree; LoadCorePrefs's result (0 when it loaded).
int LoadTestPrefs(const char* definitions);
// Loads the shipped definitions (data/fqcore.xml) in place of the tree;
// LoadCorePrefs's result.
int LoadShippedPrefs();

// The keys the encoder root, the codec-argument builder and the switch
// templates read, and a group "t" of one key of each type.
extern const char* const kEncoderTestPrefs;
// The keys the source class model reads.
extern const char* const kSourceTestPrefs;
// The keys the queue, the task variables and the core services read.
extern const char* const kQueueTestPrefs;

// Applies "key=value;key=value" with the preferences' own text forms.
void ApplyPrefs(const std::string& list);
// Applies key and value pairs the same way; a key the tree lacks fails the
// test.
using PrefValue = std::pair<const char*, const char*>;
using PrefValues = std::vector<PrefValue>;
void ApplyPrefValues(const PrefValues& values);

// A small preference definition built in memory for one test: every key the
// test reads is declared with its type and value, then loaded as the
// program's preference tree.
class TestPrefs {
 public:
  TestPrefs& Int(const std::string& key, int v);
  TestPrefs& Bool(const std::string& key, bool v);
  TestPrefs& Float(const std::string& key, float v);
  TestPrefs& Str(const std::string& key, const std::string& v);
  // An enumeration with its entries and the current index.
  TestPrefs& Enum(const std::string& key, std::vector<std::string> entries, int index);
  // Loads the definitions (replacing the whole tree) and sets the values.
  void Load() const;

 private:
  struct Entry {
    std::string type;
    std::string value;
    std::vector<std::string> entries;
    int index = 0;
  };
  std::map<std::string, Entry> keys_;
};

// The enum texts of overall.audio.encoder and overall.container.muxer, as
// the shipped preference definitions have them: the names of the families'
// descriptor tables.
std::vector<std::string> AudioEncoderNames();
std::vector<std::string> MuxerNames();

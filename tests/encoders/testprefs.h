// A small preference definition built in memory for one test: every key the
// test reads is declared with its type and value, then loaded as the
// program's preference tree.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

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
// the shipped preference definitions have them.
std::vector<std::string> AudioEncoderNames();
std::vector<std::string> MuxerNames();

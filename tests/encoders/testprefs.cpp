/*
 * Collects typed preference values under dotted keys and loads them as core preferences by way of
 * generated XML. The setters only fill keys_; nothing reaches the preferences until Load runs.
 * Load sorts the keys into a tree of groups, Emit turns that tree into nested elements, and the
 * finished text goes to LoadCorePrefs. The name lists at the end are kept in a fixed order.
 */
#include "testprefs.h"

#include "core/prefs.h"

#include <gtest/gtest.h>

// Setting a key again replaces its earlier entry, even one of another type. Returning the object
// lets calls be chained.
TestPrefs& TestPrefs::Int(const std::string& key, int v) {
  keys_[key] = {"int", std::to_string(v), {}, 0};
  return *this;
}
TestPrefs& TestPrefs::Bool(const std::string& key, bool v) {
  keys_[key] = {"bool", v ? "1" : "0", {}, 0};
  return *this;
}
// to_string writes six decimals, so 0.5 becomes 0.500000 and finer digits are lost.
TestPrefs& TestPrefs::Float(const std::string& key, float v) {
  keys_[key] = {"float", std::to_string(v), {}, 0};
  return *this;
}
TestPrefs& TestPrefs::Str(const std::string& key, const std::string& v) {
  keys_[key] = {"string", v, {}, 0};
  return *this;
}
// The index counts from 0; one outside the list leaves every entry unselected.
TestPrefs& TestPrefs::Enum(const std::string& key, std::vector<std::string> entries, int index) {
  keys_[key] = {"enum", "", std::move(entries), index};
  return *this;
}

namespace {

// Each source character is looked at once, so the ampersand of an inserted entity is not escaped
// again.
std::string Esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

struct Group {
  std::map<std::string, Group> groups;
  std::vector<std::pair<std::string, std::string>> leaves;  // key part, element text
};

// The leaves hold finished, escaped XML and go out as they are; only group keys are escaped here.
void Emit(const Group& g, std::string& out) {
  for (const auto& [k, xml] : g.leaves) out += xml;
  for (const auto& [k, sub] : g.groups) {
    out += "<node key=\"" + Esc(k) + "\" type=\"node\">";
    Emit(sub, out);
    out += "</node>";
  }
}

}  // namespace

void TestPrefs::Load() const {
  Group root;
  for (const auto& [key, e] : keys_) {
    Group* g = &root;
    size_t start = 0;
    // For overall.audio.encoder this steps into overall, then audio, creating either if absent,
    // and leaves encoder as the leaf. A key without a dot stays at the root.
    for (size_t dot; (dot = key.find('.', start)) != std::string::npos; start = dot + 1)
      g = &g->groups[key.substr(start, dot - start)];
    std::string leaf = key.substr(start);
    std::string xml = "<node key=\"" + Esc(leaf) + "\" type=\"" + e.type + "\" max=\"2048\">";
    if (e.type == "enum") {
      for (size_t i = 0; i < e.entries.size(); ++i)
        xml += std::string("<enum") + (static_cast<int>(i) == e.index ? " sel=\"1\"" : "") + ">" +
               Esc(e.entries[i]) + "</enum>";
    } else if (e.type == "string") {
      xml += "<value>" + Esc(e.value) + "</value>";
    } else {
      // Numbers and bools contain no XML special characters, so they need no escaping.
      xml += "<value>" + e.value + "</value>";
    }
    xml += "</node>";
    g->leaves.emplace_back(leaf, xml);
  }
  std::string text = "<fqcore>";
  Emit(root, text);
  text += "</fqcore>";
  // A failed load returns here, before any string is set.
  ASSERT_EQ(0, LoadCorePrefs(true, text.data(), text.size(), "fqcore"));
  for (const auto& [key, e] : keys_)
    if (e.type == "string") SetPrefString(key.c_str(), e.value.c_str());
}

std::vector<std::string> AudioEncoderNames() {
  // As data/fqcore.xml has them: the codec definitions are found by these
  // texts.
  return {"LAME MP3", "OggVorbis", "Nero AAC",     "FAAC",  "CT AAC+",   "3GPP AAC+", "WMA",     "Helix MP3",
          "Fraunhofer MP3", "MusePack", "Speex", "AMR", "FFmpeg", "MEncoder", "WavPack", "FLAC", "APE", "MP3 HD",
          "TTA", "ALS", "OptimFROG", "PCM", "ADPCM", "CLI", "None"};
}

// Passed to Enum, a name's position is its index: MP4Box is 0 and VCD is 7.
std::vector<std::string> MuxerNames() {
  return {"MP4Box", "Matroska", "TSMuxer", "MEncoder", "FFmpeg", "PMP", "MP4Creator", "VCD"};
}

/*
 * Supplies preference trees for tests and changes values in them. A tree comes from a fixed XML
 * text, from the shipped file or from keys gathered in a TestPrefs object, and each of these goes
 * through LoadCorePrefs. TestPrefs only records its keys until Load turns the dotted names into
 * nested nodes. Values are applied to the current tree, so a load has to come before ApplyPrefs or
 * ApplyPrefValues.
 */
#include "testprefs.h"

#include "core/prefs.h"
#include "encoders/audioencoder.h"
#include "encoders/muxers.h"

#include <cstring>

#include <gtest/gtest.h>

int LoadTestPrefs(const char* definitions) {
  return LoadCorePrefs(true, definitions, std::strlen(definitions), "FennoquillPrefs");
}

// Here the flag is false and the second argument is a path with length 0, where LoadTestPrefs
// passes true with the text itself and its length.
int LoadShippedPrefs() { return LoadCorePrefs(false, FQ_SOURCE_DIR "/data/fqcore.xml", 0, "FennoquillPrefs"); }

const char* const kEncoderTestPrefs = R"(<FennoquillPrefs>
<node key="overall" type="node">
  <node key="generic" type="node"><node key="priority" type="int"><value>4</value></node></node>
  <node key="audio" type="node">
    <node key="encAffinity" type="int"><value>0</value></node>
    <node key="decAffinity" type="int"><value>0</value></node>
  </node>
  <node key="tagging" type="node"><node key="tag" type="bool"><value>true</value></node></node>
</node>
<node key="t" type="node">
  <node key="num" type="int"><value>4</value></node>
  <node key="zero" type="int"><value>0</value></node>
  <node key="withdef" type="int"><value>5</value></node>
  <node key="mode" type="enum"><enum>VBR|CBR|ABR</enum></node>
  <node key="flag" type="bool"><value>false</value></node>
  <node key="f" type="float"><value>0.25</value></node>
  <node key="s" type="string"><value>abc</value></node>
  <node key="file" type="file"><value></value></node>
  <node key="grp" type="node"><node key="x" type="int"><value>1</value></node></node>
</node>
</FennoquillPrefs>)";

const char* const kSourceTestPrefs = R"(<FennoquillPrefs>
<node key="overall" type="node">
  <node key="generic" type="node"><node key="priority" type="int"><value>4</value></node></node>
  <node key="audio" type="node">
    <node key="encAffinity" type="int"><value>0</value></node>
    <node key="decAffinity" type="int"><value>0</value></node>
  </node>
  <node key="video" type="node"><node key="decAffinity" type="int"><value>0</value></node></node>
  <node key="decoding" type="node">
    <node key="aid" type="int"><value>0</value></node>
    <node key="vid" type="int"><value>0</value></node>
  </node>
</node>
</FennoquillPrefs>)";

const char* const kQueueTestPrefs = R"(<FennoquillPrefs>
<node key="overall" type="node">
  <node key="task" type="node">
    <node key="removeDone" type="bool"><value>0</value></node>
    <node key="saveQueue" type="bool"><value>1</value></node>
    <node key="destdir" type="dir"></node>
    <node key="tempdir" type="dir"></node>
    <node key="dupDir" type="bool"><value>0</value></node>
  </node>
  <node key="tagging" type="node">
    <node key="formatting" type="bool"><value>0</value></node>
    <node key="fileNameFormat" type="string" max="512"><value>$(Artist) - $(Title)</value></node>
  </node>
  <node key="output" type="node">
    <node key="forceFileExt" type="string"></node>
    <node key="maxFileNameLen" type="int" max="1024"><value>0</value></node>
  </node>
  <node key="streaming" type="node">
    <node key="protocol" type="int"><value>1</value></node>
    <node key="dest" type="string"><value>239.0.0.1</value></node>
    <node key="audioPort" type="int" max="65535"><value>1234</value></node>
    <node key="videoPort" type="int" max="65535"><value>1236</value></node>
  </node>
  <node key="video" type="node">
    <node key="bitrate" type="int" max="100000"><value>1000</value></node>
    <node key="enabled" type="bool"><value>1</value></node>
    <node key="autoEncoder" type="bool"><value>0</value></node>
    <node key="encoder" type="enum"><enum sel="1">x264</enum><enum>Xvid</enum><enum>FFmpeg</enum></node>
    <node key="format" type="enum"><enum sel="1">Xvid</enum><enum>H.264</enum></node>
  </node>
  <node key="audio" type="node">
    <node key="source" type="int"><value>0</value></node>
    <node key="enabled" type="bool"><value>1</value></node>
    <node key="autoEncoder" type="bool"><value>0</value></node>
    <node key="encoder" type="enum"><enum sel="1">LAME MP3</enum><enum>OggVorbis</enum><enum>Nero AAC</enum></node>
  </node>
  <node key="container" type="node">
    <node key="muxer" type="enum"><enum sel="1">MP4Box</enum><enum>Matroska</enum><enum>tsMuxeR</enum></node>
    <node key="external" type="int"><value>0</value></node>
    <node key="format" type="enum"><enum sel="1">Default</enum><enum>MP4</enum></node>
  </node>
</node>
<node key="audiosrc" type="node">
  <node key="winamp" type="node">
    <node key="dir" type="dir"></node>
    <node key="disabledInPlugins" type="string" max="1024"></node>
    <node key="enabledDspPlugins" type="string" max="1024"></node>
  </node>
</node>
</FennoquillPrefs>)";

// Splits at each semicolon, then at the first equals sign, so "a=1;b=x=y" sets a to "1" and b to
// "x=y". A value can't hold a semicolon. Items without an equals sign, empty ones included, are
// skipped, and the result of SetPrefText is not looked at, so a key that can't be set goes
// unnoticed here.
void ApplyPrefs(const std::string& list) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(pos, end - pos);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) SetPrefText(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
    pos = end + 1;
  }
}

// The assertion leaves this function at the first pair that fails, so later pairs are not applied;
// the calling test itself runs on unless it checks for the failure.
void ApplyPrefValues(const PrefValues& values) {
  for (const PrefValue& v : values) ASSERT_TRUE(SetPrefText(v.first, v.second)) << v.first;
}

// The setters return the object so that calls can be chained. Setting a key again replaces its
// earlier entry, type included.
TestPrefs& TestPrefs::Int(const std::string& key, int v) {
  keys_[key] = {"int", std::to_string(v), {}, 0};
  return *this;
}
TestPrefs& TestPrefs::Bool(const std::string& key, bool v) {
  keys_[key] = {"bool", v ? "1" : "0", {}, 0};
  return *this;
}
// std::to_string writes six decimals, so 0.25 is declared as "0.250000" and anything finer is
// lost.
TestPrefs& TestPrefs::Float(const std::string& key, float v) {
  keys_[key] = {"float", std::to_string(v), {}, 0};
  return *this;
}
TestPrefs& TestPrefs::Str(const std::string& key, const std::string& v) {
  keys_[key] = {"string", v, {}, 0};
  return *this;
}
// The value stays empty, since the choice is carried by the index, counted from 0.
TestPrefs& TestPrefs::Enum(const std::string& key, std::vector<std::string> entries, int index) {
  keys_[key] = {"enum", "", std::move(entries), index};
  return *this;
}

namespace {

// Works character by character, so an ampersand it has just written is not escaped a second time.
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

// One level of the tree: subgroups by name, and the finished XML of the keys that sit directly in
// it.
struct Group {
  std::map<std::string, Group> groups;
  std::vector<std::pair<std::string, std::string>> leaves;  // key part, element text
};

// Writes a group's own keys before its subgroups, and the subgroups in name order, so the text
// doesn't depend on the order of the setter calls.
void Emit(const Group& g, std::string& out) {
  for (const auto& [k, xml] : g.leaves) out += xml;
  for (const auto& [k, sub] : g.groups) {
    out += "<node key=\"" + Esc(k) + "\" type=\"node\">";
    Emit(sub, out);
    out += "</node>";
  }
}

}  // namespace

// Builds the group tree first and the text second, because keys that share a prefix must end up
// inside one common node.
void TestPrefs::Load() const {
  Group root;
  for (const auto& [key, e] : keys_) {
    Group* g = &root;
    size_t start = 0;
    // Walks down one group per dot, creating those not there yet. For "overall.audio.rate" the
    // dots at 7 and 13 give "overall" and "audio", and the leaf starts at 14. A key without a dot
    // stays at the root.
    for (size_t dot; (dot = key.find('.', start)) != std::string::npos; start = dot + 1)
      g = &g->groups[key.substr(start, dot - start)];
    std::string leaf = key.substr(start);
    std::string xml = "<node key=\"" + Esc(leaf) + "\" type=\"" + e.type + "\" max=\"2048\">";
    if (e.type == "enum") {
      // Only the entry at the index is marked as selected; an index outside the list marks none.
      for (size_t i = 0; i < e.entries.size(); ++i)
        xml += std::string("<enum") + (static_cast<int>(i) == e.index ? " sel=\"1\"" : "") + ">" +
               Esc(e.entries[i]) + "</enum>";
    } else if (e.type == "string") {
      xml += "<value>" + Esc(e.value) + "</value>";
    } else {
      // These values come from the number and bool setters, so they hold nothing that needs
      // escaping.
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
  // Strings are set once more from the caller's raw text, which has not been through the escaping
  // and the XML.
  for (const auto& [key, e] : keys_)
    if (e.type == "string") SetPrefString(key.c_str(), e.value.c_str());
}

// Names are read from the encoder table on each call and keep its order, so a position in the
// result is also the row's position there.
std::vector<std::string> AudioEncoderNames() {
  std::vector<std::string> names;
  for (const BackEndDesc<CAudioEncoder>& row : AudioEncoderTable()) names.push_back(row.name);
  return names;
}

std::vector<std::string> MuxerNames() {
  std::vector<std::string> names;
  for (const BackEndDesc<CMuxer>& row : MuxerTable()) names.push_back(row.name);
  return names;
}

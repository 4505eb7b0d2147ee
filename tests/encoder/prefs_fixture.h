// Small preference definitions for the encoder tests.
#pragma once

#include "core/prefs.h"

#include <cstring>
#include <string>

// Group t holds an int, enum, bool, float, string and file preference and a nested group, so that
// each kind can be read and set. The enum mode lists its choices but names no value.
inline const char* kEncoderTestPrefs = R"(<FennoquillPrefs>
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

inline void LoadEncoderTestPrefs() {
  // The text is held through a pointer, so its length has to come from strlen; sizeof would give
  // the size of the pointer.
  LoadCorePrefs(true, kEncoderTestPrefs, std::strlen(kEncoderTestPrefs), "FennoquillPrefs");
}

// Applies "key=value;key=value" with the preferences' own text forms.
inline void ApplyPrefs(const std::string& list) {
  // Items end at a semicolon and split at their first equals sign, so a value may hold '=' but not
  // ';'. "a=1;b=x=y" sets a to "1" and b to "x=y"; an item without '=' is skipped.
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(pos, end - pos);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) SetPrefText(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
    // After the last item this lies past the end of the list and ends the loop.
    pos = end + 1;
  }
}

// Small preference definitions for the source tests.
#pragma once

#include "core/prefs.h"

#include <cstring>

// Holds a handful of integer keys, all 0 except the priority of 4, for tests that need fixed
// values independent of the shipped ones.
inline const char* kSourceTestPrefs = R"(<FennoquillPrefs>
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

// The name passed last is the outer element of the text above, so the two have to change together.
inline void LoadSourceTestPrefs() {
  LoadCorePrefs(true, kSourceTestPrefs, std::strlen(kSourceTestPrefs), "FennoquillPrefs");
}

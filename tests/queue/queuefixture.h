// Shared set-up of the queue tests: a small preference definition with the
// keys the queue, the task variables and the core services read.
#pragma once

#include "core/prefs.h"

#include <cstring>

// Holds a small preference tree as XML text built into the test binary and hands it to the core
// preference loader, so no preference file has to be found on disk. One function returns the text,
// the other measures it and passes it on. The text is a string literal: the pointer stays valid
// for the whole run, and callers must neither free nor change it. Both functions are inline so
// that several test sources can include this header without duplicate definitions.
inline const char* QueuePrefsFixture() {
  // The raw string ends at the first closing parenthesis directly followed by a double quote.
  // $(Title) is fine here because a tag follows it, but as the end of a quoted attribute it would
  // cut the text short.
  return R"(<FennoquillPrefs>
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
}

// Returns the loader's result unchanged, so the calling test has to check it.
inline int LoadQueuePrefsFixture() {
  const char* t = QueuePrefsFixture();
  // The last argument matches the root element of the text; rename both together. The length
  // leaves out the terminating zero.
  return LoadCorePrefs(true, t, strlen(t), "FennoquillPrefs");
}

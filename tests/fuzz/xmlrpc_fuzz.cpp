// Feeds arbitrary bytes to the XML-RPC endpoint as a posted body and checks
// what must always hold: nothing crashes (however deep the call nests or
// whatever it declares), a body that holds a call is always answered, and
// every answer is a well-formed methodResponse document whatever the
// texts it carries.
//
// The methods run against a small preference tree and the real queue, so
// calls of fq.prefs.* and fq.queue.* take their real paths; the queue is
// emptied after each input.
#include "core/prefs.h"
#include "core/task.h"
#include "server/httpserver.h"
#include "server/xmlrpc.h"

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char kDefinitions[] = R"(<FennoquillPrefs>
<node key="overall" type="node">
  <node key="task" type="node">
    <node key="loops" type="int" min="1" max="1000"><value>1</value></node>
    <node key="overwrite" type="enum"><enum sel="1">Ask</enum><enum>Overwrite</enum></node>
    <node key="destdir" type="dir"></node>
    <node key="renPostfix" type="string"><value>_old</value></node>
  </node>
  <node key="generic" type="node">
    <node key="encodingSpeed" type="float"><value>0</value></node>
  </node>
  <node key="httpd" type="node">
    <node key="remotePaths" type="bool"><value>0</value></node>
  </node>
</node>
<node key="videosrc" type="node">
  <node key="mplayer" type="node"><node key="path" type="file"><value>codecs\mplayer.exe</value></node></node>
</node>
</FennoquillPrefs>)";

bool Prepare() {
  LoadCorePrefs(true, kDefinitions, sizeof kDefinitions - 1, "FennoquillPrefs");
  InitTaskDefaults();
  OnXmlRpcEvent(kHttpEventStart, 0, nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Prepare();
  (void)ready;
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string call;
  if (!CallOfPostedBody(body, &call)) return 0;
  std::string answer = AnswerXmlRpc(call.data(), call.size());
  if (answer.empty()) __builtin_trap();
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size())) __builtin_trap();
  if (strcmp(doc.document_element().name(), "methodResponse") != 0) __builtin_trap();
  ClearQueue();
  return 0;
}

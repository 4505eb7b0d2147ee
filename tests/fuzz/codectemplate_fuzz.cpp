// Codec definition documents: any text either fails to load or loads a
// document no deeper than templates may nest, and every encoder and muxer
// template in it builds, with and without a task, into a line that expands
// and splits; the number and value queries answer for every element.
//
// Input: the document's text. The preferences the templates may name are
// t.num (int), t.mode (enum VBR|CBR|ABR), t.flag (bool), t.f (float),
// t.s (string) and overall.tagging.tag (on).
#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/encoder.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "platform/xml.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const char kPrefs[] = R"(<FennoquillPrefs>
<node key="overall" type="node">
  <node key="tagging" type="node"><node key="tag" type="bool"><value>true</value></node></node>
</node>
<node key="t" type="node">
  <node key="num" type="int"><value>4</value></node>
  <node key="mode" type="enum"><enum>VBR|CBR|ABR</enum></node>
  <node key="flag" type="bool"><value>true</value></node>
  <node key="f" type="float"><value>0.25</value></node>
  <node key="s" type="string"><value>a "b" c\</value></node>
</node>
</FennoquillPrefs>)";

struct FuzzEncoder : CEncoder {
  const char* GetName() override { return "fuzz"; }
};

int Depth(const pugi::xml_node& root) {
  int deepest = 0;
  int depth = 0;
  pugi::xml_node n = root;
  // Walks the tree without recursion: down first, then along, then up.
  while (n) {
    if (n.type() == pugi::node_element && depth + 1 > deepest) deepest = depth + 1;
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && !n.next_sibling() && n != root) {
      n = n.parent();
      --depth;
    }
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return deepest;
}

void BuildEvery(const char* xpath, TaskItem* task) {
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  for (const pugi::xpath_node& x : doc.Document().select_nodes(xpath)) {
    const pugi::xml_node def = x.node();
    pugi::xml_node first = def.first_child();
    while (first && first.type() != pugi::node_element) first = first.next_sibling();
    if (!first) continue;
    FuzzEncoder enc;
    doc.SetNode(first);
    std::string line;
    enc.BuildCodecArgs(task, doc, line);
    const std::string expanded = ExpandTaskMacros(nullptr, line.c_str(), task);
    SplitCommandLine(expanded.c_str());
    // The queries on every element of the definition.
    for (pugi::xml_node e = first; e; e = e.next_sibling()) {
      if (e.type() != pugi::node_element) continue;
      doc.SetNode(e);
      GetCodecNumber(doc);
      GetCodecValue(doc);
      enc.TestCodecCondition(task, doc);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prefsLoaded =
      LoadCorePrefs(true, kPrefs, sizeof kPrefs - 1, "FennoquillPrefs") == 0;
  if (!prefsLoaded) __builtin_trap();
  if (LoadCodecDefs(true, reinterpret_cast<const char*>(data), size) != 0) {
    if (CodecDefsError().empty()) __builtin_trap();
    return 0;
  }
  {
    CXML& doc = CodecDefs();
    std::lock_guard<std::recursive_mutex> g(doc.Lock());
    if (Depth(doc.Document()) > kMaxCodecDefDepth) __builtin_trap();
  }
  TaskItem* task = NewTask("/m/in \"1\".wav");
  if (!task) return 0;
  task->SetFlag(kTaskHasTags);
  ReplaceString(&task->title, "$(SourceFile) \" -y");
  ReplaceString(&task->genre, "x\\");
  AudioStreamInfo* stream = AppendAudioStream(task);
  stream->channels = 2;
  stream->sampleRate = 44100;
  BuildEvery("/codecs/audio/encoder", nullptr);
  BuildEvery("/codecs/audio/encoder", task);
  BuildEvery("/codecs/muxers/muxer", task);
  FreeTask(task);
  return 0;
}

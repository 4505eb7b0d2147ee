/*
 * Turns the XML codec definitions into the arguments of an encoder's command line. LoadCodecDefs
 * fills the one shared document; BuildCodecArgs walks on from the document's current node, appends
 * to a text and goes down into a condition element when TestCodecCondition agrees. Values come
 * from the preference tree, while task variables stay in the text as $(name) references to be
 * expanded later. The current node is shared state, so walking and testing hold the document's
 * lock. RunTool stands apart: it runs a tool under a time limit and returns a trimmed part of its
 * output.
 */
#include "core/codecdefs.h"

#include "core/childprocess.h"
#include "core/encoder.h"
#include "core/encodertypes.h"
#include "core/prefs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "core/task.h"
#include "core/taskvars.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

CXML g_codecDefs;
std::string g_codecDefsError;  // guarded by the document's lock

// A preference as read under the tree's lock.
struct PrefRead {
  bool found = false;
  int type = kPrefNone;
  int intValue = 0;
  float floatValue = 0;
  std::string text;  // the text form
};

// The fields are copied under one shared lock, so they belong together and no node pointer
// outlives the lock. A null or unknown key, or one that names a branch, leaves found false.
PrefRead ReadPref(const char* key) {
  PrefRead r;
  if (!key) return r;
  std::shared_lock<std::shared_mutex> g(g_prefTree.Mutex());
  PrefNode* n = g_prefTree.FindNodeLocked(key);
  if (!n || !n->IsLeaf()) return r;
  r.found = true;
  r.type = n->type;
  r.intValue = n->intValue;
  r.floatValue = n->floatValue;
  r.text = CPrefTree::NodeToStringLocked(n);
  return r;
}

bool StartsWithJoiner(const char* s) { return s && (*s == ':' || *s == '/' || *s == '='); }

// Null tells a missing attribute from an empty one: default="" leaves out an empty preference,
// while no default at all leaves out nothing.
const char* AttrOf(const pugi::xml_node& n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  return a ? a.value() : nullptr;
}

// Only direct children count and the first text wins. The pointer belongs to the document and is
// good only while that stays unchanged.
const char* TextOf(const pugi::xml_node& n) {
  for (pugi::xml_node t = n.first_child(); t; t = t.next_sibling())
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) return t.value();
  return "";
}

// Checked before BuildCodecArgs goes down a level, as a condition holding only text or comments
// has no element to start from.
bool HasElementChild(const pugi::xml_node& n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// A value placed on a command line as one argument whenever it holds a
// blank or a quote.
std::string QuoteIfNeeded(const std::string& v) {
  if (v.find_first_of(" \t\"") != std::string::npos) return Q(v);
  return v;
}

// The order of a against b (-1, 0, 1), without overflowing.
int Compare(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }
int Sign(int v) { return Compare(v, 0); }

// Appends one option. With a ratio of 2 and a preference of 96, the prefix "-b" gives " -b", a
// blank and the number 192; the prefix "=" takes both blanks away, so the number joins the text
// before it.
void BuildArg(const pugi::xml_node& e, std::string& out) {
  const char* key = AttrOf(e, "key");
  const char* def = AttrOf(e, "default");
  const char* prefix = AttrOf(e, "prefix");
  const char* ratioText = AttrOf(e, "ratio");
  const char* postfix = AttrOf(e, "postfix");
  const char* tmpl = TextOf(e);

  PrefRead pref;
  if (key) {
    pref = ReadPref(key);
    // An unknown key drops the whole element.
    if (!pref.found) return;
  }
  // A prefix decides the separator for what follows it too: "=" joins the
  // value to the previous text, "-b" stands before it as its own argument.
  std::string sep = " ";
  std::string head;
  if (prefix) {
    if (StartsWithJoiner(prefix)) sep.clear();
    head = sep + prefix;
  } else {
    sep = StartsWithJoiner(tmpl) ? "" : " ";
  }
  std::string value;
  if (key) {
    if (ratioText) {
      const double ratio = std::atof(ratioText);
      if (pref.type == kPrefInt || pref.type == kPrefEnum) {
        // The default is compared with the preference before scaling: with ratio 1000 and default
        // 128, a preference of 128 is left out and one of 192 is written as 192000.
        if (!(def && std::atoi(def) == pref.intValue)) value = sep + tmpl + NumberText(ratio * pref.intValue);
      } else if (pref.type == kPrefFloat) {
        // The default is narrowed to float first, since a double 0.1 would not equal a float
        // preference of 0.1.
        if (!(def && static_cast<float>(std::atof(def)) == pref.floatValue))
          value = sep + tmpl + NumberText(ratio * pref.floatValue);
      } else {
        if (!(def && pref.text == def)) value = sep + QuoteIfNeeded(pref.text);
      }
    } else if (!(def && pref.text == def)) {
      const PrefSwitch row[2] = {{key, tmpl}, {nullptr, nullptr}};
      value = g_prefTree.BuildOptionsSep(row, sep.c_str());
    }
    // A value left out takes its prefix and postfix with it: alone, a
    // prefix would take the next argument as its value and a postfix would
    // stick to the previous argument.
    if (value.empty()) return;
  } else {
    value = (StartsWithJoiner(tmpl) ? "" : " ") + std::string(tmpl);
  }
  out += head;
  out += value;
  if (postfix) out += postfix;
}

// A task variable is written as a reference, quoted: the finished line is
// expanded once (ExpandTaskMacros), which puts the value in as one argument
// whatever it holds and never reads the value as a template in turn.
void BuildVar(const pugi::xml_node& e, TaskItem* task, std::string& out) {
  // Without a task the variable is dropped altogether, not written as an empty argument.
  if (!task) return;
  std::string prefix = e.attribute("prefix").value();
  std::string postfix = e.attribute("postfix").value();
  const std::string name = e.attribute("name").value();
  // Quotes the template puts around the value are the reference's own.
  if (!prefix.empty() && prefix.back() == '"') prefix.pop_back();
  // The prefix --title=" and the postfix " thus end up as --title="$(title)", with one pair of
  // quotes.
  if (!postfix.empty() && postfix.front() == '"') postfix.erase(0, 1);
  out += ' ';
  out += prefix;
  out += '"';
  // A name that cannot be referenced has no value: an empty argument.
  if (!name.empty() && name.find(')') == std::string::npos) out += "$(" + name + ")";
  out += '"';
  out += postfix;
}

}  // namespace

CXML& CodecDefs() { return g_codecDefs; }

// Returns 0, or -1 with the reason kept for CodecDefsError. The length matters only for text in
// memory.
int LoadCodecDefs(bool fromMemory, const char* fileOrText, size_t length) {
  std::lock_guard<std::recursive_mutex> g(g_codecDefs.Lock());
  g_codecDefsError.clear();
  const std::string source = fromMemory || !fileOrText ? "the codec definitions" : fileOrText;
  if (!fileOrText) {
    g_codecDefsError = source + ": nothing to read";
    return -1;
  }
  const bool ok = fromMemory ? g_codecDefs.Read(fileOrText, length) : g_codecDefs.Open(fileOrText);
  if (!ok) {
    g_codecDefsError = g_codecDefs.Error().empty() ? source + ": cannot be read or is not well-formed XML"
                                                   : g_codecDefs.Error();
    return -1;
  }
  // BuildCodecArgs calls itself for each nested condition, so this limit also bounds its
  // recursion. A document that is too deep is closed, not kept.
  if (g_codecDefs.Depth() > kMaxCodecDefDepth) {
    g_codecDefs.Close();
    g_codecDefsError = StrPrintf("%s: elements are nested more than %d levels deep", source.c_str(), kMaxCodecDefDepth);
    return -1;
  }
  return 0;
}

// Hands out a copy made under the lock, because another thread may be loading and rewriting the
// text.
std::string CodecDefsError() {
  std::lock_guard<std::recursive_mutex> g(g_codecDefs.Lock());
  return g_codecDefsError;
}

std::string GetCodecValue(CXML& doc) {
  const char* key = doc.Attr("key");
  if (key) return g_prefTree.GetAsString(key);
  const char* t = doc.Text();
  return t ? t : "";
}

// A value of 192 with ratio 1000 and offset 5 gives 192005. A key that is missing from the tree,
// or neither an integer nor a float, gives 0 without the offset.
int GetCodecNumber(CXML& doc) {
  double ratio = doc.AttrFloat("ratio", 1);
  if (ratio == 0) ratio = 1;
  const double offset = doc.AttrFloat("offset", 0);
  double v = 0;
  const char* key = doc.Attr("key");
  if (key) {
    PrefRead p = ReadPref(key);
    if (p.found && p.type == kPrefInt) v = p.intValue;
    else if (p.found && p.type == kPrefFloat) v = p.floatValue;
    else return 0;
  } else {
    const char* t = doc.Text();
    v = t ? std::atof(t) : 0;
  }
  const double r = v * ratio + offset;
  // Converting a double outside the range of int is undefined, so such results become 0. The test
  // is written as a negation so that NaN, which fails every comparison, ends here too.
  if (!(r > -2147483648.0 && r < 2147483648.0)) return 0;
  return static_cast<int>(r);
}

int GetCodecNumber() { return GetCodecNumber(g_codecDefs); }

// An empty result is the only sign of failure: a null argument, a name with a double quote in it,
// or a format that FormatChecked turns down.
std::string CodecDefPath(const char* format, const char* name) {
  if (!format || !name || std::strchr(name, '"')) return {};
  std::string out;
  if (!FormatChecked(out, format, {name})) return {};
  return out;
}

// Handles the current node and the siblings after it, so the caller places the document first.
// Besides out, the walk sets fileExt and adds to flags.
void CEncoder::BuildCodecArgs(TaskItem* task, CXML& doc, std::string& out) {
  // Nested calls and TestCodecCondition take the same lock again in this thread, which works
  // because it is recursive.
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  const pugi::xml_node start = doc.Node();
  for (pugi::xml_node e = start; e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    // TestCodecCondition takes its element from the document, so the node has to be set before the
    // test.
    doc.SetNode(e);
    const char* n = e.name();
    if (std::strcmp(n, "arg") == 0) {
      BuildArg(e, out);
    } else if (std::strcmp(n, "var") == 0) {
      BuildVar(e, task, out);
    } else if (std::strcmp(n, "if") == 0 || std::strcmp(n, "ifnot") == 0) {
      // The character after "if" is the closing zero for "if" and 'n' for "ifnot", so want is true
      // for the first and false for the second.
      const bool want = n[2] == 0;
      if (TestCodecCondition(task, doc) == want && HasElementChild(e)) {
        pugi::xml_node c = e.first_child();
        while (c && c.type() != pugi::node_element) c = c.next_sibling();
        doc.SetNode(c);
        BuildCodecArgs(task, doc, out);
      }
    } else if (std::strcmp(n, "extname") == 0) {
      fileExt = TextOf(e);
    } else if (std::strcmp(n, "path") == 0) {
      const char* key = AttrOf(e, "key");
      const std::string path = key ? g_prefTree.GetAsString(key) : std::string(TextOf(e));
      // No blank goes in front, unlike in BuildVar, so the path follows directly on whatever out
      // already holds.
      if (!path.empty()) out += QuoteIfNeeded(path);
    } else if (std::strcmp(n, "input") == 0) {
      const char* type = AttrOf(e, "type");
      if (type && std::strcmp(type, "pcm") == 0) flags |= kAefRawPcm;
      else if (type && std::strcmp(type, "file") == 0) flags |= kAefFileInput;
    }
  }
  // Puts the node back, so a nested call leaves the document where its caller had it.
  doc.SetNode(start);
}

// The first attribute found, in the order below, decides and the others are ignored. Some cases
// answer at once; the rest leave an order in cmp, which expr reads as less or greater and a
// missing expr as equal.
bool CEncoder::TestCodecCondition(TaskItem* task, CXML& doc) {
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  const pugi::xml_node e = doc.Node();
  const AudioStreamInfo* stream = task ? task->audioStreams : nullptr;
  int cmp = 0;
  if (const char* key = AttrOf(e, "test")) {
    if (const char* value = AttrOf(e, "value")) {
      cmp = Sign(std::strcmp(g_prefTree.GetAsString(key).c_str(), value));
    } else {
      // Without a value the preference is compared with -1, so ">" holds from 0 upwards.
      cmp = Compare(g_prefTree.GetInt(key), -1);
    }
  } else if (const char* ch = AttrOf(e, "channels")) {
    // The encoder's input format comes first, then the task's stream; 2 stands in when neither
    // gives a count.
    int channels = 2;
    if (inputFormat && inputFormat->channels) channels = inputFormat->channels;
    else if (stream && stream->channels) channels = stream->channels;
    cmp = Compare(channels, std::atoi(ch));
  } else if (const char* sr = AttrOf(e, "samplerate")) {
    int rate = 44100;
    if (inputFormat && inputFormat->sampleRate) rate = inputFormat->sampleRate;
    else if (stream && stream->sampleRate) rate = stream->sampleRate;
    // The lower bound is excluded and the upper included: "32000~48000" accepts 44100 and 48000
    // but not 32000. An upper bound of 0, or none, leaves the range open.
    if (const char* tilde = std::strchr(sr, '~')) {
      const int lo = std::atoi(sr);
      const int hi = std::atoi(tilde + 1);
      return lo < rate && (hi == 0 || rate <= hi);
    }
    cmp = Compare(rate, std::atoi(sr));
  } else if (const char* tag = AttrOf(e, "tagging")) {
    // Asking has an effect: with a task the flag is set whichever way the answer falls.
    if (task) flags |= kAefNoTagging;
    const bool state = task && GetPrefInt("overall.tagging.tag") != 0 && task->HasFlag(kTaskHasTags);
    return EqualsNoCase(tag, "true") ? state : !state;
  } else if (const char* in = AttrOf(e, "stdin")) {
    const bool fed = inputFormat != nullptr;
    return EqualsNoCase(in, "true") ? fed : !fed;
  } else if (const char* codec = AttrOf(e, "source_acodec")) {
    return stream && stream->codec && *stream->codec && std::strcmp(stream->codec, codec) == 0;
  }
  const char* expr = AttrOf(e, "expr");
  if (!expr) return cmp == 0;
  if (*expr == '<') return cmp < 0;
  if (*expr == '>') return cmp > 0;
  return false;
}

std::string CEncoder::RunTool(const char* tool, const char* args, const char* cutMarker, const char* startMarker,
                              int timeoutMs) {
  if (!tool || !*tool) return {};
  // The tool name is quoted here, but args goes in as written, so the caller has to quote its
  // parts.
  std::string command = Q(tool);
  if (args && *args) {
    command += ' ';
    command += args;
  }
  CChildProcess p;
  // No input pipe: the tool reads /dev/null, so one that reads its input
  // sees the end of it instead of waiting for a terminal.
  p.Init(kCpGrowBuffer | kCpStdout | kCpStderrToStdout);
  if (!p.Create(command.c_str())) {
    p.Close();
    return {};
  }
  std::string text;
  const int fd = p.StdoutFd();
  const uint32_t startTick = GetTickCount32();
  bool timedOut = false;
  while (fd >= 0) {
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 10 it gives 16.
    const uint32_t elapsed = GetTickCount32() - startTick;
    if (elapsed >= static_cast<uint32_t>(timeoutMs)) {
      timedOut = true;
      break;
    }
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(static_cast<uint32_t>(timeoutMs) - elapsed));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Only a poll result of 0 is a time-out. In either case the text read so far is still
      // trimmed and returned.
      timedOut = r == 0;
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (timedOut) p.Terminate();
  // Also kills a tool that has closed its output but goes on running.
  p.Close();
  if (text.empty()) return {};
  // Done before the cut, so the cut marker is looked for only after the start. A start marker that
  // is not found leaves the text whole.
  if (startMarker && *startMarker) {
    const size_t s = text.find(startMarker);
    if (s != std::string::npos) text.erase(0, s);
  }
  size_t cut = std::string::npos;
  if (cutMarker && *cutMarker) cut = text.find(cutMarker);
  // Without a cut marker the text ends at the first blank line. Windows line ends need their own
  // search, as "\r\n\r\n" does not contain "\n\n".
  if (cut == std::string::npos) cut = text.find("\r\n\r\n");
  if (cut == std::string::npos) cut = text.find("\n\n");
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

#include "core/taskvars.h"

#include "core/childprocess.h"

#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/system.h"
#include "platform/text.h"
#include "core/transcodecontext.h"
#include "core/muxer.h"
#include "core/source.h"
#include "core/videohelpers.h"
#include "core/jobhelpers.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kNotifyUserInput = 21;

std::string NumOrEmpty(long long v) { return v ? std::to_string(v) : std::string(); }

// A tag with each double quote turned into a single quote.
std::string TagText(const char* v, const char* fallback) {
  if (!v || !*v) return fallback;
  std::string s = v;
  for (char& c : s)
    if (c == '"') c = '\'';
  return s;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

size_t LastSep(const std::string& s) { return s.find_last_of("/\\"); }

// The folder of the task's temporary files, ending in a separator.
std::string TempFolder() {
  std::string t = GetPrefString("overall.task.tempdir");
  if (!t.empty() && !IsSep(t.back())) t += '/';
  return t;
}

// The file name of a path without its extension.
std::string BaseName(const std::string& path) {
  size_t s = LastSep(path);
  std::string name = s == std::string::npos ? path : path.substr(s + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string SourceFileName(const TaskItem* task) {
  if (!task->source) return "";
  std::string src = task->source;
  if (src.find("://") == std::string::npos) return BaseName(src);
  std::string out;
  bool turned = false;  // the last character is a '_' turned from a blank or '/'
  for (char c : src) {
    if (c == '*' || c == ':' || c == '?') continue;
    if (c == ' ' || c == '/') {
      if (turned) continue;
      out += '_';
      turned = true;
    } else {
      out += c;
      turned = false;
    }
  }
  return out;
}

// The audio encoder of the context's current output track.
CEncoder* ContextAudioEncoder(CTranscodeContext* ctx) {
  if (!ctx) return nullptr;
  int i = ctx->audioTrack;
  if (i < 0 || i > 1) i = 0;
  return ctx->audioEncoders[i] ? ctx->audioEncoders[i].root() : ctx->audioEncoders[0].root();
}

// "Track,<format>": only one integer conversion (flags and a width) is
// taken as a format; anything else is plain text.
std::string FormatTrack(const char* fmt, int value) {
  constexpr size_t kMaxTrackText = 64;
  std::string out;
  bool used = false;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    const char* q = p + 1;
    std::string conv = "%";
    while (*q && strchr("-+ 0", *q)) conv += *q++;
    int width = 0;
    while (*q >= '0' && *q <= '9' && width < 100) {
      width = width * 10 + (*q - '0');
      conv += *q++;
    }
    if (*q != 'd' || used || width >= 64) return TruncateUtf8(fmt, kMaxTrackText);  // not the one integer: plain text
    conv += 'd';
    char buf[80];
    snprintf(buf, sizeof buf, conv.c_str(), value);
    out += buf;
    used = true;
    p = q;
  }
  return TruncateUtf8(out, kMaxTrackText);
}

std::string AudioBytes(TaskItem* task, CTranscodeContext* ctx) {
  AudioStreamInfo* a = task->audioStreams;
  if (!a) return "0";
  int64_t bps = ctx ? ctx->audioFormat.bytesPerSecond : 0;
  if (bps <= 0) bps = static_cast<int64_t>(a->sampleBits) * a->channels * a->sampleRate / 8;
  int64_t bytes = bps * task->durationMs / 1000;
  bytes -= bytes % 8;
  return IntText(bytes);
}

// The files of the context's audio mux entries.
std::vector<std::string> AudioFileList(CTranscodeContext* ctx) {
  std::vector<std::string> files;
  if (!ctx) return files;
  for (const MuxEntry& m : ctx->muxList) {
    if (!m.path) continue;
    int type = m.type ? m.type : static_cast<int>(GetSourceKind(m.path)->categories);
    if (!(type & kCatAudio) || (m.type == 0 && (type & kCatVideo))) continue;
    files.push_back(m.path);
  }
  return files;
}

// Between the files of a list: they become separate arguments of the quoted
// place the list stands in.
constexpr const char* kListJoint = "\" \"";

// The AudioFiles value: each file followed by the list joint, with the very
// last character removed (so the text ends in a quote and a blank).
std::string AudioFiles(CTranscodeContext* ctx) {
  std::string out;
  for (const std::string& f : AudioFileList(ctx)) out += f + kListJoint;
  if (!out.empty()) out.pop_back();
  return out;
}

std::string TimeField(const char* name) {
  struct tm t = GetLocalTime();
  if (strcmp(name, "NowYear") == 0) return IntText(t.tm_year + 1900);
  int v = 0;
  if (strcmp(name, "NowMonth") == 0) v = t.tm_mon + 1;
  else if (strcmp(name, "NowDay") == 0) v = t.tm_mday;
  else if (strcmp(name, "NowWeekDay") == 0) v = t.tm_wday;
  else if (strcmp(name, "NowHour") == 0) v = t.tm_hour;
  else if (strcmp(name, "NowMin") == 0) v = t.tm_min;
  else if (strcmp(name, "NowSec") == 0) v = t.tm_sec;
  else return "";
  return StrPrintf("%02d", v);
}

std::string UserInput(TaskItem* task) {
  FreeAndNull(&task->userInput);
  CoreNotify(kNotifyUserInput, "user_input", reinterpret_cast<intptr_t>(task));
  std::string answer = task->userInput ? task->userInput : "";
  FreeAndNull(&task->userInput);
  return answer;
}

// Removes separators and ".." from a value used in a path.
std::string PathSafe(std::string v) {
  std::string out;
  for (char c : v)
    if (!IsSep(c)) out += c;
  for (size_t p; (p = out.find("..")) != std::string::npos;) out.erase(p, 2);
  return out;
}

// Drops every ".." step of a relative name. Each value is cleaned on its
// own, but values next to each other (or to a '.' of the format) can still
// form one, such as "." and "." in "$(Album)$(Comment)/...".
std::string DropParentSteps(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part != "..") {
      out += part;
      if (end < name.size()) out += name[end];
    }
    start = end + 1;
  }
  return out;
}

// Writes a command line from the template's own text and the values put
// into it, so that every value reads back through SplitCommandLine as
// exactly its text wherever it stands. Backslashes mean something only in
// a run right before a quote, and a run may be made of several values and
// the template: whether a value's backslashes stand before a quote is seen
// in the output as it is written, never guessed from the template.
class CommandLineWriter {
 public:
  // escape false writes everything as it is (a file-name format).
  explicit CommandLineWriter(bool escape) : escape_(escape) {}

  // The template's own text, meant as written.
  void Template(const std::string& text) {
    if (!escape_) {
      out_ += text;
      return;
    }
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '\\') {
        size_t n = 0;
        while (i + n < text.size() && text[i + n] == '\\') ++n;
        if (i + n < text.size() && text[i + n] == '"') {
          // The template's own escape or closing quote: its run keeps its
          // meaning, the values' backslashes before it stay literal.
          Flush(true);
          out_.append(n, '\\');
          out_ += '"';
          i += n + 1;
        } else {
          pending_ += n;
          i += n;
        }
      } else {
        Flush(text[i] == '"');
        out_ += text[i++];
      }
    }
  }

  // A value's text, every character literal.
  void Value(const std::string& text) {
    if (!escape_) {
      out_ += text;
      return;
    }
    for (char c : text) {
      if (c == '\\') {
        ++pending_;
      } else if (c == '"') {
        Flush(true);
        out_ += "\\\"";
      } else {
        Flush(false);
        out_ += c;
      }
    }
  }

  // A list of values that become separate arguments where the template
  // quotes the reference.
  void List(const std::vector<std::string>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) Template(kListJoint);
      Value(parts[i]);
    }
  }

  std::string Finish() {
    Flush(false);
    return std::move(out_);
  }

 private:
  // Writes the literal backslashes held back: doubled when a quote follows.
  void Flush(bool quoteFollows) {
    out_.append(quoteFollows ? pending_ * 2 : pending_, '\\');
    pending_ = 0;
  }

  bool escape_;
  std::string out_;
  size_t pending_ = 0;  // literal backslashes not yet written
};

// The input files of the context's video source (already quoted for the
// place between one pair of quotes) as the files they name.
std::vector<std::string> VideoSourceFiles(CTranscodeContext* ctx, TaskItem* task) {
  const std::string quoted = "\"" + ctx->videoSource->GetVideoSourceFile(task, nullptr) + "\"";
  return SplitCommandLine(quoted.c_str());
}

enum class ExpandMode { Command, Path };

const MacroValue* FindOwn(const std::vector<MacroValue>* own, const std::string& name) {
  if (!own) return nullptr;
  for (const MacroValue& v : *own)
    if (v.name == name) return &v;
  return nullptr;
}

std::string Expand(CTranscodeContext* ctx, const char* tmpl, TaskItem* task, ExpandMode mode,
                   const std::vector<MacroValue>* own = nullptr) {
  if (ctx && ctx->owner) task = ctx->owner;
  if (!task || !tmpl) return "";
  CommandLineWriter w(mode == ExpandMode::Command);
  const char* p = tmpl;
  while (*p) {
    const char* ref = strstr(p, "$(");
    const char* close = ref ? strchr(ref + 2, ')') : nullptr;
    if (!close) {
      w.Template(p);  // an unclosed reference stays as it is
      break;
    }
    w.Template(std::string(p, ref - p));
    std::string name(ref + 2, close - ref - 2);
    if (const MacroValue* v = FindOwn(own, name)) {
      w.List(v->parts);
    } else if (mode == ExpandMode::Command && name == "AudioFiles") {
      std::vector<std::string> files = AudioFileList(ctx);
      w.List(files);
      if (!files.empty()) w.Template("\" ");
    } else if (mode == ExpandMode::Command && name == "SourceFile") {
      w.List(ctx && ctx->videoSource ? VideoSourceFiles(ctx, task) : GetSourceFileGroup(task));
    } else {
      std::string value = GetTaskVariable(task, ctx, name.c_str());
      w.Value(mode == ExpandMode::Path ? PathSafe(value) : value);
    }
    p = close + 1;
  }
  std::string out = w.Finish();
  if (mode == ExpandMode::Path) out = DropParentSteps(out);
  return out;
}

// Splits a path at its last separator: folder (with the separator) and
// file name.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t s = LastSep(path);
  if (s == std::string::npos) {
    folder.clear();
    name = path;
  } else {
    folder = path.substr(0, s + 1);
    name = path.substr(s + 1);
  }
}

}  // namespace

std::string GetTempFileName(TaskItem* task, int segment, bool withFolder) {
  std::string src = task && task->source ? task->source : "";
  std::string digest = GetMD5(src);
  std::string name = "fqtemp" + IntText(getpid()) + "_" + IntText(task ? task->serial : 0) + "_" +
                     (digest.size() > 16 ? digest.substr(16) : digest);
  if (segment > 0) name += "-" + IntText(segment);
  return withFolder ? TempFolder() + name : name;
}

std::string GetPassLogFileName(TaskItem* task) {
  return TempFolder() + "fqpass" + IntText(getpid()) + "_" + IntText(task ? task->serial : 0) + ".log";
}

std::string GetTaskVariable(TaskItem* task, CTranscodeContext* ctx, const char* name) {
  if (!task || !name) return "";
  const std::string n = name;
  if (n == "AppPath") return GetAppPath();
  if (n == "Album") return TagText(task->album, "");
  if (n == "Artist") return TagText(task->artist, "Unknown artist");
  if (n == "Title") return TagText(task->title, "Untitled");
  if (n == "Comment") return TagText(task->comment, "");
  if (n == "Genre") return task->genre ? task->genre : "";
  if (n == "Year") return NumOrEmpty(task->year);
  if (n == "AudioBitrate" || n == "AudioBitrate*1K") {
    long long kbit = ctx && ctx->audioBitrate > 0 ? ctx->audioBitrate : 128;
    return IntText(n == "AudioBitrate" ? kbit : kbit * 1000);
  }
  if (n == "AudioBytes") return AudioBytes(task, ctx);
  if (n == "AudioFile") return task->HasFlag(kTaskExtAudio) && task->audioFile ? task->audioFile : "";
  if (n == "AudioFiles") return AudioFiles(ctx);
  if (n == "Channels") return ctx ? IntText(ctx->audioFormat.channels) : "";
  if (n.rfind("Counter", 0) == 0) {
    long long done = g_coreContext.doneCount.load();
    if (n.size() == 7) return IntText(done);
    if (n.size() > 8) return IntText(done + ParseInt64(n.c_str() + 8) - 1);
    return "";
  }
  if (n == "DestDir") {
    std::string d = GetPrefString("overall.task.destdir");
    if (!d.empty()) return d;
    return task->source ? FolderOf(task->source) : "";
  }
  if (n == "DestFile" || n == "DestFileAudio") return ctx ? GetDestFile(task, ctx, n == "DestFileAudio") : "";
  if (n.rfind("Now", 0) == 0) return TimeField(name);
  if (n == "PassLogFile") return GetPassLogFileName(task);
  if (n == "ProcessID") return IntText(getpid());
  if (n == "SampleRate" || n == "SampleRateKhz" || n == "SampleBits") {
    CEncoder* e = ContextAudioEncoder(ctx);
    const CSource* in = e ? e->inputFormat : nullptr;
    if (!in || in->sampleRate <= 0) return "";
    if (n == "SampleRate") return IntText(in->sampleRate);
    if (n == "SampleRateKhz") return IntText(in->sampleRate / 1000);
    return IntText(in->bitsPerSample);
  }
  if (n == "SourceFile") {
    // A video source hands out its input text ready for between one pair
    // of quotes (each path escaped); the task's own list is plain text.
    if (ctx && ctx->videoSource) return ctx->videoSource->GetVideoSourceFile(task, nullptr);
    return MakeSourceFileListText(task, nullptr);
  }
  if (n == "SourceFileName") return SourceFileName(task);
  if (n == "SourceFileExt") {
    if (!task->source) return "";
    const char* dot = strrchr(task->source, '.');
    return dot ? dot + 1 : "";
  }
  if (n == "SourceFileSize") return IntText(task->sizeKB);
  if (n == "SourceFileDuration") return IntText(task->durationMs);
  if (n == "SourceFileBitrate") {
    if (task->durationMs <= 0) return "0";
    return IntText(static_cast<long long>(task->sizeKB) * 1000 / task->durationMs);
  }
  if (n == "SubtitleFile") return task->subtitle ? task->subtitle : "";
  if (n == "TempDir") return TempFolder();
  if (n.rfind("TempFile", 0) == 0) return GetTempFileName(task, ctx ? ctx->segment : 0, n.size() == 8);
  if (n == "Track") return NumOrEmpty(task->trackNumber);
  if (n.rfind("Track,", 0) == 0) return task->trackNumber ? FormatTrack(name + 6, task->trackNumber) : "";
  if (n == "UserInput") return UserInput(task);
  if (n == "VideoBitrate" || n == "VideoBitrate*1K") {
    long long kbit = ctx && ctx->videoBitrate > 0 ? ctx->videoBitrate : GetPrefInt("overall.video.bitrate");
    return IntText(n == "VideoBitrate" ? kbit : kbit * 1000);
  }
  if (n == "VideoFPS") return FormatFrameRate(task);
  if (n == "VideoWidth") return ctx && ctx->videoInfo.width ? IntText(ctx->videoInfo.width) : "";
  if (n == "VideoHeight") return ctx && ctx->videoInfo.height ? IntText(ctx->videoInfo.height) : "";
  return "";
}

std::string ExpandTaskMacros(CTranscodeContext* ctx, const char* tmpl, TaskItem* task) {
  return Expand(ctx, tmpl, task, ExpandMode::Command);
}

std::string ExpandTaskMacros(CTranscodeContext* ctx, const char* tmpl, TaskItem* task,
                             const std::vector<MacroValue>& own) {
  return Expand(ctx, tmpl, task, ExpandMode::Command, &own);
}

std::string ExpandTaskMacrosForPath(CTranscodeContext* ctx, const char* tmpl, TaskItem* task) {
  return Expand(ctx, tmpl, task, ExpandMode::Path);
}

namespace {

// The rules of the destination name, in the order GetDestFile applies them.

// A destination that is no file: the encoder's standard output, or the
// streaming address of the RTP streaming mode. Empty when the output is a
// file.
std::string StreamDestination(const CTranscodeContext* ctx, bool audio) {
  if (ctx->writesStdout) return "-";
  if (g_coreContext.taskMode.load() == kTaskModeStreaming &&
      GetPrefInt("overall.streaming.protocol") == kStreamingRtp) {
    return "rtp://" + GetPrefString("overall.streaming.dest") + ":" +
           IntText(GetPrefInt(audio ? "overall.streaming.audioPort" : "overall.streaming.videoPort"));
  }
  return "";
}

// The output folder, ending in '/': overall.task.destdir, else the source's
// folder (the temporary folder for a network source). A folder that is an
// address keeps its characters as they are (replaceChars is cleared).
std::string OutputFolder(const std::string& source, bool& replaceChars) {
  std::string folder = GetPrefString("overall.task.destdir");
  if (folder.empty()) folder = IsNetworkPath(source.c_str()) ? TempFolder() : FolderOf(source);
  if (folder.find("://") != std::string::npos) replaceChars = false;
  else if (!folder.empty() && !IsSep(folder.back())) folder += '/';
  return folder;
}

// The part of the source below the folder all queued sources share: with
// overall.task.dupDir the sub-folders below the drive without the
// extension, else only the file name.
std::string NameBelowCommonFolder(const std::string& source) {
  std::string rest = source.substr(static_cast<size_t>(g_queue.commonFolderLen));
  if (!GetPrefInt("overall.task.dupDir")) return BaseName(rest);
  if (rest.size() > 2 && rest[1] == ':' && IsSep(rest[2])) rest = rest.substr(3);
  while (!rest.empty() && IsSep(rest[0])) rest.erase(0, 1);
  size_t s = LastSep(rest), dot = rest.rfind('.');
  if (dot != std::string::npos && (s == std::string::npos || dot > s)) rest.resize(dot);
  return rest;
}

// The output name without the extension: the tag format when formatting is
// on, else the alias, the name below the common folder or the source's
// name, with the disc track and chapter marked and the part counter.
std::string OutputBaseName(TaskItem* task, CTranscodeContext* ctx, const std::string& source) {
  std::string name;
  if (GetPrefInt("overall.tagging.formatting")) {
    std::string fmt = GetPrefString("overall.tagging.fileNameFormat");
    bool fmtHasSep = fmt.find_first_of("/\\") != std::string::npos;
    if (task->HasFlag(kTaskHasTags) || !fmtHasSep) name = ExpandTaskMacrosForPath(ctx, fmt.c_str(), task);
    else name = BaseName(source);
  } else {
    if (task->alias && *task->alias) {
      // A base name, which may come from a web page's title: it names a
      // file in the folder, never a folder of its own.
      name = PathSafe(task->alias);
    } else if (g_queue.commonFolderLen > 0 && source.size() > static_cast<size_t>(g_queue.commonFolderLen) &&
               source.find("://") == std::string::npos) {
      name = NameBelowCommonFolder(source);
    } else {
      name = SourceFileName(task);
    }
    if (!task->destination && !task->alias) {
      if (task->track) name += ".track" + IntText(task->track);
      if (task->chapter) name += ".chapter" + IntText(task->chapter);
    }
  }
  int part = g_queue.partCounter.load();
  if (part > 0) name += "-" + IntText(part);
  return name;
}

// The extension: overall.output.forceFileExt, else, for the final file,
// the muxer's, the video encoder's or the audio encoder's; for an audio
// part the audio encoder's (a second output track marks the path); else
// the video encoder's. Without its leading dots.
std::string OutputExtension(TaskItem* task, CTranscodeContext* ctx, bool audio, std::string& path) {
  std::string ext = GetPrefString("overall.output.forceFileExt");
  if (ext.empty()) {
    CEncoder* aenc = ContextAudioEncoder(ctx);
    if (ctx->state == kCtxFinal) {
      if (ctx->muxer) ext = ctx->muxer->GetDefaultExt(ctx);
      else if (ctx->videoEnabled && ctx->videoEncoder) ext = ctx->videoEncoder.root()->GetFileExt(task);
      else if (aenc) ext = aenc->GetFileExt(task);
    } else if (audio) {
      if (ctx->outputTracks > 1 && ctx->audioTrack > 0) path += "." + IntText(ctx->audioTrack);
      if (aenc) ext = aenc->GetFileExt(task);
    } else if (ctx->videoEncoder) {
      ext = ctx->videoEncoder.root()->GetFileExt(task);
    }
  }
  while (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

// A name that would be the source itself gets "_transcoded" before its
// extension, and its characters are then kept.
void AvoidTheSource(const std::string& path, const std::string& source, std::string& file, bool& replaceChars) {
  if (strcasecmp(path.c_str(), source.c_str()) != 0) return;
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) file += "_transcoded";
  else file.insert(dot, "_transcoded");
  replaceChars = false;
}

// Characters no file name may hold become '_' (the folder keeps its
// separators).
void ReplaceInvalidChars(std::string& file) {
  for (char& c : file)
    if (strchr("*/:;?|", c)) c = '_';
}

// The length limit of overall.output.maxFileNameLen on the name without its
// extension, then the test-run mark, so that a sample never takes the name
// of the real output.
std::string LimitAndMark(const TaskItem* task, const std::string& file) {
  size_t dot = file.rfind('.');
  std::string base = dot == std::string::npos ? file : file.substr(0, dot);
  std::string fileExt = dot == std::string::npos ? std::string() : file.substr(dot);  // with its '.'
  int maxLen = GetPrefInt("overall.output.maxFileNameLen");
  if (maxLen > 0 && base.size() > static_cast<size_t>(maxLen)) base = TruncateUtf8(base, static_cast<size_t>(maxLen));
  if (task->testRun) base += "_sample";
  return base + fileExt;
}

}  // namespace

namespace {

std::string DestFileOf(TaskItem* task, CTranscodeContext* ctx, bool audioNaming) {
  const bool audio = audioNaming || !ctx->videoEnabled;
  const std::string stream = StreamDestination(ctx, audio);
  if (!stream.empty()) return stream;
  const int mode = g_coreContext.taskMode.load();
  const std::string source = task->source ? task->source : "";
  std::string path;
  bool replaceChars = true;
  bool intermediate = false;

  if (ctx->muxer && ctx->state < kCtxFinal && ctx->containerIndex != kContainerNone) {
    // An intermediate file for the muxer.
    if (mode == kTaskModeBenchmark) return "/dev/null";
    path = GetTempFileName(task, 0);
    intermediate = true;
  } else if (task->HasFlag(kTaskKeepDest) && task->destination && *task->destination) {
    // The stored destination; a split names its parts after it.
    if (mode != kTaskModeSplit) return task->destination;
    path = task->destination;
    size_t s = LastSep(path);
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (s == std::string::npos || dot > s)) path.resize(dot);
  } else {
    if (mode == kTaskModeBenchmark) return "/dev/null";
    path = OutputFolder(source, replaceChars) + OutputBaseName(task, ctx, source);
  }

  if (ctx->segment > 0) path += "_" + IntText(ctx->segment);
  const std::string ext = OutputExtension(task, ctx, audio, path);
  if (!ext.empty()) path += "." + ext;

  std::string folder, file;
  SplitPath(path, folder, file);
  AvoidTheSource(path, source, file, replaceChars);
  if (replaceChars) ReplaceInvalidChars(file);
  // The muxer's intermediate keeps the task's temporary name whole: cut or
  // marked, it would no longer be the task's own (two tasks could meet on
  // one name) nor be found and deleted with the task's temporary files.
  if (intermediate) return folder + file;
  return folder + LimitAndMark(task, file);
}

}  // namespace

std::string GetDestFile(TaskItem* task, CTranscodeContext* ctx, bool audioNaming) {
  if (!task || !ctx) return "";
  std::string name = DestFileOf(task, ctx, audioNaming);
  if (!ctx->stagedOutput.empty() && name == ctx->finalOutput) return ctx->stagedOutput;
  return name;
}

int CleanTempFiles(TaskItem* task, bool del) {
  if (!task || !task->contexts[0]) return -1;
  CTranscodeContext* ctx = task->contexts[0];
  std::string prefix = GetTempFileName(task, 0) + ".";
  for (MuxEntry& m : ctx->muxList) {
    if (!m.path) continue;
    if (del && strncmp(m.path, prefix.c_str(), prefix.size()) == 0) RemoveFile(m.path);
    free(m.path);
    m = MuxEntry();
  }
  return 0;
}

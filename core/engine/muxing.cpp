/*
 * Puts together and runs the external programs that join, tag, patch and illustrate a finished
 * encode, and turns their outcome into return codes and task errors. ScheduleMux fills the mux
 * list of the task's first context, and MuxOutput and RemuxOutput hand that list to a muxer
 * object, so scheduling has to come first. The atom, FLV, tag and thumbnail steps work on a file
 * that already exists. VerifyOutput analyses the result on a task of its own. The only changeable
 * state kept at file level is the replaceable probe, guarded by its mutex.
 */
#include "core/engine/muxing.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/analyze.h"
#include "core/engine/job.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/preftree.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/muxer.h"
#include "platform/files.h"
#include "platform/text.h"

#include <cstdlib>
#include <mutex>

namespace {

// Kinds of the file-type table the tag step tells apart.
constexpr int kKindMpeg4 = 6;
constexpr int kKindMpeg4Audio = 12;

// The two tag writers, as the program folder holds them.
constexpr const char* kMp4TagWriterInCodecs = "codecs\\neroAacTag.exe";
constexpr const char* kMp4TagWriterInTools = "tools\\neroAacTag.exe";
constexpr const char* kAudioTagWriter = "tools\\Tag.exe";

constexpr int kMaxRemuxer = 8;

std::mutex g_probeLock;
std::function<int(TaskItem*)> g_outputProbe;

int ProbeOutput(TaskItem* probe) {
  // The function is copied under the lock and called after its release, so a long analysis never
  // blocks other workers and a probe may call SetOutputProbeForTesting without a deadlock.
  std::function<int(TaskItem*)> f;
  {
    std::lock_guard<std::mutex> g(g_probeLock);
    f = g_outputProbe;
  }
  return f ? f(probe) : AnalyzeTask(probe, false);
}

void Echo(const std::string& command) { CoreNotify(kNotifyCommandLine, command.c_str()); }

// Runs a command to its end after echoing it; its exit code (-1 when it
// could not start or was killed).
int EchoAndRun(const std::string& command) {
  Echo(command);
  return RunProcessAndWait(command.c_str(), nullptr, 0);
}

bool HasText(const char* s) { return s && *s; }

// A file of the program folder's codecs\ or tools\ entry.
bool ProgramFolderHas(const char* tool) {
  // Maps the command's name to the file on disk: "codecs\neroAacTag.exe" is looked up as
  // codecs/neroAacTag below the program folder.
  std::string rel = tool;
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".exe") == 0) rel.resize(rel.size() - 4);
  return FileExist(JoinPath(GetAppPath(), rel));
}

// One tag switch per value that is set, in the writer's order.
struct TagField {
  const char* mp4Switch;
  const char* audioSwitch;
  // Says which member pointer a row uses: value when true, text when false. The other one is null
  // in the table and must not be followed.
  bool number;
  char* TaskItem::*text;
  int32_t TaskItem::*value;
};

// An empty result makes the caller leave the switch out. A number of 0 counts as not set, so track
// 0 is not written.
std::string TagValue(const TaskItem* task, const TagField& f) {
  if (f.number) {
    const int32_t v = task->*(f.value);
    return v ? std::to_string(v) : std::string();
  }
  const char* text = task->*(f.text);
  return HasText(text) ? Q(text) : std::string();
}

}  // namespace

int ScheduleMux(TaskItem* task, int type, const char* path, int value) {
  if (!task || !HasText(path) || !task->contexts[0]) return -1;
  for (MuxEntry& m : task->contexts[0]->muxList) {
    if (m.path) continue;
    m.path = StrDup(path);
    CoreNotify(kNotifyConsole,
               StrPrintf("%s is scheduled to be muxed into container as type %d.\n", path, type).c_str());
    // The message above shows the type as passed, so a 0 is reported as 0 even when category bits
    // are stored. A path of unknown kind keeps 0.
    if (type == 0) {
      const FileTypeRow* row = GetSourceKind(path);
      type = row ? static_cast<int>(row->categories) : 0;
    }
    m.type = type;
    m.value = value;
    return 0;
  }
  return -1;
}

int MuxOutput(TaskItem* task, const char* output) {
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  if (!ctx || !ctx->muxer || !HasText(output)) return -1;
  CMuxer* muxer = ctx->muxer;
  // The delete comes before the command is built, so a -1 from the steps below can leave no file
  // at output. Callers must not pass a name whose old content is still needed.
  RemoveFile(output);
  MuxCommand cmd;
  if (!muxer->BuildCommandLine(ctx, output, &cmd)) return -1;
  if (!muxer->IsToolPresent()) {
    CoreNotify(kNotifyAlert, CoreText("ERROR_MUXER"));
    return -1;
  }
  Echo(cmd.commandLine);
  // Only a failed run stores an error in the task; the earlier exits return -1 and leave the
  // task's state to the caller.
  if (muxer->Run(task, output, cmd)) return 0;
  muxer->logger.LogId("ERROR_MUX", true);
  SetTaskError(kErrMux, task);
  return -1;
}

int RemuxOutput(TaskItem* task, const char* output) {
  CTranscodeContext* ctx = task ? task->contexts[0] : nullptr;
  if (!ctx) return -1;
  const int index = GetPrefInt("overall.container.remuxer");
  CMuxer* remuxer = index < kMaxRemuxer ? GetCoreMuxer(index) : nullptr;
  if (!remuxer) return -1;
  if (!remuxer->IsToolPresent()) {
    CoreNotify(kNotifyAlert, CoreText("ERROR_MUXER"));
    return -1;
  }
  remuxer->PostProcess(output, ctx->muxList);
  return 0;
}

int RunAtomTool(const char* path, const char* out) {
  if (!HasText(path)) return -1;
  const std::string output = HasText(out) ? std::string(out) : std::string(path) + "_atom";
  const std::string command = Q(GetPrefString("muxer.atom.path")) + " " + Q(path) + " " + Q(output) + " " +
                              Q(GetPrefString("muxer.atom.ini"));
  EchoAndRun(command);
  // The tool's exit code is not looked at; the presence of its output decides.
  if (!FileExist(output)) return -1;
  if (!HasText(out)) {
    // The tool's result takes the input's place.
    RemoveFile(path);
    if (std::rename(output.c_str(), path) != 0) return -1;
  }
  return 0;
}

int InjectFlvMetadata(const char* output) {
  static const PrefSwitch kTable[] = {{"muxer.flvmdi.xml", "/x"},
                                      {"muxer.flvmdi.keyframe", "/k"},
                                      {"muxer.flvmdi.lastsec", "/l"},
                                      {nullptr, nullptr}};
  if (!HasText(output)) return -1;
  return EchoAndRun(Q(GetPrefString("muxer.flvmdi.path")) + " " + Q(output) + g_prefTree.BuildOptions(kTable, ' '));
}

std::string BuildTagCommand(const char* path, const TaskItem* task) {
  // Each switch brings its leading space and its joint to the value. A track of 3 becomes "
  // -meta:track=3" for the MP4 writer and " --track 3" for the audio writer, where the value is an
  // argument of its own.
  static const TagField kFields[] = {
      {" -meta:title=", " --title ", false, &TaskItem::title, nullptr},
      {" -meta:artist=", " --artist ", false, &TaskItem::artist, nullptr},
      {" -meta:album=", " --album ", false, &TaskItem::album, nullptr},
      {" -meta:track=", " --track ", true, nullptr, &TaskItem::trackNumber},
      {" -meta:year=", " --year ", true, nullptr, &TaskItem::year},
      {" -meta:genre=", " --genre ", false, &TaskItem::genre, nullptr},
      {" -meta:comment=", " --comment ", false, &TaskItem::comment, nullptr},
  };
  if (!HasText(path) || !task) return "";
  const FileTypeRow* row = GetSourceKind(path);
  const bool mp4 = row && (row->kind == kKindMpeg4 || row->kind == kKindMpeg4Audio);
  // Compares for equality instead of masking a bit: a file that carries a further category bit is
  // not tagged as audio.
  const bool audio = row && row->categories == kCatAudio;
  if (!mp4 && !audio) return "";
  std::string s;
  if (mp4) {
    s = ProgramFolderHas(kMp4TagWriterInCodecs) ? kMp4TagWriterInCodecs : kMp4TagWriterInTools;
    s += " " + Q(path);
  } else {
    s = kAudioTagWriter;
  }
  for (const TagField& f : kFields) {
    const std::string v = TagValue(task, f);
    if (!v.empty()) s += (mp4 ? f.mp4Switch : f.audioSwitch) + v;
  }
  // The audio writer takes the file after its switches, the MP4 writer before them.
  if (!mp4) s += " " + Q(path);
  return s;
}

int WriteTags(const char* path, TaskItem* task) {
  if (!task || !task->HasFlag(kTaskHasTags)) return 0;
  const std::string command = BuildTagCommand(path, task);
  // No command means there is nothing to run for this file, which must not fail the task.
  if (command.empty()) return 0;
  if (EchoAndRun(command) == 0) return 0;
  SetTaskError(kErrTags, task);
  return -1;
}

std::string ThumbnailName(const std::string& path, const char* suffix, int format) {
  static const char* const kExt[] = {"THM", "png", "gif", "jpg"};
  std::string name = path;
  const size_t sep = name.find_last_of("/\\");
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = name.rfind('.');
  // With suffix "_1" and format 1, "/v/a.b/clip.mp4" gives "/v/a.b/clip_1.png". In "/v/a.b/clip"
  // the last dot lies before start, so nothing is cut.
  if (dot != std::string::npos && dot > start) name.resize(dot);
  if (HasText(suffix)) name += suffix;
  // A format outside the enum falls back to JPEG, which also keeps the index inside kExt.
  const int f = format >= kThumbThm && format <= kThumbJpeg ? format : kThumbJpeg;
  return name + "." + kExt[f];
}

int MakeThumbnails(const char* path, float time, const char* suffix) {
  if (!HasText(path)) return -1;
  const int format = GetPrefInt("videofilter.thumb.format");
  std::string s = Q(GetPrefString("videoenc.ffmpeg.path")) + " -y -i " + Q(path) + " -an -f image2";
  if (format == kThumbPng) s += " -vcodec png";
  else if (format == kThumbGif) s += " -vcodec gif";
  // -ss stands after -i, so FFmpeg decodes from the beginning and drops frames up to time; a late
  // picture takes longer.
  s += " -vframes 1 -ss " + StrPrintf("%g", static_cast<double>(time)) + " -s " +
       std::to_string(GetPrefInt("videofilter.thumb.width")) + "x" +
       std::to_string(GetPrefInt("videofilter.thumb.height")) + " " + Q(ThumbnailName(path, suffix, format));
  return EchoAndRun(s);
}

void SetOutputProbeForTesting(std::function<int(TaskItem*)> probe) {
  std::lock_guard<std::mutex> g(g_probeLock);
  g_outputProbe = std::move(probe);
}

bool VerifyOutput(CTranscodeContext* ctx, TaskItem* task) {
  if (!ctx || !task) return false;
  // A task of its own, never a slot of the queue's pool: a full queue must
  // not fail a finished output.
  TaskItem* probe = new TaskItem();
  probe->inUse = true;
  probe->source = StrDup(ctx->outputName.c_str());
  probe->kind = GetSourceKind(probe->source);
  ProbeOutput(probe);
  int code = kErrNone;
  // Streams are checked before the duration, and audio first: with both expected and neither
  // found, the task gets the audio error.
  if (ctx->audioEnabled && !probe->audioStreams) {
    code = kErrAudioSource;
  } else if (ctx->videoEnabled && !probe->videoStreams) {
    code = kErrVideoSource;
  } else {
    // With 60000 expected, 59500 passes, 55000 passes but leaves kErrShortOutput in the task, and
    // 49000 fails. The note is assigned directly because SetTaskError would also set the state
    // Error. When nothing is known to expect (0), both limits are negative and a duration of 0
    // passes.
    const int expected = ctx->length > 0 ? ctx->length : task->durationMs;
    const int got = probe->durationMs;
    if (got < expected - kShortOutputNoteMs) task->error = kErrShortOutput;
    if (got < expected - kShortOutputFailMs) code = kErrShortOutput;
  }
  DeleteTaskCopy(probe);
  if (code == kErrNone) return true;
  JobLog().LogString(StrPrintf("The output %s fails its check (error %d).", ctx->outputName.c_str(), code), true);
  SetTaskError(code, task);
  return false;
}

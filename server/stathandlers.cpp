/*
 * Answers the web interface's questions about progress, queued tasks, media details, read speed
 * and codecs. Handlers that look into a task take the queue lock before finding it and hold it
 * until they have read what they need, while the media tool and the read test run without it.
 * Progress figures are appended as plain text lines; reports and media details are built as
 * pugixml trees, which escape the file names and tags put into them. The name and folder of a
 * streamed item are worked out on a copy of its task, so a running one is not disturbed.
 */
#include "server/stathandlers.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/engine/coreservices.h"
#include "core/engine/taskcontrol.h"
#include "core/prefs.h"
#include "core/services.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/httpd.h"
#include "server/httprequest.h"
#include "server/streamoverrides.h"
#include "server/webshared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kReadBlock = 1 << 20;

// The counters of the session, the part of the statistics every reply has.
std::string SessionStats(float percent) {
  CoreContext* c = &CurrentCore();
  const SessionTotals& totals = c->sessionTotals;
  // Both totals are read once, so the times and the speed printed below come from the same values.
  double mediaMs = totals.mediaMs.load(), encodeMs = totals.encodeMs.load();
  std::string s;
  s += StrPrintf("<state>%d</state>\n", GetTaskState(nullptr));
  s += StrPrintf("<percent>%d</percent>\n", static_cast<int>(percent));
  s += StrPrintf("<remainTime>%d</remainTime>\n", c->remainingS.load());
  s += StrPrintf("<elapsedTime>%.1f</elapsedTime>\n", c->elapsedMs.load() / 1000.0);
  s += StrPrintf("<totalElapsedTime>%.1f</totalElapsedTime>\n", encodeMs / 1000.0);
  s += StrPrintf("<durationCount>%.1f</durationCount>\n", mediaMs / 1000.0);
  s += StrPrintf("<decodedMB>%d</decodedMB>\n", c->sourceMB.load());
  s += StrPrintf("<encodedKB>%d</encodedKB>\n", c->outputKB.load());
  // Media time over encoding time: 120000 ms of media in 60000 ms gives 2.00. The element is left
  // out while there is nothing to divide by, and so is the average fps below until a file has been
  // output.
  if (c->elapsedMs.load() != 0 && encodeMs > 0) s += StrPrintf("<speed>%.2f</speed>\n", mediaMs / encodeMs);
  if (c->outputFiles.load() > 0)
    s += StrPrintf("<fps>%.2f</fps>\n", static_cast<double>(totals.fpsSum.load()) / c->outputFiles.load());
  s += StrPrintf("<errorFiles>%d</errorFiles>\n", c->failedCount.load());
  s += StrPrintf("<outputFiles>%d</outputFiles>\n", c->outputFiles.load());
  s += StrPrintf("<processedFiles>%d</processedFiles>\n", c->doneCount.load());
  s += StrPrintf("<skippedFiles>%d</skippedFiles>\n", c->skippedCount.load());
  s += StrPrintf("<throughput>%d</throughput>\n", c->bitrate.load());
  return s;
}

// The figures of the running task's first context.
std::string TaskStats(const CTranscodeContext* ctx) {
  const ContextStats& st = ctx->stats;
  std::string s;
  // Each block appears only once its own rate is above 0, so a task that encodes no video yields
  // no video element.
  if (st.fps.load() > 0) {
    s += "<video>\n";
    s += StrPrintf("<audioBitrate>%d</audioBitrate>\n", ctx->audioBitrate);
    s += StrPrintf("<audioData>%d</audioData>\n", st.audioEncoderKB.load());
    s += StrPrintf("<audioSamples>%d</audioSamples>\n", st.pcmFigure.load());
    s += StrPrintf("<badFrames>%d</badFrames>\n", 0);
    s += StrPrintf("<duration>%d</duration>\n", st.videoExpectedMs.load());
    s += StrPrintf("<estimatedSize>%d</estimatedSize>\n", st.estimatedTotalKB.load());
    s += StrPrintf("<fps>%f</fps>\n", static_cast<double>(st.fps.load()));
    s += StrPrintf("<frame>%d</frame>\n", st.framesEncoded.load());
    s += StrPrintf("<pos>%d</pos>\n", static_cast<int>(st.videoTime.load()));
    s += StrPrintf("<skippedFrames>%d</skippedFrames>\n", 0);
    s += StrPrintf("<videoBitrate>%d</videoBitrate>\n", st.videoFileKbit.load());
    s += StrPrintf("<videoData>%d</videoData>\n", st.videoEncoderKB.load());
    s += "</video>\n";
  }
  if (st.audioSpeed.load() > 0) {
    s += "<audio>\n";
    s += StrPrintf("<audioBitrate>%d</audioBitrate>\n", ctx->audioBitrate);
    s += StrPrintf("<audioBytes>%llu</audioBytes>\n", static_cast<unsigned long long>(st.audioBytesWritten.load()));
    s += StrPrintf("<duration>%d</duration>\n", st.audioExpectedMs.load());
    s += StrPrintf("<estimatedSize>%d</estimatedSize>\n", st.audioEstimatedKB.load());
    s += StrPrintf("<frames>%d</frames>\n", st.pcmFigure.load());
    s += StrPrintf("<pos>%d</pos>\n", static_cast<int>(st.audioTime.load()));
    s += StrPrintf("<speed>%d</speed>\n", static_cast<int>(st.audioSpeed.load()));
    s += "</audio>\n";
  }
  return s;
}

void AddText(pugi::xml_node parent, const char* name, const char* text) {
  // A null text still creates the element, empty, so callers that want it absent must test first,
  // as AddTags does.
  parent.append_child(name).text().set(text ? text : "");
}
void AddNumber(pugi::xml_node parent, const char* name, long long value) {
  parent.append_child(name).text().set(value);
}

// The text after the last dot, provided that dot is in the file name: "/a.b/file" has its dot
// before the last slash and gives an empty result, while "x.tar.gz" gives "gz".
std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

std::string StreamingItemUrl(TaskItem* task, int index) {
  std::string ip = GetPrefString("overall.streaming.ip");
  // Checked first, because finding the item's name below may involve a whole task set-up. The
  // caller leaves the url element out for an empty result.
  if (ip.empty()) return {};
  // A running server's actual port takes precedence over the configured one.
  int port = StreamingServer().running ? static_cast<int>(StreamingServer().port) : GetPrefInt("overall.streaming.port");
  StreamItemInfo item = GetStreamItemInfo(task);
  // Items are numbered from 1 in the address, so the task at index 0 becomes "1." plus its
  // extension.
  return StrPrintf("http://%s:%d/MediaServer/%s/%d.%s", ip.c_str(), port, item.folder.c_str(), index + 1,
                   item.extension.c_str());
}

void AddStreamInfo(pugi::xml_node info, const TaskItem* t) {
  for (const AudioStreamInfo* a = t->audioStreams; a; a = a->next) {
    pugi::xml_node e = info.append_child("audio");
    e.append_attribute("id") = a->id;
    AddNumber(e, "duration", a->duration);
    AddText(e, "codec", a->codec);
    AddNumber(e, "bitrate", a->bitrate / 1000);
    AddNumber(e, "channels", a->channels);
    AddNumber(e, "samplerate", a->sampleRate);
    AddNumber(e, "samplebits", a->sampleBits);
  }
  for (const VideoStreamInfo* v = t->videoStreams; v; v = v->next) {
    pugi::xml_node e = info.append_child("video");
    e.append_attribute("id") = v->id;
    AddNumber(e, "duration", v->duration);
    AddText(e, "format", v->format);
    AddText(e, "codec", v->codec);
    AddNumber(e, "bitrate", v->bitrate / 1000);
    AddNumber(e, "width", v->width);
    AddNumber(e, "height", v->height);
    // A rate of 30000/1001 prints as 29.97; a zero denominator prints as 0.00 instead of dividing.
    double fps = v->fpsDen > 0 ? static_cast<double>(v->fpsNum) / v->fpsDen : 0;
    AddText(e, "fps", StrPrintf("%.2f", fps).c_str());
  }
}

void AddTags(pugi::xml_node info, const TaskItem* t) {
  pugi::xml_node tags = info.append_child("tags");
  // Missing texts and zero numbers are left out, so a reader can tell an absent tag from a set
  // one.
  if (t->title) AddText(tags, "title", t->title);
  if (t->artist) AddText(tags, "artist", t->artist);
  if (t->trackNumber) AddNumber(tags, "track", t->trackNumber);
  if (t->year) AddNumber(tags, "year", t->year);
  if (t->album) AddText(tags, "album", t->album);
  if (t->genre) AddText(tags, "genre", t->genre);
  if (t->comment) AddText(tags, "comment", t->comment);
}

void AddReportItem(pugi::xml_node root, TaskItem* t, int index) {
  pugi::xml_node item = root.append_child("item");
  AddText(item, "path", t->source);
  AddText(item, "type", t->kind ? t->kind->description : "");
  AddText(item, "mimetype", t->kind ? t->kind->mime : "");
  AddNumber(item, "size", t->sizeKB);
  AddText(item, "duration", Int2TimeStr(t->durationMs / 1000).c_str());
  AddNumber(item, "done", t->state.load() == kTaskDone ? 1 : 0);
  if (CurrentCore().taskMode.load() == kTaskModeStreaming) {
    std::string url = StreamingItemUrl(t, index);
    if (!url.empty()) AddText(item, "url", url.c_str());
  }
  // Stream details are written only for analysed tasks, and the tags only when the task is also
  // marked as having them.
  if (t->HasFlag(kTaskAnalysed)) {
    pugi::xml_node info = item.append_child("info");
    AddNumber(info, "size", t->sizeKB);
    AddText(info, "container", t->containerFormat);
    AddNumber(info, "duration", t->durationMs);
    AddNumber(info, "bitrate", t->containerBitrate);
    if (t->begin) AddNumber(info, "begin", t->begin);
    if (t->end) AddNumber(info, "end", t->end);
    AddStreamInfo(info, t);
    if (t->HasFlag(kTaskHasTags)) AddTags(info, t);
  }
  int elapsed = t->elapsedMs.load();
  if (elapsed > 0) {
    pugi::xml_node bench = item.append_child("benchmark");
    AddNumber(bench, "elapsed", elapsed / 1000);
    if (t->encodedFrames.load()) AddNumber(bench, "frames", t->encodedFrames.load());
    // The span really processed, in ms: with begin 10000, no end and a duration of 70000 it is
    // 60000, and an elapsed 30000 then gives a speed of 2.00. The cast makes the subtraction run
    // in 64 bits. A span of 0 or less writes neither figure.
    long long duration = static_cast<long long>(t->end ? t->end : t->durationMs) - t->begin;
    if (duration > 0) {
      AddNumber(bench, "duration", duration);
      AddText(bench, "speed", StrPrintf("%.2f", static_cast<double>(duration) / elapsed).c_str());
    }
  }
}

// The unsigned parameter matters: isalpha and isalnum are undefined for negative values, which
// plain char can give for bytes above 127.
bool IsNameStart(unsigned char ch) { return isalpha(ch) || ch == '_'; }
bool IsNameChar(unsigned char ch) { return isalnum(ch) || ch == '_' || ch == '-' || ch == '.'; }

std::string TrimBlanks(const std::string& text) {
  // The carriage return is included so that lines ending in CR LF lose it after a split at the
  // line feed.
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

// A probe task for a file: a copy of the default task with that source.
std::string MediaReport(const std::string& file) {
  TaskItem* probe = CopyTask(&g_queue.defaultTask, file.c_str());
  if (!probe) return {};
  const char* text = RunMediaTool(0, 0, probe);
  // The text is copied while the probe still exists, so the result does not depend on who owns the
  // tool's buffer.
  std::string report = text ? text : "";
  DeleteTaskCopy(probe);
  return report;
}

// The folder and file of a path, the folder "." when there is none.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  // "/a" splits into "/" and "a"; a path ending in a slash gets an empty name, which
  // OpenRegularFile refuses.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The file opened for reading when it is a regular file below its folder.
int OpenRegularFile(const char* file) {
  std::string folder, name;
  SplitPath(file, &folder, &name);
  if (name.empty() || name == "." || name == "..") return -1;
  // Links in the folder part are followed, but the file itself is opened relative to this
  // descriptor with O_NOFOLLOW, so a link as the last component fails.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
  // below could turn it away.
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(dir);
  if (fd < 0) return -1;
  struct stat st;
  // The type is taken from the open descriptor, not from the path, so it describes the very file
  // that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The task must not be null, and the caller must keep it alive for the duration of the call. With
// transcoding on, the result describes the encoder's output; otherwise it describes the source
// file itself. If the task cannot be copied, the names stay empty and the folder is "AudioItems".
StreamItemInfo GetStreamItemInfo(TaskItem* task) {
  StreamItemInfo item;
  bool video = false;
  std::string file;
  if (GetPrefInt("overall.streaming.transcoding")) {
    // The set-up names the encoder's file; it runs on a copy, since it
    // resets the state of the task it is given (which may be running).
    CThreadScopeGuard overHttp(NewStreamOverlay());
    TaskItem* copy = CopyTask(task, nullptr);
    if (copy) {
      // The link and the context slots are cleared so that neither the set-up nor the deletion of
      // the copy can reach the original's neighbour or the contexts of a running session. The loop
      // variable is a reference, so it is the slots themselves that become null.
      copy->next = nullptr;
      for (CTranscodeContext*& c : copy->contexts) c = nullptr;
      CTranscodeContext ctx(0);
      ctx.Setup(copy, false);
      video = ctx.videoEnabled;
      file = GetDestFile(copy, &ctx, !video);
      DeleteTaskCopy(copy);
    }
  } else {
    video = task->videoStreams != nullptr;
    file = task->source ? task->source : "";
  }
  item.fileName = FileNameOf(file);
  item.extension = Extension(file);
  item.folder = video ? "VideoItems" : "AudioItems";
  return item;
}

HttpFlags OnStats(HttpRequest* request) {
  httpParseArgs(request);
  std::string text = XmlReplyHead(httpGetVar(request->variables, "xsl", 0)) + "\n<stats>\n";
  // Held until the reply is made: the task and its first context are used through plain pointers,
  // and the lock keeps them from being freed meanwhile.
  QueueLock g = LockQueue();
  TaskItem* task = RunningTaskLocked();
  // UpdateTaskStats runs before TaskStats reads the context's figures, so keep this order. Without
  // a running task the percentage is 0 and only the session counters are sent.
  text += SessionStats(task ? UpdateTaskStats(task, true) : 0);
  if (task && task->contexts[0]) text += TaskStats(task->contexts[0]);
  text += "</stats>\n";
  return httpReplyText(request, std::move(text), kMimeXml);
}

HttpFlags OnGet(HttpRequest* request) {
  if (httpParseArgs(request) <= 0) return 0;
  const char* query = httpGetVar(request->variables, "query", 0);
  if (!query || strcmp(query, "progress") != 0) return httpReplyText(request, "null", kMimeText);
  QueueLock g = LockQueue();
  TaskItem* task = RunningTaskLocked();
  // "-1" means that nothing is encoding, which keeps it apart from "0", an encoding that has just
  // begun. The percentage is cut, not rounded: 42.9 is sent as "42".
  if (!task || task->state.load() != kTaskEncoding) return httpReplyText(request, "-1", kMimeText);
  return httpReplyText(request, std::to_string(static_cast<int>(UpdateTaskStats(task, false))), kMimeText);
}

HttpFlags OnReport(HttpRequest* request) {
  bool given = httpParseArgs(request) > 0;
  // The default stylesheet applies only to a request without arguments; once there are some, the
  // stylesheet is whatever "xslt" names, or none.
  const char* stylesheet = given ? httpGetVar(request->variables, "xslt", 0) : "report.xsl";
  int only = given ? httpGetVarInt(request->variables, "index", -1) : -1;
  pugi::xml_document doc;
  pugi::xml_node root = NewReplyDocument(doc, "FennoquillReport", stylesheet);
  QueueLock g = LockQueue();
  int index = 0;
  // The index advances for tasks that are passed over too, so it stays the queue position and
  // matches the number in the item's streaming address. A negative index reports the whole queue.
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t), ++index)
    if (only < 0 || only == index) AddReportItem(root, t, index);
  return ReplyDocument(request, doc);
}

HttpFlags OnMediaInfo(HttpRequest* request) {
  if (httpParseArgs(request) <= 0) return 0;
  std::string file;
  // A path takes precedence over a queue index, and needs no lock.
  if (const char* path = httpGetVar(request->variables, "path", 0)) {
    file = path;
  } else {
    QueueLock g = LockQueue();
    TaskItem* t = GetTaskByIndex(httpGetVarInt(request->variables, "id", 0));
    // The source is copied into a string because the task may be freed as soon as the lock is
    // released.
    if (t && t->source) file = t->source;
  }
  if (file.empty()) return 0;
  // The tool runs without the queue lock: it may take a while.
  std::string report = MediaReport(file);
  if (report.empty()) return 0;
  return httpReplyText(request, MediaInfoTextToXml(report, httpGetVar(request->variables, "xslt", 0)), kMimeXml);
}

HttpFlags OnReadBenchmark(HttpRequest* request) {
  httpParseArgs(request);
  const char* file = httpGetVar(request->variables, "file", 0);
  if (!file) return httpReplyText(request, "No file specified", kMimeText);
  // The negative limit selects the largest amount the read test allows. A file that cannot be
  // opened is reported as a speed of 0.
  return httpReplyText(request, StrPrintf("Speed: %f MB/s", MeasureReadSpeed(file, -1)), kMimeText);
}

HttpFlags OnWmCodecs(HttpRequest* request) {
  std::string program = GetPrefString("videoenc.wm.path");
  if (program.empty()) return 0;
  CChildProcess lister(kCpGrowBuffer | kCpStdout);
  if (!lister.Create(Q(program).c_str())) return 0;
  // The output is read before the wait: a child blocked on a full pipe would never exit, and the
  // wait has no time limit.
  int length = lister.ReadAll();
  lister.Wait(-1);
  if (length <= 0) return 0;
  httpParseArgs(request);
  // The program's output follows the XML head unchanged, so it has to be the document's root
  // element itself.
  std::string text = XmlReplyHead(httpGetVar(request->variables, "xsl", 0)) + "\n" +
                     std::string(lister.Buffer(), static_cast<size_t>(length));
  return httpReplyText(request, std::move(text), kMimeXml);
}

double MeasureReadSpeed(const char* file, int64_t limitKB) {
  if (!file) return 0;
  int fd = OpenRegularFile(file);
  if (fd < 0) return 0;
  // A negative or too large limit becomes the maximum. A limit of 0 is kept, and then nothing is
  // read and the result is 0.
  int64_t capKB = limitKB < 0 || limitKB > kBenchmarkMaxKB ? kBenchmarkMaxKB : limitKB;
  std::vector<char> block(kReadBlock);
  auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  int64_t bytes = 0;
  // The limits are tested between reads of up to 1 MiB, so the amount can overshoot: a limit of
  // 1500 KB lets a second full read happen and ends at 2048 KB. One slow read can likewise run
  // past the time limit.
  while (bytes / 1024 < capKB && elapsedMs() < kBenchmarkMaxMs) {
    ssize_t n = read(fd, block.data(), block.size());
    // A read error ends the measurement like the end of the file does, and the bytes read so far
    // still count.
    if (n <= 0) break;
    bytes += n;
  }
  close(fd);
  double ms = elapsedMs();
  if (ms <= 0) return 0;
  // KB per millisecond is close to MB per second: 204800 KB in 1000 ms gives 204.8. An incomplete
  // last KB is dropped.
  return static_cast<double>(bytes / 1024) / ms;
}

// Makes a label usable as an XML element name: "Channel(s)" becomes "Channels", "Bit rate" becomes
// "Bit_rate" and "2nd" becomes "_2nd". A label with nothing left becomes "_", so the result is
// never empty. Different labels may end up with the same name.
std::string MediaInfoElementName(const std::string& text) {
  std::string name;
  for (unsigned char ch : text) {
    if (ch == '(' || ch == ')') continue;
    name += IsNameChar(ch) ? static_cast<char>(ch) : '_';
  }
  if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) name.insert(name.begin(), '_');
  return name;
}

std::string MediaInfoTextToXml(const std::string& report, const char* stylesheet) {
  pugi::xml_document doc;
  pugi::xml_node root = NewReplyDocument(doc, "MediaInfo", stylesheet);
  // Fields that come before the first section title go directly below the root.
  pugi::xml_node section = root;
  for (const std::string& raw : SplitText(report, "\n")) {
    std::string line = TrimBlanks(raw);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // A line without a colon is a section title, and the fields after it belong to that section
    // until the next title.
    if (colon == std::string::npos) {
      std::string title = line, id;
      size_t hash = title.rfind('#');
      // Only digits up to the end of the line count as an id: "Audio #2" becomes an Audio element
      // with id 2, while "Track #A" stays whole and becomes "Track__A".
      if (hash != std::string::npos && hash + 1 < title.size() &&
          title.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        id = title.substr(hash + 1);
        title = TrimBlanks(title.substr(0, hash));
      }
      section = root.append_child(MediaInfoElementName(title).c_str());
      if (!id.empty()) section.append_attribute("id") = id.c_str();
      continue;
    }
    // The name ends at the first double blank if that comes before the colon, otherwise at the
    // colon. Double blanks inside the value therefore do no harm, and since the first colon
    // separates, "Duration : 1:30" keeps "1:30" as its value.
    size_t padding = line.find("  ");
    std::string name = TrimBlanks(line.substr(0, padding != std::string::npos && padding < colon ? padding : colon));
    std::string value = line.substr(colon + 1);
    // For an empty value the search returns npos, which as a count erases up to the end, so the
    // element is written empty.
    value.erase(0, value.find_first_not_of(' '));
    section.append_child(MediaInfoElementName(name).c_str()).text().set(value.c_str());
  }
  return DocumentText(doc);
}

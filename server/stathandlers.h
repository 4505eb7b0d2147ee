// The web interface's documents about the run and the queue: the run
// statistics ("fq/stats"), the progress query ("fq/get"), the queue report
// ("fq/report.xml"), a source's media information ("fq/mediainfo.xml"), the
// file-read benchmark ("fq/benchmark/fileread") and the Windows Media codec
// list ("fq/wmcodecs.xml").
//
// All of them only read. Figures of a running task are read while its
// worker writes them (whole values, no lock on the pipeline's side); the
// task itself is looked at under the queue lock, so it cannot be freed
// meanwhile.
//
// The benchmark reads a file only when it is a regular file below its
// folder (a link, a device or a pipe is refused), at most
// kBenchmarkMaxKB kilobytes and kBenchmarkMaxMs milliseconds of it.
//
// The handlers run on the web-interface server's thread.
#pragma once

#include "server/httpserver.h"

#include <cstdint>
#include <string>

struct TaskItem;

HttpFlags OnStats(HttpRequest* request);
HttpFlags OnGet(HttpRequest* request);
HttpFlags OnReport(HttpRequest* request);
HttpFlags OnMediaInfo(HttpRequest* request);
HttpFlags OnReadBenchmark(HttpRequest* request);
HttpFlags OnWmCodecs(HttpRequest* request);

constexpr int64_t kBenchmarkMaxKB = 4 << 20;  // 4 GB
constexpr int kBenchmarkMaxMs = 10000;

// Kilobytes read per millisecond, reading the file in 1 MB blocks until its
// end or limitKB kilobytes (-1: no limit of the caller's); 0 when the file
// cannot be read.
double MeasureReadSpeed(const char* file, int64_t limitKB);

// The media tool's text report as a MediaInfo document: a line without ':'
// opens a section (a "#n" suffix becomes its id), a line with one adds an
// element named by the text before the padding, holding the text after
// the ':'. Names are made valid XML names.
std::string MediaInfoTextToXml(const std::string& report, const char* stylesheet);
// The XML name for a field or section text.
std::string MediaInfoElementName(const std::string& text);

// How the media server offers a queued task: "VideoItems" or "AudioItems"
// and the name and extension (without the dot) of the file it sends, as
// an HTTP stream names them. With overall.streaming.transcoding a copy of
// the task is set up to learn them; the caller holds the queue lock.
struct StreamItemInfo {
  std::string folder;
  std::string fileName;
  std::string extension;
};
StreamItemInfo GetStreamItemInfo(TaskItem* task);

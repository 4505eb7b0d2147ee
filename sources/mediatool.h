// Media analysis tools: small wrappers around the external programs that
// describe a source file, filling what they report into the task.
//
//  CMediaInfo  runs the media-information tool (tools/mediainfo) and reads
//              its XML report (Debian's build writes the field names read
//              here with --output=OLDXML --language=raw), or returns its
//              plain text report for display. One process-wide object.
//  CMP4Info    runs tools/mp4info on MPEG-4 family files and reads its
//              track list. A temporary object per analysis.
//  CShibatch   a tool slot that never succeeds.
//
// Every tool runs through CChildProcess with its standard output captured;
// the file is always exactly one argument (Q(), and a name starting with
// '-' is passed as ./name, so it can never read as a switch). A tool that
// cannot start, writes nothing or writes a report that cannot be read makes
// Probe answer false, so that the analysis falls back to the MPlayer
// prober.
//
// What a tool reports about tags (titles, artists, comments) is outside
// input: it reaches the task as text, and later command lines and file names
// treat it by their own quoting and naming rules.
//
// Locking: the tools run and their reports are parsed without a lock, each
// call on its own copy of the output, so any number of analyses and the
// server thread may use the one CMediaInfo at once. The report field (the
// last captured output) is guarded by the object's own mutex. The task's
// fields are written without a lock: the analysis (AnalyzeTask) holds the
// queue's analysis mutex around each probe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

struct TaskItem;

// The tool paths as the program writes them (resolved by the process layer
// to the program folder's tools/ entry, else the name on PATH).
inline constexpr const char* kMediaInfoTool = ".\\tools\\mediainfo.exe";
inline constexpr const char* kMp4InfoTool = ".\\tools\\mp4info.exe";

class CMediaTool {
 public:
  virtual ~CMediaTool() = default;
  virtual bool IsEnabled() const { return true; }
  virtual void Clear() {}
  // Describes the task's source (what mode means is the tool's own).
  virtual bool Probe(int mode, TaskItem* task) = 0;

  // The last captured tool output (a copy; empty when none came).
  std::string Report() const;

 protected:
  void SetReport(const std::string& text);

 private:
  mutable std::mutex reportLock_;
  std::string report_;
};

enum MediaInfoMode : int {
  kMediaInfoTextReport = 0,  // the plain text report of the source
  kMediaInfoAnalyse = 1,     // the XML report read into the task
};

class CMediaInfo : public CMediaTool {
 public:
  // False without a task; true at once for a network path (nothing runs);
  // else the text report (mode 0) or the XML report read into the task.
  bool Probe(int mode, TaskItem* task) override;
  // The plain text report of a file into the report field (and into out
  // when given); true when the tool wrote something.
  bool GetReport(const std::string& file, std::string* out = nullptr);
  // Runs the tool for its XML report on the task's source and reads it into
  // the task; false when the tool did not run, wrote nothing or wrote a
  // report that is not a readable document.
  bool ParseXml(TaskItem* task);
};

// The process-wide media-information tool.
CMediaInfo& GetMediaInfo();

class CMP4Info : public CMediaTool {
 public:
  // Reads the track list of the task's source; false when the tool did not
  // run, wrote nothing or wrote no track list. mode is not used.
  bool Probe(int mode, TaskItem* task) override;
};

class CShibatch : public CMediaTool {
 public:
  bool Probe(int, TaskItem*) override { return false; }
};

// The tools by the number the media-tool runner is given.
enum MediaToolNumber : int {
  kToolMediaInfo = 0,
  kToolShibatch = 2,
};

// A new tool object of that number; null for a number without a tool.
std::unique_ptr<CMediaTool> CreateMediaTool(int number);

// "145 Kbps" → 145000, "1.5 Mbps" → 1500000: the decimal number at the
// start (digit groups split by single blanks, "1 411", are one number),
// × 1000 when the text contains 'K', else × 1000000 when it contains 'M';
// rounded to whole bits per second. 0 for null or a text without a number.
int ParseBitrateText(const char* text);
// "1h 23mn 45s 120ms" → milliseconds: each number is followed by its unit
// (h, mn, s, ms); a number with another unit adds nothing.
int ParseDurationText(const char* text);

// The file a task's report is made from: the source path; for a "dvd://"
// source the disc root's VTS_01_1.VOB when it exists, else its VTS_01_0.VOB.
std::string MediaReportFile(const TaskItem* task);

// Reads a media-information XML report into the task; false when the text is
// not a readable XML document (the task is then unchanged).
bool ReadMediaInfoXml(const std::string& xml, TaskItem* task);
// Reads an mp4info track list into the task; false when the text holds no
// track list (the task is then unchanged).
bool ReadMp4TrackList(const std::string& text, TaskItem* task);

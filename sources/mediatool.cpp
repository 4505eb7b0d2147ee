#include "sources/mediatool.h"

#include "core/childprocess.h"
#include "core/task.h"
#include "core/videohelpers.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kKbit = 1000;
constexpr int kMbit = 1000000;
constexpr int kMsPerSecond = 1000;
constexpr int kMsPerMinute = 60 * kMsPerSecond;
constexpr int kMsPerHour = 60 * kMsPerMinute;
// A sampling rate below this is given in kHz.
constexpr double kKiloHertzBelow = 1000;
// mp4info numbers its tracks from 1; a stream's id is the number - 1.
constexpr int kFirstTrackNumber = 1;

// A whole number from a figure a tool wrote, kept within the task's 32-bit
// fields (NaN reads as 0).
int ClampToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a decimal number at p (digits, an optional fraction); p is left
// after it. groups: a blank followed by exactly three digits continues the
// number ("1 411"). False when no digit is there.
bool ReadDecimal(const char*& p, double* value, bool groups) {
  if (!IsDigit(*p)) return false;
  double v = 0;
  for (;;) {
    while (IsDigit(*p)) v = v * 10 + (*p++ - '0');
    if (groups && *p == ' ' && IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && !IsDigit(p[4])) {
      ++p;
      continue;
    }
    break;
  }
  if (*p == '.' && IsDigit(p[1])) {
    ++p;
    double scale = 0.1;
    while (IsDigit(*p)) {
      v += (*p++ - '0') * scale;
      scale /= 10;
    }
  }
  *value = v;
  return true;
}

// The leading integer of a field ("160 pixel", "257 (0x101)", "2003-05-01").
int LeadingInt(const char* text) { return ClampToInt(static_cast<double>(ParseInt64(text))); }
// The same for a size or a count, which is never negative.
int LeadingCount(const char* text) { return std::max(0, LeadingInt(text)); }

// A file as one argument of a tool: quoted, and never read as a switch.
std::string FileOperand(const std::string& file) {
  return Q(!file.empty() && file[0] == '-' ? "./" + file : file);
}

// Runs a tool with its standard output captured; true when it started and
// wrote something.
bool CaptureToolOutput(const std::string& commandLine, std::string* out) {
  out->clear();
  CChildProcess proc(kCpGrowBuffer | kCpStdout);
  if (!proc.Create(commandLine.c_str())) return false;
  const int n = proc.ReadAll();
  if (n > 0 && proc.Buffer()) out->assign(proc.Buffer(), static_cast<size_t>(n));
  proc.Close();
  return !out->empty();
}

// ---- the XML report ----

// The fields of the "General" element and the names the report gives them.
// A name of the program's first choice always sets its field; another name
// for the same field (the tool names a title "Movie" in video containers, a
// comment "Description" in Vorbis comments) fills it only while it is empty.
enum class GeneralField { Duration, Bitrate, Container, Album, Artist, Title, Comment, Genre, Year, TrackNumber };

struct GeneralName {
  const char* name;
  GeneralField field;
  bool first;  // the program's first choice for the field
};

const GeneralName kGeneralNames[] = {
    {"Duration_String", GeneralField::Duration, true},
    {"OverallBitRate_String", GeneralField::Bitrate, true},
    {"Format", GeneralField::Container, true},
    {"Format_String", GeneralField::Container, true},
    {"Album", GeneralField::Album, true},
    {"Performer", GeneralField::Artist, true},
    {"Artist", GeneralField::Artist, false},
    {"Track", GeneralField::Title, true},
    {"Movie", GeneralField::Title, false},
    {"Title", GeneralField::Title, false},
    {"Comment", GeneralField::Comment, true},
    {"Description", GeneralField::Comment, false},
    {"Genre", GeneralField::Genre, true},
    {"Recorded_Date", GeneralField::Year, true},
    {"Track_Position", GeneralField::TrackNumber, true},
};

// Names are compared without case: the tool writes "comment" for ID3 and
// "Comment" for MPEG-4, and tag names it does not map as they stand.
const GeneralName* FindGeneralName(const char* name) {
  for (const GeneralName& g : kGeneralNames)
    if (strcasecmp(g.name, name) == 0) return &g;
  return nullptr;
}

// A tag text into a task field; a name other than the first choice only
// fills an empty field.
void SetTag(char** field, const char* text, bool first) {
  if (!first && *field && **field) return;
  ReplaceString(field, UTF8toANSI(text).c_str());
}

void ReadGeneral(pugi::xml_node track, TaskItem* task) {
  for (pugi::xml_node c = track.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const GeneralName* g = FindGeneralName(c.name());
    if (!g) continue;
    const char* text = c.child_value();
    switch (g->field) {
      case GeneralField::Duration:
        if (task->durationMs == 0) task->durationMs = ParseDurationText(text);
        break;
      case GeneralField::Bitrate: task->containerBitrate = ParseBitrateText(text); break;
      case GeneralField::Container: ReplaceString(&task->containerFormat, text); break;
      case GeneralField::Album: SetTag(&task->album, text, g->first); break;
      case GeneralField::Artist: SetTag(&task->artist, text, g->first); break;
      case GeneralField::Title:
        SetTag(&task->title, text, g->first);
        task->SetFlag(kTaskHasTags);
        break;
      case GeneralField::Comment: SetTag(&task->comment, text, g->first); break;
      case GeneralField::Genre: SetTag(&task->genre, text, g->first); break;
      case GeneralField::Year: task->year = LeadingInt(text); break;
      case GeneralField::TrackNumber: task->trackNumber = LeadingInt(text); break;
    }
  }
}

const char* ChildText(pugi::xml_node track, const char* name) {
  pugi::xml_node c = track.child(name);
  return c ? c.child_value() : nullptr;
}

// The stream of a list with that id, appended with it when missing.
template <typename Stream>
Stream* StreamWithId(Stream* list, Stream* (*append)(TaskItem*), TaskItem* task, int id) {
  for (Stream* s = list; s; s = s->next)
    if (s->id == id) return s;
  Stream* s = append(task);
  s->id = id;
  return s;
}

VideoStreamInfo* VideoStreamWithId(TaskItem* task, int id) {
  return StreamWithId(task->videoStreams, AppendVideoStream, task, id);
}

AudioStreamInfo* AudioStreamWithId(TaskItem* task, int id) {
  return StreamWithId(task->audioStreams, AppendAudioStream, task, id);
}

// A transport stream's stream ids are its packet ids, which the MPlayer
// prober reports as well; in other containers it numbers the video streams
// from 0 where the report counts tracks.
bool IsTransportStream(const char* container) {
  return container && (strcmp(container, "MPEG-TS") == 0 || strcmp(container, "BDAV") == 0);
}

// The video stream an element describes: by its id (appended when missing;
// the first stream of an empty list keeps id 0, except in a transport
// stream), else the first stream.
VideoStreamInfo* VideoStreamFor(pugi::xml_node track, TaskItem* task) {
  const char* idText = ChildText(track, "ID_String");
  if (!idText) return task->videoStreams ? task->videoStreams : AppendVideoStream(task);
  if (!task->videoStreams && !IsTransportStream(task->containerFormat)) return AppendVideoStream(task);
  return VideoStreamWithId(task, LeadingInt(idText));
}

// The same for audio; here the first stream takes the id too.
AudioStreamInfo* AudioStreamFor(pugi::xml_node track, TaskItem* task) {
  const char* idText = ChildText(track, "ID_String");
  if (!idText) return task->audioStreams ? task->audioStreams : AppendAudioStream(task);
  return AudioStreamWithId(task, LeadingInt(idText));
}

// "4:3" or "16/9" → a / b; any other text its decimal value.
double AspectValue(const char* text) {
  const char* p = text;
  double a = 0;
  if (!ReadDecimal(p, &a, false)) return 0;
  if (*p == ':' || *p == '/') {
    ++p;
    double b = 0;
    if (ReadDecimal(p, &b, false) && b > 0) return a / b;
    return 0;
  }
  return a;
}

// The scan character of a "ScanType_String" value.
int32_t ScanModeOf(const char* text) {
  if (strcmp(text, "Interlaced") == 0) return 't';
  if (strcmp(text, "MBAFF") == 0) return 'M';
  if (strcmp(text, "PAFF") == 0) return 'P';
  return 'p';
}

// The pixel aspect from the first stream's display aspect, or, when that
// has none, the first stream's display aspect from its size.
void DeriveAspects(TaskItem* task, VideoStreamInfo* v) {
  VideoStreamInfo* first = task->videoStreams;
  if (first->darNum && first->darDen) {
    if (v->width > 0)
      v->pixelAspect = static_cast<double>(first->darNum) * v->height / v->width / first->darDen;
  } else {
    first->darNum = first->width;
    first->darDen = first->height;
    first->pixelAspect = 1.0;
  }
}

int ReadVideo(pugi::xml_node track, TaskItem* task) {
  VideoStreamInfo* v = VideoStreamFor(track, task);
  v->scanMode = 'p';
  for (pugi::xml_node c = track.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = c.name();
    const char* text = c.child_value();
    if (strcmp(name, "Duration_String") == 0) v->duration = ParseDurationText(text);
    else if (strcmp(name, "Format") == 0 || strcmp(name, "Format_String") == 0) ReplaceString(&v->format, text);
    else if (strcmp(name, "CodecID") == 0) ReplaceString(&v->codec, text);
    else if (strcmp(name, "Format_Profile") == 0) ReplaceString(&v->profile, text);
    else if (strcmp(name, "BitRate_String") == 0) v->bitrate = ParseBitrateText(text);
    else if (strcmp(name, "Width_String") == 0) v->width = LeadingCount(text);
    else if (strcmp(name, "Height_String") == 0) v->height = LeadingCount(text);
    else if (strcmp(name, "FrameRate_String") == 0) {
      if (v->fpsNum == 0) GetFraction(atof(text), &v->fpsNum, &v->fpsDen);
    } else if (strcmp(name, "ScanType_String") == 0) v->scanMode = ScanModeOf(text);
    else if (strcmp(name, "ScanOrder_String") == 0) v->scanMode = strcmp(text, "BFF") == 0 ? 'b' : 't';
    else if (strcmp(name, "DisplayAspectRatio_String") == 0) {
      const double dar = AspectValue(text);
      if (dar > 0) GetFraction(dar, &v->darNum, &v->darDen);
    }
  }
  DeriveAspects(task, v);
  return v->duration;
}

// The sampling rate of a "SamplingRate_String" value: Hz, or kHz below
// 1000; rounded to whole Hz, so that "22.05" is 22050 and not 22049.
int SampleRateOf(const char* text) {
  double v = atof(text);
  if (v < kKiloHertzBelow) v *= 1000;
  return std::max(0, ClampToInt(std::round(v)));
}

int ReadAudio(pugi::xml_node track, TaskItem* task) {
  AudioStreamInfo* a = AudioStreamFor(track, task);
  for (pugi::xml_node c = track.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = c.name();
    const char* text = c.child_value();
    if (strcmp(name, "Duration_String") == 0) a->duration = ParseDurationText(text);
    else if (strcmp(name, "Format") == 0 || strcmp(name, "Format_String") == 0) ReplaceString(&a->codec, text);
    else if (strcmp(name, "BitRate_String") == 0) a->bitrate = ParseBitrateText(text);
    else if (strcmp(name, "Channel_s__String") == 0) a->channels = LeadingCount(text);
    else if (strcmp(name, "SamplingRate_String") == 0) a->sampleRate = SampleRateOf(text);
  }
  return a->duration;
}

// ---- the mp4info track list ----

void SkipBlanks(const char*& p) {
  while (IsBlank(*p)) ++p;
}

// Expects ", " (the separator between the figures of a track line).
bool SkipSeparator(const char*& p) {
  if (*p != ',') return false;
  ++p;
  SkipBlanks(p);
  return true;
}

// The figure after a separator; false (and 0) when it is missing.
bool ReadFigure(const char*& p, double* value) {
  *value = 0;
  return SkipSeparator(p) && ReadDecimal(p, value, false);
}

// The text up to the first ','.
std::string TextToComma(const char*& p) {
  const char* start = p;
  while (*p && *p != ',') ++p;
  return std::string(start, static_cast<size_t>(p - start));
}

// The duration (seconds, into ms) and the bitrate (kbit/s, into bit/s)
// after a track's coding text; the text after each figure ("secs",
// "kbps") is skipped, so p is left on the separator that follows.
void ReadTrackTimes(const char*& p, int32_t* duration, int32_t* bitrate) {
  double v = 0;
  if (ReadFigure(p, &v)) *duration = ClampToInt(std::round(v * kMsPerSecond));
  TextToComma(p);
  if (ReadFigure(p, &v)) *bitrate = ClampToInt(std::round(v * kKbit));
  TextToComma(p);
}

void ReadMp4AudioTrack(const char* p, int id, TaskItem* task) {
  SkipBlanks(p);
  std::string codec = TextToComma(p);
  const size_t named = codec.find_first_not_of('.');
  codec.erase(0, named == std::string::npos ? codec.size() : named);
  AudioStreamInfo* a = AudioStreamWithId(task, id);
  ReplaceString(&a->codec, codec.c_str());
  ReadTrackTimes(p, &a->duration, &a->bitrate);
  double rate = 0;
  if (ReadFigure(p, &rate)) a->sampleRate = ClampToInt(rate);
  task->durationMs = std::max(task->durationMs, a->duration);
}

void ReadMp4VideoTrack(const char* p, int id, TaskItem* task) {
  SkipBlanks(p);
  VideoStreamInfo* v = VideoStreamWithId(task, id);
  ReplaceString(&v->profile, TextToComma(p).c_str());
  ReadTrackTimes(p, &v->duration, &v->bitrate);
  double w = 0, h = 0;
  if (!SkipSeparator(p) || !ReadDecimal(p, &w, false) || *p != 'x') return;
  ++p;
  if (!ReadDecimal(p, &h, false)) return;
  v->width = ClampToInt(w);
  v->height = ClampToInt(h);
  SkipBlanks(p);
  if (*p == '@') task->durationMs = std::max(task->durationMs, v->duration);
}

}  // namespace

// ---- CMediaTool ----

std::string CMediaTool::Report() const {
  std::lock_guard<std::mutex> g(reportLock_);
  return report_;
}

void CMediaTool::SetReport(const std::string& text) {
  std::lock_guard<std::mutex> g(reportLock_);
  report_ = text;
}

// ---- parsers ----

int ParseBitrateText(const char* text) {
  if (!text) return 0;
  const char* p = text;
  double v = 0;
  if (!ReadDecimal(p, &v, true)) return 0;
  if (strchr(text, 'K')) v *= kKbit;
  else if (strchr(text, 'M')) v *= kMbit;
  return ClampToInt(std::round(v));
}

int ParseDurationText(const char* text) {
  if (!text) return 0;
  double sum = 0;
  const char* p = text;
  while (*p && !IsDigit(*p)) ++p;
  while (*p) {
    double n = 0;
    ReadDecimal(p, &n, false);
    if (*p == 'h') sum += n * kMsPerHour;
    else if (*p == 'm' && p[1] == 's') sum += n;
    else if (*p == 'm') sum += n * kMsPerMinute;
    else if (*p == 's') sum += n * kMsPerSecond;
    while (*p && !IsDigit(*p)) ++p;
  }
  return ClampToInt(std::round(sum));
}

std::string MediaReportFile(const TaskItem* task) {
  if (!task || !task->source) return "";
  if (strncmp(task->source, "dvd://", 6) != 0) return task->source;
  const std::string root = task->discRoot ? task->discRoot : "";
  const std::string first = JoinPath(root, "VTS_01_1.VOB");
  return FileExist(first) ? first : JoinPath(root, "VTS_01_0.VOB");
}

bool ReadMediaInfoXml(const std::string& xml, TaskItem* task) {
  if (!task) return false;
  CXML doc;
  const std::string text = CCharset().ANSItoUTF8(xml.c_str());
  if (!doc.Read(text.c_str(), text.size())) return false;
  // Root, then the file element, then one element per track.
  if (!doc.GotoRoot() || !doc.GotoChild() || !doc.GotoChild()) return true;
  const bool durationKnown = task->durationMs != 0;
  int longestStream = 0;
  do {
    pugi::xml_node track = doc.Node();
    const char* type = track.attribute("type").value();
    if (strcmp(type, "General") == 0) ReadGeneral(track, task);
    else if (strcmp(type, "Video") == 0) longestStream = std::max(longestStream, ReadVideo(track, task));
    else if (strcmp(type, "Audio") == 0) longestStream = std::max(longestStream, ReadAudio(track, task));
    else if (strcmp(type, "Text") == 0) task->SetFlag(kTaskHasText);
  } while (doc.GotoNext());
  // The overall duration of a transport stream spans its clock references
  // and ends a few frames before its last stream does.
  if (!durationKnown) task->durationMs = std::max(task->durationMs, longestStream);
  return true;
}

bool ReadMp4TrackList(const std::string& text, TaskItem* task) {
  if (!task) return false;
  size_t at = text.find("\nTrack");
  if (at == std::string::npos) return false;
  at = text.find('\n', at + 1);
  while (at != std::string::npos) {
    const size_t start = at + 1;
    at = text.find('\n', start);
    const std::string line = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const char* p = line.c_str();
    // A single digit 1 to 9: longer numbers and other lines are skipped.
    if (*p < '1' || *p > '9' || IsDigit(p[1])) continue;
    const int id = *p - '0' - kFirstTrackNumber;
    ++p;
    SkipBlanks(p);
    if (strncmp(p, "audio", 5) == 0 && IsBlank(p[5])) ReadMp4AudioTrack(p + 5, id, task);
    else if (strncmp(p, "video", 5) == 0 && IsBlank(p[5])) ReadMp4VideoTrack(p + 5, id, task);
  }
  return true;
}

// ---- CMediaInfo ----

CMediaInfo& GetMediaInfo() {
  static CMediaInfo tool;
  return tool;
}

bool CMediaInfo::Probe(int mode, TaskItem* task) {
  if (!task) return false;
  if (IsNetworkPath(task->source)) return true;
  if (mode == kMediaInfoAnalyse) return ParseXml(task);
  return GetReport(task->source ? task->source : "");
}

bool CMediaInfo::GetReport(const std::string& file, std::string* out) {
  std::string text;
  const bool ok = CaptureToolOutput(std::string(kMediaInfoTool) + " " + FileOperand(file), &text);
  SetReport(text);
  if (out) *out = text;
  return ok;
}

bool CMediaInfo::ParseXml(TaskItem* task) {
  if (!task) return false;
  std::string xml;
  const bool ok = CaptureToolOutput(
      std::string(kMediaInfoTool) + " --output=OLDXML --language=raw " + FileOperand(MediaReportFile(task)), &xml);
  SetReport(xml);
  return ok && ReadMediaInfoXml(xml, task);
}

// ---- CMP4Info ----

bool CMP4Info::Probe(int, TaskItem* task) {
  if (!task || !task->source) return false;
  std::string text;
  const bool ok = CaptureToolOutput(std::string(kMp4InfoTool) + " " + FileOperand(task->source), &text);
  SetReport(text);
  return ok && ReadMp4TrackList(text, task);
}

// ---- the tools by number ----

std::unique_ptr<CMediaTool> CreateMediaTool(int number) {
  switch (number) {
    case kToolMediaInfo: return std::make_unique<CMediaInfo>();
    case kToolShibatch: return std::make_unique<CShibatch>();
    default: return nullptr;
  }
}

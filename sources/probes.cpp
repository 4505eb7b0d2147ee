/*
 * Runs a decoder just long enough to learn what a source holds and writes the result into the
 * task. ScanStream chooses the probe and falls back to the player's identification when the
 * capture or VLC probe fails. Identification runs a command line to its end, cuts the ID_ lines
 * out of its output and applies them in order, so a stream's id line has to come before the lines
 * that describe it. When a first run reports more than one audio id, a further run per listed
 * stream collects each one's format. The VLC probe reads no text: it starts the decoder on pipes
 * and takes the stream headers.
 */
#include "sources/probes.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/corestrings.h"
#include "core/prefs.h"
#include "core/services.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sources/decoderlines.h"
#include "sources/mplayeropts.h"
#include "core/sourceargs.h"
#include "sources/videosources.h"
#include "staging/sources_standin.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The front end's code for a probe's whole output (it shows what it
// knows and ignores the rest).
constexpr int kNotifyProbeOutput = 25;
// A VIDEO_FPS above this many frames per second is not the stream's.
constexpr int kMaxProbedFps = 120;
constexpr int kVlcProbeAudioPipeSize = 32768;

// A whole decimal number of a value text, clamped to the int range; 0 for
// a text without digits.
int Int(const std::string& v) {
  errno = 0;
  // strtoll saturates on overflow and stops at the first character that is no digit, so
  // 99999999999 becomes INT_MAX and "48000 Hz" gives 48000.
  const long long n = std::strtoll(v.c_str(), nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}
// The mask clears the sign bit, so a tag with its top bit set does not become negative.
int Hex(const std::string& v) { return static_cast<int>(hex2int(v.c_str()) & INT_MAX); }
double Real(const std::string& v) {
  const double d = std::strtod(v.c_str(), nullptr);
  return d == d ? d : 0;  // NaN reads as 0
}
// Seconds as milliseconds, 0 outside what the duration field holds.
int Millis(const std::string& v) {
  const double ms = Real(v) * 1000;
  // "12.5" gives 12500. A length above about 24.8 days gives 0, which ParseIdentifyOutput treats
  // as still unknown.
  return ms > 0 && ms < INT_MAX ? static_cast<int>(ms) : 0;
}

// The ID_ lines of an output: each is the text after "ID_" of a line that
// follows a newline, without its line end.
std::vector<std::string> IdLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = out.find('\n');
  while (pos != std::string::npos) {
    const size_t start = pos + 1;
    size_t end = out.find('\n', start);
    const size_t stop = end == std::string::npos ? out.size() : end;
    if (out.compare(start, 3, "ID_") == 0) {
      std::string line = out.substr(start + 3, stop - start - 3);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    pos = end;
  }
  return lines;
}

// Matches a prefix, so a key is passed with its '=' unless an index follows the name; value is
// written only on a match.
bool Key(const std::string& line, const char* key, std::string* value) {
  const size_t n = std::strlen(key);
  if (line.compare(0, n, key) != 0) return false;
  *value = line.substr(n);
  return true;
}

// "DVD_TITLE_<n>_LENGTH=".
bool DvdTitleLength(const std::string& line, std::string* value) {
  static const char kPrefix[] = "DVD_TITLE_";
  if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
  size_t i = sizeof kPrefix - 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // At least one digit is needed: "DVD_TITLE_3_LENGTH=5400" yields "5400",
  // "DVD_TITLE__LENGTH=5400" is refused.
  if (i == sizeof kPrefix - 1) return false;
  return Key(line.substr(i), "_LENGTH=", value);
}

void SetText(char** field, const std::string& value) { ReplaceString(field, value.c_str()); }

// The audio format lines of one stream (shared by the first run and the
// per-stream runs).
bool AudioFormatLine(const std::string& line, AudioStreamInfo* a) {
  std::string v;
  if (Key(line, "AUDIO_FORMAT=", &v)) a->formatTag = Hex(v);
  else if (Key(line, "AUDIO_NCH=", &v)) a->channels = Int(v);
  else if (Key(line, "AUDIO_RATE=", &v)) a->sampleRate = Int(v);
  else if (Key(line, "AUDIO_BITRATE=", &v)) a->bitrate = Int(v);
  else if (Key(line, "AUDIO_CODEC=", &v)) {
    // The first name stays: a stream's own run updates the numbers but not a codec already found.
    if (!a->codec) SetText(&a->codec, NormalizeCodecName(v));
  } else {
    return false;
  }
  return true;
}

// The stream with the id, or the new stream inserted in ascending order
// (an id already listed is not added twice).
void InsertAudioId(TaskItem* task, int id) {
  // p is the link to change, so an insert before the first stream needs no case of its own. With
  // ids 1 and 3 listed, 2 stops at the link to 3. The list must already be ascending.
  AudioStreamInfo** p = &task->audioStreams;
  while (*p && (*p)->id < id) p = &(*p)->next;
  if (*p && (*p)->id == id) return;
  auto* s = new AudioStreamInfo();
  s->id = id;
  s->next = *p;
  *p = s;
}

bool HasAudioId(const TaskItem* task, int id) {
  for (const AudioStreamInfo* s = task->audioStreams; s; s = s->next)
    if (s->id == id) return true;
  return false;
}

AudioStreamInfo* AudioAt(TaskItem* task, int index) {
  AudioStreamInfo* s = task->audioStreams;
  for (int i = 0; s && i < index; ++i) s = s->next;
  return index >= 0 ? s : nullptr;
}

VideoStreamInfo* VideoWithId(TaskItem* task, int id) {
  for (VideoStreamInfo* v = task->videoStreams; v; v = v->next)
    if (v->id == id) return v;
  VideoStreamInfo* v = AppendVideoStream(task);
  v->id = id;
  return v;
}

// A clip-information name and its value from the next line.
void ClipInfo(TaskItem* task, const std::string& name, const std::string& value) {
  const char* n = name.c_str();
  if (StartsWithNoCase(n, "Name") || StartsWithNoCase(n, "Title")) SetText(&task->title, value);
  else if (StartsWithNoCase(n, "Artist")) SetText(&task->artist, value);
  else if (StartsWithNoCase(n, "Album")) SetText(&task->album, value);
  else if (StartsWithNoCase(n, "Comments")) SetText(&task->comment, value);
  else if (StartsWithNoCase(n, "Track")) task->trackNumber = Int(value);
  else if (StartsWithNoCase(n, "Creation Date") || StartsWithNoCase(n, "Year")) task->year = Int(value);
}

void VideoLine(TaskItem* task, const std::string& line) {
  VideoStreamInfo* v = task->videoStreams;
  std::string val;
  if (Key(line, "VIDEO_FORMAT=", &val)) {
    // A hexadecimal tag goes to codec while that is empty; any other text, or a tag that finds
    // codec taken, goes to format if that is empty. A later VIDEO_CODEC line replaces format.
    if (val.compare(0, 2, "0x") == 0 && !v->codec) SetText(&v->codec, val);
    else if (!v->format) SetText(&v->format, val);
  } else if (Key(line, "VIDEO_BITRATE=", &val)) {
    v->bitrate = Int(val);
  } else if (Key(line, "VIDEO_WIDTH=", &val)) {
    v->width = Int(val);
  } else if (Key(line, "VIDEO_HEIGHT=", &val)) {
    v->height = Int(val);
  } else if (Key(line, "VIDEO_FPS=", &val)) {
    int num = 0, den = 0;
    const double fps = Real(val);
    if (fps > 0 && fps < INT_MAX) GetFraction(fps, &num, &den);
    // Cross-multiplied in 64 bits, so a denominator of 0 divides nothing: 30000/1001 compares
    // 30000 with 120120 and stays, while 1000/1 exceeds 120 and becomes 0.
    if (static_cast<long long>(num) > static_cast<long long>(kMaxProbedFps) * den) num = 0;
    v->fpsNum = num;
    v->fpsDen = den;
  } else if (Key(line, "VIDEO_CODEC=", &val)) {
    SetText(&v->format, NormalizeCodecName(val));
  }
}

void DeriveSize(TaskItem* task) {
  if (task->sizeKB >= 1 || task->durationMs <= 0) return;
  // The container's own rate wins; only without it are the first video and the first audio stream
  // added up.
  long long bitrate = task->containerBitrate;
  if (bitrate == 0) {
    if (task->videoStreams) bitrate += task->videoStreams->bitrate;
    if (task->audioStreams) bitrate += task->audioStreams->bitrate;
  }
  // Bits per millisecond times milliseconds gives bits, then kilobytes: 1000000 bit/s for 60000 ms
  // gives 60000000 bits and 7324 KB. A rate below 1000 gives 0 and leaves the size as it was.
  const long long kb = bitrate / 1000 * task->durationMs / 1024 / 8;
  if (kb > 0 && kb <= INT_MAX) task->sizeKB = static_cast<int>(kb);
}

void ContainerText(TaskItem* task, const std::string& out) {
  static const char kMark[] = " file format detected.";
  const size_t at = out.find(kMark);
  if (at == std::string::npos) return;
  const size_t nl = out.rfind('\n', at);
  // The name is what precedes the mark on its line: "AVI file format detected." gives "AVI".
  const size_t start = nl == std::string::npos ? 0 : nl + 1;
  const std::string name = out.substr(start, at - start);
  // libavformat is the library that did the demuxing, not a container, so an earlier text is kept.
  if (name != "libavformat") SetText(&task->containerFormat, name);
}

}  // namespace

std::string BuildIdentifyLine(const TaskItem* task, bool demuxer, int audioId) {
  if (!task || !task->source) return {};
  std::string s = Q(GetPrefString("videosrc.mplayer.path")) + " \"" + QuotedSourceArgument(task->source) + "\"";
  s += " -identify -nomsgcolor -vo null -ao null -channels 6";
  s += DecoderQuietSwitch();
  if (audioId >= 0) s += StrPrintf(" -aid %d", audioId);
  if (task->discRoot && *task->discRoot) {
    const bool dvd = std::strncmp(task->source, "dvd://", 6) == 0 || std::strncmp(task->source, "dvdnav://", 9) == 0;
    s += dvd ? " -dvd-device" : " -cdrom-device";
    s += ' ' + Q(task->discRoot);
  }
  if (task->chapter > 0) s += StrPrintf(" -chapter %d-%d", task->chapter, task->chapter);
  if (demuxer) AppendDemuxerOptions(task, s);
  return s + " -parse-only";
}

namespace {

void FreeTexts(AudioStreamInfo* a) {
  FreeAndNull(&a->codec);
  FreeAndNull(&a->trackFile);
}
void FreeTexts(VideoStreamInfo* v) {
  FreeAndNull(&v->format);
  FreeAndNull(&v->codec);
  FreeAndNull(&v->profile);
  FreeAndNull(&v->trackFile);
}

// Empties a stream list of the task.
template <class Stream>
void ClearStreams(Stream*& head) {
  while (Stream* s = head) {
    // The head moves on before the node goes, so the list never points at freed memory; the stream
    // type picks the FreeTexts overload.
    head = s->next;
    FreeTexts(s);
    delete s;
  }
}

// The first run puts every audio format line on the first stream, so each stream is asked for by
// its id here. Only audio format lines are taken from these runs; the rest of the task stays as
// the first run left it.
void IdentifyEachAudioStream(TaskItem* task) {
  for (AudioStreamInfo* a = task->audioStreams; a; a = a->next) {
    const std::string caption = StrPrintf("%s (ID:%d)", CoreText("scan_audio"), a->id);
    CoreNotify(kNotifyStatus, caption.c_str());
    const std::string out = RunProbeLine(BuildIdentifyLine(task, false, a->id));
    CoreNotify(kNotifyProbeOutput, out.c_str());
    for (const std::string& line : IdLines(out)) AudioFormatLine(line, a);
  }
}

}  // namespace

std::string RunProbeLine(const std::string& line, int* exitCode) {
  if (exitCode) *exitCode = -1;
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  if (!p.Create(line.c_str())) return {};
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit.
  const int n = p.ReadAll();
  std::string out = n > 0 && p.Buffer() ? std::string(p.Buffer(), static_cast<size_t>(n)) : std::string();
  p.Wait(-1);
  int code = -1;
  p.IsRunning(&code);
  if (exitCode) *exitCode = code;
  return out;
}

std::string NormalizeCodecName(const std::string& text) {
  // Only a lowercase "ff" is cut, then the table is compared without case: "ffdts" becomes "dts"
  // and shows as "DTS", while an unlisted "ffvorbis" comes back as "vorbis".
  std::string s = text.compare(0, 2, "ff") == 0 ? text.substr(2) : text;
  static const struct {
    const char* name;
    const char* display;
  } kNames[] = {{"FAAD", "AAC/AAC+"}, {"a52", "AC-3"}, {"dts", "DTS"}, {"avc", "AVC"}, {"mp3", "MP3"}};
  for (const auto& n : kNames)
    if (EqualsNoCase(s.c_str(), n.name)) return n.display;
  return s;
}

IdentifyParse ParseIdentifyOutput(TaskItem* task, const std::string& output, bool refine) {
  IdentifyParse r;
  if (!task) return r;
  const std::vector<std::string> lines = IdLines(output);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string v;
    if (Key(line, "AUDIO_ID=", &v)) {
      const int id = Int(v);
      r.parsedStream = true;
      bool known = false;
      for (int seen : r.audioIds) known = known || seen == id;
      if (!known) r.audioIds.push_back(id);
      if (!task->audioStreams) {
        AppendAudioStream(task)->id = id;
      } else if (!refine) {
        InsertAudioId(task, id);
      } else if (!HasAudioId(task, id)) {
        // A refining run takes a reported id as a place in the existing list: id 1 is given to the
        // second stream when no stream has that id yet.
        AudioStreamInfo* at = AudioAt(task, id);
        if (!at) break;  // the list is shorter: the rest is not this task's
        at->id = id;
      }
    } else if (line.compare(0, 6, "AUDIO_") == 0) {
      // Format lines carry no id, so they go to the first stream in the list.
      if (task->audioStreams) AudioFormatLine(line, task->audioStreams);
    } else if (Key(line, "VIDEO_ID=", &v)) {
      VideoWithId(task, Int(v));
      r.parsedStream = true;
    } else if (Key(line, "LENGTH=", &v) || DvdTitleLength(line, &v)) {
      // The first length above zero wins; later LENGTH and DVD title lines change nothing.
      if (task->durationMs <= 0) task->durationMs = Millis(v);
    } else if (!refine && Key(line, "CLIP_INFO_NAME", &v)) {
      const size_t eq = v.find('=');
      if (eq == std::string::npos || i + 1 >= lines.size()) continue;
      // Name and value are paired by index: "CLIP_INFO_NAME0=Title" leaves "0=Title", so the next
      // line must start with "CLIP_INFO_VALUE0="; otherwise the name is skipped and that line is
      // parsed normally.
      const std::string valueKey = "CLIP_INFO_VALUE" + v.substr(0, eq) + "=";
      std::string value;
      if (Key(lines[i + 1], valueKey.c_str(), &value)) {
        ClipInfo(task, v.substr(eq + 1), value);
        ++i;
      }
    } else if (!refine && task->videoStreams && line.compare(0, 6, "VIDEO_") == 0) {
      VideoLine(task, line);
    }
  }
  DeriveSize(task);
  ContainerText(task, output);
  if (task->title && *task->title) task->SetFlag(kTaskHasTags);
  return r;
}

bool CMPlayerVideoSource::Identify(TaskItem* task, bool refine) {
  if (!task || !task->source || !IsDecodableSource(task->source)) return false;
  const std::string out = RunProbeLine(BuildIdentifyLine(task, true, -1));
  if (out.empty()) return false;
  const IdentifyParse parse = ParseIdentifyOutput(task, out, refine);
  if (!refine && parse.audioIds.size() > 1) IdentifyEachAudioStream(task);
  return parse.parsedStream;
}

bool CVLCSource::Probe(TaskItem* task) {
  if (!task || !task->source || !CheckVlc()) return false;
  const bool probeAudio = GetPrefInt("overall.audio.enabled") != 0;
  byteLimit = UINT64_MAX;
  CloseFd(videoFd);
  CloseFd(videoAudioFd);
  int ends[2] = {-1, -1};
  if (!CreatePipePair(&videoFd, &ends[0], kVideoPipeSize)) return false;
  if (probeAudio && !CreatePipePair(&videoAudioFd, &ends[1], kVlcProbeAudioPipeSize)) {
    CloseFd(ends[0]);
    Shutdown();
    return false;
  }
  std::string line = Q(GetPrefString("videosrc.vlc.path"));
  line += " \"" + GetVideoSourceFile(task, nullptr) + "\"";
  line += " --play-and-exit --no-osd --no-crashdump";
  line += StrPrintf(" --vout=yuv --yuv-file=\"pipe:%d\"", ends[0]);
  if (probeAudio) line += StrPrintf(" --aout=file --audiofile-file=\"pipe:%d\"", ends[1]);
  CoreNotify(kNotifyCommandLine, line.c_str());
  const bool started = StartDecoder(line, DecoderProcessFlags(slaveMode, false, false), ends, 2, kDecoderAliveWaitMs);
  if (started) {
    if (probeAudio && ReadWavHeaderFrom(videoAudioFd, nullptr)) {
      // The old list is replaced only after a header has arrived, so a probe that delivers no
      // sound keeps it.
      ClearStreams(task->audioStreams);
      AudioStreamInfo* a = AppendAudioStream(task);
      a->channels = channels;
      a->sampleRate = sampleRate;
      a->sampleBits = bitsPerSample;
    }
    if (ReadFormatRecord()) {
      ClearStreams(task->videoStreams);
      VideoStreamInfo* v = AppendVideoStream(task);
      v->width = videoFormat.width;
      v->height = videoFormat.height;
      v->fpsNum = videoFormat.fpsNum;
      v->fpsDen = videoFormat.fpsDen;
      // A record without a rate takes the one set in the preferences.
      if (v->fpsNum == 0) {
        v->fpsNum = GetPrefInt("videofilter.frame.fps");
        v->fpsDen = GetPrefInt("videofilter.frame.fpsScale");
      }
    }
  }
  // The headers were all that was wanted; the decoder is stopped without reading a frame.
  Shutdown();
  return started;
}

bool ScanStream(TaskItem* task) {
  if (!task || !task->source) return false;
  CoreNotify(kNotifyStatus, CoreText("analyze_stream"));
  bool ok = false;
  if (IsCapDevicePath(task->source)) {
    ok = CreateCapSource()->Probe(task);
  } else if (IsNetworkPath(task->source) && GetPrefInt("overall.video.source") == kVideoSrcVLC &&
             !GetPrefInt("overall.video.autoSource")) {
    CVLCSource vlc;
    ok = vlc.Probe(task);
  }
  if (ok) {
    CoreNotify(kNotifyStatus, nullptr);
    return true;
  }
  CoreNotify(kNotifyStatus, CoreText("parse_url"));
  std::string url = task->source, title;
  if (ResolveVideoPageUrl(url, title)) {
    // From here on the task itself names the resolved media, so Identify and later runs use that;
    // a title fills the alias only when it is empty.
    ReplaceString(&task->source, url.c_str());
    if ((!task->alias || !*task->alias) && !title.empty()) ReplaceString(&task->alias, title.c_str());
  }
  CoreNotify(kNotifyStatus, CoreText("analyze_stream"));
  CMPlayerVideoSource player;
  ok = player.Identify(task, false);
  CoreNotify(kNotifyStatus, nullptr);
  return ok;
}

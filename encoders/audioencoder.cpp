/*
 * Runs command-line audio encoders as child processes and creates the encoder object for a
 * preference index. CreateAudioEncoder picks a table row and sets the object's flags and name; the
 * name then selects the codec definition from which Prepare, GetVersion and the bitrate and sample
 * rate queries read. In the base class Start launches the tool, WriteHeader and WriteAudio feed
 * its standard input, Close ends that input, and Succeeded judges the exit before Finish destroys
 * the process object. Access to the shared definitions document happens under its lock, because
 * each lookup moves the document's current position.
 */
#include "encoders/audioencoder.h"

#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/prefs.h"
#include "encoders/aacplus.h"
#include "encoders/apeencoder.h"
#include "encoders/pcm.h"
#include "platform/files.h"
#include "platform/xml.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

CAudioEncoder::CAudioEncoder() {
  statusLog.SetName("");
}

CAudioEncoder::~CAudioEncoder() = default;

const char* CAudioEncoder::GetName() { return name.c_str(); }

// A path of 255 characters is kept and one of 256 gives "", which callers treat as having no
// definition.
std::string CAudioEncoder::DefinitionPath(const char* suffix) const {
  std::string path = CodecDefPath(kAudioEncoderDefPath, name.c_str());
  if (path.empty()) return "";
  path += suffix;
  return path.size() < 256 ? path : "";
}

// The command line is cleared first, so a failed Prepare leaves it empty rather than holding the
// previous task's command. The lock covers BuildCodecArgs too, which continues from the child node
// reached here.
bool CAudioEncoder::Prepare(TaskItem* task) {
  commandLine.clear();
  std::string path = DefinitionPath("");
  if (path.empty()) return false;
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> lock(doc.Lock());
  if (!doc.GotoPath(path.c_str()) || !doc.GotoChild()) return false;
  std::string out;
  BuildCodecArgs(task, doc, out);
  commandLine = out;
  return true;
}

// The strings are copied out in an inner block so that the lock is released before the tool runs;
// a slow tool then doesn't hold up other users of the definitions.
std::string CAudioEncoder::GetVersion() {
  std::string pathKey = DefinitionPath("/path"), verKey = DefinitionPath("/verinfo");
  if (pathKey.empty()) return {};
  std::string tool, arg, begin, end;
  bool hasVerinfo = false;
  {
    CXML& doc = CodecDefs();
    std::lock_guard<std::recursive_mutex> lock(doc.Lock());
    if (!doc.GotoPath(pathKey.c_str())) return {};
    tool = GetCodecValue(doc);
    if (tool.empty()) return {};
    if (doc.GotoPath(verKey.c_str())) {
      hasVerinfo = true;
      arg = doc.Attr("arg", "");
      begin = doc.Attr("begin", "");
      end = doc.Attr("end", "");
    }
  }
  if (!hasVerinfo) return RunTool(tool.c_str(), nullptr, nullptr, nullptr);
  // As the shipped definitions write them: the text starts at "end" and is
  // cut at "begin".
  return RunTool(tool.c_str(), arg.c_str(), begin.empty() ? nullptr : begin.c_str(),
                 end.empty() ? nullptr : end.c_str());
}

// Falls back to 128 when the name gives no path, the definition has no bitrate node, or its value
// is 0.
int CAudioEncoder::GetBitrate(TaskItem*) {
  std::string path = DefinitionPath("/target/bitrate");
  if (path.empty()) return 128;
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> lock(doc.Lock());
  if (!doc.GotoPath(path.c_str())) return 128;
  int v = GetCodecNumber(doc);
  return v == 0 ? 128 : v;
}

uint32_t CAudioEncoder::GetBitrateRange() {
  std::string path = DefinitionPath("/target/bitrate");
  if (path.empty()) return 0;
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> lock(doc.Lock());
  if (!doc.GotoPath(path.c_str())) return 0;
  // Each bound is cut to 16 bits to fit its half: min 32 and max 320 pack to 320 * 65536 + 32 =
  // 20971552. A missing attribute counts as 0.
  uint32_t lo = static_cast<uint32_t>(doc.AttrInt("min", 0)) & 0xFFFF;
  uint32_t hi = static_cast<uint32_t>(doc.AttrInt("max", 0)) & 0xFFFF;
  return (hi << 16) | lo;
}

bool CAudioEncoder::IsSampleRateSupported(int rate) {
  int lowest = 0, highest = 0;
  std::string lo = DefinitionPath("/target/samplerate/lowest"), hi = DefinitionPath("/target/samplerate/highest");
  if (!lo.empty()) {
    CXML& doc = CodecDefs();
    std::lock_guard<std::recursive_mutex> lock(doc.Lock());
    if (doc.GotoPath(lo.c_str())) lowest = GetCodecNumber(doc);
    if (doc.GotoPath(hi.c_str())) highest = GetCodecNumber(doc);
  }
  // A bound of 0, which is also what a missing node leaves, means no limit on that side.
  if (lowest != 0 && rate < lowest) return false;
  if (highest != 0 && rate > highest) return false;
  return true;
}

int CAudioEncoder::GetThreadCount() {
  return AllowedProcessorCount(static_cast<uint32_t>(GetPrefInt("overall.audio.encAffinity")));
}

// Only the pointer is kept, so the format must outlive its use by the encoder. A null is stored as
// well, and reported as false.
bool CAudioEncoder::SetFormat(const CSource* format) {
  inputFormat = format;
  return format != nullptr;
}

bool CAudioEncoder::Start(const char* destination, TaskItem*, const char* command) {
  CChildProcess* p = CreateProcessObject(0);
  uint32_t pf = kCpStdin;
  bool toStdout = destination && std::strcmp(destination, "-") == 0;
  // The console is read back only when the tool's standard output is free:
  // an encoded stream on standard output never mixes with console text.
  consoleCaptured_ = (flags & kAefConsole) && !GetPrefInt("overall.ui.console") && !toStdout;
  // Three cases: a captured console reads both output streams, a "-" destination reads standard
  // output alone, and otherwise nothing is read back and the command line is announced instead.
  if (!consoleCaptured_) {
    if (toStdout) pf |= kCpStdout;
    else if (command) CoreNotify(kNotifyCommandLine, command);
  } else {
    pf |= kCpStdout | kCpStderrToStdout;
  }
  p->Init(pf);
  // A missing or empty command fails like a launch that didn't work, and Finish drops the process
  // object created above.
  if (!command || !*command || !p->Create(command)) {
    Finish();
    return false;
  }
  // A fixed console buffer (a start clears the object's buffer).
  if (consoleCaptured_) p->AllocBuffer(4096);
  // Wait gives 0 while the tool still runs, so one that quits at once over bad arguments is caught
  // here. Unlike the failure above, this one keeps the process object.
  return p->Wait(250) == 0;
}

void CAudioEncoder::Finish() { DestroyProcessObject(); }

// Closing standard input is how the tool learns that the audio has ended. It then gets up to three
// seconds to complete its output; the result of the wait is not used, as Succeeded checks the exit
// itself.
void CAudioEncoder::Close(int) {
  if (!process) return;
  statusLog.LogId("WAIT_PROCESS");
  process->CloseStdin();
  process->Wait(3000);
}

// The pipe may take a buffer in parts, so the loop continues from where the last write stopped.
// For 4096 bytes, writes of 3000 and 1096 return 4096, while 3000 followed by 0 returns the short
// count 3000. An error returns -1 even if earlier parts went through.
int CAudioEncoder::WriteAudio(const void* data, int bytes) {
  if (!process) return -1;
  const char* p = static_cast<const char*>(data);
  int total = 0;
  while (total < bytes) {
    int n = process->Write(p + total, bytes - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

// Must come before the first WriteAudio, since the header goes down the same pipe as the samples.
// Encoders flagged kAefRawPcm get none.
bool CAudioEncoder::WriteHeader(const uint8_t* header) {
  if (!(flags & kAefRawPcm)) WriteAudio(header, kWavHeaderSize);
  return true;
}

bool CAudioEncoder::PollProgress(EncoderProgress* progress) {
  if (!process) return false;
  // With no console to read, the half-second wait both paces the caller's polling and tells
  // whether the tool still runs.
  if (!consoleCaptured_) return process->Wait(500) == 0;
  int n = process->ReadAll();
  if (n < 1) return false;
  const char* text = process->Buffer();
  if (!text || !progress) return true;
  // Keeps the search inside the buffer: with 4096 bytes allocated, at most 4095 are looked at.
  int size = n < process->BufferSize() ? n : process->BufferSize() - 1;
  const char* pct = static_cast<const char*>(std::memchr(text, '%', size));
  if (pct) {
    const char* start = pct;
    while (start > text && ((start[-1] >= '0' && start[-1] <= '9') || start[-1] == '.')) --start;
    // Only the first percent sign counts: "42.5%" with a total of 2000 sets the position to 850.
    // Without a number before it, the position stays as it was.
    if (start < pct) {
      std::string number(start, pct);
      float p = std::strtof(number.c_str(), nullptr);
      progress->position = p * static_cast<float>(progress->total) / 100.0f;
    }
  }
  return true;
}

// Call it before Finish: once the process object is gone the answer is true whatever the tool did.
bool CAudioEncoder::Succeeded(const char* destination) {
  if (!process) return true;
  int code = -1;
  // A tool that is still running counts as not having succeeded.
  if (process->IsRunning(&code)) return false;
  if (code != 0) return false;
  // Standard output and the null devices leave no file whose size could be checked.
  if (destination && *destination && std::strcmp(destination, "-") != 0 && std::strcmp(destination, "NUL") != 0 &&
      std::strcmp(destination, "/dev/null") != 0)
    return GetFileBytes(destination) > 0;
  return true;
}

// Bitrate rules.

int CLameMP3::GetBitrate(TaskItem*) {
  if (GetPrefInt("audioenc.lame.mode") != 0) return GetPrefInt("audioenc.lame.bitrate");
  // Estimates a rate from the quality setting, where a higher number means a lower rate: 0 gives
  // 312, 5 gives 192.
  return 312 - 24 * GetPrefInt("audioenc.lame.quality");
}

int CVorbis::GetBitrate(TaskItem*) {
  if (GetPrefInt("audioenc.vorbis.mode") != 0) return GetPrefInt("audioenc.vorbis.bitrate");
  return GetPrefInt("audioenc.vorbis.quality") / 2;
}

int CNeroEncoder::GetBitrate(TaskItem*) {
  if (GetPrefInt("audioenc.nero.mode") != 0) return GetPrefInt("audioenc.nero.bitrate");
  int q = GetPrefInt("audioenc.nero.quality");
  std::string format = GetPrefEnumText("overall.audio.format", -1);
  // The mask rounds down to a multiple of 8. A quality of 75 gives 144 for LC-AAC (150 rounded
  // down), 88 for HE-AAC (72 + 16) and 80 for other formats.
  if (format == "LC-AAC") return (2 * q) & 0xFFF8;
  if (format == "HE-AAC") return (q & 0xFFF8) + 16;
  return (q & 0xFFF8) + 8;
}

int CFaac::GetBitrate(TaskItem*) {
  if (GetPrefInt("audioenc.faac.mode") != 0) return GetPrefInt("audioenc.faac.bitrate");
  return GetPrefInt("audioenc.faac.quality");
}

int CSpeex::GetBitrate(TaskItem*) {
  if (GetPrefInt("audioenc.speex.mode") != 0) return GetPrefInt("audioenc.speex.bitrate");
  return GetPrefInt("audioenc.speex.quality");
}

int CHelixMP3::GetBitrate(TaskItem*) {
  return GetPrefInt("audioenc.helixmp3.mode") ? GetPrefInt("audioenc.helixmp3.bitrate") : 0;
}

int CFIISMP3::GetBitrate(TaskItem*) {
  int mode = GetPrefInt("audioenc.fraunhofer.mode");
  // Here a non-zero mode sets the rate itself: mode 1 gives 144 and mode 5 gives 80. In mode 0 the
  // preference is divided by 1000, so 128000 becomes 128.
  if (mode != 0) return (10 - mode) * 16;
  return GetPrefInt("audioenc.fraunhofer.bitrate") / 1000;
}

int CAmr::GetBitrate(TaskItem*) {
  std::string text = GetPrefInt("audioenc.amr.codec") != 0 ? GetPrefEnumText("audioenc.amr.modewb", -1)
                                                           : GetPrefEnumText("audioenc.amr.modenb", -1);
  // Takes the leading whole number of the entry's text, so "12.2" would give 12 and text without
  // one gives 0.
  return std::atoi(text.c_str());
}

// Uses one process object for two runs in turn. Unlike the base Start it neither captures the
// console nor waits to see whether the real command stays alive.
bool CFIISMP3::Start(const char*, TaskItem*, const char* command) {
  CChildProcess* p = CreateProcessObject(0);
  p->Init(kCpStdin);
  if (command) CoreNotify(kNotifyCommandLine, command);
  std::string tool = GetPrefString("audioenc.fraunhofer.path");
  if (tool.empty() || !p->Create(Q(tool).c_str())) {
    Finish();
    return false;
  }
  // The first run asks to accept its terms; it is answered a bounded number
  // of times so that a program that never stops reading cannot hang the job.
  for (int i = 0; i < kMaxAnswers; ++i)
    if (p->Write("yes\n", 4) != 4) break;
  // The answers may still sit in the pipe: let the program read them and end
  // before it is closed (which ends it if it still runs).
  p->CloseStdin();
  p->Wait(kFirstRunWaitMs);
  p->Close();
  // Sets the object up again for the second run, after Close ended the first.
  p->Init(kCpStdin);
  if (!command || !*command || !p->Create(command)) {
    Finish();
    return false;
  }
  return true;
}

// Both flags are set or cleared on each call, so a repeated Prepare follows the current
// preferences whatever the flags held before.
bool CGeneric::Prepare(TaskItem*) {
  if (GetPrefInt("audioenc.cli.stdin")) flags &= ~kAefFileInput;
  else flags |= kAefFileInput;
  if (GetPrefInt("overall.ui.console")) flags &= ~kAefConsole;
  else flags |= kAefConsole;
  commandLine = GetPrefString("audioenc.cli.command");
  return true;
}

std::string CGeneric::GetFileExt(TaskItem*) { return GetPrefString("audioenc.cli.fileext"); }

// The sleep keeps a polling caller from spinning. The result is never false, so the caller needs
// another sign that the job has ended.
bool CNullAudioEncoder::PollProgress(EncoderProgress*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return true;
}

// The factory.

namespace {

using AudioDesc = BackEndDesc<CAudioEncoder>;

template <class C>
constexpr std::unique_ptr<CAudioEncoder> (*kMake)() = &MakeBackEnd<C, CAudioEncoder>;
// An encoder wholly defined by its codec definition.
constexpr std::unique_ptr<CAudioEncoder> (*kPlain)() = &MakeBackEnd<CAudioEncoder, CAudioEncoder>;

// The names are the entries of overall.audio.encoder in the shipped
// preference definitions; an object takes its name from the preferences.
const AudioDesc kAudioEncoders[] = {
    {kAudioEncLame, "LAME MP3", "audioenc.lame", 0, 0, nullptr, kMake<CLameMP3>},
    {kAudioEncVorbis, "OggVorbis", "audioenc.vorbis", 0, 0, nullptr, kMake<CVorbis>},
    {kAudioEncNero, "Nero AAC", "audioenc.nero", 0, 0, nullptr, kMake<CNeroEncoder>},
    {kAudioEncFaac, "FAAC", "audioenc.faac", 0, 0, nullptr, kMake<CFaac>},
    {kAudioEncAACPlus, "CT AAC+", "audioenc.aacplus", kAefRawPcm, 0, nullptr, kMake<CAACPlus>},
    {kAudioEnc3gppAACPlus, "3GPP AAC+", "audioenc.aac3gpp", 0, 0, nullptr, kPlain},
    {kAudioEncWMA, "WMA", "audioenc.wma", 0, 0, nullptr, kPlain},
    {kAudioEncHelixMP3, "Helix MP3", "audioenc.helixmp3", 0, 0, nullptr, kMake<CHelixMP3>},
    {kAudioEncFIISMP3, "Fraunhofer MP3", "audioenc.fraunhofer", 0, 0, nullptr, kMake<CFIISMP3>},
    {kAudioEncMusePack, "MusePack", "audioenc.musepack", 0, 0, nullptr, kPlain},
    {kAudioEncSpeex, "Speex", "audioenc.speex", 0, 0, nullptr, kMake<CSpeex>},
    {kAudioEncAmr, "AMR", "audioenc.amr", 0, 0, nullptr, kMake<CAmr>},
    {kAudioEncFFmpeg, "FFmpeg", "audioenc.ffmpeg", 0, 0, nullptr, kPlain},
    {kAudioEncMencoder, "MEncoder", "audioenc.mencoder", 0, 0, nullptr, kPlain},
    {kAudioEncWavPack, "WavPack", "audioenc.wavpack", 0, 0, nullptr, kPlain},
    {kAudioEncFlac, "FLAC", "audioenc.flac", 0, 0, nullptr, kPlain},
    {kAudioEncApe, "APE", "audioenc.ape", kAefRawPcm, 0, nullptr, kMake<CApe>},
    {kAudioEncFIISMP3b, "MP3 HD", "audioenc.mp3hd", 0, 0, nullptr, kMake<CFIISMP3>},
    {kAudioEncTta, "TTA", "audioenc.tta", 0, 0, nullptr, kPlain},
    {kAudioEncAls, "ALS", "audioenc.als", 0, 0, nullptr, kPlain},
    {kAudioEncOptimFrog, "OptimFROG", "audioenc.ofr", 0, 0, nullptr, kPlain},
    {kAudioEncPcm, "PCM", "audioenc.pcm", kAefRawPcm | kAefNoTagging, 0, nullptr, kMake<CPcm>},
    {kAudioEncAdpcm, "ADPCM", nullptr, 0, 0, nullptr, kPlain},
    {kAudioEncGeneric, "CLI", nullptr, 0, 0, nullptr, kMake<CGeneric>},
    {kAudioEncNull, "None", nullptr, 0, 0, nullptr, kMake<CNullAudioEncoder>},
};
// Checks the number of rows, not their order; FindAudioEncoder compares the index field, so a
// lookup doesn't depend on position.
static_assert(std::size(kAudioEncoders) == kAudioEncCount, "one row per audio encoder");

}  // namespace

std::span<const BackEndDesc<CAudioEncoder>> AudioEncoderTable() { return kAudioEncoders; }

const BackEndDesc<CAudioEncoder>* FindAudioEncoder(int index) {
  for (const AudioDesc& row : kAudioEncoders)
    if (row.index == index) return &row;
  return nullptr;
}

std::unique_ptr<CAudioEncoder> CreateAudioEncoder(int index) {
  if (index < 0) return nullptr;
  const AudioDesc* row = FindAudioEncoder(index);
  std::unique_ptr<CAudioEncoder> e = row ? row->create() : kPlain();
  if (!e) return nullptr;
  if (row) e->flags = row->flags;
  // DefinitionPath builds on this name, so it must be set before any call that reads the codec
  // definition.
  e->name = GetPrefEnumText("overall.audio.encoder", index);
  e->logger.SetName(e->name.c_str());
  return e;
}

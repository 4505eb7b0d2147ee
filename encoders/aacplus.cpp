/*
 * Encodes PCM audio through a plug-in library loaded at run time and writes the result to a file
 * or a pipe. Start checks the settings, opens the output and loads the plug-in with a temporary
 * configuration file; WriteAudio then feeds it, Close drains what it still holds, and Finish
 * releases everything. EncodeAndWrite is the one path from the coder to the output, for both
 * feeding and draining. inputFormat must be set before Start.
 */
#include "encoders/aacplus.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/process.h"
#include "core/source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The three columns of each limit are mono, stereo and more than two channels, in bits per second.
const CAACPlus::TypeRow CAACPlus::kTypes[3] = {
    {"audio_aacplus", kFourCCAacPlus, {8000, 16000, 96000}, {65536, 131072, 213335}},
    {"audio_aac", kFourCCAac, {8000, 16000, 160000}, {163840, 327680, 327680}},
    {"audio_aacplushigh", kFourCCAacPlusHigh, {8000, 96000, 8000}, {163840, 262144, 262144}},
};

// A type preference out of range is clamped to the nearest row, so the index stays within the
// table.
const CAACPlus::TypeRow& CAACPlus::TypeOf(int type) {
  if (type < 0) type = 0;
  if (type > 2) type = 2;
  return kTypes[type];
}

// A configured path that exists is left alone. Otherwise the known install place is tried, and it
// becomes the preference's default only if the file is there.
CAACPlus::CAACPlus() {
  std::string path = GetPrefString("audioenc.aacplus.path");
  if (!path.empty() && FileExist(ResolveModulePath(path))) return;
  const char* programFiles = std::getenv("ProgramFiles");
  if (!programFiles || !*programFiles) return;
  std::string found = JoinPath(programFiles, "Winamp\\Plugins\\enc_aacplus.dll");
  if (FileExist(ResolveModulePath(found))) SetPrefDefault("audioenc.aacplus.path", found.c_str());
}

CAACPlus::~CAACPlus() {
  UnloadPlugin();
  CloseOutput();
}

int CAACPlus::GetBitrate(TaskItem*) { return GetPrefInt("audioenc.aacplus.bitrate"); }

std::string CAACPlus::ConfigText(const TypeRow& row, int sampleRate, int channels) {
  std::string s;
  s += std::string("[") + row.section + "]\n";
  s += "samplerate=" + std::to_string(sampleRate) + "\n";
  s += "channelmode=" + std::to_string(channels) + "\n";
  // Widened before the multiplication; this is the same product that Start checks against the
  // limits.
  s += "bitrate=" + std::to_string(static_cast<long long>(GetPrefInt("audioenc.aacplus.bitrate")) * 1024) + "\n";
  s += "v2enable=" + std::to_string(GetPrefInt("audioenc.aacplus.v1")) + "\n";
  s += std::string("bitstream=") + (GetPrefInt("audioenc.aacplus.version") != 0 ? "5" : "0") + "\n";
  s += "signallingmode=0\n";
  return s;
}

std::string CAACPlus::WriteConfigFile(const std::string& text) {
  std::string folder = GetPrefString("overall.task.tempdir");
  if (folder.empty()) folder = GetAppPath();
  // mkostemps replaces the X's in place, so name then holds the real path; its 4 is the length of
  // ".ini".
  std::string name = JoinPath(folder, "fqXXXXXX.ini");
  // A new file of this run's own: created exclusively (never through a
  // link or over another file), readable only by the user.
  int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    log.LogString("Cannot write the configuration file in " + folder + ": " + std::strerror(errno), true);
    return "";
  }
  // A short write also counts as failure, and the file is removed so that no partial configuration
  // is left behind.
  bool ok = WriteAll(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) {
    ::unlink(name.c_str());
    log.LogString("Cannot write the configuration file " + name, true);
    return "";
  }
  return name;
}

bool CAACPlus::LoadPlugin(const std::string& path, int fd, const std::string& config) {
  std::string configFile;
  if (!config.empty()) {
    log.Log("Writing configuration file");
    configFile = WriteConfigFile(config);
    if (configFile.empty()) return false;
  }
  // Each way out after the file is written must call this, or the temporary file stays on disk.
  auto dropConfig = [&] {
    if (!configFile.empty()) ::unlink(configFile.c_str());
  };
  if (!module.Load(path)) {
    log.LogString(std::string(CoreText("ERROR_LOADING")) + ": " + path + " (" + module.Error() + ")", true);
    dropConfig();
    return false;
  }
  createAudio3 = module.Function<CreateAudio3Fn>("CreateAudio3");
  // Only CreateAudio3 is required. The other functions may be null, so Close tests prepareToFinish
  // before calling it.
  if (!createAudio3) {
    module.Free();
    log.LogIdFormat("INCORRECT_VERSION", path.c_str(), true);
    dropConfig();
    return false;
  }
  getAudioTypes3 = module.Function<GetAudioTypes3Fn>("GetAudioTypes3");
  finishAudio3 = module.Function<FinishAudio3Fn>("FinishAudio3");
  prepareToFinish = module.Function<PrepareToFinishFn>("PrepareToFinish");
  const CSource* f = inputFormat;
  // The configuration file has to exist during this call and is removed right after it, whether or
  // not a coder came back. outputType is passed by address, holding the code Start took from the
  // type's row.
  coder = createAudio3(f->channels, f->sampleRate, f->bitsPerSample, kFourCCPcm, &outputType,
                       configFile.empty() ? nullptr : configFile.data());
  dropConfig();
  if (!coder) {
    log.Log("Error starting encoder. This may due to incorrect encoding settings.", true);
    UnloadPlugin();
    return false;
  }
  log.LogIdFormat("LOADED", path.c_str());
  // outputFd only borrows the descriptor: UnloadPlugin resets it without closing, and CloseOutput
  // closes outFd.
  outputFd = fd;
  return true;
}

bool CAACPlus::Start(const char* destination, TaskItem* task, const char* command) {
  // A second Start first drops the coder and output of the previous run; drained_ is reset so that
  // Close works again.
  UnloadPlugin();
  CloseOutput();
  drained_ = false;
  destination_ = destination ? destination : "";
  if (!inputFormat || inputFormat->channels <= 0 || inputFormat->sampleRate <= 0) return false;
  const int kbits = GetPrefInt("audioenc.aacplus.bitrate");
  const long long bitrate = static_cast<long long>(kbits) * 1024;
  const TypeRow& row = TypeOf(GetPrefInt("audioenc.aacplus.type"));
  const int column = inputFormat->channels == 1 ? 0 : inputFormat->channels == 2 ? 1 : 2;
  // The limits are inclusive. For stereo in the first row, 128 kbit gives 131072 and passes, 129
  // gives 132096 and is refused; at the lower end 16 gives 16384 and passes, 15 gives 15360 and is
  // refused.
  if (bitrate < row.minRate[column] || bitrate > row.maxRate[column]) {
    if (task) task->error = kErrAudioFormat;
    statusLog.LogId("INVALID_BITRATE");
    return false;
  }
  if (GetPrefInt("audioenc.aacplus.mode") == kParametricStereo && kbits > kMaxPsBitrate) {
    if (task) task->error = kErrAudioFormat;
    statusLog.LogId("ERROR_PS", true);
    return false;
  }
  // toPipe_ is set before the pipe is created, so that CloseOutput knows outFd belongs to the
  // pipe.
  if (destination_ == "-") {
    toPipe_ = true;
    if (!pipe.Create(0)) return false;
    outFd = pipe.WriteFd();
  } else {
    toPipe_ = false;
    if (destination_.empty()) return false;
    outFd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outFd < 0) {
      logger.LogString("Cannot create " + destination_ + ": " + std::strerror(errno), true);
      return false;
    }
  }
  outputType = row.fourcc;
  // The plug-in is loaded by its path: the program's current folder stays
  // as it is (other workers resolve relative paths meanwhile).
  if (LoadPlugin(GetPrefString("audioenc.aacplus.path"), outFd,
                 ConfigText(row, inputFormat->sampleRate, inputFormat->channels)))
    return true;
  // The output was opened before loading, so a failed load has to close it here; a file already
  // created stays, empty.
  CoreNotify(kNotifyAlert, CoreText("CT_INFO"));
  CloseOutput();
  return false;
}

// Only checks the header and its sample rate; nothing goes to the output.
bool CAACPlus::WriteHeader(const uint8_t* header) {
  int rate = 0;
  if (!header || !ParseWavHeader(header, &rate, nullptr, nullptr, nullptr)) return false;
  return rate >= kMinSampleRate;
}

bool CAACPlus::EncodeAndWrite(const uint8_t* in, int inBytes, int framePos, int* used, int* produced) {
  uint8_t out[kOutputBufferBytes];
  *used = 0;
  int n = coder->Encode(framePos, const_cast<uint8_t*>(in), inBytes, used, out, kOutputBufferBytes);
  *produced = n;
  // The counts come from the plug-in, so they are checked before n sizes the write and before
  // WriteAudio moves its pointer by used.
  if (n < 0 || n > kOutputBufferBytes || *used < 0 || *used > inBytes) return false;
  if (n > 0 && (outputFd < 0 || WriteAll(outputFd, out, static_cast<size_t>(n)) != n)) {
    logger.LogString(std::string("Cannot write the encoded stream: ") + std::strerror(errno), true);
    return false;
  }
  return true;
}

// Returns 0 without a coder, -1 on failure, else bytes once the whole input is consumed. One pass
// may take only part of it, and framePos counts the passes of this call, starting at 0 each time.
int CAACPlus::WriteAudio(const void* data, int bytes) {
  if (!coder) return 0;
  if (bytes < 0 || (bytes > 0 && !data)) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int left = bytes;
  for (int framePos = 0; left > 0; ++framePos) {
    int used = 0, produced = 0;
    if (!EncodeAndWrite(p, left, framePos, &used, &produced)) return -1;
    // A plug-in that neither takes input nor gives output would be called
    // for ever.
    if (used == 0 && produced == 0) {
      logger.Log("The encoder plug-in stopped taking input", true);
      return -1;
    }
    p += used;
    left -= used;
  }
  return bytes;
}

// Drains once per Start; further calls do nothing.
void CAACPlus::Close(int) {
  if (!coder || drained_) return;
  drained_ = true;
  // The end of the input: the plug-in gives out what it still holds.
  if (prepareToFinish) prepareToFinish(destination_.c_str(), coder);
  // Stops at the first pass without output or with an error; the fixed bound ends the loop even if
  // the plug-in keeps producing.
  for (int i = 0; i < kMaxDrainCalls; ++i) {
    int used = 0, produced = 0;
    if (!EncodeAndWrite(nullptr, 0, i, &used, &produced) || produced == 0) break;
  }
}

int CAACPlus::ReadOutput(void* buffer, int bytes) { return pipe.Read(buffer, bytes); }

// The coder is deleted before module.Free, because its code lives in the library; freeing first
// would leave the delete calling unmapped code. The function pointers are cleared for the same
// reason.
void CAACPlus::UnloadPlugin() {
  if (coder) {
    outputFd = -1;
    log.LogId("UNLOADING_DLL");
    delete coder;
    coder = nullptr;
  }
  createAudio3 = nullptr;
  getAudioTypes3 = nullptr;
  finishAudio3 = nullptr;
  prepareToFinish = nullptr;
  module.Free();
}

void CAACPlus::CloseOutput() {
  // Without this the descriptor would be closed here and again by pipe.Close.
  if (toPipe_) outFd = -1;  // the pipe's own end
  CloseFd(outFd);
  // The write end goes first, so that a reader sees the end of the stream;
  // the read end goes when the last reader has left.
  pipe.Close();
}

// Deletes the coder without draining it, so Close must come first for the last frames to reach the
// output.
void CAACPlus::Finish() {
  UnloadPlugin();
  CloseOutput();
}

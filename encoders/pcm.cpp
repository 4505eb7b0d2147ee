/*
 * Turns a WAV header and a run of interleaved samples into one file, one file per channel or a
 * pipe stream. Start picks the destination, WriteHeader sets the channel count and sample size
 * that the per-channel path needs before WriteAudio, Close flushes the buffers and rewrites the
 * headers, and Finish closes the descriptors. The outputs array holds what is written to, with -1
 * in an unused slot; in pipe mode its first entry is only borrowed from the pipe object.
 */
#include "encoders/pcm.h"

#include "core/prefs.h"
#include "core/task.h"
#include "platform/process.h"
#include "core/source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CPcm::CPcm() {
  outputs.fill(-1);
}

CPcm::~CPcm() { CloseOutputs(); }

std::string CPcm::GetFileExt(TaskItem*) { return GetPrefInt("audioenc.pcm.format") != 0 ? "pcm" : "wav"; }

bool CPcm::IsWav() const { return GetPrefInt("audioenc.pcm.format") == 0; }

std::string CPcm::ChannelFileName(const std::string& destination, int k) {
  if (k <= 1) return destination;
  const size_t slash = destination.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The search covers the whole path, so a dot in a directory name can be found: for "a.b/song"
  // the dot is at 1 and the name starts at 4, which gives "a.b/song_ch2" for k = 2, while
  // "a.b/song.wav" gives "a.b/song_ch2.wav".
  const size_t dot = destination.find_last_of('.');
  const std::string tag = "_ch" + std::to_string(k);
  // A dot that starts the name (a hidden file) is not an extension.
  if (dot == std::string::npos || dot <= nameStart) return destination + tag;
  return destination.substr(0, dot) + tag + destination.substr(dot);
}

int CPcm::OpenOutput(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) logger.LogString("Cannot create " + path + ": " + std::strerror(errno), true);
  return fd;
}

bool CPcm::OpenChannelFiles(int count) {
  if (count > kMaxChannelFiles) {
    logger.LogString("The PCM writer cannot write " + std::to_string(count) +
                         " channels to separate files (at most " + std::to_string(kMaxChannelFiles) + ")",
                     true);
    return false;
  }
  // Continues from the files already open, so a second call only adjusts the set: with 2 open and
  // a count of 6 it creates channels 3 to 6. On failure the files opened so far stay counted in
  // openFiles_ for CloseOutputs.
  for (; openFiles_ < count; ++openFiles_) {
    int fd = OpenOutput(ChannelFileName(destination_, openFiles_ + 1));
    if (fd < 0) return false;
    outputs[openFiles_] = fd;
  }
  // Files of channels the stream does not have are not left behind.
  for (; openFiles_ > count && openFiles_ > 1; --openFiles_) {
    CloseFd(outputs[openFiles_ - 1]);
    ::unlink(ChannelFileName(destination_, openFiles_).c_str());
  }
  return true;
}

bool CPcm::Start(const char* destination, TaskItem* task, const char* command) {
  // Must run before toPipe_ changes, because CloseOutputs uses the previous run's value to tell a
  // borrowed pipe descriptor from a file of its own.
  CloseOutputs();
  destination_ = destination ? destination : "";
  hasHeader = false;
  dataBytes_ = 0;
  pending_.clear();
  channelBuf_.clear();
  if (destination_ == "-") {
    toPipe_ = true;
    separate = false;
    if (!pipe.Create(kOutputPipeSize)) return false;
    outputs[0] = pipe.WriteFd();
    return true;
  }
  toPipe_ = false;
  if (destination_.empty()) return false;
  separate = GetPrefInt("audioenc.pcm.separate") != 0;
  if (!separate) {
    outputs[0] = OpenOutput(destination_);
    openFiles_ = outputs[0] >= 0 ? 1 : 0;
    return openFiles_ == 1;
  }
  // The stream's channel count: the source's format, else the task's first
  // audio stream; the header confirms it (WriteHeader).
  int n = inputFormat ? inputFormat->channels : 0;
  if (n <= 0 && task && task->audioStreams) n = task->audioStreams->channels;
  if (!OpenChannelFiles(n > 0 ? n : 1)) {
    CloseOutputs();
    return false;
  }
  return true;
}

bool CPcm::WriteHeader(const uint8_t* h) {
  int rate = 0, ch = 0, bits = 0;
  if (!h || !ParseWavHeader(h, &rate, &ch, &bits, nullptr)) {
    logger.Log("The PCM writer was given a header that is not PCM", true);
    return false;
  }
  // The header's channel count overrides the guess made in Start, so this may create further files
  // or delete surplus ones before anything is written to them.
  if (separate && !OpenChannelFiles(ch)) return false;
  std::memcpy(header.data(), h, kWavHeaderSize);
  hasHeader = true;
  channels = ch;
  sampleBytes = bits / 8;
  if (separate) channelBuf_.assign(static_cast<size_t>(channels), {});
  if (IsWav()) {
    uint8_t out[kWavHeaderSize];
    // The data length is not known yet; CompleteWavHeaders overwrites this header once dataBytes_
    // is final.
    if (separate) MakeWavHeader(out, rate, 1, bits, -1);
    else std::memcpy(out, h, kWavHeaderSize);
    for (int fd : outputs)
      if (fd >= 0 && WriteAll(fd, out, kWavHeaderSize) != kWavHeaderSize) return false;
  }
  dataBytes_ = 0;
  return true;
}

bool CPcm::FlushChannel(int c) {
  std::vector<uint8_t>& buf = channelBuf_[static_cast<size_t>(c)];
  bool ok = buf.empty() || WriteAll(outputs[static_cast<size_t>(c)], buf.data(), buf.size()) ==
                              static_cast<ssize_t>(buf.size());
  buf.clear();
  return ok;
}

// Walks the frames once per channel. With 16-bit stereo, channel 1 starts at byte 2 and advances 4
// bytes per frame. dataBytes_ grows by one channel's share, counted when samples are buffered and
// not when they reach the file.
bool CPcm::DealFrames(const uint8_t* frames, int count) {
  const size_t sb = static_cast<size_t>(sampleBytes);
  for (int c = 0; c < channels; ++c) {
    std::vector<uint8_t>& buf = channelBuf_[static_cast<size_t>(c)];
    const uint8_t* src = frames + c * sb;
    for (int i = 0; i < count; ++i, src += sb * static_cast<size_t>(channels)) {
      // Flushing before the insert keeps whole samples together: 3-byte samples fill a buffer to
      // 65535 bytes, and the next one forces the write.
      if (buf.size() + sb > static_cast<size_t>(kChannelBufferBytes) && !FlushChannel(c)) return false;
      buf.insert(buf.end(), src, src + sb);
    }
  }
  dataBytes_ += static_cast<int64_t>(count) * sampleBytes;
  return true;
}

int CPcm::WriteAudio(const void* data, int bytes) {
  if (bytes < 0 || (bytes > 0 && !data)) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!separate) {
    if (outputs[0] < 0 || WriteAll(outputs[0], p, static_cast<size_t>(bytes)) != bytes) return -1;
    dataBytes_ += bytes;
    return bytes;
  }
  if (!hasHeader || channels <= 0 || sampleBytes <= 0) return -1;
  const int frame = channels * sampleBytes;
  int left = bytes;
  // Completes the frame left over from the last call. With 4-byte frames and two calls of 6 bytes,
  // the first deals one frame and keeps 2 bytes; the second takes 2 bytes to finish that frame and
  // deals its other 4 as a whole one.
  if (!pending_.empty()) {
    int take = std::min(frame - static_cast<int>(pending_.size()), left);
    pending_.insert(pending_.end(), p, p + take);
    p += take;
    left -= take;
    if (static_cast<int>(pending_.size()) < frame) return bytes;
    if (!DealFrames(pending_.data(), 1)) return -1;
    pending_.clear();
  }
  const int whole = left / frame;
  if (whole > 0 && !DealFrames(p, whole)) return -1;
  p += static_cast<size_t>(whole) * frame;
  pending_.assign(p, p + (left - whole * frame));
  return bytes;
}

void CPcm::CompleteWavHeaders() {
  int rate = 0, ch = 0, bits = 0;
  if (!ParseWavHeader(header.data(), &rate, &ch, &bits, nullptr)) return;
  uint8_t out[kWavHeaderSize];
  MakeWavHeader(out, rate, separate ? 1 : ch, bits, dataBytes_);
  // Writing at offset 0 with pwrite replaces the header in place without moving the file position.
  for (int fd : outputs)
    if (fd >= 0 && ::pwrite(fd, out, kWavHeaderSize, 0) != kWavHeaderSize)
      logger.LogString(std::string("Cannot complete the WAV header: ") + std::strerror(errno), true);
}

void CPcm::Close(int) {
  // The buffered tails are already included in dataBytes_, so they have to reach the files for the
  // completed headers to match.
  if (separate)
    for (int c = 0; c < static_cast<int>(channelBuf_.size()); ++c)
      if (!FlushChannel(c)) logger.LogString(std::string("Cannot write a channel file: ") + std::strerror(errno), true);
  pending_.clear();
  if (toPipe_) {
    // The reader drains the pipe and then sees the end of the stream.
    pipe.CloseWriteEnd();
    outputs[0] = -1;
  } else if (hasHeader && IsWav()) {
    CompleteWavHeaders();
  }
  hasHeader = false;
}

int CPcm::ReadOutput(void* buffer, int bytes) { return pipe.Read(buffer, bytes, kPipeRetryMs); }

void CPcm::CloseOutputs() {
  if (toPipe_) outputs[0] = -1;  // the pipe's own end
  for (int& fd : outputs) CloseFd(fd);
  openFiles_ = 0;
}

void CPcm::Finish() {
  CloseOutputs();
  pipe.Close();
}

/*
 * Moves encoder output from one reading thread to whoever calls Take. Start picks the source and
 * launches Run, which repeats ReadBlock and Append until the output ends or a stop is requested.
 * The buffer, taken_ and ended_ share lock_, and changed_ signals both new data and new room.
 */
#include "server/outputreader.h"

#include "core/childprocess.h"
#include "core/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

CStreamOutputReader::~CStreamOutputReader() {
  Stop();
  Join();
}

bool CStreamOutputReader::Start(CEncoder* encoder, CEvent* done) {
  if (!encoder) return false;
  if (encoder->process && encoder->process->StdoutFd() >= 0) {
    output_.Reset(fcntl(encoder->process->StdoutFd(), F_DUPFD_CLOEXEC, 0));
    if (!output_.IsOpen()) return false;
  }
  done_ = done;
  return thread_.Start([this, encoder](CStopRequest& stop) { return Run(encoder, stop); });
}

void CStreamOutputReader::Stop() {
  thread_.RequestStop();
  // With the lock taken after the request, Append either sees the stop in its test or is already
  // waiting when the notification comes.
  std::lock_guard<std::mutex> g(lock_);
  changed_.notify_all();
}

void CStreamOutputReader::Join() { thread_.Join(kWaitInfinite); }

int CStreamOutputReader::ReadBlock(CEncoder* encoder, char* block) {
  if (!output_.IsOpen()) {
    const int n = encoder->ReadOutput(block, kReaderBlockBytes);
    return n > 0 ? n : -1;
  }
  pollfd p{output_.Get(), POLLIN, 0};
  const int ready = poll(&p, 1, kReaderPollMs);
  // Returning 0 for a quiet interval or an interrupted call brings Run back to its stop test.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) return -1;
  const ssize_t n = read(output_.Get(), block, kReaderBlockBytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return n > 0 ? static_cast<int>(n) : -1;
}

bool CStreamOutputReader::Append(const char* data, size_t length, CStopRequest& stop) {
  std::unique_lock<std::mutex> g(lock_);
  // Only bytes not yet taken count against the limit, so the string itself can be longer than
  // kReaderBufferBytes.
  while (buffer_.size() - taken_ >= kReaderBufferBytes && !stop.IsSet())
    changed_.wait_for(g, std::chrono::milliseconds(kReaderPollMs));
  if (stop.IsSet()) return false;
  // What was taken goes once it is half the buffer, so that the copying
  // stays in proportion to the data.
  if (taken_ > 0 && taken_ >= buffer_.size() / 2) {
    // With 10 MB held and 5 MB taken, the next append drops the first 5 MB and moves the rest
    // down.
    buffer_.erase(0, taken_);
    taken_ = 0;
  }
  buffer_.append(data, length);
  changed_.notify_all();
  return true;
}

int CStreamOutputReader::Run(CEncoder* encoder, CStopRequest& stop) {
  std::vector<char> block(kReaderBlockBytes);
  while (!stop.IsSet()) {
    const int n = ReadBlock(encoder, block.data());
    if (n < 0) break;
    if (n > 0 && !Append(block.data(), static_cast<size_t>(n), stop)) break;
  }
  output_.Reset();
  {
    std::lock_guard<std::mutex> g(lock_);
    ended_ = true;
    changed_.notify_all();
  }
  // Set after ended_, so a thread woken by the event finds Take draining what is left and then
  // returning -1 without waiting.
  if (done_) done_->Set();
  return 0;
}

int CStreamOutputReader::Take(char* out, int length, unsigned waitMs) {
  if (length <= 0) return 0;
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait_for(g, std::chrono::milliseconds(waitMs), [this] { return buffer_.size() > taken_ || ended_; });
  const size_t available = buffer_.size() - taken_;
  if (available == 0) return ended_ ? -1 : 0;
  const size_t n = std::min(available, static_cast<size_t>(length));
  buffer_.copy(out, n, taken_);
  taken_ += n;
  changed_.notify_all();
  return static_cast<int>(n);
}

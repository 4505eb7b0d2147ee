/*
 * Lets one thread close a pipe while another is blocked reading it. Read checks the state under
 * the mutex, counts itself in readers_ and drops the mutex for the read itself; Close shuts the
 * write end at once but only marks the read end while that count is above zero, and the last Read
 * to return closes it. Create clears the mark a former Close left.
 */
#include "encoders/outputpipe.h"

#include "platform/process.h"

#include <poll.h>

#include <chrono>
#include <thread>

bool COutputPipe::Create(int size) {
  std::lock_guard<std::mutex> g(lock_);
  closing_ = false;
  return MakePipe(readFd_.put(), writeFd_.put(), size);
}

bool COutputPipe::IsOpen() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<bool>(readFd_);
}

int COutputPipe::WriteFd() {
  std::lock_guard<std::mutex> g(lock_);
  return writeFd_.get();
}

void COutputPipe::CloseWriteEnd() {
  std::lock_guard<std::mutex> g(lock_);
  writeFd_.reset();
}

bool COutputPipe::CanReadLocked() {
  if (!readFd_) return false;
  pollfd pfd{readFd_.get(), POLLIN, 0};
  if (::poll(&pfd, 1, 0) < 0) return true;  // interrupted: let the read decide
  if (pfd.revents & POLLNVAL) return false;
  // A hangup without data means drained and finished; no event at all means a writer that is
  // merely idle.
  return (pfd.revents & POLLIN) || !(pfd.revents & POLLHUP);
}

int COutputPipe::Read(void* buffer, int length, int retryMs) {
  int fd;
  {
    std::unique_lock<std::mutex> g(lock_);
    if (closing_ || !readFd_ || length <= 0) return -1;
    if (!CanReadLocked()) {
      if (retryMs <= 0) return -1;
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(retryMs));
      g.lock();
      // Close may have run during the unlocked sleep, so both conditions are tested again.
      if (closing_ || !CanReadLocked()) return -1;
    }
    fd = readFd_.get();
    ++readers_;
  }
  ssize_t n = ReadRetry(fd, buffer, static_cast<size_t>(length));
  std::lock_guard<std::mutex> g(lock_);
  if (--readers_ == 0 && closing_) readFd_.reset();
  return n > 0 ? static_cast<int>(n) : -1;
}

void COutputPipe::Close() {
  std::lock_guard<std::mutex> g(lock_);
  writeFd_.reset();
  closing_ = true;
  if (readers_ == 0) readFd_.reset();
}

int COutputPipe::Readers() {
  std::lock_guard<std::mutex> g(lock_);
  return readers_;
}

#include "encoders/outputpipe.h"

#include "platform/process.h"

#include <poll.h>

#include <chrono>
#include <thread>

COutputPipe::~COutputPipe() {
  CloseFd(readFd_);
  CloseFd(writeFd_);
}

bool COutputPipe::Create(int size) {
  std::lock_guard<std::mutex> g(lock_);
  CloseFd(readFd_);
  CloseFd(writeFd_);
  closing_ = false;
  return MakePipe(&readFd_, &writeFd_, size);
}

bool COutputPipe::IsOpen() {
  std::lock_guard<std::mutex> g(lock_);
  return readFd_ >= 0;
}

int COutputPipe::WriteFd() {
  std::lock_guard<std::mutex> g(lock_);
  return writeFd_;
}

void COutputPipe::CloseWriteEnd() {
  std::lock_guard<std::mutex> g(lock_);
  CloseFd(writeFd_);
}

bool COutputPipe::CanReadLocked() {
  if (readFd_ < 0) return false;
  pollfd pfd{readFd_, POLLIN, 0};
  if (::poll(&pfd, 1, 0) < 0) return true;  // interrupted: let the read decide
  if (pfd.revents & POLLNVAL) return false;
  return (pfd.revents & POLLIN) || !(pfd.revents & POLLHUP);
}

int COutputPipe::Read(void* buffer, int length, int retryMs) {
  int fd;
  {
    std::unique_lock<std::mutex> g(lock_);
    if (closing_ || readFd_ < 0 || length <= 0) return -1;
    if (!CanReadLocked()) {
      if (retryMs <= 0) return -1;
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(retryMs));
      g.lock();
      if (closing_ || !CanReadLocked()) return -1;
    }
    fd = readFd_;
    ++readers_;
  }
  ssize_t n = ReadRetry(fd, buffer, static_cast<size_t>(length));
  std::lock_guard<std::mutex> g(lock_);
  if (--readers_ == 0 && closing_) CloseFd(readFd_);
  return n > 0 ? static_cast<int>(n) : -1;
}

void COutputPipe::Close() {
  std::lock_guard<std::mutex> g(lock_);
  CloseFd(writeFd_);
  closing_ = true;
  if (readers_ == 0) CloseFd(readFd_);
}

int COutputPipe::Readers() {
  std::lock_guard<std::mutex> g(lock_);
  return readers_;
}

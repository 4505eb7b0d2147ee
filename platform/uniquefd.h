// Ownership of one file descriptor: the holder closes it when it goes or
// takes another; -1 stands for none. Move-only, so a descriptor has exactly
// one owner. Not thread-safe: whoever shares a holder locks around it.
#pragma once

#include "platform/process.h"

#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the holder keeps none.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held and keeps fd instead.
  void reset(int fd = -1) {
    CloseFd(fd_);
    fd_ = fd;
  }
  // For a function that fills a descriptor in (MakePipe): closes the one
  // held and gives the place to write the new one.
  int* put() {
    reset();
    return &fd_;
  }

 private:
  int fd_ = -1;
};

// The pipe through which an in-process encoder hands its output to a reader
// instead of a file (destination "-"): the encoder writes on its encode
// thread, the media server reads it back through CEncoder::ReadOutput on a
// thread of its own.
//
// Contract: Create makes the pipe (both ends close-on-exec, not inherited by
// children). WriteFd is the writer's end, -1 once closed. CloseWriteEnd ends
// the stream: a reader drains what is left and then sees the end. Read
// blocks until data comes or the stream ends; it returns the bytes read, or
// -1 at the end, on failure and once the pipe is closed. Close ends the
// stream and closes the read end as soon as no reader is inside Read (the
// last reader to leave closes it), so a read never runs on a descriptor
// that was closed, or reused, under it.
//
// Locking: one mutex guards both descriptors and the reader count; it is
// never held while a read blocks. The object must outlive every reader.
#pragma once

#include "platform/uniquefd.h"

#include <mutex>

class COutputPipe {
 public:
  COutputPipe() = default;
  COutputPipe(const COutputPipe&) = delete;
  COutputPipe& operator=(const COutputPipe&) = delete;

  // A new pipe of the given buffer size (0 keeps the system's size), closing
  // what the object held; false when no pipe could be made.
  bool Create(int size);
  bool IsOpen();
  int WriteFd();
  void CloseWriteEnd();
  // Waits for data. With retryMs > 0, a stream that has already ended is
  // looked at once more after that many milliseconds before -1 is returned.
  int Read(void* buffer, int length, int retryMs = 0);
  void Close();
  // Readers inside Read now.
  int Readers();

 private:
  // True when the read end has data or a writer: a read will not just
  // report the end.
  bool CanReadLocked();

  std::mutex lock_;
  UniqueFd readFd_;
  UniqueFd writeFd_;
  int readers_ = 0;
  bool closing_ = false;
};

// The reader of a streaming run's encoder output. The media server's item
// streams are read on a thread of their own into a bounded buffer, which
// the streaming server's thread empties block by block as its client takes
// the data; a slow encoder or client never stalls the server's other
// connections.
//
// An encoder with a program is read through a descriptor of the reader's
// own (a duplicate of the program's standard output), so what the program
// wrote stays readable after its process object is gone, and the reader
// never touches the encoder again. An in-process encoder is read through
// CEncoder::ReadOutput, which returns once its output pipe ends.
//
// When the buffer holds kReaderBufferBytes the reader waits for room, so
// the encoder is held back to the client's pace. The reader ends at the
// end of the output or when asked to stop (within kReaderPollMs for a
// program's output); then it sets the done event it was given.
//
// Locking: one mutex guards the buffer and the end flag; the reader never
// holds it while it reads. Start, Stop and destruction belong to one
// thread; Take may be called from any thread.
#pragma once

#include "platform/event.h"
#include "platform/socket.h"
#include "platform/workerthread.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

class CEncoder;

class CStreamOutputReader {
 public:
  static constexpr size_t kReaderBufferBytes = 16 << 20;
  static constexpr int kReaderBlockBytes = 65536;
  static constexpr int kReaderPollMs = 100;

  CStreamOutputReader() = default;
  // Stops the reader and waits for it.
  ~CStreamOutputReader();
  CStreamOutputReader(const CStreamOutputReader&) = delete;
  CStreamOutputReader& operator=(const CStreamOutputReader&) = delete;

  // Starts reading the encoder; done (which must outlive the reader) is
  // set when it leaves. The caller keeps the encoder's process from going
  // away during the call. False when there is nothing to read from.
  bool Start(CEncoder* encoder, CEvent* done);
  // Takes up to length bytes, waiting at most waitMs for the first: the
  // bytes taken, 0 when none came in time, -1 once the reader has left and
  // everything it read was taken.
  int Take(char* out, int length, unsigned waitMs);
  // Asks the reader to leave; Join waits until it has.
  void Stop();
  void Join();

 private:
  int Run(CEncoder* encoder, CStopRequest& stop);
  // The next block of the output: its length, 0 when nothing came within
  // the poll interval, -1 at the end.
  int ReadBlock(CEncoder* encoder, char* block);
  bool Append(const char* data, size_t length, CStopRequest& stop);

  std::mutex lock_;
  std::condition_variable changed_;
  std::string buffer_;
  size_t taken_ = 0;  // bytes of buffer_ already handed out
  bool ended_ = false;
  CFd output_;
  CEvent* done_ = nullptr;
  CWorkerThread thread_;
};

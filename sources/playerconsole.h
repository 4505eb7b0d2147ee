// The console of a player running in slave mode: a thread of its own reads
// everything the player writes on its standard output for as long as it
// runs, so the player never stalls on a full console pipe, and keeps what
// the source asks about: whether a text (the playback banner) has been
// seen, and the answers to position queries ("ANS_TIME_POSITION=").
//
// Texts are searched in what has accumulated since the start, so a text
// split across two reads is still found. The accumulated text is capped:
// past the cap only its last part is kept, and a text that is being waited
// for is looked for in every chunk before anything is dropped.
//
// Threads: Start and Stop belong to the owner (the source's context
// thread); the waits may be called from any thread while the console
// runs. The console never owns or closes the descriptor it reads; Stop
// ends the reader within one poll interval even while the player still
// holds the pipe open.
#pragma once

#include "platform/workerthread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CPlayerConsole {
 public:
  CPlayerConsole() = default;
  ~CPlayerConsole();
  CPlayerConsole(const CPlayerConsole&) = delete;
  CPlayerConsole& operator=(const CPlayerConsole&) = delete;

  // Starts reading fd (the player's standard output); false when the
  // thread cannot start.
  bool Start(int fd);
  // Ends the reader and joins it.
  void Stop();

  // Waits up to timeoutMs until text has appeared in the output, the
  // output has ended, or ready() (polled on every wake-up, may be null)
  // answers true. True only when the text was seen.
  bool WaitForText(const char* text, unsigned timeoutMs, bool (*ready)(void*) = nullptr, void* arg = nullptr);
  // The number of position answers seen so far.
  uint64_t AnswerCount();
  // Waits up to timeoutMs for an answer after the first `after` answers;
  // true with its value in seconds.
  bool WaitForAnswer(uint64_t after, unsigned timeoutMs, double* seconds);
  // The output has ended (the player closed it or is gone).
  bool Ended();
  // A copy of the accumulated output (for tests and diagnostics).
  std::string Output();

 private:
  void Append(const char* data, size_t n);
  void ParseAnswersLocked(size_t from);

  int fd_ = -1;
  CWorkerThread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  std::string watch_;      // the text a waiter looks for
  bool watchSeen_ = false;  // it has appeared (also in output since dropped)
  size_t parsed_ = 0;      // answers are parsed up to here
  uint64_t answers_ = 0;
  double lastAnswer_ = 0;
  bool ended_ = false;
};

// The answer key of the position query.
constexpr const char* kPositionAnswer = "ANS_TIME_POSITION=";

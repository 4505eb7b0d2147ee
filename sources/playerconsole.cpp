/*
 * Keeps a player's console pipe drained and lets other threads wait for what it prints. A reader
 * thread polls the descriptor, and Append adds each chunk to one buffer, looks for the watched
 * text, counts position answers and wakes the waiters. The waits check those results under the
 * same mutex and return early once the output has ended.
 */
#include "sources/playerconsole.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// How often the reader looks at its stop request while the pipe is quiet.
constexpr int kPollIntervalMs = 100;
// The accumulated output is cut back to its last kKeptText bytes once it
// passes kMaxText.
constexpr size_t kMaxText = 256 * 1024;
constexpr size_t kKeptText = 4096;

}  // namespace

CPlayerConsole::~CPlayerConsole() { Stop(); }

bool CPlayerConsole::Start(int fd) {
  // The reader uses fd_ without the lock, so an earlier one must be joined before fd_ changes.
  Stop();
  {
    std::lock_guard<std::mutex> g(mu_);
    fd_ = fd;
    output_.clear();
    watch_.clear();
    watchSeen_ = false;
    parsed_ = 0;
    answers_ = 0;
    ended_ = fd < 0;
  }
  if (fd < 0) return false;
  return reader_.Start([this](CStopRequest& stop) {
    char buf[4096];
    while (!stop.IsSet()) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, kPollIntervalMs);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      Append(buf, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> g(mu_);
    ended_ = true;
    changed_.notify_all();
    return 0;
  });
}

void CPlayerConsole::Stop() {
  reader_.RequestStop();
  reader_.Join(kWaitInfinite);
}

void CPlayerConsole::Append(const char* data, size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  const size_t before = output_.size();
  output_.append(data, n);
  if (!watch_.empty() && !watchSeen_) {
    // A match split over two chunks starts less than one text length before the old end: with 100
    // bytes held and a 20-byte text the search starts at 80.
    const size_t from = before > watch_.size() ? before - watch_.size() : 0;
    watchSeen_ = output_.find(watch_, from) != std::string::npos;
  }
  ParseAnswersLocked(parsed_);
  if (output_.size() > kMaxText) {
    // Runs after the search and the parse, so nothing is dropped unseen; parsed_ moves back by the
    // same count to stay on the same byte.
    const size_t drop = output_.size() - kKeptText;
    output_.erase(0, drop);
    parsed_ = parsed_ > drop ? parsed_ - drop : 0;
  }
  changed_.notify_all();
}

void CPlayerConsole::ParseAnswersLocked(size_t from) {
  const size_t keyLen = std::strlen(kPositionAnswer);
  for (;;) {
    const size_t at = output_.find(kPositionAnswer, from);
    if (at == std::string::npos) {
      // Keep a possibly split key for the next chunk.
      parsed_ = output_.size() > keyLen ? output_.size() - keyLen : 0;
      if (parsed_ < from) parsed_ = from;
      return;
    }
    const size_t eol = output_.find('\n', at);
    if (eol == std::string::npos) {
      // The value is read only when its newline is there, or a split 12.5 could be taken as 1.
      parsed_ = at;  // the answer is not complete yet
      return;
    }
    lastAnswer_ = std::strtod(output_.c_str() + at + keyLen, nullptr);
    ++answers_;
    from = eol + 1;
  }
}

bool CPlayerConsole::WaitForText(const char* text, unsigned timeoutMs, bool (*ready)(void*), void* arg) {
  if (!text || !*text) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> g(mu_);
  if (watch_ != text) {
    watch_ = text;
    watchSeen_ = output_.find(watch_) != std::string::npos;
  }
  for (;;) {
    if (watchSeen_) return true;
    // ready() runs with mu_ held, so it must not call back into this console, which would lock up.
    if (ended_ || (ready && ready(arg))) return false;
    // Wake now and then even without output, so ready() is asked.
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    if (std::chrono::steady_clock::now() >= until) return false;
    changed_.wait_until(g, next < until ? next : until);
  }
}

uint64_t CPlayerConsole::AnswerCount() {
  std::lock_guard<std::mutex> g(mu_);
  return answers_;
}

// The caller takes the count before it sends its query, so an answer that arrives before this wait
// begins is not missed.
bool CPlayerConsole::WaitForAnswer(uint64_t after, unsigned timeoutMs, double* seconds) {
  std::unique_lock<std::mutex> g(mu_);
  const bool got = changed_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                     [&] { return answers_ > after || ended_; });
  if (!got || answers_ <= after) return false;
  if (seconds) *seconds = lastAnswer_;
  return true;
}

bool CPlayerConsole::Ended() {
  std::lock_guard<std::mutex> g(mu_);
  return ended_;
}

std::string CPlayerConsole::Output() {
  std::lock_guard<std::mutex> g(mu_);
  return output_;
}

// TCP sockets for the program's servers: a move-only descriptor holder,
// listeners, non-blocking accepted connections, sends that never raise
// SIGPIPE, a wake-up descriptor for poll loops, and opening files below a
// folder without leaving it.
//
// Descriptors are plain ints with -1 as "none" (0 is a valid descriptor).
// Every descriptor made here is close-on-exec. Nothing here keeps state
// between calls, so any thread may call any function; one CFd, CWakeup or
// socket is used by one thread at a time, except CWakeup::Signal, which any
// thread may call while the owner waits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Owns one descriptor and closes it when it goes.
class CFd {
 public:
  CFd() = default;
  explicit CFd(int fd) : fd_(fd) {}
  ~CFd() { Reset(); }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  CFd(CFd&& other) noexcept : fd_(other.Release()) {}
  CFd& operator=(CFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes what it held and takes fd (-1 for none).
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A listening TCP socket bound to an IPv4 address (network order; 0 = any)
// and port (0 = a free port chosen by the system), with SO_REUSEADDR so that
// a restart finds the port free while old connections linger. The port
// actually bound goes to boundPort. -1 with error filled in on failure.
int OpenListener(uint32_t bindAddress, uint16_t port, int backlog, uint16_t* boundPort, std::string* error);

// Accepts one connection as a non-blocking socket; the peer's IPv4 address
// in host order goes to peerAddress. -1 when none is waiting or on failure.
int AcceptClient(int listener, uint32_t* peerAddress);

// Results of the non-blocking transfers below besides a byte count.
enum : ssize_t {
  kSocketWouldBlock = -2,  // nothing can move now; poll and try again
  kSocketFailed = -1,      // the connection is broken
};

// Sends what the socket takes now: the bytes sent (> 0), 0 for an empty
// request, kSocketWouldBlock or kSocketFailed. Never raises SIGPIPE. more
// tells the system that more data follows at once (it is then sent with
// it in one segment).
ssize_t SendSome(int fd, const void* data, size_t size, bool more = false);
// Sends everything, waiting up to timeoutMs whenever the socket is full;
// false when the connection broke or stayed full.
bool SendAll(int fd, const void* data, size_t size, bool more, int timeoutMs);
// Receives what has arrived: the bytes (> 0), 0 when the peer closed,
// kSocketWouldBlock or kSocketFailed.
ssize_t ReceiveSome(int fd, void* buffer, size_t size);
// Sets SO_RCVBUF; false when the system refuses.
bool SetReceiveBuffer(int fd, int bytes);
// The address a socket is bound to, in network order (0 when unknown).
uint32_t LocalAddress(int fd);

// "a.b.c.d" for an IPv4 address in host order.
std::string DottedAddress(uint32_t hostOrder);
// Parses "a.b.c.d" into network order; false for anything else.
bool ParseDottedAddress(const std::string& text, uint32_t* networkOrder);
constexpr uint32_t kLoopbackHostOrder = 0x7f000001;

// Opens a file or folder read-only (and without waiting, so that a named
// pipe never blocks) below the folder root: the relative path
// may use symbolic links, but neither they nor ".." may lead outside root.
// -1 (errno set) when the path is missing, unreadable or leaves root.
int OpenBelow(int root, const char* relativePath);
// Opens a folder for OpenBelow; -1 when it cannot be opened.
int OpenFolder(const std::string& path);

// A descriptor that a poll loop watches for reading so that another thread
// can wake it.
class CWakeup {
 public:
  CWakeup();
  int Fd() const { return fd_.Get(); }
  void Signal();
  // Takes a pending signal away.
  void Clear();

 private:
  CFd fd_;
};

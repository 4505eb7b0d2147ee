/*
 * Wraps the Linux calls for TCP sockets, wake-up descriptors and confined file opening. SendSome
 * and ReceiveSome retry interrupted calls and sort the remaining errors into "would block" and
 * "failed"; SendAll builds on SendSome and waits with poll between partial sends. OpenBelow leaves
 * the confinement to the kernel's openat2 and turns to OpenBelowByRealPath only where that call
 * does not exist.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void CFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenListener(uint32_t bindAddress, uint16_t port, int backlog, uint16_t* boundPort, std::string* error) {
  CFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Reads errno, so it must run directly after the call that failed. The socket itself is closed
  // by s when the function returns.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + strerror(errno);
    return -1;
  };
  if (!s.IsOpen()) return fail("socket");
  int on = 1;
  setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = bindAddress;
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  if (listen(s.Get(), backlog > 0 ? backlog : 1) != 0) return fail("listen");
  // With port 0 the system picks the port at bind, so the real one has to be read back from the
  // socket.
  socklen_t len = sizeof a;
  if (getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail("getsockname");
  if (boundPort) *boundPort = ntohs(a.sin_port);
  // Without Release the destructor of s would close the descriptor being returned.
  return s.Release();
}

int AcceptClient(int listener, uint32_t* peerAddress) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int on = 1;
  // Small writes go out at once instead of waiting for earlier data to be acknowledged. The result
  // is ignored because the connection works without the option.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (peerAddress) *peerAddress = a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0;
  return fd;
}

ssize_t SendSome(int fd, const void* data, size_t size, bool more) {
  if (size == 0) return 0;
  for (;;) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kSocketWouldBlock : kSocketFailed;
  }
}

ssize_t ReceiveSome(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = recv(fd, buffer, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kSocketWouldBlock : kSocketFailed;
  }
}

// The timeout applies to each wait, not to the whole call, so a slow peer that keeps taking a
// little can hold the caller for longer than timeoutMs. After false, part of the data may already
// have been sent.
bool SendAll(int fd, const void* data, size_t size, bool more, int timeoutMs) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = SendSome(fd, p, size, more);
    if (n == kSocketFailed) return false;
    if (n == kSocketWouldBlock) {
      pollfd w{fd, POLLOUT, 0};
      if (poll(&w, 1, timeoutMs) <= 0) return false;
      continue;
    }
    // A partial send moves on by what was taken: 4000 of 10000 bytes leaves 6000 for the next
    // round.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SetReceiveBuffer(int fd, int bytes) { return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0; }

uint32_t LocalAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return a.sin_addr.s_addr;
}

std::string DottedAddress(uint32_t hostOrder) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xff, (hostOrder >> 8) & 0xff,
           hostOrder & 0xff);
  return text;
}

bool ParseDottedAddress(const std::string& text, uint32_t* networkOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  if (networkOrder) *networkOrder = a.s_addr;
  return true;
}

namespace {

// Without openat2 (kernels before 5.6): open, then check where the path
// really leads.
int OpenBelowByRealPath(int root, const char* relativePath) {
  char rootLink[64], rootPath[PATH_MAX], target[PATH_MAX];
  // The /proc link of an open descriptor gives its resolved path, with symbolic links and ".."
  // already followed.
  snprintf(rootLink, sizeof rootLink, "/proc/self/fd/%d", root);
  ssize_t n = readlink(rootLink, rootPath, sizeof rootPath - 1);
  if (n <= 0) return -1;
  rootPath[n] = 0;
  int fd = openat(root, relativePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  snprintf(rootLink, sizeof rootLink, "/proc/self/fd/%d", fd);
  n = readlink(rootLink, target, sizeof target - 1);
  size_t rootLen = strlen(rootPath);
  // A matching prefix must also end at a path boundary: for the root /srv/a, /srv/a/x is inside
  // but /srv/ab is not. The last test covers the root "/", whose own path already ends in a slash.
  bool inside = n > 0 && static_cast<size_t>(n) >= rootLen && strncmp(target, rootPath, rootLen) == 0 &&
                (static_cast<size_t>(n) == rootLen || target[rootLen] == '/' || rootPath[rootLen - 1] == '/');
  if (!inside) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenBelow(int root, const char* relativePath) {
  if (!relativePath || relativePath[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  // An empty path means the root folder itself; the kernel would refuse an empty string.
  const char* path = relativePath[0] ? relativePath : ".";
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
  // Other errors are final: a path refused by openat2 must not get a second try through the
  // fallback.
  if (fd < 0 && errno == ENOSYS) return OpenBelowByRealPath(root, path);
  return static_cast<int>(fd);
}

int OpenFolder(const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

CWakeup::CWakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CWakeup::Signal() {
  // Each signal adds one to the eventfd counter, and a single read in Clear sets it back to zero,
  // so several signals before a Clear count as one wake-up. As the descriptor is non-blocking,
  // Clear returns at once when nothing is pending.
  uint64_t one = 1;
  if (fd_.IsOpen()) (void)!write(fd_.Get(), &one, sizeof one);
}

void CWakeup::Clear() {
  uint64_t value;
  if (fd_.IsOpen()) (void)!read(fd_.Get(), &value, sizeof value);
}

// Shared pieces of the fuzz targets that feed bytes to code reading a
// descriptor (the decoder pipes).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace fuzzinput {

// A descriptor that reads back exactly the given bytes and then the end of
// the data, as a pipe whose writer has finished; -1 when none can be made.
inline int BytesAsDescriptor(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace fuzzinput

// proc_fdwrite FD TEXT: writes TEXT to descriptor FD (one handed down by the
// parent) and closes it; exit code 3 when the descriptor is not open.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = atoi(argv[1]);
  size_t n = strlen(argv[2]);
  if (write(fd, argv[2], n) != static_cast<ssize_t>(n)) return 3;
  close(fd);
  return 0;
}

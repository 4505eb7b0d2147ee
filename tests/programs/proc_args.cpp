// Prints each argument after the program name as "<length>:<bytes>\n", so a
// test can compare the arguments a child really received.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    size_t n = strlen(argv[i]);
    printf("%zu:", n);
    fwrite(argv[i], 1, n, stdout);
    putchar('\n');
  }
  return 0;
}

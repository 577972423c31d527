// Prints the process's time scale, so that a test can read it from a fresh process.
#include <cstdio>

#include "platform/clock.h"

int main() {
  std::printf("%.17g\n", kovo::TimeScale());
  return 0;
}

/*
 * Returns KOVO_OS_VERSION_CODE when the whole value parses as a base-10 number from 0 to 15, else
 * 15.
 */
#include "platform/osversion.h"

#include <cstdlib>

namespace kovo {

uint16_t GetWindowsVersionCode() {
  const char* s = std::getenv("KOVO_OS_VERSION_CODE");
  if (s && *s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end == '\0' && v >= 0 && v <= 15) return static_cast<uint16_t>(v);
  }
  return 15;
}

}  // namespace kovo

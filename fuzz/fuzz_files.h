#pragma once
// A private folder for the targets that hand their input to a reader of files.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kovo::fuzz {

// Made once per process, memory-backed where the machine has /dev/shm (every input is written
// to a file), and removed at exit.
inline const std::string& FuzzFolder(const char* name) {
  static const std::string dir = [name] {
    std::string shm = std::string("/dev/shm/kovo-fuzz-") + name + "-XXXXXX";
    std::string tmp = std::string("/tmp/kovo-fuzz-") + name + "-XXXXXX";
    const char* d = mkdtemp(shm.data());
    if (!d) d = mkdtemp(tmp.data());
    if (!d) std::abort();
    return std::string(d);
  }();
  // Registered after the name exists, so it runs before the name is destroyed.
  static const bool cleanup = std::atexit([] { std::filesystem::remove_all(dir); }) == 0;
  (void)cleanup;
  return dir;
}

// Replaces the file with the bytes; false when they could not all be written.
inline bool StoreInput(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool whole = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  return whole;
}

}  // namespace kovo::fuzz

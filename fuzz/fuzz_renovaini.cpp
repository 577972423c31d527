// The updater's configuration reader on arbitrary Renova.ini contents.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "renova/engine/renova_fn.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    // A memory-backed folder where the machine has one: the reader opens the file per key.
    char shm[] = "/dev/shm/kovo-fuzz-renovaini-XXXXXX";
    char tmp[] = "/tmp/kovo-fuzz-renovaini-XXXXXX";
    const char* d = mkdtemp(shm);
    if (!d) d = mkdtemp(tmp);
    if (!d) std::abort();
    std::string s = d;
    // A firmware file for the sections that name "fw.bin".
    std::ofstream(s + "/fw.bin") << "KV ";
    return s;
  }();
  // Registered after the name exists, so it runs before the name is destroyed.
  static const bool cleanup = std::atexit([] { std::filesystem::remove_all(dir); }) == 0;
  (void)cleanup;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Folder();
  static const std::string ini = dir + "/Renova.ini";
  const int fd = open(ini.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const bool whole = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!whole) return 0;
  kovo::CRenovaFn fn;
  fn.SetExePath(dir, nullptr);
  fn.ReadFwSection(1);
  fn.SelectColorMode(1);
  fn.ReadFwSection(2);
  kovo::ParseNvramAddr(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

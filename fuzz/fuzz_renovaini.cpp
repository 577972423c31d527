// The updater's configuration reader on arbitrary Renova.ini contents.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "renova/engine/renova_fn.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kovo-fuzz-renovaini-XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    // A firmware file for the sections that name "fw.bin".
    std::ofstream(s + "/fw.bin") << "KV ";
    return s;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Folder();
  {
    std::ofstream ini(dir + "/Renova.ini", std::ios::binary | std::ios::trunc);
    ini.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kovo::CRenovaFn fn;
  fn.SetExePath(dir, nullptr);
  fn.ReadFwSection(1);
  fn.SelectColorMode(1);
  fn.ReadFwSection(2);
  kovo::ParseNvramAddr(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

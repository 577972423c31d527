// The updater's configuration reader on arbitrary Renova.ini contents.

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/fuzz_files.h"
#include "renova/engine/renova_fn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = []() -> const std::string& {
    const std::string& d = kovo::fuzz::FuzzFolder("renovaini");
    // A firmware file for the sections that name "fw.bin".
    std::ofstream(d + "/fw.bin") << "KV ";
    return d;
  }();
  static const std::string ini = dir + "/Renova.ini";
  if (!kovo::fuzz::StoreInput(ini, data, size)) return 0;
  kovo::CRenovaFn fn;
  fn.SetExePath(dir, nullptr);
  fn.ReadFwSection(1);
  fn.SelectColorMode(1);
  fn.ReadFwSection(2);
  kovo::ParseNvramAddr(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

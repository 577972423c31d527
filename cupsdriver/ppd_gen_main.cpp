// kovo-gen-ppds: writes the PPD of every model the monitor knows into a folder (build tool).
//   kovo-gen-ppds FOLDER VERSION [MAKER-FILTER]

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cupsdriver/ppd_make.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "Usage: %s FOLDER VERSION [\"SRC-TYPE DST-TYPE COST PROGRAM\"]\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out, ec);
  // A model that left the table leaves no PPD behind.
  for (const auto& e : fs::directory_iterator(out, ec))
    if (e.path().extension() == ".ppd") fs::remove(e.path(), ec);
  const kovo::ModelTable& models = kovo::ModelTable::Monitor();
  for (uint32_t m = 1; m <= models.LastModel(); ++m) {
    const kovo::ModelRow* row = models.Row(m);
    const fs::path file = out / kovo::cups::PpdFileName(*row);
    std::ofstream f(file, std::ios::binary);
    f << kovo::cups::MakePpd(*row, argv[2], argc == 4 ? argv[3] : "");
    if (!f.flush()) {
      fprintf(stderr, "%s: cannot write %s\n", argv[0], file.c_str());
      return 1;
    }
  }
  return 0;
}

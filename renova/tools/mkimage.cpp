// kovo-mkimage: writes a PLACEHOLDER firmware image with a valid "KV " header, for demos and
// tests. The body is deterministic filler, not printer code. A FILE.sha256 (sha256sum format)
// is written beside the image, which the updater checks before it sends anything.
//
//   kovo-mkimage --model 40 --version 1.07 --out fw.bin [--size N] [--offset N]
//                [--wait-a S] [--wait-b S] [--region N] [--pid HEX]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "renova/engine/sha256.h"

namespace {

int Usage(FILE* to = stderr) {
  std::fputs(
      "Usage: kovo-mkimage --model N --version X.YY --out FILE [--size BYTES] [--offset N]\n"
      "                    [--wait-a SECONDS] [--wait-b SECONDS] [--region BYTE] [--pid HEX]\n"
      "Writes a placeholder firmware image with a \"KV \" header. The header goes to offset\n"
      "0x1040 unless --offset says otherwise (0x40 for WriteType 2 images).\n"
      "Numbers accept 0x for hexadecimal. FILE.sha256 is written beside the image.\n"
      "  --help      this text\n"
      "  --version   (alone, without X.YY) the program's version\n",
      to);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t model = 0, pid = 0, size = 0x10000, offset = 0x1040, waitA = 5, waitB = 5;
  int region = -1;
  std::string version, out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") return Usage(stdout), 0;
    // "--version" names the image's version; without a value it asks for the program's.
    if (a == "--version" && i + 1 >= argc) {
      std::printf("kovo-mkimage %s\n", KOVO_VERSION);
      return 0;
    }
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    uint32_t n = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
    if (a == "--model")
      model = n;
    else if (a == "--pid")
      pid = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
    else if (a == "--version")
      version = v;
    else if (a == "--out")
      out = v;
    else if (a == "--size")
      size = n;
    else if (a == "--offset")
      offset = n;
    else if (a == "--wait-a")
      waitA = n;
    else if (a == "--wait-b")
      waitB = n;
    else if (a == "--region")
      region = static_cast<int>(n);
    else
      return Usage();
  }
  // An explicit --pid wins, so that an image can carry another model's product identifier.
  if (model && !pid) pid = kovo::ModelTable::Updater().UsbId(model) & 0xFFFF;
  if (!pid || version.empty() || out.empty() || size < uint64_t{offset} + 15 || size > (64u << 20))
    return Usage();

  std::vector<uint8_t> img(size);
  uint32_t x = 0x4B56u ^ pid;
  for (uint8_t& b : img) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  uint8_t* h = img.data() + offset;
  std::memcpy(h, "KV ", 3);
  h[3] = static_cast<uint8_t>(pid >> 8);
  h[4] = static_cast<uint8_t>(pid);
  h[5] = 0;
  h[6] = static_cast<uint8_t>(waitA >> 8);
  h[7] = static_cast<uint8_t>(waitA);
  h[8] = static_cast<uint8_t>(waitB >> 8);
  h[9] = static_cast<uint8_t>(waitB);
  h[10] = 0;
  std::memset(h + 11, 0, 4);
  std::memcpy(h + 11, version.data(), std::min<size_t>(4, version.size()));
  if (region >= 0 && size > 62) img[62] = static_cast<uint8_t>(region);

  auto save = [](const std::string& path, const void* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return false;
    }
    bool ok = std::fwrite(data, 1, n, f) == n;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::perror(path.c_str());
    return ok;
  };
  std::string sum = kovo::Sha256SumLine(img, out);
  return save(out, img.data(), img.size()) && save(out + ".sha256", sum.data(), sum.size()) ? 0 : 1;
}

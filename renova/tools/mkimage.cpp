// kovo-mkimage: writes a PLACEHOLDER firmware image with a valid "KV " header, for demos and
// tests. The body is deterministic filler, not printer code. A FILE.sha256 (sha256sum format)
// is written beside the image, which the updater checks before it sends anything.
//
//   kovo-mkimage --model 40 --version 1.07 --out fw.bin [--size N] [--offset N]
//                [--wait-a S] [--wait-b S] [--region N] [--pid HEX]

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Writes a whole new file in place of `path`: a temporary file beside it, then a rename, so
// that a link at `path` is never followed and a reader never sees half a file. Anything but a
// regular file already at `path` (a link, a pipe, a device, a folder) is refused, not replaced.
bool Replaceable(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  std::fprintf(stderr, "kovo-mkimage: %s exists and is not a regular file; not replaced\n",
               path.c_str());
  return false;
}

bool Save(const std::string& path, const void* data, size_t n) {
  if (!Replaceable(path)) return false;
  std::string tmp = path + ".XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = fchmod(fd, 0644) == 0;
  const auto* p = static_cast<const char*>(data);
  for (size_t left = n; ok && left > 0;) {
    const ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) {
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::perror(path.c_str());
    unlink(tmp.c_str());
  }
  return ok;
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

  // Both outputs are looked at first, so that a refusal leaves no image without its sum.
  if (!Replaceable(out) || !Replaceable(out + ".sha256")) return 1;
  std::string sum = kovo::Sha256SumLine(img, out);
  return Save(out, img.data(), img.size()) && Save(out + ".sha256", sum.data(), sum.size()) ? 0 : 1;
}

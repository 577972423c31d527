// Image header reader and image patching on arbitrary bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "renova/engine/renova_fn.h"

namespace {

// The bytes as a regular file the engine can open by path. One memory file serves every input.
const std::string& AsFile(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("fwimage", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  static const std::string none;
  if (fd < 0 || ftruncate(fd, 0) != 0) return none;
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return none;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first bytes choose the configuration: model, write type, header offset.
  uint32_t model = data[0] % 90;
  uint8_t writeType = data[1] % 4;
  bool noCheckPid = data[1] & 0x80;
  uint32_t offset = (data[2] << 8 | data[3]) & 0x1FFF;
  data += 4;
  size -= 4;

  const std::string& path = AsFile(data, size);
  if (!path.empty()) {
    kovo::CRenovaFn fn;
    fn.m_set.model = kovo::ModelTable::Updater().ShortName(model);
    fn.m_set.writeType = writeType;
    fn.m_set.binVerOffset = offset;
    fn.m_set.notCheckPidInBin = noCheckPid;
    fn.m_set.cpu1st = true;
    fn.m_set.cpuFwFile = path;
    fn.m_set.updateCypressFw = true;
    fn.m_set.cypressCodeFile = path;
    fn.m_set.fw2MFile = path;
    fn.m_set.fwFile = path;
    fn.GetFwInfo();

    // The same bytes as a colour table and as a head compensation table.
    static std::vector<uint8_t> image(0x70000);
    std::memset(image.data(), 0, image.size());
    fn.CombineTableToFW(path, image, model);
    fn.m_dev.tphComp.assign(data, data + std::min<size_t>(size, kovo::kMaxTphCompLen));
    fn.m_img.needTphComp = kovo::TphTrailerValid(fn.m_dev.tphComp);
    fn.CombineTphCompensationToFW(nullptr, image, model, kovo::kKindMain);
  }
  kovo::VersionCode(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// Firmware images: reading, the "KV " header, and patching before the write.

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "model/model_groups.h"
#include "protocol/velcmd.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/sha256.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

// Block size for reading files. Each HasHeader check needs kHeaderLen bytes from its offset.
// GetFwInfo reads the region byte at kRegionByteAt. For a kTwoPartSize image of certain USB ids,
// it reads a second version at the header offset plus kSecondHeaderVersion.
constexpr uint32_t kReadBlock = 0x100000;
constexpr uint32_t kHeaderLen = 15;
constexpr uint32_t kHeaderMain = 0x1040;
constexpr uint32_t kHeaderAt64 = 0x40;
constexpr uint32_t kRegionByteAt = 62;
constexpr uint32_t kTwoPartSize = 0x200000;
constexpr uint32_t kSecondHeaderVersion = 0x10000B;
constexpr uint32_t kCypressVersionAt = 70;
constexpr uint32_t kFw2MVersionAt = 75;

// A header counts only when all kHeaderLen bytes fit from `at`. The size test comes first so that
// `img.size() - kHeaderLen` cannot wrap on a short image.
bool HasHeader(std::span<const uint8_t> img, uint32_t at) {
  return img.size() >= kHeaderLen && at <= img.size() - kHeaderLen && img[at] == 'K' &&
         img[at + 1] == 'V' && img[at + 2] == ' ';
}

// Big-endian: bytes 0x12, 0x34 at `at` give 0x1234. The caller must keep at+1 inside the image.
uint16_t Be16(std::span<const uint8_t> img, uint32_t at) {
  return static_cast<uint16_t>((img[at] << 8) | img[at + 1]);
}

// n ASCII characters at `at` (cut at a zero byte); "" when the image is too short.
std::string AsciiAt(std::span<const uint8_t> img, uint64_t at, uint32_t n) {
  // The 64-bit `at` keeps offsets near the top of the 32-bit range from wrapping. strlen then cuts
  // at the first zero byte, so bytes "12\0\0" with n=4 give "12".
  if (at + n > img.size()) return "";
  std::string s(reinterpret_cast<const char*>(img.data() + at), n);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Region byte to the suffix appended to the image version. Any value not listed gives " ME".
const char* RegionSuffix(uint8_t b) {
  switch (b) {
    case 2:
    case 18:
    case 34:
    case 50:
    case 66:
      return " CN";
    case 3:
      return " NA";
    case 4:
      return " SA";
    case 5:
      return " EU";
    case 6:
      return " IN";
    case 17:
      return " AP";
    default:
      return " ME";
  }
}

}  // namespace

// Every fault return after the open goes through Closer, which closes the descriptor. fstat checks
// the type on the open descriptor, so a pipe or device is refused before any read.
FileFault ReadBinFileFault(const std::string& path, std::vector<uint8_t>* data) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileFault::kUnreadable;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return FileFault::kUnreadable;
  if (!S_ISREG(st.st_mode)) return FileFault::kNotRegular;
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFile) return FileFault::kTooLarge;
  if (!data) return FileFault::kNone;
  data->clear();
  // Example buffer sizes: a 100-byte file reads through a 4096-byte buffer, a 3 MiB file through a
  // 1 MiB one. The +1 lets a file that fits end with a single data read and then the zero-length
  // read.
  data->reserve(static_cast<size_t>(st.st_size));
  // Sized to the file, so that a small file (a checksum list, a table) costs no megabyte.
  std::vector<uint8_t> block(
      std::clamp<size_t>(static_cast<size_t>(st.st_size) + 1, 4096, kReadBlock));
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileFault::kUnreadable;
    if (n == 0) break;
    // The size limit is checked again while reading, so a file that grows after fstat still stops
    // at kMaxImageFile.
    if (data->size() + static_cast<size_t>(n) > kMaxImageFile) return FileFault::kTooLarge;
    data->insert(data->end(), block.begin(), block.begin() + n);
  }
  return FileFault::kNone;
}

// This is a bool wrapper over ReadBinFileFault. When data is null, the bytes go into scratch so
// that only the length is reported.
bool ReadBinFile(const std::string& path, std::vector<uint8_t>* data, uint64_t* length) {
  std::vector<uint8_t> scratch;
  // Length-only call: the file is checked without reading any data, and the size comes from stat.
  if (!data && length) {
    struct stat st;
    if (ReadBinFileFault(path, nullptr) != FileFault::kNone || ::stat(path.c_str(), &st) != 0)
      return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (ReadBinFileFault(path, data ? data : &scratch) != FileFault::kNone) return false;
  if (length) *length = data ? data->size() : scratch.size();
  return true;
}

// The file itself must pass ReadBinFileFault first. Its fault is returned unchanged, before any
// checksum work.
FileFault ReadCheckedFile(const std::string& path, std::vector<uint8_t>* data) {
  std::vector<uint8_t> scratch;
  std::vector<uint8_t>* bytes = data ? data : &scratch;
  FileFault f = ReadBinFileFault(path, bytes);
  if (f != FileFault::kNone) return f;
  std::string sumPath = path + ".sha256";
  std::vector<uint8_t> sum;
  FileFault sf = ReadBinFileFault(sumPath, &sum);
  if (sf != FileFault::kNone) {
    // Only a checksum file that is not there at all means "unchecked": a dangling link or one
    // we may not read or search for is a check that failed.
    struct stat st;
    if (::lstat(sumPath.c_str(), &st) != 0 && errno == ENOENT) return f;
    return FileFault::kChecksum;
  }
  std::string want =
      Sha256SumFor(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()), path);
  // An empty result from Sha256SumFor means the list has no line for this path. That is refused
  // the same as a hash mismatch.
  if (want.empty() || want != Sha256Hex(*bytes)) return FileFault::kChecksum;
  return FileFault::kNone;
}

// Each part is masked to 8 bits. "1.07" gives 1<<24 | 7<<16 = 0x01070000. A text without a dot
// repeats its number in both fields, so "3" gives 0x03030000.
uint32_t VersionCode(std::string_view v) {
  auto num = [](std::string_view s) {
    return static_cast<uint32_t>(std::strtol(std::string(s).c_str(), nullptr, 10)) & 0xFF;
  };
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) {
    uint32_t n = num(v);
    return n << 24 | n << 16;
  }
  return num(v.substr(0, dot)) << 24 | num(v.substr(dot + 1)) << 16;
}

double VersionNumber(std::string_view v) {
  return std::strtod(std::string(v).c_str(), nullptr);
}

// Only the common prefix is compared without case, and then the shorter text sorts first. So "abc"
// against "ABCD" gives -1.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int r = n ? strncasecmp(a.data(), b.data(), n) : 0;
  if (r != 0) return r;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The byte before the last must be 0x65. The last byte must equal 0xFF minus the 8-bit sum of
// every earlier byte minus 0x65. For {0x10, 0x65, x} the sum is 0x75, so x must be 0x25.
bool TphTrailerValid(std::span<const uint8_t> t) {
  if (t.size() < 2 || t.size() > kMaxTphCompLen || t[t.size() - 2] != 0x65) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < t.size(); ++i) sum = static_cast<uint8_t>(sum + t[i]);
  return t.back() == static_cast<uint8_t>(0xFF - sum - 0x65);
}

// The offsets are tried in order: `preferred`, then 0x1040, then 0x40.
bool ImageHasHeader(std::span<const uint8_t> img, uint32_t preferred) {
  return HasHeader(img, preferred) || HasHeader(img, kHeaderMain) || HasHeader(img, kHeaderAt64);
}

// writeType 2 always uses 0x40. For models in kHeaderAtVersionOffset, a nonzero binVerOffset from
// the settings replaces 0x1040.
uint32_t CRenovaFn::HeaderOffset() const {
  if (m_set.writeType == 2) return kHeaderAt64;
  if (models::kHeaderAtVersionOffset.Has(m_img.model))
    return m_set.binVerOffset ? m_set.binVerOffset : kHeaderMain;
  return kHeaderMain;
}

// The settings' model name seeds both the image facts and the bin facts. The header can then
// replace the bin facts, or all of them when notCheckPidInBin is off.
bool CRenovaFn::GetFwInfo() {
  const ModelTable& mt = Models();
  if (uint32_t m = mt.ModelByShortName(m_set.model)) {
    m_img.model = m_img.binModel = m;
    m_img.usbId = m_img.binUsbId = mt.UsbId(m);
    m_img.modelName = m_img.binModelName = mt.FullName(m);
  }
  uint32_t at = HeaderOffset();

  m_eFileFault = FileFault::kNone;
  m_szFaultFile.clear();
  FileFault fault = FileFault::kNone;
  // Fault state is cleared first, so a fault left from an earlier call is not reported for this
  // one.
  std::shared_ptr<const std::vector<uint8_t>> shared = SharedCheckedFile(m_set.fwFile, &fault);
  if (!shared) return Refuse(fault, m_set.fwFile);
  const std::vector<uint8_t>& img = *shared;
  // When HeaderOffset's guess misses, 0x1040 is tried and then 0x40. found is false only when none
  // of these holds a header.
  if (!HasHeader(img, at)) at = HasHeader(img, kHeaderMain) ? kHeaderMain : kHeaderAt64;
  bool found = HasHeader(img, at);
  uint16_t waitA = 0, waitB = 0;
  if (found) {
    m_img.fwVer = AsciiAt(img, at + 11, 4);
    if (models::kImageRegionSuffix.Has(m_img.model) && img.size() > kRegionByteAt)
      m_img.fwVer += RegionSuffix(img[kRegionByteAt]);
    // The vendor half comes from the image model's own USB id, or from model 1's when that model
    // has none. The product half is the two bytes after "KV ".
    uint32_t vendor = mt.UsbId(1) >> 16;
    if (uint32_t own = mt.UsbId(m_img.model)) vendor = own >> 16;
    m_img.binUsbId = vendor << 16 | Be16(img, at + 3);
    waitA = Be16(img, at + 6);
    waitB = Be16(img, at + 8);
  }
  m_img.fwVerSa = "N/A";
  if (found && img.size() == kTwoPartSize &&
      (m_img.binUsbId == mt.UsbId(35) || m_img.binUsbId == mt.UsbId(48) ||
       m_img.binUsbId == mt.UsbId(51))) {
    std::string sa = AsciiAt(img, uint64_t{at} + kSecondHeaderVersion, 8);
    if (!sa.empty()) m_img.fwVerSa = sa;
  }
  // The shared image is released before the other files are read. A missing header is refused only
  // here, after the version text has been set to "N/A".
  shared.reset();
  if (!found) return Refuse(FileFault::kNoHeader, m_set.fwFile);

  // Header word at+6 is used for writeType 2, and word at+8 otherwise. The CPU image also falls
  // back to word at+6 when it has no header.
  m_img.waitTime = m_set.writeType == 2 ? waitA : waitB;

  // With this switch, the model stays as the settings name it, and only the bin facts follow the
  // header. Otherwise the header's USB id sets both.
  if (m_set.notCheckPidInBin) {
    if (const ModelRow* r = mt.RowByShortNameNoCase(m_set.model)) {
      m_img.modelName = r->fullName;
      m_img.model = r->model;
      m_img.usbId = r->usbId;
    }
    if (uint32_t m = mt.ModelByUsbId(m_img.binUsbId)) {
      m_img.binModelName = mt.FullName(m);
      m_img.binModel = m;
    }
  } else {
    m_img.usbId = m_img.binUsbId;
    if (uint32_t m = mt.ModelByUsbId(m_img.usbId)) {
      m_img.modelName = mt.FullName(m);
      m_img.model = m;
    }
    m_img.binModelName = m_img.modelName;
    m_img.binModel = m_img.model;
  }

  // Each extra image the settings enable must pass its checksum. Its version is read at a fixed
  // offset. AsciiAt gives "" when the file is shorter than that offset plus four bytes.
  if (m_set.cpu1st) {
    std::vector<uint8_t> cpu;
    if (FileFault f = ReadCheckedFile(m_set.cpuFwFile, &cpu); f != FileFault::kNone)
      return Refuse(f, m_set.cpuFwFile);
    uint32_t cat = HasHeader(cpu, kHeaderAt64) ? kHeaderAt64 : kHeaderMain;
    if (HasHeader(cpu, cat)) {
      m_img.cpuFwVer = AsciiAt(cpu, cat + 11, 4);
      m_img.cpuWaitTime = Be16(cpu, cat + 6);
    } else {
      m_img.cpuWaitTime = waitA;
    }
  }
  if (m_set.updateCypressFw) {
    std::vector<uint8_t> cy;
    if (FileFault f = ReadCheckedFile(m_set.cypressCodeFile, &cy); f != FileFault::kNone)
      return Refuse(f, m_set.cypressCodeFile);
    m_img.cypressVer = AsciiAt(cy, kCypressVersionAt, 4);
  }
  if (!m_set.fw2MFile.empty()) {
    std::vector<uint8_t> f2;
    if (FileFault f = ReadCheckedFile(m_set.fw2MFile, &f2); f != FileFault::kNone)
      return Refuse(f, m_set.fw2MFile);
    m_img.fwVer2M = AsciiAt(f2, kFw2MVersionAt, 4);
  }
  return CheckOtherFiles();
}

bool CRenovaFn::CheckOtherFiles() {
  // Each file with the switch that sends it.
  const std::pair<const std::string*, bool> files[] = {
      {&m_set.codeFile, true},
      {&m_set.tableFile, true},
      {&m_set.slaveFwFile, true},
      {&m_set.oeeCodeFile, true},
      {&m_set.oeeTableFile, true},
      {&m_set.oeeFwFile, true},
      {&m_set.code2MFile, true},
      {&m_set.table2MFile, true},
      {&m_set.cpuTableFile, m_set.cpu1st},
      {&m_set.cpuFwCodeFile, m_set.cpu1st},
      {&m_set.controllerFile1, m_set.controller1st},
      {&m_set.controllerFile2, m_set.controller1st},
      {&m_set.nvramFile, m_set.updateNvram},
      {&m_szColorTableFile, m_set.enableTableSwitch},
  };
  // Entries marked true are checked whenever they name a file. The others only when their switch
  // is on.
  for (const auto& [path, used] : files) {
    if (!used || path->empty()) continue;
    // Only files that carry a checksum are read here; the write reads the rest when it needs
    // them, and skips one that is missing then, as before.
    struct stat st;
    // A file with no ".sha256" beside it is skipped here. One that is unreadable passes too,
    // because only kChecksum refuses.
    if (::lstat((*path + ".sha256").c_str(), &st) != 0 && errno == ENOENT) continue;
    if (ReadCheckedFile(*path, nullptr) == FileFault::kChecksum)
      return Refuse(FileFault::kChecksum, *path);
  }
  return true;
}

FileFault CRenovaFn::CombineTableToFW(const std::string& tablePath, std::span<uint8_t> image,
                                      uint32_t model) {
  struct Part {
    uint32_t from, size, to;
  };
  // Each part copies `size` table bytes from `from` to image offset `to`. The three-part layout
  // needs a table of at least 0x20800+16384 bytes.
  static constexpr Part kSingle[] = {{0, 16384, 0x4D000}};
  static constexpr Part kThree[] = {
      {0, 2048, 0x2E000}, {0x800, 131072, 0x30000}, {0x20800, 16384, 409600}};
  std::span<const Part> parts =
      models::kColorTableSinglePart.Has(model) ? std::span<const Part>(kSingle) : kThree;

  std::vector<uint8_t> table;
  // A table that cannot be read leaves the image as it is; one that fails its check stops the
  // write.
  const FileFault f = ReadCheckedFile(tablePath, &table);
  if (f == FileFault::kChecksum) return f;
  if (f != FileFault::kNone) return FileFault::kNone;
  // A table or image too short for every part is rejected whole, never half applied.
  for (const Part& p : parts)
    if (uint64_t{p.from} + p.size > table.size() || uint64_t{p.to} + p.size > image.size())
      return FileFault::kNone;
  // Reached only after every part was bounds-checked against both the table and the image.
  for (const Part& p : parts) std::memcpy(image.data() + p.to, table.data() + p.from, p.size);
  return FileFault::kNone;
}

void CRenovaFn::CombineTphCompensationToFW(CVelCmd* /*cmd*/, std::span<uint8_t> image,
                                           uint32_t model, uint8_t kind) {
  // Only main-image writes are patched, and only after GetTphCompensationTable found a valid
  // table. The table goes in unchanged at one of two fixed offsets, chosen by model.
  if (!m_img.needTphComp || kind != kKindMain || m_dev.tphComp.empty()) return;
  uint64_t at = models::kTphCompLowOffset.Has(model) ? 0x2C000 : 0xF4C00;
  // An image too short to hold the table at that offset is left unpatched.
  if (image.size() < at + m_dev.tphComp.size()) return;
  std::memcpy(image.data() + at, m_dev.tphComp.data(), m_dev.tphComp.size());
}

// Records the fault and the file for the caller. It always returns false, so callers can write
// `return Refuse(...)`.
bool CRenovaFn::Refuse(FileFault fault, const std::string& path) {
  m_eFileFault = fault;
  m_szFaultFile = path;
  return false;
}

bool CRenovaFn::ReadTphCompensation(CVelCmd& cmd, std::vector<uint8_t>* out) {
  out->clear();
  // On G2 ASIC printers and low-offset models, the table is read only when bit 0x10 of status byte
  // 22 is set.
  if (m_dev.g2Asic || models::kTphCompLowOffset.Has(m_dev.model)) {
    uint8_t rec[kErdcRsSize] = {0};
    if (cmd.DoCmdGetData(ERDC_RS, rec, sizeof rec) != kRcRead || !(rec[22] & 0x10)) return false;
  }
  if (cmd.DoCommand0(ERD_RTCV) != kRcRead) return false;
  uint8_t ver = cmd.GetResponseHeader()[3];
  // The fourth byte of the ERD_RTCV response header must lie in 'P'..'R'. Otherwise the printer is
  // treated as having no table.
  if (ver < 'P' || ver > 'R') return false;

  std::vector<uint8_t> table;
  table.reserve(kMaxTphCompLen);
  // Pieces are requested until a request fails or returns no data. The trailer test then decides
  // whether what was collected is a table.
  for (;;) {
    if (cmd.DoCommand0(0xE028) != kRcRead) break;
    uint32_t n = 0;
    const uint8_t* d = cmd.GetResponseData(&n);
    if (!d || n == 0) break;
    // More than the table can hold: reject rather than overrun.
    if (table.size() + n > kMaxTphCompLen) return false;
    table.insert(table.end(), d, d + n);
  }
  if (!TphTrailerValid(table)) return false;
  *out = std::move(table);
  return true;
}

// Earlier results are cleared first, so a failed open or read leaves no stale table to patch in.
uint32_t CRenovaFn::GetTphCompensationTable() {
  m_img.needTphComp = false;
  m_dev.tphComp.clear();
  m_dev.tphComp.shrink_to_fit();

  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  uint32_t err = OpenDevice(link, cmd);
  // Only a failed open returns nonzero. A printer without a valid table still returns 0, with
  // needTphComp false.
  if (err != kOpenOk) return err;
  m_img.needTphComp = ReadTphCompensation(cmd, &m_dev.tphComp);
  return 0;
}

}  // namespace kovo

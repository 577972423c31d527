// Renova.ini: the settings of one firmware set.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "localisation/profile.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_ini.h"

namespace kovo {

namespace {

// Accepts either case; returns -1 for anything that is not a hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reads up to two bytes, skipping spaces, '-' and ':'. A digit followed by a space or the end is a
// byte by itself. Traced: "01:2C" gives 0x012C, "1 2" gives 0x0102, "7" gives 0x0700 and "12345"
// gives 0x1234. Parsing stops at the first non-hex character and keeps the bytes read so far.
uint16_t ParseNvramAddr(std::string_view text) {
  uint8_t bytes[2] = {0, 0};
  int n = 0;
  size_t i = 0;
  while (i < text.size() && n < 2) {
    char c = text[i];
    if (c == ' ' || c == '-' || c == ':') {
      ++i;
      continue;
    }
    int hi = HexDigit(c);
    if (hi < 0) break;
    if (i + 1 >= text.size() || text[i + 1] == ' ') {
      bytes[n++] = static_cast<uint8_t>(hi);
      i += 1;
      continue;
    }
    int lo = HexDigit(text[i + 1]);
    if (lo < 0) break;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void CRenovaFn::SetExePath(const std::string& dir, RenovaView* owner) {
  m_set.exeDir = dir;
  while (m_set.exeDir.size() > 1 && m_set.exeDir.back() == '/') m_set.exeDir.pop_back();
  m_set.iniFile = m_set.exeDir + "/" + kRenovaIniName;
  m_pOwner = owner;
}

bool CRenovaFn::IniFileExists() const {
  return IsReadableFile(m_set.iniFile);
}

// Reads a file-name key into a path; returns whether the value was not empty.
bool CRenovaFn::ReadKeyPath(const ProfileFile& ini, const char* key, const char* def,
                            std::string* out, bool onlyIfNotEmpty) {
  // With onlyIfNotEmpty, an empty value leaves *out untouched. Without it, *out is overwritten
  // even when the value is empty.
  std::string v = ReadIniText(m_set.section, key, def, ini);
  if (v.empty() && onlyIfNotEmpty) return false;
  *out = PathOf(v);
  return !v.empty();
}

// Returns false only when the main firmware file is not a readable regular file. Fields read
// before that check keep their new values; the ones after it keep their previous values.
bool CRenovaFn::ReadFwSection(int index) {
  using namespace fwkey;
  // One reading for the whole section, so that its keys come from one version of the file.
  const ProfileFile ini(m_set.iniFile);
  m_set.section = FwSection(index, ini);
  const std::string& sec = m_set.section;
  auto text = [&](const char* key, const char* def) { return ReadIniText(sec, key, def, ini); };
  auto flag = [&](const char* key) { return ReadIniFlag(sec, key, ini); };
  auto number = [&](const char* key, int def) { return ini.GetInt(sec.c_str(), key, def); };
  // Some file keys default to the key's own name.
  auto path = [&](const char* key, std::string* out) { ReadKeyPath(ini, key, key, out, false); };
  auto pathIfSet = [&](const char* key, std::string* out) {
    return ReadKeyPath(ini, key, "", out, true);
  };

  struct ImageSet {
    const char *code, *table, *fw;
    std::string *codeOut, *tableOut, *fwOut;
  };
  // The 4M set, where there is one, takes the place of the 2M set.
  const ImageSet sets[] = {
      {kOeeCodeName, kOeeTableName, kOeeFwName, &m_set.oeeCodeFile, &m_set.oeeTableFile,
       &m_set.oeeFwFile},
      {kCodeName2M, kTableName2M, kFwName2M, &m_set.code2MFile, &m_set.table2MFile,
       &m_set.fw2MFile},
      {kCodeName4M, kTableName4M, kFwName4M, &m_set.code2MFile, &m_set.table2MFile,
       &m_set.fw2MFile},
  };
  // Both the 2M and the 4M rows write into the code2M fields, so a set 4M code key, read later,
  // overwrites the 2M paths. A row whose code key is empty leaves its fields alone.
  for (const ImageSet& set : sets) {
    if (!pathIfSet(set.code, set.codeOut)) continue;
    path(set.table, set.tableOut);
    path(set.fw, set.fwOut);
  }
  if (pathIfSet(kCodeName, &m_set.codeFile)) {
    path(kTableName, &m_set.tableFile);
    pathIfSet(kSlaveFwName, &m_set.slaveFwFile);
  }
  // An empty firmware key falls back to kFile.
  std::string fw = text(kFwName, "");
  if (fw.empty()) fw = text(kFile, "");
  m_set.fwFile = PathOf(fw);
  m_set.model = text(kModel, kModel);
  m_set.writeType = static_cast<uint8_t>(number(kWriteType, 0));

  if (!IsReadableFile(m_set.fwFile)) return false;

  m_set.cpu1st = flag(kCpu1st);
  m_set.showAction = flag(kActInfo);
  m_set.notCheckPidInBin = flag(kNoCheckPid);
  m_set.notWaitBusyBeforeWriteFw = flag(kNoWaitBusyBeforeWriteFw);
  m_set.supportModel2 = flag(kSupportModel2);
  // The value is read as hex; an empty or invalid value gives 0.
  m_set.binVerOffset =
      static_cast<uint32_t>(std::strtoul(text(kBinVerOffset, "").c_str(), nullptr, 16));
  if (m_set.cpu1st) {
    path(kCpuFile, &m_set.cpuFwFile);
    path(kCpuTable, &m_set.cpuTableFile);
    path(kCpuFwCode, &m_set.cpuFwCodeFile);
  }
  m_set.delay1 = static_cast<uint16_t>(number(kDelay1, 20));
  m_set.delay2 = static_cast<uint16_t>(number(kDelay2, 25));
  m_set.enableTableSwitch = flag(kEnableTableSwitch);
  m_set.disableOverwriteNewer = flag(kDisableOverwriteNewer);
  m_set.notWaitBurnOk = flag(kNotWaitBurnOk);
  m_set.notCheckBusyAtStartup = flag(kNotCheckBusyAtStartup);
  m_set.updateCypressFw = flag(kUpdateCypressFw);
  m_set.showSaVersion = flag(kShowSaVersion);
  // Each optional update is turned off when none of its files is named.
  if (m_set.updateCypressFw && !pathIfSet(kCypressFile, &m_set.cypressCodeFile))
    m_set.updateCypressFw = false;
  m_set.controller1st = flag(kUpdateControllerFw);
  if (m_set.controller1st) {
    bool one = pathIfSet(kControllerFile1, &m_set.controllerFile1);
    bool two = pathIfSet(kControllerFile2, &m_set.controllerFile2);
    if (!one && !two) m_set.controller1st = false;
  }
  m_set.writeUsbLog = flag(kWriteUsbLog);
  m_set.notResetPrinter = flag(kNotResetPrinter);
  m_set.plugAndBurn = flag(kPlugAndBurn);
  m_set.updateNvram = flag(kUpdateNvram);
  if (m_set.updateNvram) {
    // The address is parsed only when the NVRAM update is on; otherwise nvramAddr keeps its
    // previous value.
    m_set.nvramAddr = ParseNvramAddr(text(kNvramAddr, ""));
    pathIfSet(kNvramFile, &m_set.nvramFile);
  }
  return true;
}

// Returns false and leaves m_szColorTableFile as it was when the numbered table key is empty.
bool CRenovaFn::SelectColorMode(int n) {
  const std::string key = NumberedKey(fwkey::kTableFile, n);
  const std::string v = ReadIniText(m_set.section, key.c_str(), "", ProfileFile(m_set.iniFile));
  if (v.empty()) return false;
  m_szColorTableFile = PathOf(SplitTableFile(v).file);
  return true;
}

bool IsReadableFile(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO or device from blocking. Only a regular file counts as
  // readable.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

}  // namespace kovo

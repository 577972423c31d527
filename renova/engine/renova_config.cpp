// Renova.ini: the settings of one firmware set.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "localisation/profile.h"
#include "renova/engine/renova_fn.h"

namespace kovo {

namespace {

constexpr uint32_t kValueRoom = 512;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
  m_set.iniFile = m_set.exeDir + "/Renova.ini";
  m_pOwner = owner;
}

bool CRenovaFn::IniFileExists() const {
  return IsReadableFile(m_set.iniFile);
}

std::string CRenovaFn::ReadKey(const ProfileFile& ini, const char* key, const char* def) {
  return ini.GetText(m_set.section.c_str(), key, def, kValueRoom);
}

bool CRenovaFn::ReadBool(const ProfileFile& ini, const char* key) {
  return ini.GetInt(m_set.section.c_str(), key, 0) == 1;
}

// Reads a file-name key into a path; returns whether the value was not empty.
bool CRenovaFn::ReadKeyPath(const ProfileFile& ini, const char* key, const char* def,
                            std::string* out, bool onlyIfNotEmpty) {
  std::string v = ReadKey(ini, key, def);
  if (v.empty() && onlyIfNotEmpty) return false;
  *out = PathOf(v);
  return !v.empty();
}

bool CRenovaFn::ReadFwSection(int index) {
  // One reading for the whole section, so that its keys come from one version of the file.
  const ProfileFile ini(m_set.iniFile);
  std::string name = "FW_INFO" + std::to_string(index);
  // The section is decided by the reader that reads its keys, so that a UTF-16 file
  // (which a byte search cannot see into) chooses the same section.
  if (index == 1 && !ini.SectionHasText(name.c_str())) name = "FW_INFO";
  m_set.section = name;

  if (ReadKeyPath(ini, "OeeCodeName", "", &m_set.oeeCodeFile, true)) {
    ReadKeyPath(ini, "OeeTableName", "OeeTableName", &m_set.oeeTableFile, false);
    ReadKeyPath(ini, "OeeFwName", "OeeFwName", &m_set.oeeFwFile, false);
  }
  if (ReadKeyPath(ini, "CodeName2M", "", &m_set.code2MFile, true)) {
    ReadKeyPath(ini, "TableName2M", "TableName2M", &m_set.table2MFile, false);
    ReadKeyPath(ini, "FwName2M", "FwName2M", &m_set.fw2MFile, false);
  }
  if (ReadKeyPath(ini, "CodeName4M", "", &m_set.code2MFile, true)) {
    ReadKeyPath(ini, "TableName4M", "TableName4M", &m_set.table2MFile, false);
    ReadKeyPath(ini, "FwName4M", "FwName4M", &m_set.fw2MFile, false);
  }
  if (ReadKeyPath(ini, "CodeName", "", &m_set.codeFile, true)) {
    ReadKeyPath(ini, "TableName", "TableName", &m_set.tableFile, false);
    ReadKeyPath(ini, "SlaveFwName", "", &m_set.slaveFwFile, true);
  }
  std::string fw = ReadKey(ini, "FwName");
  if (fw.empty()) fw = ReadKey(ini, "File");
  m_set.fwFile = PathOf(fw);
  m_set.model = ReadKey(ini, "Model", "Model");
  m_set.writeType = static_cast<uint8_t>(ini.GetInt(m_set.section.c_str(), "WriteType", 0));

  if (!IsReadableFile(m_set.fwFile)) return false;

  m_set.cpu1st = ReadBool(ini, "Cpu1st");
  m_set.showAction = ReadBool(ini, "ActInfo");
  m_set.notCheckPidInBin = ReadBool(ini, "NoCheckPid");
  m_set.notWaitBusyBeforeWriteFw = ReadBool(ini, "NoWaitBusyBeforeWriteFW");
  m_set.supportModel2 = ReadBool(ini, "SupportModel2");
  m_set.binVerOffset =
      static_cast<uint32_t>(std::strtoul(ReadKey(ini, "BinVerOffset").c_str(), nullptr, 16));
  if (m_set.cpu1st) {
    ReadKeyPath(ini, "CpuFile", "CpuFile", &m_set.cpuFwFile, false);
    ReadKeyPath(ini, "CpuTable", "CpuTable", &m_set.cpuTableFile, false);
    ReadKeyPath(ini, "CpuFwCode", "CpuFwCode", &m_set.cpuFwCodeFile, false);
  }
  m_set.delay1 = static_cast<uint16_t>(ini.GetInt(m_set.section.c_str(), "Delay1", 20));
  m_set.delay2 = static_cast<uint16_t>(ini.GetInt(m_set.section.c_str(), "Delay2", 25));
  m_set.enableTableSwitch = ReadBool(ini, "EnableTableSwitch");
  m_set.disableOverwriteNewer = ReadBool(ini, "DisableOverwriteNewer");
  m_set.notWaitBurnOk = ReadBool(ini, "NotWaitBurnOK");
  m_set.notCheckBusyAtStartup = ReadBool(ini, "NotCheckBusyAtStartup");
  m_set.updateCypressFw = ReadBool(ini, "UpdateCypressFw");
  m_set.showSaVersion = ReadBool(ini, "ShowSAversion");
  if (m_set.updateCypressFw && !ReadKeyPath(ini, "CypressFile", "", &m_set.cypressCodeFile, true))
    m_set.updateCypressFw = false;
  m_set.controller1st = ReadBool(ini, "UpdateControllerFw");
  if (m_set.controller1st) {
    bool one = ReadKeyPath(ini, "ControllerFile1", "", &m_set.controllerFile1, true);
    bool two = ReadKeyPath(ini, "ControllerFile2", "", &m_set.controllerFile2, true);
    if (!one && !two) m_set.controller1st = false;
  }
  m_set.writeUsbLog = ReadBool(ini, "WriteUsbLog");
  m_set.notResetPrinter = ReadBool(ini, "NotResetPrinter");
  m_set.plugAndBurn = ReadBool(ini, "PlugAndBurn");
  m_set.updateNvram = ReadBool(ini, "UpdateNvram");
  if (m_set.updateNvram) {
    m_set.nvramAddr = ParseNvramAddr(ReadKey(ini, "NvramAddr"));
    ReadKeyPath(ini, "NvramFile", "", &m_set.nvramFile, true);
  }
  return true;
}

bool CRenovaFn::SelectColorMode(int n) {
  std::string key = "TableFile" + std::to_string(n);
  std::string v = ReadKey(ProfileFile(m_set.iniFile), key.c_str());
  if (v.empty()) return false;
  m_szColorTableFile = PathOf(v.substr(0, v.find(',')));
  return true;
}

bool IsReadableFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

}  // namespace kovo

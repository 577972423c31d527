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
  m_szExePath = dir;
  while (m_szExePath.size() > 1 && m_szExePath.back() == '/') m_szExePath.pop_back();
  m_szIniFile = m_szExePath + "/Renova.ini";
  m_pOwner = owner;
}

bool CRenovaFn::IniFileExists() const {
  return IsReadableFile(m_szIniFile);
}

std::string CRenovaFn::ReadKey(const char* key, const char* def) {
  char buf[kValueRoom];
  GetPrivateProfileString(m_szSection.c_str(), key, def, buf, sizeof buf, m_szIniFile);
  return buf;
}

bool CRenovaFn::ReadBool(const char* key) {
  return GetPrivateProfileInt(m_szSection.c_str(), key, 0, m_szIniFile) == 1;
}

// Reads a file-name key into a path; returns whether the value was not empty.
bool CRenovaFn::ReadKeyPath(const char* key, const char* def, std::string* out,
                            bool onlyIfNotEmpty) {
  std::string v = ReadKey(key, def);
  if (v.empty() && onlyIfNotEmpty) return false;
  *out = PathOf(v);
  return !v.empty();
}

bool CRenovaFn::ReadFwSection(int index) {
  std::string name = "FW_INFO" + std::to_string(index);
  // The section is decided by the reader that reads its keys, so that a UTF-16 file
  // (which a byte search cannot see into) chooses the same section.
  if (index == 1 && !ProfileSectionHasText(name.c_str(), m_szIniFile)) name = "FW_INFO";
  m_szSection = name;

  if (ReadKeyPath("OeeCodeName", "", &m_szOeeCodeFile, true)) {
    ReadKeyPath("OeeTableName", "OeeTableName", &m_szOeeTableFile, false);
    ReadKeyPath("OeeFwName", "OeeFwName", &m_szOeeFwFile, false);
  }
  if (ReadKeyPath("CodeName2M", "", &m_szCode2MFile, true)) {
    ReadKeyPath("TableName2M", "TableName2M", &m_szTable2MFile, false);
    ReadKeyPath("FwName2M", "FwName2M", &m_szFw2MFile, false);
  }
  if (ReadKeyPath("CodeName4M", "", &m_szCode2MFile, true)) {
    ReadKeyPath("TableName4M", "TableName4M", &m_szTable2MFile, false);
    ReadKeyPath("FwName4M", "FwName4M", &m_szFw2MFile, false);
  }
  if (ReadKeyPath("CodeName", "", &m_szCodeFile, true)) {
    ReadKeyPath("TableName", "TableName", &m_szTableFile, false);
    ReadKeyPath("SlaveFwName", "", &m_szSlaveFwFile, true);
  }
  std::string fw = ReadKey("FwName");
  if (fw.empty()) fw = ReadKey("File");
  m_szFwFile = PathOf(fw);
  m_szModel = ReadKey("Model", "Model");
  m_byWriteType =
      static_cast<uint8_t>(GetPrivateProfileInt(m_szSection.c_str(), "WriteType", 0, m_szIniFile));

  if (!IsReadableFile(m_szFwFile)) return false;

  m_bCpu1st = ReadBool("Cpu1st");
  m_bShowAction = ReadBool("ActInfo");
  m_bNotCheckPidInBin = ReadBool("NoCheckPid");
  m_bNotWaitBusyBeforeWriteFW = ReadBool("NoWaitBusyBeforeWriteFW");
  m_bSupportModel2 = ReadBool("SupportModel2");
  m_dwBinVerOffset =
      static_cast<uint32_t>(std::strtoul(ReadKey("BinVerOffset").c_str(), nullptr, 16));
  if (m_bCpu1st) {
    ReadKeyPath("CpuFile", "CpuFile", &m_szCpuFwFile, false);
    ReadKeyPath("CpuTable", "CpuTable", &m_szCpuTableFile, false);
    ReadKeyPath("CpuFwCode", "CpuFwCode", &m_szCpuFwCodeFile, false);
  }
  m_wDelay1 =
      static_cast<uint16_t>(GetPrivateProfileInt(m_szSection.c_str(), "Delay1", 20, m_szIniFile));
  m_wDelay2 =
      static_cast<uint16_t>(GetPrivateProfileInt(m_szSection.c_str(), "Delay2", 25, m_szIniFile));
  m_bEnableTableSwitch = ReadBool("EnableTableSwitch");
  m_bDisableOverwriteNewer = ReadBool("DisableOverwriteNewer");
  m_bNotWaitBurnOK = ReadBool("NotWaitBurnOK");
  m_bNotCheckBusyAtStartup = ReadBool("NotCheckBusyAtStartup");
  m_bUpdateCypressFw = ReadBool("UpdateCypressFw");
  m_bShowSAversion = ReadBool("ShowSAversion");
  if (m_bUpdateCypressFw && !ReadKeyPath("CypressFile", "", &m_szCypressCodeFile, true))
    m_bUpdateCypressFw = false;
  m_bController1st = ReadBool("UpdateControllerFw");
  if (m_bController1st) {
    bool one = ReadKeyPath("ControllerFile1", "", &m_szControllerFile1, true);
    bool two = ReadKeyPath("ControllerFile2", "", &m_szControllerFile2, true);
    if (!one && !two) m_bController1st = false;
  }
  m_bWriteUsbLog = ReadBool("WriteUsbLog");
  m_bNotResetPrinter = ReadBool("NotResetPrinter");
  m_bPlugAndBurn = ReadBool("PlugAndBurn");
  m_bUpdateNvram = ReadBool("UpdateNvram");
  if (m_bUpdateNvram) {
    m_wNvramAddr = ParseNvramAddr(ReadKey("NvramAddr"));
    ReadKeyPath("NvramFile", "", &m_szNvramFile, true);
  }
  return true;
}

bool CRenovaFn::SelectColorMode(int n) {
  std::string key = "TableFile" + std::to_string(n);
  std::string v = ReadKey(key.c_str());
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

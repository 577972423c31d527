// Device queries before an update: versions, option bits, board type, preheat setting.

#include <strings.h>

#include <cstring>

#include "model/model_groups.h"
#include "platform/clock.h"
#include "protocol/velcmd.h"
#include "renova/engine/renova_fn.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

constexpr uint16_t kCmdStandalone = 0x800E;
constexpr uint16_t kCmdPrinterInfo = 0x8008;
constexpr uint16_t kCmdCypressVersion = 0x800B;
constexpr uint16_t kCmdNvramRead8 = 0x8405;
constexpr uint16_t kCmdNvramWrite8 = 0x8407;
constexpr uint8_t kPreheatMark = 0xA5;
constexpr uint32_t kPreheatMaxPrints = 20;

// Copies at most max bytes of the response, then cuts at the first NUL. For example, a 5-byte
// answer "AB\0CD" gives "AB". With no response data it gives "".
std::string DataText(const CVelCmd& cmd, uint32_t max = 0x10000) {
  uint32_t n = 0;
  const uint8_t* d = cmd.GetResponseData(&n);
  if (!d) return "";
  std::string s(reinterpret_cast<const char*>(d), std::min(n, max));
  s.resize(std::strlen(s.c_str()));
  return s;
}

// One NVRAM byte (8-bit address); 0 and false when the read gives no data.
bool ReadNvram8(CVelCmd& cmd, uint8_t addr, uint8_t* value) {
  *value = 0;
  // Because the value is preset to 0, a caller that ignores the result still reads 0 after a
  // failed read.
  if (cmd.DoCommand1(kCmdNvramRead8, addr) != kRcRead) return false;
  uint32_t n = 0;
  const uint8_t* d = cmd.GetResponseData(&n);
  if (!d || n == 0) return false;
  *value = d[0];
  return true;
}

}  // namespace

// Packs the two ids as vid<<16|pid; for example, vid 0x1234 and pid 0x0001 give 0x12340001.
// Returns the image's own model when the device matches it. Otherwise it returns model 19 when the
// image is not for a first-generation controller and the device has 19's id. It returns 0 when the
// path has no ids or neither case applies.
uint32_t ModelForImage(const std::string& path, uint32_t imageModel) {
  uint16_t vid = 0, pid = 0;
  if (!ParseVidPid(path, &vid, &pid)) return 0;
  const uint32_t id = uint32_t{vid} << 16 | pid;
  const ModelTable& t = ModelTable::Updater();
  if (imageModel != 0 && id == t.UsbId(imageModel)) return imageModel;
  if (!IsFirstGenController(imageModel) && id == t.UsbId(19)) return 19;
  return 0;
}

// When the image does not fit the device, the name comes from whatever model the table maps to its
// USB id. The result is "" if none is found.
std::string PrinterModelName(const std::string& path, uint32_t imageModel) {
  uint32_t m = ModelForImage(path, imageModel);
  if (m == 0) {
    uint16_t vid = 0, pid = 0;
    if (ParseVidPid(path, &vid, &pid))
      m = ModelTable::Updater().ModelByUsbId(uint32_t{vid} << 16 | pid);
  }
  return m ? ModelTable::Updater().ShortName(m) : "";
}

// A path that does not parse is returned whole as the serial.
std::string PrinterSerial(const std::string& path) {
  DevicePathParts parts;
  return ParseDevicePath(path, &parts) ? parts.instance : path;
}

// Compares only the first four characters, without case. A shorter string compares as much as it
// has.
bool SameVersion(std::string_view device, std::string_view image) {
  return CompareNoCase(device.substr(0, 4), image.substr(0, 4)) == 0;
}

CRenovaFn::CRenovaFn() = default;
CRenovaFn::~CRenovaFn() = default;

void CRenovaFn::StartLog(CUsbLink& link, CVelCmd& cmd) {
  cmd.SetLogEnable(1, "Renova", true);
  if (link.Log().IsOpen()) m_szLogFile = link.Log().Path();
}

// The 64-byte alignment is set before opening. In plug-and-burn mode the printer is opened by its
// path; otherwise the first instance of the model is opened. Logging starts only after a
// successful open.
uint32_t CRenovaFn::OpenDevice(CUsbLink& link, CVelCmd& cmd) {
  cmd.m_bAlign64 = !m_dev.g2Asic;
  uint32_t err = ByPath() ? link.OpenUsbByLink(m_dev.path)
                          : link.OpenUsb(m_dev.model, 1, kEnumMode, kOpenMode);
  if (err == kOpenOk && m_set.writeUsbLog) StartLog(link, cmd);
  return err;
}

// Resets the two flags first so that values from an earlier call do not remain. Returns false when
// the open or the version query fails, and also when the version is empty, in which case fwVer
// becomes "N/A". The later queries only fill in the other fields.
bool CRenovaFn::AskOldFwVersion() {
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  m_dev.usbControllerSilent = false;
  m_dev.controllerUpdate = true;
  if (OpenDevice(link, cmd) != kOpenOk) return false;

  char ver[256] = {0};
  if (cmd.QueryFwVersion(ver, sizeof ver) != kRcRead) return false;
  m_dev.fwVer = ver;
  bool ok = !m_dev.fwVer.empty();
  if (!ok) m_dev.fwVer = "N/A";

  uint32_t dev = m_dev.model;
  if (models::kStandaloneVersion.Has(dev)) {
    m_dev.fwVerSa = "N/A";
    if (cmd.DoCommand0(kCmdStandalone) == kRcRead) {
      // The buffer is zero-filled and the copy stops at 252 of its 256 bytes, so both strstr calls
      // always find a terminating NUL.
      char buf[256] = {0};
      uint32_t n = 0;
      if (const uint8_t* d = cmd.GetResponseData(&n))
        std::memcpy(buf, d, std::min<uint32_t>(n, 252));
      static constexpr char kTag[] = "Standalone ver:";
      // The tag is searched from byte 1, then from 2 plus the value of byte 0. For example,
      // buf[0]=10 searches from byte 12. The bound keeps that start inside the copied area.
      const char* hit = std::strstr(buf + 1, kTag);
      uint32_t second = 2u + static_cast<uint8_t>(buf[0]);
      if (!hit && second < 252) hit = std::strstr(buf + second, kTag);
      if (hit) m_dev.fwVerSa = hit + std::strlen(kTag);
    }
  }
  if (models::kSlaveProcessor.Has(dev) && cmd.DoCommand0(kCmdPrinterInfo) == kRcRead) {
    uint32_t n = 0;
    const uint8_t* d = cmd.GetResponseData(&n);
    // Only bit 0 of the first byte is tested. A clear bit leaves slaveFwNeeded as it was.
    if (d && n > 0 && (d[0] & 1)) m_dev.slaveFwNeeded = true;
  }
  if (m_set.updateCypressFw && cmd.DoCommand0(kCmdCypressVersion) == kRcRead) {
    uint32_t n = 0;
    // An answer with no data marks the controller as silent; a failed command changes neither
    // field.
    if (cmd.GetResponseData(&n) && n > 0)
      m_dev.cypressVer = DataText(cmd);
    else
      m_dev.usbControllerSilent = true;
  }
  if (m_set.controller1st && models::kControllerBoard.Has(dev)) {
    uint8_t rec[kErdcRsSize] = {0};
    // Only a successful read with bit 0x20 of byte 23 clear turns controllerUpdate off. A failed
    // read keeps it true.
    if (cmd.DoCmdGetData(ERDC_RS, rec, sizeof rec) == kRcRead && !(rec[23] & 0x20))
      m_dev.controllerUpdate = false;
  }
  return ok;
}

// Tries instances 1 to count, closing the previous link each time. An instance that fails to open
// is left out. One whose version query fails is listed with an empty version.
std::vector<PrinterVersion> CRenovaFn::AskAllFwVersions() {
  std::vector<PrinterVersion> out;
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  cmd.m_bAlign64 = !m_dev.g2Asic;
  const uint32_t count = link.EnumDeviceNum(m_dev.model, kEnumMode);
  for (uint32_t inst = 1; inst <= count; ++inst) {
    link.CloseUsb();
    if (link.OpenUsb(m_dev.model, inst, kEnumMode, kOpenMode) != kOpenOk) continue;
    char ver[256] = {0};
    PrinterVersion p{link.m_szSymbolicLink, ""};
    if (cmd.QueryFwVersion(ver, sizeof ver) == kRcRead) p.version = ver;
    out.push_back(std::move(p));
  }
  return out;
}

bool CRenovaFn::CheckDeviceAtStartup(std::string* text) {
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  cmd.m_bAlign64 = !m_dev.g2Asic;
  // When not opening by path, it opens by the image's model rather than the device's.
  uint32_t err = ByPath() ? link.OpenUsbByLink(m_dev.path)
                          : link.OpenUsb(m_img.model, 1, kEnumMode, kOpenMode);
  if (err == kOpenOk && m_set.writeUsbLog) StartLog(link, cmd);
  // The text is "N/A" when no link opened, and empty when the printer-info query gives no data.
  if (!link.IsOpen()) {
    if (text) *text = "N/A";
    return false;
  }
  if (!m_set.notCheckBusyAtStartup) cmd.WaitBusy(500, false, true);
  uint32_t n = 0;
  if (cmd.DoCommand0(kCmdPrinterInfo) == kRcRead && cmd.GetResponseData(&n) && n > 0) {
    if (text) *text = DataText(cmd);
    return true;
  }
  if (text) text->clear();
  return false;
}

int CRenovaFn::CheckCardBoardType() {
  // Models in this group return 1 without opening the device. A failed open returns 0.
  if (models::kControllerFile1Always.Has(m_dev.model)) return 1;
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  if (OpenDevice(link, cmd) != kOpenOk) return 0;
  uint8_t fa = 0, fb = 0, f0 = 0;
  ReadNvram8(cmd, 0xFA, &fa);
  ReadNvram8(cmd, 0xFB, &fb);
  ReadNvram8(cmd, 0xF0, &f0);
  // Failed reads leave 0 here. Traced: fa 0xA1 with f0 0xA0 gives 2; fa 0xA1 otherwise gives 1;
  // any other fa gives 0 only when fb is 1, else 1. So an unreadable fa and fb give 1.
  if (fa == 0xA1) return f0 == 0xA0 ? 2 : 1;
  return fb != 1 ? 1 : 0;
}

void CRenovaFn::TurnOffPreheat(bool reset) {
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  if (OpenDevice(link, cmd) != kOpenOk) return;
  uint8_t mark = 0;
  // Nothing is written when the mark cannot be read or already equals kPreheatMark.
  if (!ReadNvram8(cmd, 156, &mark) || mark == kPreheatMark) return;
  uint32_t count = 0;
  if (cmd.QueryPrintedCount(&count) != kRcRead) {
    // The printed count is asked once more after a relink; a second failure writes nothing.
    if (!cmd.WaitRelinkUsb(true, 0) || cmd.QueryPrintedCount(&count) != kRcRead) return;
  }
  // Only printers with fewer than kPreheatMaxPrints prints are changed: a count of 19 is written,
  // a count of 20 is not.
  if (count >= kPreheatMaxPrints) return;
  cmd.DoCommand2(kCmdNvramWrite8, 156, kPreheatMark);
  cmd.DoCommand2(kCmdNvramWrite8, 157, 1);
  if (!reset) return;
  Clock& clock = TheClock();
  // Bounded: a printer that never settles must not hold the program forever.
  for (int i = 0; i < 600 && cmd.IsBusy(false); ++i) clock.SleepMs(500);
  cmd.DoCommand1(RESET_PRINTER, 1);
  clock.SleepMs(2000);
  for (int i = 0; i < 600 && cmd.IsBusy(false); ++i) clock.SleepMs(500);
}

}  // namespace kovo

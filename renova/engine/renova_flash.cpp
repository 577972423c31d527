// The flash write: sending images, waiting for the burn, verifying and restarting.

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "model/model_groups.h"
#include "platform/clock.h"
#include "protocol/velcmd.h"
#include "renova/engine/builtin_data.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_view.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

constexpr uint16_t kCmdEndOfData = 0x8307;
constexpr uint16_t kCmdDataBlock = 0x8308;
constexpr uint16_t kCmdFlashData = 0x8301;
constexpr uint16_t kCmdNvramRead16 = 0x8408;
constexpr uint16_t kCmdNvramWrite16 = 0x8409;
constexpr uint16_t kCmdNvramWrite8 = 0x8407;
constexpr uint32_t kOpenTries = 30;
// Rounds of "reopen, then wait until idle" before a printer that never settles is given up.
constexpr uint32_t kSettleRounds = 3;
constexpr uint64_t kControllerBudgetMs = 60000;

bool IsFatal(uint32_t e) {
  return e == kErrFatal501FE || e == kErrFatal30302 || e == kErrFatal30402;
}

// The device errors the final check reports; anything else counts as no error.
bool IsFinalCheckError(uint32_t e) {
  if (e >= 0x1300 && e <= 0x1308) return true;
  switch (e) {
    case 0x501FE:
    case 0x30302:
    case 0x30402:
    case 0x30701:
    case 0x30802:
    case 0x30D02:
    case 0x31002:
    case 0x31101:
      return true;
    default:
      return false;
  }
}

// A pause in which the printer must act on its own (leave the bus to burn, come back). Under a
// real clock it never drops below a few real milliseconds, so that a shrunk time scale still
// leaves a printer (or the emulator) the moment it needs.
void PrinterPause(Clock& clock, uint32_t ms) {
  clock.SleepMs(ms);
  if (auto* real = dynamic_cast<RealClock*>(&clock); real && real->Scale() * ms < 20.0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Tries of the version read after a burn.
constexpr uint32_t kVersionReadTries = 3;

void PauseBeforeRetry(Clock& clock) {
  PrinterPause(clock, 1000);
}

// Whether a request went out whole: it was answered, or only its answer is missing or bad. A
// request that could not be written never reached the printer.
bool ReachedPrinter(uint8_t rc) {
  return rc >= kRcRead && rc <= kRcNetPeerClosed;
}

constexpr uint16_t kCmdUsbControllerVersion = 0x800B;
constexpr size_t kUsbControllerVersionAt = 70;

// The version a USB-controller image carries ("" when it is too short to carry one).
std::string UsbControllerImageVersion(std::span<const uint8_t> img) {
  if (img.size() < kUsbControllerVersionAt + 4) return "";
  std::string v(reinterpret_cast<const char*>(img.data() + kUsbControllerVersionAt), 4);
  return v.substr(0, v.find('\0'));
}

// Whether the USB controller behind `cmd` reports `version` (its first four characters).
bool ReportsUsbControllerVersion(CVelCmd& cmd, const std::string& version) {
  if (cmd.DoCommand0(kCmdUsbControllerVersion) != kRcRead) return false;
  uint32_t n = 0;
  const uint8_t* d = cmd.GetResponseData(&n);
  if (!d || n == 0) return false;
  std::string v(reinterpret_cast<const char*>(d), std::min<uint32_t>(n, 4));
  v = v.substr(0, v.find('\0'));
  return strncasecmp(v.c_str(), version.c_str(), 4) == 0 && v.size() == version.size();
}

// What identifies the contents of a file without reading it.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
  struct stat st;
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

struct SharedFile {
  FileStamp file, sum;
  std::weak_ptr<const std::vector<uint8_t>> data;
};

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> SharedCheckedFile(const std::string& path,
                                                              FileFault* fault) {
  static std::mutex mu;
  static std::map<std::string, SharedFile> files;
  std::lock_guard<std::mutex> lock(mu);
  const FileStamp file = StampOf(path), sum = StampOf(path + ".sha256");
  SharedFile& e = files[path];
  if (file.exists && e.file == file && e.sum == sum)
    if (auto held = e.data.lock()) {
      *fault = FileFault::kNone;
      return held;
    }
  auto data = std::make_shared<std::vector<uint8_t>>();
  *fault = ReadCheckedFile(path, data.get());
  if (*fault != FileFault::kNone) {
    files.erase(path);
    return nullptr;
  }
  // Shared only when nothing changed while it was read.
  if (StampOf(path) == file && StampOf(path + ".sha256") == sum)
    e = SharedFile{file, sum, data};
  else
    files.erase(path);
  return data;
}

bool CRenovaFn::WaitStep(CVelCmd* cmd) {
  if (!m_set.notWaitBusyBeforeWriteFw) return cmd->WaitBusy(500, false, true) != kWaitBusyTimedOut;
  TheClock().SleepMs(2000);
  return true;
}

void CRenovaFn::Phase(uint32_t phase, uint32_t value, uint32_t total) {
  if (RenovaView* v = m_pPhaseView ? m_pPhaseView : m_pOwner)
    v->OnWritePhase(m_szPhasePath, phase, value, total);
}

uint8_t CRenovaFn::SendBinDataToDevice(CVelCmd* cmd, uint16_t code, std::span<const uint8_t> data,
                                       uint32_t chunk, bool flag) {
  if (data.empty() || chunk == 0) return 0;
  uint8_t rc = 0;
  for (size_t at = 0; at < data.size(); at += chunk) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - at));
    if (code == kCmdDataBlock) {
      rc = cmd->DoCmdSendData(code, data.data() + at, n, flag);
    } else {
      uint32_t len = n + 3;
      uint8_t hdr[6] = {0xA5, static_cast<uint8_t>(len >> 8),  static_cast<uint8_t>(len),
                        0x40, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
      rc = cmd->SendCommand(hdr, sizeof hdr, data.data() + at, n, true);
    }
    if (rc != kRcWritten && rc != kRcRead) break;
    if (m_bReportChunks)
      Phase(kPhaseSending, static_cast<uint32_t>(at + n), static_cast<uint32_t>(data.size()));
  }
  return rc;
}

// Announce, (wait,) blocks, end of data.
int CRenovaFn::SendBlock(CVelCmd* cmd, uint8_t dataKind, std::span<const uint8_t> data,
                         bool waitFirst, bool waitAfterAnnounce, bool reportSending) {
  if (waitFirst && !WaitStep(cmd)) return 2;
  if (cmd->DoCommand1(ESD_SDS, dataKind) != kRcRead) return 2;
  if (waitAfterAnnounce && !WaitStep(cmd)) return 2;
  m_bReportChunks = reportSending;
  uint8_t rc = SendBinDataToDevice(cmd, kCmdDataBlock, data, kG2BlockSize, false);
  m_bReportChunks = false;
  if (rc != kRcRead) return 2;
  // The printer has every byte once the blocks were answered; a lost answer to the closing
  // command does not stop it from burning.
  const uint8_t rc2 = cmd->DoCommand0(kCmdEndOfData);
  // A closing command that never went out closed nothing: the printer has no image to burn.
  if (!ReachedPrinter(rc2)) return 2;
  TheClock().SleepMs(500);
  return rc2 == kRcRead ? 0 : 1;
}

void CRenovaFn::InitializeSDRAM(CVelCmd* cmd) {
  static constexpr uint8_t kRegs[5][3] = {{0xFC, 0x1A, 0x04},
                                          {0xFC, 0x18, 0xA0},
                                          {0xFC, 0x19, 0x50},
                                          {0xFC, 0x1A, 0x02},
                                          {0xFC, 0x1A, 0x01}};
  for (const auto& r : kRegs) cmd->SendAsicRegisterPara(r[0], r[1], r[2]);
}

bool CRenovaFn::SendFinalBinDataToDeviceG2(CVelCmd* cmd, std::span<const uint8_t> image,
                                           uint8_t writeType, uint8_t dataKind,
                                           const std::string& codePath,
                                           const std::string& tablePath) {
  // Every file is read before the first byte goes out.
  std::vector<uint8_t> code, table, slave;
  if (!codePath.empty() && ReadCheckedFile(codePath, &code) != FileFault::kNone) return false;
  if (!tablePath.empty() && ReadCheckedFile(tablePath, &table) != FileFault::kNone) return false;
  bool haveSlave = false;
  if (!ReadSlaveImage(&slave, &haveSlave)) return false;
  return SendG2(cmd, image, writeType, dataKind, codePath.empty() ? nullptr : &code,
                tablePath.empty() ? nullptr : &table, haveSlave ? &slave : nullptr);
}

bool CRenovaFn::SendG2(CVelCmd* cmd, std::span<const uint8_t> image, uint8_t writeType,
                       uint8_t dataKind, const std::vector<uint8_t>* code,
                       const std::vector<uint8_t>* table, const std::vector<uint8_t>* slave) {
  Clock& clock = TheClock();
  m_bDataComplete = false;
  uint32_t dev = cmd->LinkedModel();
  if (dataKind != 3) InitializeSDRAM(cmd);

  if (code) {
    if (SendBlock(cmd, 0, *code, false, true) != 0) return true;
  } else if (writeType == kKindMain) {
    std::span<const uint8_t> builtIn = BuiltInBurnCode(dev);
    if (!builtIn.empty() && SendBlock(cmd, 0, builtIn, false, true) != 0) return true;
    clock.SleepMs(500);
    if (!WaitStep(cmd)) return true;
  }

  if (table) {
    if (SendBlock(cmd, 1, *table, true, true) != 0 || !WaitStep(cmd)) return true;
  } else if (writeType == kKindMain) {
    std::span<const uint8_t> builtIn = BuiltInTable(dev);
    if (!builtIn.empty() && SendBlock(cmd, 1, builtIn, false, true) != 0) return true;
    clock.SleepMs(500);
    if (!WaitStep(cmd)) return true;
  }

  bool slaveNext = m_dev.slaveFwNeeded && slave && !slave->empty();
  int r = SendBlock(cmd, dataKind, image, false, true, true);
  if (r == 2) return true;
  if (r == 1) {
    // Nothing more is sent to a printer whose answers went missing.
    m_bDataComplete = !slaveNext;
    return true;
  }
  if (slaveNext && SendBlock(cmd, 3, *slave, true, true) == 2) return true;
  m_bDataComplete = true;
  return true;
}

bool CRenovaFn::SendCypressCodeToDeviceG2(CVelCmd* cmd, std::span<const uint8_t> image) {
  m_bDataComplete = false;
  if (CUsbLink* link = cmd->Link()) link->SetTimeOut(10000, 10000);
  TheClock().SleepMs(2000);
  if (cmd->DoCommand1(ESD_SDS, 6) != kRcRead) return true;
  m_bReportChunks = true;
  uint8_t rc = SendBinDataToDevice(cmd, kCmdDataBlock, image, kCypressBlockSize, true);
  m_bReportChunks = false;
  if (rc != kRcRead) return true;
  // A lost closing answer: the burn wait decides; a closing command not sent: nothing to burn.
  if (!ReachedPrinter(cmd->DoCommand0(kCmdEndOfData))) return true;
  TheClock().SleepMs(500);
  m_bDataComplete = true;
  return true;
}

bool CRenovaFn::ExtWriteFlash(CVelCmd* cmd, std::span<const uint8_t> image, uint8_t writePath) {
  m_bDataComplete = false;
  if (cmd->DoCommand1(ExtWriteFlashStart, writePath) != kRcRead) return true;
  m_bReportChunks = true;
  uint8_t rc = SendBinDataToDevice(cmd, kCmdFlashData, image, kG2BlockSize, true);
  m_bReportChunks = false;
  if (rc != kRcWritten) return true;
  // A lost closing answer: the burn wait decides; a closing command not sent: nothing to burn.
  if (!ReachedPrinter(cmd->DoCommand0(ExtWriteFlashEnd))) return true;
  TheClock().SleepMs(500);
  m_bDataComplete = true;
  return true;
}

uint32_t CRenovaFn::CountPrinters(CUsbLink& link, uint32_t model) {
  return ByPath() ? 1 : link.EnumDeviceNum(model, kEnumMode);
}

uint32_t CRenovaFn::OpenInstance(CUsbLink& link, CVelCmd& cmd, uint32_t model, uint32_t instance) {
  link.CloseUsb();
  uint32_t err = ByPath() ? link.OpenUsbByLink(m_dev.path)
                          : link.OpenUsb(model, instance, kEnumMode, kOpenMode);
  if (err == kOpenOk && m_set.writeUsbLog) StartLog(link, cmd);
  return err;
}

bool CRenovaFn::DoWriteFlash(const FlashWrite& w) {
  const uint32_t model = w.model, modelAfterBurn = w.modelAfterBurn;
  const std::string& image = w.image;
  const std::string& table = w.colorTable;
  const uint8_t writePath = w.writePath;
  const uint16_t burnSeconds = w.burnSeconds;
  const uint8_t kind = w.kind;
  Clock& clock = TheClock();
  m_dwErrCode = 0;
  m_szErrText.clear();
  m_eFileFault = FileFault::kNone;
  m_szFaultFile.clear();
  m_szPhasePath.clear();
  m_printerOutcomes.clear();
  // The image is shared read-only with the other workers; a write that changes its bytes for
  // one printer (colour table, head calibration) does so on its own copy.
  FileFault fault = FileFault::kNone;
  std::shared_ptr<const std::vector<uint8_t>> shared = SharedCheckedFile(image, &fault);
  std::vector<uint8_t> own;
  std::span<const uint8_t> img;
  if (shared) img = *shared;
  auto writable = [&]() -> std::span<uint8_t> {
    if (own.empty() && !img.empty()) {
      own.assign(img.begin(), img.end());
      img = own;
    }
    return own;
  };
  // The main image is checked again here: the file may have changed since the checks ran.
  if (fault == FileFault::kNone && kind == kKindMain && !ImageHasHeader(img, HeaderOffset()))
    fault = FileFault::kNoHeader;
  if (fault != FileFault::kNone) {
    Refuse(fault, image);
    m_szErrText = "Open Firmware File Error!!";
    m_dwErrCode = kErrImageFile;
    return false;
  }
  if (kind == kKindMain && !table.empty() &&
      CombineTableToFW(table, writable(), model) == FileFault::kChecksum) {
    Refuse(FileFault::kChecksum, table);
    m_szErrText = "Open Firmware File Error!!";
    m_dwErrCode = kErrImageFile;
    return false;
  }

  // Everything else the write sends is read before the first byte goes out.
  std::vector<uint8_t> code, tableData, slave;
  bool haveCode = false, haveTable = false, haveSlave = false;
  if (m_dev.g2Asic && kind != kKindCypress) {
    const std::string* codePath = nullptr;
    const std::string* tablePath = nullptr;
    const std::string intermediateTable = m_set.exeDir + "/" + kIntermediateTableFile;
    switch (kind) {
      case kKindCpu:
        codePath = &m_set.cpuFwFile;
        tablePath = &m_set.cpuTableFile;
        break;
      case kKindMain:
        codePath = &m_set.codeFile;
        tablePath = &m_set.tableFile;
        break;
      case kKindIntermediate:
        codePath = &m_set.codeFile;
        tablePath = &intermediateTable;
        break;
      case kKindOee:
        codePath = &m_set.oeeCodeFile;
        tablePath = &m_set.oeeTableFile;
        break;
      case kKind2M:
        codePath = &m_set.code2MFile;
        tablePath = &m_set.table2MFile;
        break;
      default:
        break;
    }
    for (auto [path, data, have] :
         {std::tuple{codePath, &code, &haveCode}, std::tuple{tablePath, &tableData, &haveTable}}) {
      if (!path || path->empty()) continue;
      if (FileFault f = ReadCheckedFile(*path, data); f != FileFault::kNone)
        return Refuse(f, *path);
      *have = true;
    }
    if (!ReadSlaveImage(&slave, &haveSlave)) return false;
  }

  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  cmd.m_bAlign64 = !m_dev.g2Asic;
  cmd.SetBusyLimit(kFlashBusyLimitMs);
  // Every path out releases the link; the command object goes first.
  struct Cleanup {
    CUsbLink& l;
    ~Cleanup() {
      l.CancelPendingIo();
      l.CloseUsb();
    }
  } cleanup{link};

  uint32_t count = CountPrinters(link, model);
  if (count == 0) {
    m_dwErrCode = kErrNoPrinter;
    return false;
  }
  auto skipped = [&](const std::string& path) {
    return std::any_of(m_skipPaths.begin(), m_skipPaths.end(), [&](const std::string& p) {
      return strcasecmp(p.c_str(), path.c_str()) == 0;
    });
  };
  auto outcomeOf = [&](const std::string& path) -> PrinterOutcome& {
    for (PrinterOutcome& o : m_printerOutcomes)
      if (strcasecmp(o.path.c_str(), path.c_str()) == 0) return o;
    PrinterOutcome& o = m_printerOutcomes.emplace_back();
    o.path = path;
    return o;
  };
  // Printers left alone do not count: one printer written is a single-printer update.
  uint32_t tried = 0;

  bool failed = false;
  // Printers that took every block, and those that came back well after the burn: a call in
  // which no printer did is a failure however many were counted.
  uint32_t written = 0, verified = 0;
  for (uint32_t inst = count; inst >= 1; --inst) {
    bool open = false, answered = false;
    m_szPhasePath.clear();
    for (uint32_t t = 0; t < kOpenTries; ++t) {
      Phase(kPhaseSearching, t + 1, kOpenTries);
      open = OpenInstance(link, cmd, model, inst) == kOpenOk;
      if (open && kind == kKindCypress) break;
      if (open && cmd.DoCommand0(RDS_RSS) == kRcRead) {
        answered = true;
        break;
      }
      if (t + 1 == kOpenTries && open) break;  // written anyway, counted as a failure
      link.CloseUsb();
      PauseBeforeRetry(clock);
    }
    if (!open) {
      if (ByPath()) {
        ++tried;
        outcomeOf(m_dev.path).failure = WriteFailure::kNotFound;
      }
      continue;
    }
    if (skipped(link.m_szSymbolicLink)) {
      link.CloseUsb();
      continue;
    }
    ++tried;
    m_szPhasePath = link.m_szSymbolicLink;
    PrinterOutcome& outcome = outcomeOf(link.m_szSymbolicLink);
    if (kind == kKindCypress) answered = true;

    // Each printer gets back its own head calibration, read from it just now; one whose table
    // cannot be read keeps what the image carries, never another printer's table.
    std::vector<uint8_t> saved;
    uint64_t compAt = 0;
    if (kind == kKindMain) {
      std::vector<uint8_t> comp;
      m_img.needTphComp = ReadTphCompensation(cmd, &comp);
      m_dev.tphComp = std::move(comp);
      compAt = models::kTphCompLowOffset.Has(model) ? 0x2C000 : 0xF4C00;
      if (m_img.needTphComp && !m_dev.tphComp.empty() &&
          img.size() >= compAt + m_dev.tphComp.size()) {
        saved.assign(img.begin() + static_cast<std::ptrdiff_t>(compAt),
                     img.begin() + static_cast<std::ptrdiff_t>(compAt + m_dev.tphComp.size()));
        CombineTphCompensationToFW(&cmd, writable(), model, kind);
      }
    }

    if (!m_dev.g2Asic) {
      ExtWriteFlash(&cmd, img, writePath);
    } else if (kind == kKindCypress) {
      SendCypressCodeToDeviceG2(&cmd, img);
    } else if (kind <= kKind2M) {
      SendG2(&cmd, img, kind, kind == kKindController ? 3 : 2, haveCode ? &code : nullptr,
             haveTable ? &tableData : nullptr, haveSlave ? &slave : nullptr);
    } else {
      m_bDataComplete = false;
    }
    if (!saved.empty())
      std::copy(saved.begin(), saved.end(), own.begin() + static_cast<std::ptrdiff_t>(compAt));
    // A printer that did not take every block did not take the image.
    if (!answered || !m_bDataComplete) {
      failed = true;
      outcome.failure = WriteFailure::kNotTaken;
    } else {
      ++written;
    }
  }

  uint64_t started = clock.NowMs();
  if (models::kCheckAfterData.Has(model)) {
    clock.SleepMs(500);
    uint32_t err = 0;
    cmd.CheckDeviceStatus(&err, {.relink = true, .alert40A = true});
    if (IsFatal(err)) {
      m_dwErrCode = err;
      return false;
    }
  }
  link.CloseUsb();
  // The USB controller reports the version it runs: the final check compares it with the image's.
  const std::string usbVersion = kind == kKindCypress ? UsbControllerImageVersion(img) : "";
  img = {};
  shared.reset();
  own.clear();
  own.shrink_to_fit();
  if ((failed && tried == 1) || written == 0) return false;

  if ((kind != kKindCpu && m_set.notWaitBurnOk) ||
      ((kind == kKindMain || kind == kKindOee) && w.usbControllerFollows))
    return true;

  uint32_t seconds = burnSeconds;
  if (kind == kKindMain && models::kLongBurn.Has(model)) seconds += 190;
  uint32_t earlyErr = 0;
  if (kind != kKindCypress) {
    PrinterPause(clock, 1000);
    if (OpenInstance(link, cmd, modelAfterBurn, 1) == kOpenOk) {
      cmd.CheckDeviceStatus(&earlyErr, {});
      link.CloseUsb();
      if (IsFatal(earlyErr)) {
        m_dwErrCode = earlyErr;
        return false;
      }
    }
  }

  bool report = m_set.showAction && !m_bSilent && m_pOwner;
  for (uint32_t n = seconds + 1; n-- > 0;) {
    if (report) m_pOwner->SendProgress(kProgressCountDown, n);
    Phase(kPhaseBurning, n, seconds);
    clock.SleepMs(1000);
  }
  if (report) m_pOwner->SendProgress(kProgressCountDown, kCountDownEnd);

  if (m_set.notWaitBurnOk) return true;

  Phase(kPhaseChecking, 0, 0);
  for (uint32_t inst = count; inst >= 1; --inst) {
    bool back = false, leftAlone = false;
    for (uint32_t round = 0; round < kSettleRounds && !back; ++round) {
      bool answered = false;
      for (uint32_t t = 0; t < kOpenTries && !answered; ++t) {
        const bool opened = OpenInstance(link, cmd, modelAfterBurn, inst) == kOpenOk;
        if (opened && skipped(link.m_szSymbolicLink)) {
          leftAlone = true;
          break;
        }
        if (opened && cmd.DoCommand0(RDS_RSS) == kRcRead) {
          answered = true;
          break;
        }
        link.CloseUsb();
        Phase(kPhaseWaitingBack, t + 1, kOpenTries);
        PauseBeforeRetry(clock);
      }
      // A printer that never comes back is a failure, not a reason to wait forever.
      if (!answered) break;
      const uint32_t idle = cmd.WaitBusy(1000, false, true);
      if (idle == 1) {
        back = true;
      } else if (idle == kWaitBusyTimedOut) {
        break;  // still busy at the limit: another round would only wait as long again
      } else {
        link.CloseUsb();
        PauseBeforeRetry(clock);
      }
    }
    if (leftAlone) {
      link.CloseUsb();
      continue;
    }
    const std::string backPath = ByPath() ? m_dev.path : link.m_szSymbolicLink;
    PrinterOutcome& outcome = outcomeOf(backPath);
    outcome.failure = WriteFailure::kNotBack;
    if (!back || cmd.WaitBusy(5000, false, true) == kWaitBusyTimedOut) {
      failed = true;
      link.CloseUsb();
      continue;
    }
    if (cmd.DoCommand0(RDS_RSS) != kRcRead) {
      if (tried == 1 && earlyErr > kRcNoLink && m_pOwner)
        m_pOwner->SendProgress(kProgressError, earlyErr);
      link.CancelPendingIo();
      failed = true;
      link.CloseUsb();
      continue;
    }
    uint32_t err = 0;
    cmd.CheckDeviceStatus(
        &err,
        {.minor = true, .waitBusy = true, .extended = true, .relink = true, .alert40A = true});
    if (!IsFinalCheckError(err)) err = 0;
    m_dwErrCode = err;
    if (err > kRcNoLink) {
      if (tried == 1 && m_pOwner) m_pOwner->SendProgress(kProgressError, err);
      outcome.failure = WriteFailure::kDeviceError;
      outcome.errCode = err;
      failed = true;
      link.CloseUsb();
      continue;
    }
    // A controller that came back with another version did not take the image.
    if (!usbVersion.empty() && !ReportsUsbControllerVersion(cmd, usbVersion)) {
      outcome.failure = WriteFailure::kOldVersion;
      failed = true;
      link.CloseUsb();
      continue;
    }
    outcome.failure = WriteFailure::kNone;
    if (kind == kKindMain || kind == kKind2M) {
      // Read before the restart takes the printer off the bus: what it runs now. The printer
      // has answered its status: a read that fails once (a lost or damaged answer, a moment off
      // the bus) is tried again on a fresh link before the version counts as unknown.
      for (uint32_t t = 0; t < kVersionReadTries && outcome.versionAfter.empty(); ++t) {
        if (t > 0) {
          link.CloseUsb();
          PauseBeforeRetry(clock);
          if (link.OpenUsbByLink(backPath) != kOpenOk) continue;
        }
        char ver[256] = {0};
        if (cmd.QueryFwVersion(ver, sizeof ver) == kRcRead) outcome.versionAfter = ver;
      }
    }
    if (kind == kKindMain && !m_set.notWaitBurnOk && !m_set.notResetPrinter) {
      if (models::kEndWithEdmAsc.Has(model))
        cmd.DoCommand0(EDM_ASC);
      else
        cmd.DoCommand1(RESET_PRINTER, 1);
    }
    ++verified;
    outcome.verified = true;
    link.CloseUsb();
  }
  bool result = !(tried == 1 && failed) && verified > 0;
  if (kind == kKindController && clock.NowMs() - started > kControllerBudgetMs) {
    m_dwErrCode = kErrControllerSlow;
    return false;
  }
  return result;
}

void CRenovaFn::SetNvramVariantFlag() {
  if (!models::kVariantFlagByImage.Has(m_img.model) &&
      !models::kVariantFlagByDevice.Has(m_dev.model))
    return;
  // Without the image there is nothing to take the flag from: write nothing.
  std::vector<uint8_t> img;
  if (ReadCheckedFile(m_set.fwFile, &img) != FileFault::kNone || img.size() <= 62) return;
  char c = static_cast<char>(img[62]);
  uint8_t flag = (c == '1' || c == '7' || c == '8' || c == '9') ? 1 : 0;
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  if (OpenDevice(link, cmd) != kOpenOk) return;
  cmd.DoCommand2(kCmdNvramWrite8, 55, flag);
}

void CRenovaFn::SetUpdateFlag(bool on) {
  uint32_t dev = m_dev.model;
  if (!models::kUpdateFlag.Has(dev)) return;
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  if (OpenDevice(link, cmd) != kOpenOk) return;
  uint16_t flagAt = models::kUpdateFlagAt240.Has(dev) ? 240 : 262;
  cmd.DoCommand3(kCmdNvramWrite16, flagAt >> 8, flagAt & 0xFF, on ? 1 : 0);
  if (on) return;
  uint16_t counterAt = models::kUpdateCounterAt241.Has(dev) ? 241 : 261;
  uint8_t counter = 0;
  uint32_t n = 0;
  if (cmd.DoCommand2(kCmdNvramRead16, counterAt >> 8, counterAt & 0xFF) == kRcRead) {
    const uint8_t* d = cmd.GetResponseData(&n);
    if (d && n > 0) counter = d[0];
  }
  cmd.DoCommand3(kCmdNvramWrite16, counterAt >> 8, counterAt & 0xFF,
                 static_cast<uint8_t>(counter + 1));
}

bool CRenovaFn::CheckNvramBlock() {
  if (!m_set.updateNvram) return true;
  std::vector<uint8_t> block;
  // A block that cannot be read is skipped by the write, as before; one that fails its check
  // is not.
  const FileFault f = ReadCheckedFile(m_set.nvramFile, &block);
  if (f == FileFault::kChecksum) return Refuse(f, m_set.nvramFile);
  if (f != FileFault::kNone) return true;
  if (uint32_t{m_set.nvramAddr} + block.size() <= kNvramSize) return true;
  return Refuse(FileFault::kNvramTooLong, m_set.nvramFile);
}

bool CRenovaFn::WriteNvramBlock() {
  if (!m_set.updateNvram) return true;
  std::vector<uint8_t> block;
  const FileFault f = ReadCheckedFile(m_set.nvramFile, &block);
  if (f == FileFault::kChecksum) return Refuse(f, m_set.nvramFile);
  if (f != FileFault::kNone || block.empty()) return true;
  // Past the end the 16-bit address would wrap to the board settings at address 0.
  if (uint32_t{m_set.nvramAddr} + block.size() > kNvramSize)
    return Refuse(FileFault::kNvramTooLong, m_set.nvramFile);
  CUsbLink link(m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  cmd.m_bAlign64 = !m_dev.g2Asic;
  uint32_t count = CountPrinters(link, m_dev.model);
  for (uint32_t inst = count; inst >= 1; --inst) {
    if (OpenInstance(link, cmd, m_dev.model, inst) != kOpenOk) return true;
    if (std::any_of(m_skipPaths.begin(), m_skipPaths.end(), [&](const std::string& p) {
          return strcasecmp(p.c_str(), link.m_szSymbolicLink.c_str()) == 0;
        }))
      continue;
    for (size_t i = 0; i < block.size(); ++i) {
      uint16_t addr = static_cast<uint16_t>(m_set.nvramAddr + i);
      cmd.DoCommand3(kCmdNvramWrite16, addr >> 8, addr & 0xFF, block[i]);
    }
    link.CloseUsb();
  }
  return true;
}

bool CRenovaFn::ReadSlaveImage(std::vector<uint8_t>* slave, bool* have) {
  *have = false;
  if (m_set.slaveFwFile.empty()) return true;
  // A slave image that is missing is not sent, as before; one that fails its check stops all.
  const FileFault f = ReadCheckedFile(m_set.slaveFwFile, slave);
  if (f == FileFault::kChecksum) return Refuse(f, m_set.slaveFwFile);
  *have = f == FileFault::kNone;
  return true;
}

}  // namespace kovo

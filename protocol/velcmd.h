#pragma once
// CVelCmd: the printer command layer. Builds framed and alternative-set commands, sends them
// through a CUsbLink under the I/O right, checks the responses and decodes records; on top of
// that the status, busy, version, count and relink judgements.
//
// Threads: a command object and its link are used by one thread at a time. Only the two flags
// handed to SetDeviceInfo cross threads: the owner may raise the cancel flag from any thread
// (commands look at it between transfers and waits; a failed relink raises it too), and the
// relink flag is raised here for the owner to read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "model/model_groups.h"
#include "model/model_table.h"
#include "usblink/usb_link.h"

namespace kovo {

// Which program's copy of the layer: the monitor knows models 1 to 80, has QueryJobQueuedActive
// and drops a network link around a printer reset.
enum class Program { kUpdater, kMonitor };

// Results of the status judgements.
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusStop = 63;
inline constexpr uint32_t kStatusGoOn = 3113;
inline constexpr uint32_t kStatusGoOnAlt = 3114;
// Status byte 0 had bit 2 (mask 0x04) set.
inline constexpr uint32_t kStatusByte0Bit2 = 3115;
// WaitBusy's result when the printer was still busy at the owner's limit (SetBusyLimit).
inline constexpr uint32_t kWaitBusyTimedOut = 258;

// How a status check judges and reports; every field off is the plainest check.
struct StatusCheck {
  bool show = false;      // report a device error through ShowErrorMsg
  bool quiet = false;     // ...except a failed transfer (on the Spc set: anything)
  bool minor = false;     // paper-low conditions (8, 0x8001, 0x8008) count as errors
  bool waitBusy = false;  // wait for a busy printer before judging
  bool extended = false;  // judge the extended error bits too (printer locked among them)
  bool relink = false;    // a failed read waits for the printer to relink and tries once more
  bool alert40A = false;  // ask alert group 0x040A (ribbon) as well
};

// Command codes named by the system.
inline constexpr uint16_t RESET_PRINTER = 0x0301;
inline constexpr uint16_t RDS_RSS = 0x0400;
inline constexpr uint16_t ERDC_RS = 0x8000;
inline constexpr uint16_t ESD_SDS = 0x8306;
inline constexpr uint16_t ExtWriteFlashStart = 0x8400;
inline constexpr uint16_t ExtWriteFlashEnd = 0x8401;
inline constexpr uint16_t ERD_RTCV = 0x8702;
inline constexpr uint16_t EDM_ASC = 0xE032;

// Alert groups a status check asks about: paper (0x0403), jam (0x0405), 0x0406 to 0x0408, and
// the ribbon (0x040A).
inline constexpr uint16_t kAlert0403 = 0x0403;
inline constexpr uint16_t kAlert0405 = 0x0405;
inline constexpr uint16_t kAlert0406 = 0x0406;
inline constexpr uint16_t kAlert0407 = 0x0407;
inline constexpr uint16_t kAlert0408 = 0x0408;
inline constexpr uint16_t kAlert040A = 0x040A;

// Commands of the status and the monitor's dialogs, and of the alternative command set.
inline constexpr uint16_t kCmdProductInfo = 0x0100;
inline constexpr uint16_t kCmdResetJob = 0x030F;
inline constexpr uint16_t kCmdJobQueue = 0x0503;
inline constexpr uint16_t kCmdPrintedCount = 0x8005;
inline constexpr uint16_t kCmdRegion = 0x8009;
inline constexpr uint16_t kCmdAsicRegister = 0x8305;
inline constexpr uint16_t kCmdCamRecoverE006 = 0xE006;
inline constexpr uint16_t kCmdCamRecoverE007 = 0xE007;
inline constexpr uint16_t kCmdAdfCamRecover = 0xE013;
inline constexpr uint16_t kCmdCutPaper = 0xE029;
inline constexpr uint16_t kSpcStatus = 0x0001;
inline constexpr uint16_t kSpcFwVersion = 0xC003;

// The relink data of the monitor's and the print path's exchanges (SetDeviceInfo): four pages
// of five seconds, which give a relink 80 seconds.
inline constexpr uint16_t kJobPageCount = 4;
inline constexpr uint32_t kJobPageTimeSec = 5;

// Record sizes of DoCmdGetData.
inline constexpr uint32_t kProductInfoSize = 160;
inline constexpr uint32_t kErdcRsSize = 40;
// Product information record: counted texts (length byte, then text).
inline constexpr uint32_t kProductNameAt = 34, kProductNameRoom = 64;
inline constexpr uint32_t kProductRevAt = 99, kProductRevRoom = 24;
inline constexpr uint32_t kProductText3At = 124, kProductText3Room = 27;

inline constexpr uint32_t kVelBufferSize = 0x40000;
inline constexpr uint32_t kMaxSendDataBlock = 0xFFFC;

struct DeviceInfo {
  char szDeviceName[260] = {0};
  uint32_t dwSplJobId = 0;
  uint32_t dwPageTime = 0;
  uint16_t wPageCount = 0;
  std::atomic<bool>* lpbCancelJob = nullptr;  // set by another thread of the owner
  std::atomic<bool>* lpbRelinked = nullptr;
};

class CVelCmd {
 public:
  explicit CVelCmd(Program program = Program::kUpdater);
  ~CVelCmd();
  CVelCmd(const CVelCmd&) = delete;
  CVelCmd& operator=(const CVelCmd&) = delete;

  void SetLink(CUsbLink* link) { m_pLink = link; }
  CUsbLink* Link() const { return m_pLink; }
  Program GetProgram() const { return m_program; }
  const ModelTable& Models() const { return *m_models; }
  // The linked model number, or 0 without a link.
  uint32_t LinkedModel() const { return m_pLink ? m_pLink->m_dwModelSN : 0; }
  // Whether the linked model is in `set`, as this program knows its models.
  bool LinkedIn(const ModelSet& set) const { return set.Has(LinkedModel(), *m_models); }

  // --- Command frames and responses ---
  uint8_t SendCommand(const uint8_t* header, uint32_t headerLen, const uint8_t* data,
                      uint32_t dataLen, bool takeIoRight);
  uint8_t GetResponse();
  uint8_t DoCommand0(uint16_t cmd, bool expectResponse = true);
  uint8_t DoCommand1(uint16_t cmd, uint8_t p1);
  uint8_t DoCommand2(uint16_t cmd, uint8_t p1, uint8_t p2);
  uint8_t DoCommand3(uint16_t cmd, uint8_t p1, uint8_t p2, uint8_t p3);
  uint8_t SendAsicRegisterPara(uint8_t p1, uint8_t p2, uint8_t p3);
  uint8_t DoCmdGetData(uint16_t cmd, void* record, uint32_t capacity);
  uint8_t DoCmdSendData(uint16_t cmd, const uint8_t* data, uint32_t length, bool waitFinal);
  uint8_t DoCommandSpc(uint16_t cmd, const uint8_t* data, uint32_t length);
  uint8_t QueryJobQueuedActive(uint32_t jobId, uint8_t* result, bool takeIoRight);
  const uint8_t* GetResponseHeader() const { return m_header; }
  const uint8_t* GetResponseData(uint32_t* length) const;

  // --- Device status, busy wait and relink ---
  uint32_t CheckDeviceStatus(uint32_t* errCode, const StatusCheck& check);
  // Reads show and quiet only.
  uint32_t CheckDeviceStatusSpc(uint32_t* errCode, const StatusCheck& check);
  // Reads show, quiet, minor and relink only.
  uint32_t CheckDeviceAlert(uint16_t code, uint32_t* errCode, const StatusCheck& check);
  uint32_t WaitBusy(uint32_t intervalMs, bool stopOnError, bool strict);
  // A bound in protocol milliseconds on each WaitBusy, for owners that must not wait for ever;
  // 0 (the default) waits as long as the printer stays busy.
  void SetBusyLimit(uint32_t ms) { m_busyLimitMs = ms; }
  bool IsBusy(bool show);
  bool IsBusySpc(bool show);
  uint8_t QueryFwVersion(char* text, uint32_t capacity);
  uint8_t QueryPrintedCount(uint32_t* count);
  int ShowErrorMsg(uint32_t errCode, bool show);
  bool WaitRelinkUsb(bool check, uint32_t budgetSec);
  void SetDeviceInfo(uint16_t pageCount, uint32_t pageTime, std::atomic<bool>* cancelJob,
                     std::atomic<bool>* relinked);

  // --- Log ---
  void SetLogEnable(uint32_t level, const char* name, bool create);
  void Log(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // Fields named as the system names them.
  bool m_bJustRelinkUsbOk = false;
  DeviceInfo m_DeviceInfo;
  bool m_bAlign64 = false;
  uint32_t m_dwSendRtrn = 0;
  uint32_t m_dwRecvRtrn = 0;
  uint16_t m_wRspLen = 0;

 private:
  uint8_t WriteFrame(const uint8_t* frame, uint32_t len);
  uint8_t ExchangeLocked(const uint8_t* frame, uint32_t len);
  void DecodeRecord(uint16_t cmd, void* record, uint32_t capacity);
  bool CancelRequested() const;
  uint8_t AskStatus();  // RDS_RSS with a response

  Program m_program;
  uint32_t m_busyLimitMs = 0;
  const ModelTable* m_models;
  CUsbLink* m_pLink = nullptr;
  // Zero pages that cost memory only where they are written: a frame of 64 KiB uses a quarter
  // of its buffer, and many command objects live at once while printers are written.
  struct PageFree {
    void operator()(uint8_t* p) const;
  };
  using PageBuffer = std::unique_ptr<uint8_t[], PageFree>;
  static PageBuffer ZeroPages();
  PageBuffer m_sendBuf;
  uint8_t m_header[10] = {0};
  PageBuffer m_payload;
};

}  // namespace kovo

#pragma once
// CUsbLink: the transport object of one printer connection. Moves bytes between the command
// layer and a printer's pipes with time-outs and one-byte result codes, and owns the
// cross-process I/O right and the connection's diagnostic log.
//
// Threads: nothing in a link is synchronised. Each link belongs to one thread at a time, and no
// call, CancelPendingIo included, may overlap another call on the same link. Links on different
// threads are independent; where they reach one printer, its I/O right (EnableMutex) keeps their
// exchanges apart as it does between processes.

#include <cstdint>
#include <memory>
#include <string>

#include "diaglog/diaglog.h"
#include "model/model_table.h"
#include "platform/lockfile.h"
#include "usblink/transport.h"

namespace kovo {

// One-byte transfer results.
enum : uint8_t {
  kRcWritten = 0x10,
  kRcNoWriteBuffer = 0x13,
  kRcWritePipeClosed = 0x14,
  kRcWriteRefused = 0x15,
  kRcWriteFailed = 0x16,
  kRcWriteNothing = 0x17,
  kRcWritePartial = 0x18,
  kRcWriteCrc = 0x19,
  kRcRead = 0x20,
  kRcBadStart = 0x21,
  kRcShortResponse = 0x22,
  kRcNoReadBuffer = 0x23,
  kRcReadPipeClosed = 0x24,
  kRcReadRefused = 0x25,
  kRcReadFailed = 0x26,
  kRcReadNothing = 0x27,
  kRcReadShort = 0x28,
  kRcReadCrc = 0x29,
  kRcNetSendFailed = 0x1A,  // network: the socket refused the data
  kRcNetPeerClosed = 0x2A,  // network: the printer closed the connection or the receive failed
  kRcNullHandle = 0x42,
  kRcNoLink = 0x61,
};

// Codes of opening.
inline constexpr uint32_t kOpenOk = 0;
inline constexpr uint32_t kOpenNoModel = 0x11111111;
inline constexpr uint32_t kOpenNotLinked = 0x111;
inline constexpr uint32_t kOpenSomePipes = 1;
inline constexpr uint32_t kOpenNoPipe = 2;  // also: a network connection not made
// Socket error numbers as the system reports them.
inline constexpr uint32_t kWsaWouldBlock = 10035;
inline constexpr uint32_t kWsaConnRefused = 10061;
inline constexpr uint32_t kWsaHostNotFound = 11001;

// Status words of a pipe's current transfer (the control block); the event lives in the pipe.
struct Overlapped {
  uint32_t internal = 0;
  uint32_t offset = 0;
};

class CUsbLink {
 public:
  // backend: where printers are found and opened; nullptr takes DefaultBackend().
  explicit CUsbLink(Backend* backend = nullptr);
  ~CUsbLink();
  CUsbLink(const CUsbLink&) = delete;
  CUsbLink& operator=(const CUsbLink&) = delete;

  // --- data path ---
  uint8_t WriteData(const uint8_t* data, uint32_t length, uint32_t* written);
  uint8_t ReadData(uint8_t* buffer, uint32_t length, uint32_t* read);
  uint8_t SingleWrite(std::shared_ptr<Pipe>& pipe, const uint8_t* data, uint32_t length,
                      uint32_t* written, Overlapped& ov, uint32_t timeOut);
  uint8_t SingleRead(std::shared_ptr<Pipe>& pipe, uint8_t* buffer, uint32_t length, uint32_t* read,
                     Overlapped& ov, uint32_t timeOut);
  void CancelPendingIo();
  // Reads and drops what the printer sends until it is silent for quietMs; returns the count.
  uint32_t DiscardInput(uint32_t quietMs);
  void SetTimeOut(uint32_t readMs, uint32_t writeMs);
  bool IsOpen() const { return m_bOpen; }

  // --- the I/O right ---
  uint32_t EnableMutex(bool enable);
  bool WaitIORight();
  bool ReleaseIORight();
  // "Global\" + the symbolic link from its fifth character, backslashes dropped, lower-cased.
  static std::string IoRightName(const std::string& symbolicLink);
  // An IPv4 address in dotted decimal however it is written ("0177.0.0.1", "2130706433" and
  // "127.0.0.1" are one printer); anything else as it stands.
  static std::string CanonicalAddress(const std::string& address);

  // --- discovery and opening ---
  uint32_t OpenUsb(uint32_t modelSN, uint32_t instIndex, uint32_t enumMode, uint8_t openMode);
  uint32_t OpenUsb();
  // table: the model rows of the calling program (the monitor knows fewer).
  uint32_t OpenUsbByLink(const std::string& symbolicLink,
                         const ModelTable& table = ModelTable::Updater());
  uint32_t ReOpenUsb();
  void CloseUsb();
  uint32_t EnumDeviceNum(uint32_t modelSN, uint32_t enumMode);
  uint32_t OpenIOChannel();
  uint32_t GetLinkByInterface(uint32_t index, std::string* symbolicLink, uint32_t* linked,
                              uint32_t enumMode, uint32_t usbId);
  uint32_t CreatePipes();

  // --- network link (the monitor's TCP/IP printers) ---
  bool IsTcpip() const { return m_bUseTcpip; }
  // Connects to addr:port; the I/O right is named after the address.
  uint32_t OpenTcp(const std::string& ip, int port);
  // 0 when connected, else a socket error number (the connection wait is m_dwTimeOutR).
  uint32_t OpenTcpip();
  void CloseTcpip();

  // --- log ---
  void SetLogEnable(uint32_t level, const char* name, bool create) {
    m_log.SetLogEnable(level, name, create);
  }
  DiagLog& Log() { return m_log; }

  Backend& GetBackend() { return *m_backend; }

  // Fields named as the system names them; the command and status layers read several.
  std::string m_szSymbolicLink;
  uint32_t m_dwModelSN = 0;
  std::string m_szVIDPID;
  std::shared_ptr<Pipe> m_hPipeR;
  std::shared_ptr<Pipe> m_hPipeW;
  Overlapped m_OverlappedR;
  Overlapped m_OverlappedW;
  uint32_t m_dwTimeOutR = 5000;
  uint32_t m_dwTimeOutW = 5000;
  uint32_t m_dwMaxTransfer = 0x40000;
  uint8_t m_byOpenMode = 3;
  bool m_bOpen = false;
  bool m_bEnableMutex = false;
  uint16_t m_wOSVersion;
  uint32_t m_dwInstIndex = 0;
  uint32_t m_dwEnumMode = 0;
  uint32_t m_dwLinked = 0;
  // Network link.
  bool m_bUseTcpip = false;
  std::string m_szIP;
  int m_nPort = 0;
  int m_socket_fd = -1;

 private:
  // Takes the I/O right after a successful open; an open that cannot take it fails.
  uint32_t TakeRightOrClose(uint32_t code);
  void ReportNoRight(const std::string& why);
  uint32_t NetOpen(bool reopen);
  uint8_t NetWriteData(const uint8_t* data, uint32_t length, uint32_t* written);
  uint8_t NetReadData(uint8_t* buffer, uint32_t length, uint32_t* read);

  Backend* m_backend;
  std::unique_ptr<NamedLock> m_hMutexRW;
  std::unique_ptr<NamedLock> m_heldRight;  // closed while owned; see CloseUsb
  DiagLog m_log;
};

}  // namespace kovo

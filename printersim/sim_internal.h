#pragma once
// Internals of the emulator shared by its source files.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "printersim/printersim.h"

namespace kovo::sim {

// A body that stops arriving for this long (real time) was announced with the wrong length.
inline constexpr uint64_t kBodyIdleMs = 500;

struct AlertSlot {
  std::vector<uint8_t> payload;
  bool persist = false;
};

struct StepFault {
  FlashStep step;
  uint32_t nth;
  FaultMode mode;
  uint32_t errorState;
};

inline constexpr size_t kFlashSteps = 11;
inline constexpr size_t kMaxFramesKept = 20000;
inline constexpr size_t kFrameParamsKept = 64;
// Received images are kept for read-back up to this many bytes per printer; older ones go first.
inline constexpr size_t kMaxImageBytesKept = size_t{256} << 20;
inline constexpr size_t kMaxLogLines = 1000;
inline constexpr size_t kMaxPrintBytesKept = size_t{64} << 20;

struct PrinterState {
  std::unique_ptr<Printer> handle;
  PrinterConfig cfg;  // cfg.model / fwVersion follow the printer's current identity
  uint64_t listenId = 0;
  int listenFd = -1;
  bool tcp = false;
  std::string tcpAddr;
  uint16_t tcpPort = 0;
  std::string socketPath;
  bool present = false;
  bool neverBack = false;

  uint8_t status[3] = {0, 0, 0};
  std::map<uint16_t, AlertSlot> alerts;
  uint32_t busyPolls = 0;
  uint64_t busyUntil = 0;
  bool busyForEver = false;
  uint16_t spcError = 0;
  uint8_t spcStatus1 = 0, spcStatus2 = '0', spcBank1 = 0, spcBank2 = 0;
  std::map<uint16_t, std::vector<uint8_t>> jobQueue;
  std::vector<uint8_t> queuedJobs;  // the 0x0503 answer for other ids; empty: 00 00
  char ribbonPanel = 0;
  struct BusyAfter {
    uint32_t polls = 0;
    uint32_t ms = 0;
  };
  std::map<uint16_t, BusyAfter> busyAfter;
  std::map<uint16_t, std::vector<uint8_t>> answers;
  std::vector<uint8_t> nvram = std::vector<uint8_t>(0x10000, 0);
  size_t compCursor = 0;

  // Faults.
  bool stalled = false;
  uint32_t dropN = 0, cutN = 0, cutKeep = 3, garbleN = 0;
  std::vector<StepFault> stepFaults;
  uint32_t stepCount[kFlashSteps] = {};

  // Flash write.
  std::vector<ReceivedImage> images;
  int openImage = -1;       // index of the announced, unfinished image
  size_t sessionStart = 0;  // first image of the write not yet burnt
  bool burnArmed = false;
  uint64_t burnAt = 0;
  uint64_t writerConn = 0;
  bool burning = false;
  uint64_t replugAt = 0;
  bool replugArmed = false;
  bool burnPending = false;  // the replug ends a burn
  uint32_t nextModel = 0;
  std::string nextFw, nextCtl, nextSa;
  bool burnKeepsOld = false;
  bool burnOtherVersion = false;
  uint32_t burnErrorState = 0;
  bool backFromBurn = false;  // since the last burn ended, until the next image

  // Read back.
  std::vector<std::string> protoErrors;
  std::vector<std::string> ioLog;
  std::deque<ReceivedFrame> frames;
  std::map<uint16_t, uint32_t> counts;
  PrinterStats stats;
  std::set<uint64_t> conns;

  // Print data (bytes outside command frames).
  PrintDataStats print;
  std::vector<uint8_t> printKept;       // the first kMaxPrintBytesKept bytes
  std::vector<uint8_t> heldAfterClose;  // held print data of connections that closed
  uint64_t errorAfterPage = 0;          // 0: none
  uint16_t errorGroup = 0;
  uint32_t errorState = 0;
};

struct Conn {
  uint64_t id = 0;
  int fd = -1;
  PrinterState* p = nullptr;
  enum class St { kIdle, kHeader, kBody } st = St::kIdle;
  uint8_t hdr[6] = {};
  size_t hdrHave = 0;
  bool spc = false;
  uint8_t flags = 0;
  uint16_t cmd = 0;
  uint32_t bodyLen = 0, bodyHave = 0;
  std::vector<uint8_t> params;  // all parameter bytes (first 64 for data blocks)
  bool dataBlock = false;       // body goes to an image
  int sinkImage = -1;           // image index or -1 to discard
  bool twoPhase = false;
  bool frameRecorded = false;
  std::string out;  // answer bytes the socket did not take yet
  bool exchangeOpen = false;
  uint64_t lastByteRealMs = 0;
  // Once a byte outside a frame arrives, everything on the connection is print data.
  bool printData = false;
  // Print data read while the printer had an error, taken once the error is gone; the socket
  // is not read meanwhile, so the sender's writes stall as they would on a stopped printer.
  std::vector<uint8_t> held;
  bool holding = false;
};

class ServerImpl {
 public:
  explicit ServerImpl(Clock* clock) : m_clockArg(clock) {}
  ~ServerImpl();

  bool Start(const std::string& busDir, std::string* err);
  void Stop();
  Printer* Add(const PrinterConfig& cfg, bool tcp, const std::string& addr, uint16_t port,
               std::string* err);
  void Tick();
  bool Quiet();
  uint64_t Violations();

  // Called with m_mu held.
  bool Plug(PrinterState& p, std::string* err);
  void Unplug(PrinterState& p);
  uint64_t Now();
  uint64_t Dur(uint64_t ms);
  void Wake();
  std::string SocketName(const PrinterState& p) const;

  std::mutex m_mu;
  std::condition_variable m_cv;  // signalled on presence and burn changes
  std::string m_busDir;
  std::vector<std::unique_ptr<PrinterState>> m_printers;

 private:
  void Loop();
  void Accept(PrinterState& p);
  void OnReadable(Conn& c);
  void OnWritable(Conn& c);
  void CloseConn(uint64_t id);
  void Feed(Conn& c, const uint8_t* data, size_t n);
  void BeginRequest(Conn& c);
  void HeaderDone(Conn& c);
  void BodyBytes(Conn& c, const uint8_t* data, size_t n);
  void Complete(Conn& c);
  void RecordFrame(Conn& c);
  void HandleFramed(Conn& c);
  void HandleSpc(Conn& c);
  void SendFramed(Conn& c, const std::vector<uint8_t>& payload, uint8_t hdr3 = 0);
  void SendRaw(Conn& c, std::vector<uint8_t> bytes);
  void WriteOut(Conn& c);
  bool ExchangeOpen(Conn& d);
  void RunTimers();
  int NextTimeoutMs();
  // Flash write helpers.
  bool StepFault(PrinterState& p, FlashStep s, FaultMode* mode, uint32_t* err);
  void ApplyStepFault(PrinterState& p, Conn& c, FaultMode mode, uint32_t err, bool* answer);
  void ArmBurn(PrinterState& p, uint64_t conn);
  void StartBurn(PrinterState& p);
  void EndBurn(PrinterState& p);
  bool StatusBusy(PrinterState& p);
  void ProtoError(PrinterState& p, std::string msg);
  void CheckPrintDataTurn(Conn& c);
  // c: the connection the bytes came on, or nullptr for bytes it left behind when it closed.
  void PrintBytes(PrinterState& p, Conn* c, const uint8_t* data, size_t n);
  void SetReading(Conn& c, bool on);
  void ResumeHeldPrintData();
  void NewImage(PrinterState& p, uint8_t kind, uint8_t writePath, uint64_t conn);

  Clock* m_clockArg;
  Clock* m_clock = nullptr;
  double m_scale = 1.0;
  bool m_virtual = false;
  int m_ep = -1;
  int m_wake = -1;
  std::thread m_thread;
  bool m_running = false;
  bool m_stop = false;
  uint64_t m_nextId = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> m_conns;
  std::unordered_map<uint64_t, PrinterState*> m_listeners;
  std::vector<uint8_t> m_rbuf = std::vector<uint8_t>(256 * 1024);
};

// Helpers shared with the control channel.
std::string Hex(const uint8_t* d, size_t n);
bool ParseHex(const std::string& s, std::vector<uint8_t>* out);
uint16_t ParsePidAt(const std::vector<uint8_t>& img, size_t* headerAt);
bool FindKvHeader(const std::vector<uint8_t>& img, size_t* at);

}  // namespace kovo::sim

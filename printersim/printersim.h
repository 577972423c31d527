#pragma once
// The printer emulator: plays Kovo printers on the virtual USB bus (one Unix socket file per
// printer) or on a TCP address, speaking the printer's side of both command sets byte for byte.
// Faults are injected at run time through the methods of Printer; the kovo-printersim program
// exposes the same controls on a line-based control socket (HandleControlLine).
//
// Threading: a Server runs one event thread for all of its printers. Every Printer method is
// thread-safe and takes effect before it returns (Unplug removes the socket file at once).
//
// Time: durations given to the emulator (busy periods, unplug delays, burning times) are
// protocol milliseconds. On the real clock they are scaled by KOVO_TIME_SCALE; on a virtual
// clock they are virtual milliseconds. With a virtual clock use SteppedClock below, so that
// the emulator's timers fire while the code under test sleeps.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kovo::sim {

// Alert group commands and the status bit that announces each.
inline constexpr uint16_t kAlert0403 = 0x0403;  // status byte 1 bit 0x08
inline constexpr uint16_t kAlert0405 = 0x0405;  // status byte 1 bit 0x02
inline constexpr uint16_t kAlert0406 = 0x0406;  // status byte 2 bit 0x08
inline constexpr uint16_t kAlert0407 = 0x0407;  // status byte 2 bit 0x02
inline constexpr uint16_t kAlert0408 = 0x0408;  // status byte 2 bit 0x04
inline constexpr uint16_t kAlert040A = 0x040A;  // status byte 1 bit 0x01

// ESD_SDS data kinds.
inline constexpr uint8_t kKindBurnCode = 0;
inline constexpr uint8_t kKindTable = 1;
inline constexpr uint8_t kKindFirmware = 2;
inline constexpr uint8_t kKindSlave = 3;  // slave or controller-board firmware
inline constexpr uint8_t kKindUsbController = 6;
// Kind recorded for images written with the first-generation 0x8400/0x8301/0x8401 sequence.
inline constexpr uint8_t kKindFirstGen = 0xF1;

struct PrinterConfig {
  uint32_t model = 1;
  std::string serial = "SIM0001";  // letters, digits, '.', '_' and '-'
  // ProductRev of the product information record (0x0100). For the Spc models the version is
  // two hex bytes written "XX.YY" (answered in payload bytes 34 and 35 of 0xC003).
  std::string fwVersion = "1.00";
  std::string productName;  // empty: the model's short name
  std::string productText3 = "KOVO";
  uint8_t regionCode = 0;                     // 0x8009, payload byte 2
  uint32_t printedCount = 0;                  // the count as the printer keeps it (before encoding)
  std::string standaloneVersion;              // 0x800E: "Standalone ver:" + this, when not empty
  std::string usbControllerVersion = "C100";  // 0x800B text; empty answers without data
  uint8_t printerInfo0 = 0;     // 0x8008 payload byte 0 (bit 0: slave processor fitted)
  std::string colourTableText;  // 0x8008: text after byte 0
  // ERDC_RS capability bits at record bytes 22 and 23 (the wire position is model-dependent).
  // Default: printed count readable (22:0x02, 23:0x08).
  uint8_t erdcByte22 = 0x02;
  uint8_t erdcByte23 = 0x08;
  // Head compensation table (0xE028 chunks; trailer included) and its version letter (0x8702,
  // response header byte 3). Empty: 0xE028 answers without data at once.
  std::vector<uint8_t> compTable;
  char compVersion = 'P';
  uint32_t compChunk = 512;
  // Identity after a completed flash write: 0 takes the model named by the image header's
  // product ID (unchanged when it names none); otherwise this model.
  uint32_t modelAfterBurn = 0;
  // Burning time in protocol milliseconds; -1 takes the image header's waiting time.
  int64_t burnMs = -1;
  // Time between the end of the last image and leaving the bus, unless the writing
  // connection closes first.
  uint32_t burnGraceMs = 3000;
  // A restart (RESET_PRINTER with 1, EDM_ASC) takes the printer off the bus for this long after
  // its answer; 0 restarts in place.
  uint32_t resetOffMs = 0;
};

struct QueuedJob {
  uint16_t number = 0;
  uint8_t state = 0;  // 3: waiting to print
};

struct ReceivedImage {
  uint8_t kind = 0;       // ESD_SDS kind, or kKindFirstGen
  uint8_t writePath = 0;  // 0x8400 parameter (first generation)
  bool complete = false;  // closed by 0x8307 / 0x8401
  std::vector<uint8_t> data;
};

// One request as the printer saw it. Data blocks keep only their first 64 bytes in `params`;
// `length` is the full parameter/data length.
struct ReceivedFrame {
  uint64_t conn = 0;  // connection number, unique within the server
  bool spc = false;   // alternative command set
  uint8_t flags = 0;  // 0x50 / 0x40 (framed set)
  uint16_t cmd = 0;
  uint32_t length = 0;
  std::vector<uint8_t> params;
};

enum class FlashStep : uint8_t {
  kAnnounce,     // 0x8306
  kDataBlock,    // 0x8308
  kEndOfData,    // 0x8307
  kRegister,     // 0x8305
  kExtStart,     // 0x8400
  kExtData,      // 0x8301
  kExtEnd,       // 0x8401
  kBurn,         // leaving the bus to burn: kNeverBack never returns, kErrorState comes back
                 // with the error, kUnplug comes back with the old version
  kReopen,       // a status poll (0x0400) after coming back from a burn
  kVersionRead,  // a product information read (0x0100) after coming back from a burn
  kRestart,      // RESET_PRINTER with 1, or EDM_ASC
};

enum class FaultMode : uint8_t {
  kNoAnswer,     // the request is taken, no answer is sent
  kGarble,       // the answer's first byte is inverted
  kCut,          // only the first 3 bytes of the answer are sent
  kUnplug,       // leave the bus at once and come back after 2000 protocol ms
  kNeverBack,    // leave the bus for good
  kErrorState,   // answer normally, then report alert 0x0405 with the given error state
  kBusyForEver,  // answer normally, then busy on every status poll until ClearFaults or
                 // PowerCycle; at kBurn the printer comes back busy
  // At kBurn only (no effect elsewhere): the printer takes the image but comes back with its
  // old version, or with a version one step past the image's.
  kOldVersion,
  kOtherVersion,
};

// Outcome counters and logs; every field is a snapshot.
struct PrinterStats {
  uint64_t requests = 0;
  uint64_t answers = 0;
  uint64_t ioRightViolations = 0;  // a request while another connection's exchange was open
  uint32_t burns = 0;              // completed flash writes that went through burning
  uint32_t connections = 0;        // open right now
  bool present = false;            // socket file exists / TCP port listens
  bool burning = false;
};

// Print data: bytes on a connection that do not begin a command frame. By the emulator's own
// convention (not the printer's), a form feed (0x0C) ends a page.
struct PrintDataStats {
  uint64_t bytes = 0;
  uint64_t pages = 0;
  uint32_t connections = 0;  // connections that carried print data
};

class ServerImpl;
struct PrinterState;

// A handle to one emulated printer; owned by its Server and valid until the Server is destroyed.
class Printer {
 public:
  // --- identity ---
  uint32_t Model() const;
  std::string Serial() const;
  std::string SocketName() const;  // vid_xxxx&pid_yyyy#SERIAL (current identity)
  std::string SocketPath() const;  // full path on the bus ("" for TCP)
  std::string DevicePath() const;  // \\?\usb#...#{28d78fad-...}
  uint16_t TcpPort() const;        // 0 on the bus
  std::string FwVersion() const;
  void SetFwVersion(const std::string& v);
  std::string UsbControllerVersion() const;

  // --- status ---
  // Raw status bytes answered by RDS_RSS (the alert and busy bits below are ORed in).
  void SetStatusBytes(uint8_t b0, uint8_t b1, uint8_t b2);
  // An alert group reports `errorState` (24 bits) with `detail` at payload byte 4 onward.
  // A non-persistent alert clears once its group was read; a persistent one stays until
  // ClearAlert / ClearAlerts / PowerCycle.
  void SetAlert(uint16_t group, uint32_t errorState, std::span<const uint8_t> detail = {},
                bool persist = false);
  // Raw alert payload (byte 0 = pending flag); the group's status bit follows byte 0.
  void SetAlertPayload(uint16_t group, std::span<const uint8_t> payload, bool persist = false);
  void ClearAlert(uint16_t group);
  void ClearAlerts();
  // Busy (status byte 0 bit 0x01; Spc: status 1 = 0x21) for the next n status polls.
  void SetBusyPolls(uint32_t n);
  // Busy for a protocol duration from now.
  void SetBusyForMs(uint32_t ms);
  // Spc models: error state (header bytes 2-3), status 1, status 2 and the two bank states.
  void SetSpcStatus(uint16_t errorState, uint8_t status1 = 0, uint8_t status2 = '0',
                    uint8_t bank1 = 0, uint8_t bank2 = 0);
  void SetRegionCode(uint8_t code);
  void SetPrintedCount(uint32_t count);
  void SetErdcBits(uint8_t byte22, uint8_t byte23);
  // Job queue (0x0503): the answer's payload for a job id (default for unknown ids: the queue
  // set with SetQueuedJobs, else 00 00).
  void SetJobQueueAnswer(uint16_t jobId, std::span<const uint8_t> payload);
  // The jobs the printer holds, answered by 0x0503 as byte 0 = count, then 4 bytes per job:
  // 0, job number (big-endian), state. An empty list gives back the default 00 00.
  void SetQueuedJobs(std::span<const QueuedJob> jobs);
  // The ribbon panel letter at payload byte 5 of 0x040A while no 0x040A alert is pending
  // (0: none, the answer is all zeros).
  void SetRibbonPanel(char letter);
  // After each request of `cmd` the printer is busy for the next `polls` status polls, or
  // for `ms` protocol ms (both 0: forget the rule for cmd). Models a cut or a reset in progress.
  void SetBusyAfter(uint16_t cmd, uint32_t polls, uint32_t ms);
  void SetCompensationTable(std::span<const uint8_t> table, char version);
  // Overrides the framed answer of a command (payload only; empty answers without payload).
  void SetAnswer(uint16_t cmd, std::span<const uint8_t> payload);
  void ClearAnswer(uint16_t cmd);

  // --- non-volatile memory (64 KiB, 16-bit addresses; the 8-bit commands see the first 256) ---
  void SetNvram(uint32_t addr, uint8_t value);
  uint8_t Nvram(uint32_t addr) const;

  // --- faults ---
  void Unplug();                     // remove the socket file, close connections
  void Replug();                     // come back now (also ends a never-back state)
  void UnplugFor(uint32_t ms);       // come back after a protocol duration
  void PowerCycle(uint32_t offMs);   // unplug, clear transient state, come back
  void NeverComeBack();              // unplug; timers will not bring it back
  void SetStalled(bool stalled);     // take requests, answer none
  void DropNextAnswers(uint32_t n);  // no answer to the next n requests
  void CutNextAnswers(uint32_t n, uint32_t keepBytes = 3);
  void GarbleNextAnswers(uint32_t n);  // first byte inverted (0xA5 becomes 0x5A)
  // Fail the nth (1-based) occurrence of a flash step, counted from this call on.
  void FailFlashAt(FlashStep step, uint32_t nth, FaultMode mode, uint32_t errorState = 0x501FE);
  void ClearFaults();
  // After page n (counted over all print data since ClearPrintData) the printer raises the
  // persistent alert `group`/`errorState` and takes no print data until its alerts are cleared.
  // n = 0 forgets the rule.
  void ErrorAfterPage(uint64_t n, uint16_t group, uint32_t errorState);

  // --- read back ---
  PrintDataStats PrintData() const;
  std::vector<uint8_t> PrintBytes() const;  // the first 64 MiB of print data
  void ClearPrintData();
  std::vector<ReceivedFrame> Frames() const;
  void ClearFrames();
  uint32_t CountOf(uint16_t cmd) const;                     // requests of one command code so far
  std::vector<ReceivedFrame> FramesOf(uint16_t cmd) const;  // the requests of one command code
  std::vector<ReceivedImage> Images() const;
  void ClearImages();
  // Protocol-order faults seen by the flash write ("data block without announcement", ...).
  std::vector<std::string> ProtocolErrors() const;
  std::vector<std::string> IoRightLog() const;
  PrinterStats Stats() const;
  // Waits (real time, at most timeoutMs) until present == want. For tests of other processes.
  bool WaitPresent(bool want, uint32_t timeoutMs) const;
  // Waits until `burns` reached n and the printer is back on the bus.
  bool WaitBurns(uint32_t n, uint32_t timeoutMs) const;

 private:
  friend class ServerImpl;
  Printer(ServerImpl* s, PrinterState* p) : m_s(s), m_p(p) {}
  ServerImpl* m_s;
  PrinterState* m_p;
};

class Server {
 public:
  // clock: the clock the emulator's durations follow; nullptr takes TheClock() at Start.
  explicit Server(Clock* clock = nullptr);
  ~Server();  // stops and removes every socket file
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the event thread. busDir: the virtual bus folder (created if missing); may be
  // empty for a TCP-only server. False with *err on failure.
  bool Start(const std::string& busDir, std::string* err = nullptr);
  void Stop();
  const std::string& BusDir() const;

  // A printer on the bus. nullptr with *err when the name is taken or the socket fails.
  Printer* AddPrinter(const PrinterConfig& cfg, std::string* err = nullptr);
  // A network printer listening on addr:port (port 0 picks a free one, see TcpPort()).
  Printer* AddTcpPrinter(const PrinterConfig& cfg, const std::string& addr, uint16_t port,
                         std::string* err = nullptr);
  // Printers in the order they were added.
  std::vector<Printer*> Printers();
  Printer* Find(const std::string& serial);

  // Fires due timers now (SteppedClock calls it; harmless otherwise).
  void Tick();
  // Every request received so far has been handled and every answer has left: a client still
  // waiting for an answer now waits in vain (unless a timer brings the printer back).
  bool Quiet();
  uint64_t IoRightViolations() const;

 private:
  std::unique_ptr<ServerImpl> m_impl;
};

// A virtual clock whose sleeps also fire the due timers of the servers attached to it, so that
// burning, replug and busy periods follow the code under test without real waiting.
class SteppedClock final : public Clock {
 public:
  explicit SteppedClock(int64_t startEpochSec = 1767225600) : m_v(startEpochSec) {}
  void Attach(Server* s);
  void Detach(Server* s);
  void SleepMs(uint32_t ms) override;
  uint64_t NowMs() override { return m_v.NowMs(); }
  void WallTime(int64_t* sec, int64_t* usec) override { m_v.WallTime(sec, usec); }
  void Advance(uint64_t ms);
  uint64_t SleptMs() { return m_v.SleptMs(); }

 private:
  VirtualClock m_v;
  std::mutex m_mu;
  std::vector<Server*> m_servers;
};

// One line of the control protocol (see printersim/README.md); returns the reply without the
// final line feed: "ok ...", "err ..." or, for read-backs, "ok" followed by data lines.
std::string HandleControlLine(Server& server, const std::string& line);

// Alert detail helpers: payload bytes from byte 4 on.
// Hex-text device code at payload bytes 5 to 8 (byte 4 = 0).
std::vector<uint8_t> HexCodeDetail(uint16_t code);
// Ribbon colour letter at payload byte 5.
std::vector<uint8_t> RibbonDetail(char colour);
// Byte 4 = 10 and "Print fail" at bytes 5 to 14.
std::vector<uint8_t> PrintFailDetail();

// The printed count as the printer puts it on the wire (0x8005 payload bytes 0 to 3).
void EncodePrintedCount(uint32_t count, uint8_t out[4]);

// The "KV " image header (15 bytes) the emulator reads versions and times from.
std::vector<uint8_t> MakeKvHeader(uint16_t pid, uint16_t waitA, uint16_t waitB,
                                  const std::string& version4);

}  // namespace kovo::sim

#pragma once
// How the updater's engine talks to its window. A window (or the windowless modes) implements
// what it needs; every call has a no-op default. Calls named Send... and the state calls are
// synchronous: the worker waits until the window has handled them. Calls named Post... are
// queued and return at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovo {

class CUsbLink;

// Why a printer was left alone.
enum class SkipReason : uint8_t {
  kNone,
  kOtherModel,        // its USB identifiers are not those of the image's model
  kNoVersion,         // it did not report a firmware version
  kDowngradeRefused,  // newer firmware than the image and the settings forbid a downgrade
  kNotReady,          // it did not open and answer in time
  kTooMany,           // arrived while every worker slot was taken
  kUpToDate,          // it already runs the image's version
  kBadFiles,          // the settings or the images are refused
};

// Why a printer's write failed.
enum class WriteFailure : uint8_t {
  kNone,
  kImageFile,    // an image or a file it needs could not be read
  kNotFound,     // the printer could not be opened for the write
  kNotTaken,     // it did not take every block of the image
  kNotBack,      // it did not come back ready after burning
  kDeviceError,  // it came back reporting a device error (errorCode)
  kOldVersion,   // it came back, but not with the image's version
  kCpuWrite,     // the CPU firmware before the main image failed
};

// One printer as a worker sees it (a row of the window's per-printer list, or a terminal line).
struct PrinterReport {
  enum class Phase { kChecking, kSending, kBurning, kWaitingBack, kDone, kFailed, kSkipped };
  std::string devicePath;
  std::string model;  // the printer's own model name
  Phase phase = Phase::kChecking;
  int percentSent = 0;  // of the data block being sent
  uint32_t secondsLeft = 0;
  uint32_t errorCode = 0;  // m_dwErrCode at the end
  std::string versionBefore, versionAfter;
  bool downgrade = false;  // an older image written because the settings allow it
  SkipReason skip = SkipReason::kNone;
  WriteFailure failure = WriteFailure::kNone;
  bool Final() const {
    return phase == Phase::kDone || phase == Phase::kFailed || phase == Phase::kSkipped;
  }
};

// The private progress message and the caller's result message.
inline constexpr uint32_t kMsgProgress = 0x5500;
inline constexpr uint32_t kMsgResult = 0x5555;

// wParam of kMsgProgress.
enum ProgressCode : uint32_t {
  kProgressCountDown = 1,  // lParam: seconds left, kCountDownEnd at the end
  kProgressError = 2,      // lParam: device error code
  kProgressDataSent = 3,   // posted
  kProgressWorkerStart = 4,
  kProgressWorkerEnd = 5,
};
inline constexpr uint32_t kCountDownEnd = 0xFFFF;

// Phases of a flash write for a text display, reported whatever the window settings say.
enum WritePhase : uint32_t {
  kPhaseSearching = 1,    // opening the printer before the data (value: try, total: tries)
  kPhaseSending = 2,      // value: bytes of the image sent, total: the image's size
  kPhaseBurning = 3,      // value: seconds left, total: the count-down's length
  kPhaseChecking = 4,     // reopening and checking the printer after the burn
  kPhaseWaitingBack = 5,  // the count-down is over and the printer is not back yet
};

// A text for the message area, given by language keys.
struct ViewMessage {
  enum class Join {
    kEmptyLine,   // keys joined by two line breaks
    kSingleLine,  // keys joined by one line break
    kEachLine,    // every key followed by one line break
  };
  std::vector<std::string> keys;
  Join join = Join::kEmptyLine;
  std::string tail;  // appended after the last key's text (a count-down number)
};

class RenovaView {
 public:
  virtual ~RenovaView() = default;

  // --- synchronous ---
  virtual void SendProgress(uint32_t /*wParam*/, uint32_t /*lParam*/) {}
  virtual void SetMessage(const ViewMessage& /*msg*/) {}
  // The red warning field; empty text hides it.
  virtual void SetWarning(std::string_view /*text*/) {}
  // Normal worker: START, Exit and the colour-mode button off, animation on.
  virtual void WorkerStarted() {}
  // Normal worker end: animation off, Exit and colour mode on, START as given.
  virtual void WorkerFinished(bool /*enableStart*/) {}

  // --- posted ---
  virtual void PostProgress(uint32_t /*wParam*/, uint32_t /*lParam*/) {}
  virtual void PostExit() {}

  // --- results of the checks ---
  virtual bool IsUp() const { return false; }
  virtual void EnableStart(bool /*on*/) {}
  virtual void ShowColorModeButton(bool /*visible*/) {}
  virtual void EnableColorModeButton(bool /*on*/) {}
  virtual void ShowModel(std::string_view /*name*/) {}
  virtual void ShowNewVersion(std::string_view /*version*/) {}
  virtual void ShowDeviceVersions(std::string_view /*fw*/, std::string_view /*sa*/) {}
  // Printer not found: "N/A" for the printer's version, standalone and controller versions.
  virtual void ShowDeviceMissing() {}
  virtual void ShowCypressRow(bool /*visible*/, std::string_view /*binVer*/,
                              std::string_view /*devVer*/) {}
  virtual void ShowStandaloneRow(bool /*visible*/, std::string_view /*binSA*/,
                                 std::string_view /*devSA*/) {}
  // Device notices: arrivals of any printer, or removal of the printer behind `link`.
  virtual void WatchForArrival() {}
  virtual void WatchForRemoval(CUsbLink& /*link*/) {}
  // Plug-and-burn: hand a printer's device path to a new worker.
  virtual void StartPlugAndBurnWorker(const std::string& /*devicePath*/) {}
  // Plug-and-burn: a worker's phase changed (posted; called on the worker's thread).
  virtual void PostPrinterReport(const PrinterReport& /*report*/) {}

  // --- write phases (synchronous, from the writing thread) ---
  // devicePath: the printer being written ("" when not known yet).
  virtual void OnWritePhase(const std::string& /*devicePath*/, uint32_t /*phase*/,
                            uint32_t /*value*/, uint32_t /*total*/) {}
  // Windowless mode: what became of one printer of several (synchronous).
  virtual void OnPrinterDone(const PrinterReport& /*report*/) {}
};

// Shows the texts of `keys` as one message; nothing for no keys.
inline void Say(RenovaView& v, const std::vector<const char*>& keys,
                ViewMessage::Join join = ViewMessage::Join::kEmptyLine) {
  if (keys.empty()) return;
  ViewMessage m;
  for (const char* k : keys) m.keys.emplace_back(k);
  m.join = join;
  v.SetMessage(m);
}

}  // namespace kovo

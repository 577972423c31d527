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

// One plug-and-burn printer as its worker sees it (for a per-printer list in the window).
struct PrinterReport {
  enum class Phase { kChecking, kSending, kBurning, kDone, kFailed, kNotUpdated };
  std::string devicePath;
  std::string model;  // the image's model name
  Phase phase = Phase::kChecking;
  int percentSent = 0;  // of the data block being sent
  uint32_t secondsLeft = 0;
  uint32_t errorCode = 0;  // m_dwErrCode at the end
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
  kPhaseSearching = 1,  // opening the printer before the data (value: try, total: tries)
  kPhaseSending = 2,    // value: bytes of the image sent, total: the image's size
  kPhaseBurning = 3,    // value: seconds left, total: the count-down's length
  kPhaseChecking = 4,   // reopening and checking the printer after the burn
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
};

}  // namespace kovo

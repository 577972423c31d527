#pragma once
// The updater's command line and its windowless modes.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "renova/engine/renova_fn.h"

namespace kovo {

class Backend;
class RenovaView;

struct RenovaCommandLine {
  bool autoExit = false;  // "a"
  bool preheat = false;   // "b"
  bool hasModel = false;  // "m" with a number
  uint32_t model = 0;
  bool silent = false;     // "s"
  bool hasWindow = false;  // "w" with a number: the caller's result descriptor
  int window = -1;
  bool checkBinVersion = false;
  bool checkDeviceVersion = false;
  bool help = false;                 // --help
  bool version = false;              // --version
  std::vector<std::string> ignored;  // parameters that are no switch, and unknown switches
};

// The results a caller receives for a start that did nothing, in the mode the switches chose.
std::vector<std::pair<uint32_t, uint32_t>> FailedStartResults(const RenovaCommandLine& cl);

// A parameter is a switch when it starts with "/" or "-"; its first letter decides.
RenovaCommandLine ParseRenovaCommandLine(const std::vector<std::string>& args);

// Where results go: (wParam, lParam) of message 0x5555.
using ResultSink = std::function<void(uint32_t wParam, uint32_t lParam)>;

// Writes "21845 WPARAM LPARAM\n" to a descriptor; false when the write fails.
bool WriteResultLine(int fd, uint32_t wParam, uint32_t lParam);

// What a windowless run came to, finer than the caller's result message.
enum class RenovaOutcome : uint8_t {
  kUpdated,
  kUpToDate,
  kVersionsReported,
  kNoIniFile,   // Renova.ini missing or unreadable
  kNoFwFile,    // the section names no readable main image
  kBadImage,    // an image without header, damaged, or another file refused (m_eFileFault)
  kWrongModel,  // the caller's "m" number is not the image's model
  kOtherModel,  // no printer of the image's model, but one of another model
  kNoPrinter,
  kNoVersion,  // the printer was opened but its firmware version could not be read
  kWriteFailed,
  kAnotherCopy,
  kNoLock,          // the single-instance rule cannot be kept
  kBadCommandLine,  // a parameter that means nothing (faultFile holds it)
};

// Whether the outcome is a failure (anything but updated, up to date, versions reported).
bool IsFailure(RenovaOutcome outcome);
// The exit status of the program for an outcome; 0 only for a run that did what was asked.
int ExitStatus(RenovaOutcome outcome);

struct RenovaReport {
  RenovaOutcome outcome = RenovaOutcome::kNoIniFile;
  FileFault fault = FileFault::kNone;
  std::string faultFile;
  std::string lookedIn;     // kNoIniFile: the folders searched, when more than one
  uint32_t model = 0;       // the image's model
  uint32_t otherModel = 0;  // kOtherModel: the model that is connected
  std::string imageVersion, deviceVersion;
  uint32_t errCode = 0;  // m_dwErrCode of the failed write
  std::string logFile;   // where the printer exchanges were logged ("" when not logged)
};

// Silent mode: updates the printer without a window; returns the 110 result (0, 1, 11, 12).
// `report` receives the outcome; `progress` the write phases (for a terminal).
uint32_t RunSilentMode(const std::string& exeDir, const RenovaCommandLine& cl,
                       const ResultSink& sink, Backend* backend = nullptr,
                       RenovaReport* report = nullptr, RenovaView* progress = nullptr);

struct VersionReport {
  uint32_t imageCode = 0, deviceCode = 0;
  std::string imageVersion, deviceVersion;
};
// Version-report mode: sends 102 and 103.
VersionReport RunVersionReportMode(const std::string& exeDir, const RenovaCommandLine& cl,
                                   const ResultSink& sink, Backend* backend = nullptr,
                                   RenovaReport* report = nullptr);

}  // namespace kovo

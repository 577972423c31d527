#pragma once
// The updater's command line and its windowless modes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovo {

class Backend;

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

// A parameter is a switch when it starts with "/" or "-"; its first letter decides.
RenovaCommandLine ParseRenovaCommandLine(const std::vector<std::string>& args);

// Where results go: (wParam, lParam) of message 0x5555.
using ResultSink = std::function<void(uint32_t wParam, uint32_t lParam)>;

// Writes "21845 WPARAM LPARAM\n" to a descriptor; false when the write fails.
bool WriteResultLine(int fd, uint32_t wParam, uint32_t lParam);

// Silent mode: updates the printer without a window; returns the 110 result (0, 1, 11, 12).
uint32_t RunSilentMode(const std::string& exeDir, const RenovaCommandLine& cl,
                       const ResultSink& sink, Backend* backend = nullptr);

struct VersionReport {
  uint32_t imageCode = 0, deviceCode = 0;
  std::string imageVersion, deviceVersion;
};
// Version-report mode: sends 102 and 103.
VersionReport RunVersionReportMode(const std::string& exeDir, const RenovaCommandLine& cl,
                                   const ResultSink& sink, Backend* backend = nullptr);

}  // namespace kovo

#pragma once
// The monitor's command line: /n printer, /p port, /e model extension, /h hide.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kovo::smon {

// Capacities of the fields in characters; longer values are cut to fit.
inline constexpr size_t kPrinterNameChars = 127;
inline constexpr size_t kPortNameChars = 31;
inline constexpr size_t kModelExtChars = 11;

struct CCmdLineInfo {
  std::string szPrinterName;
  std::string szPortName;
  std::string ModelExt;
  bool bHideDlg = false;
};

// Parses the arguments after the program name. A switch starts with "/" or "-"; its letter is
// case-blind. The value of /n, /p, /e is the rest of the same argument, or when that is empty
// the whole next argument (which is then also looked at on its own turn). The last value wins;
// anything else is ignored. Values are cut to the field capacities at a character boundary.
CCmdLineInfo ParseCommandLine(std::span<const std::string_view> args);
// Convenience for main(): skips argv[0].
CCmdLineInfo ParseCommandLine(int argc, const char* const* argv);

// The monitor's window title "PRINTER :: PORT" for a printer and port as the driver side knows
// them: both are cut to the field capacities first, as the command line cuts them, so that the
// monitor and its senders derive the same title (and socket name) from the same names.
std::string MonitorTitle(std::string_view printerName, std::string_view portName);

}  // namespace kovo::smon

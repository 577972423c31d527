#pragma once
// The monitor's command line: /n printer, /p port, /e model extension, /h hide.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "statusmon/engine/channel.h"

namespace kovo::smon {

// Capacities of the fields in characters (the names' in channel.h); longer values are cut to
// fit.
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

}  // namespace kovo::smon

#pragma once
// Where files of the programs live on Linux.

#include <string>

namespace kovo {

// First log folder: KOVO_LOG_DIR, default /var/log/kovo.
std::string LogDirectory();
// Fallback log folder: ${XDG_STATE_HOME:-$HOME/.local/state}/kovo.
std::string StateDirectory();
// The user's settings folder: ${XDG_CONFIG_HOME:-$HOME/.config}/kovo.
std::string ConfigDirectory();
// Printer driver folder: KOVO_DRIVER_DIR, default /usr/share/kovo/driver.
std::string DriverDirectory();
// mkdir -p with the given mode for created folders; true when the folder exists afterwards.
bool MakeDirs(const std::string& dir, unsigned mode = 0755);
// Folder of the running executable (from /proc/self/exe), without a trailing slash.
std::string ExecutableDirectory();

}  // namespace kovo

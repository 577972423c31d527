#pragma once
// Folders that only the user may use: where the monitor's socket and the queue hold records
// live, and the checks both ends make before they trust such a folder. No Qt: the driver
// side's tools share them.

#include <string>

namespace kovo::smon {

// The user's runtime folder: $XDG_RUNTIME_DIR; without it /run/user/UID when that is a real
// folder of ours open to nobody else; else "kovo" in the user's own state folder
// ($XDG_STATE_HOME, else ~/.local/state, the home taken from the password database when HOME
// is unset). Never a folder that another user could have created first.
std::string UserRuntimeDirectory();

// True when dir is a real folder (not a link) owned by the effective user, with no access for
// group or others; otherwise false with *error saying why (errno is kept for a missing folder).
bool IsPrivateFolder(const std::string& dir, std::string* error);

// Creates dir (and missing parents) with mode 0700 when missing, then IsPrivateFolder.
bool MakePrivateFolder(const std::string& dir, std::string* error);

}  // namespace kovo::smon

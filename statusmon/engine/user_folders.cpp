/*
 * Chooses and checks per-user folders. UserRuntimeDirectory walks environment variables and
 * fallbacks, and accepts /run/user/UID only after IsPrivateFolder approves it. MakePrivateFolder
 * creates a folder and then applies the same check.
 */
#include "statusmon/engine/user_folders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace kovo::smon {
namespace {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the password database.
  if (home && *home) return home;
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r writes its strings into buf; 4096 bytes is the only size tried, so an entry that
  // needs more gives an empty home.
  std::vector<char> buf(4096);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

std::string UserRuntimeDirectory() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run) return run;
  const std::string perUser = "/run/user/" + std::to_string(geteuid());
  std::string ignored;
  // The reason is discarded: a failed check only moves on to the next candidate.
  if (IsPrivateFolder(perUser, &ignored)) return perUser;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state) return std::string(state) + "/kovo";
  const std::string home = HomeDirectory();
  // Without any home there is no folder of the user's own: the path leads nowhere.
  return (home.empty() ? std::string("/nonexistent") : home) + "/.local/state/kovo";
}

bool IsPrivateFolder(const std::string& dir, std::string* error) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link is examined itself and rejected below as not a
  // folder.
  if (lstat(dir.c_str(), &st) != 0) {
    const int err = errno;
    *error = "cannot examine " + dir + ": " + std::strerror(err);
    // strerror may change errno, so the lstat error is put back for the caller.
    errno = err;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = dir + " is not a folder (a link is not accepted)";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = dir + " belongs to another user";
    return false;
  }
  // Any group or other permission bit fails the check: 0700 and 0500 pass, 0710 does not.
  if ((st.st_mode & 077) != 0) {
    *error = dir + " is open to other users (it must have mode 0700)";
    return false;
  }
  return true;
}

bool MakePrivateFolder(const std::string& dir, std::string* error) {
  if (!MakeDirs(dir, 0700)) {
    *error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  return IsPrivateFolder(dir, error);
}

}  // namespace kovo::smon

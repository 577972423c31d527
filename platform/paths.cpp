/*
 * Derives the programs' folders from environment variables with fixed defaults, creates folder
 * chains, and finds the running executable's folder; a variable set to the empty string counts as
 * unset.
 */
#include "platform/paths.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kovo {

std::string LogDirectory() {
  const char* env = std::getenv("KOVO_LOG_DIR");
  return (env && *env) ? std::string(env) : std::string("/var/log/kovo");
}

std::string StateDirectory() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/kovo";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/kovo";
}

std::string ConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/kovo";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/kovo";
}

std::string DriverDirectory() {
  const char* env = std::getenv("KOVO_DRIVER_DIR");
  return (env && *env) ? std::string(env) : std::string("/usr/share/kovo/driver");
}

bool MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  struct stat st {};
  // An existing path answers at once: true only if it is a folder, so a file in the way fails.
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  // Parents are created first and their result ignored, since the mkdir below fails anyway when
  // one of them is still missing.
  if (slash != std::string::npos && slash > 0) MakeDirs(dir.substr(0, slash), mode);
  if (mkdir(dir.c_str(), mode) == 0) return true;
  // EEXIST means another process made it in between; it still counts when it is a folder.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableDirectory() {
  char buf[4096];
  // readlink does not end its text with a nul, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string p(buf);
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

}  // namespace kovo

/*
 * Finds the folder that holds the update and remembers the folder used last. FindUpdateFolder asks
 * candidate folders in a fixed order, each only once, and stops at the first where HoldsUpdate
 * sees a readable Renova.ini. The remembered folder lives in a one-key file in the user's
 * configuration directory. RememberedUpdateFolder reads that file, and RememberUpdateFolder
 * rewrites it whole.
 */
#include "renova/engine/update_folder.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "renova/engine/renova_fn.h"

namespace kovo {

namespace {

constexpr const char* kKey = "UpdateFolder=";

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  // When getcwd fails, for example for a path longer than PATH_MAX, "." stands for the current
  // folder.
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

}  // namespace

bool HoldsUpdate(const std::string& dir) {
  // An empty name is refused before the check, which would otherwise look at "/Renova.ini".
  return !dir.empty() && IsReadableFile(dir + "/Renova.ini");
}

std::string UpdateFolderSettingsFile() {
  return ConfigDirectory() + "/renova.conf";
}

std::string RememberedUpdateFolder() {
  std::ifstream in(UpdateFolderSettingsFile());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kKey, 0) == 0) return line.substr(std::char_traits<char>::length(kKey));
  return "";
}

bool RememberUpdateFolder(const std::string& dir) {
  // A newline in the folder would split the one-line value when it is read back, so such a folder
  // is not saved.
  if (dir.find('\n') != std::string::npos || !MakeDirs(ConfigDirectory(), 0700)) return false;
  return ReplaceFile(
      UpdateFolderSettingsFile(),
      "# The folder of the firmware update renova opened last.\n" + std::string(kKey) + dir + "\n",
      0644);
}

UpdateFolder FindUpdateFolder(bool remembered) {
  std::vector<std::string> dirs;
  // An empty KOVO_RENOVA_DIR counts as unset.
  if (const char* d = std::getenv("KOVO_RENOVA_DIR"); d && *d) dirs.push_back(d);
  dirs.push_back(ExecutableDirectory());
  dirs.push_back(CurrentDirectory());
  if (remembered) {
    if (std::string r = RememberedUpdateFolder(); !r.empty()) dirs.push_back(r);
  }
  UpdateFolder f;
  for (const std::string& d : dirs) {
    // A folder named twice, such as the program's folder when it is also the current one, is asked
    // and listed only once.
    if (std::find(f.looked.begin(), f.looked.end(), d) != f.looked.end()) continue;
    f.looked.push_back(d);
    if (HoldsUpdate(d)) {
      f.found = d;
      break;
    }
  }
  return f;
}

std::string FolderList(const std::vector<std::string>& dirs) {
  std::string s;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) s += ", ";
    s += dirs[i];
  }
  return s;
}

}  // namespace kovo

/*
 * Finds the files that the driver supplies in its folder. The *Path helpers build a language or
 * help file name from a language code (the user's when none is given) and a model extension.
 * FindDriverFile then resolves the name: first the exact path, then a scan of the folder for
 * entries that ini::NamesEqual matches.
 */
#include "statusmon/engine/driver_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "localisation/ini_text.h"
#include "localisation/langcode.h"
#include "platform/paths.h"

namespace kovo::smon {
namespace {

// Rejecting '/' and NUL keeps the joined path a single entry directly in the folder, and "." and
// ".." would name the folder itself or its parent.
bool SafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts. Directories and missing paths
  // do not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Lang(std::string_view langCode) {
  return langCode.empty() ? UserLanguageCode() : std::string(langCode);
}

}  // namespace

std::string DriverDir() {
  return DriverDirectory();
}

std::string LanguageFileName(std::string_view langCode, std::string_view modelExt) {
  // For example, code "ab" and extension "cd" give "Kvabcd.ini". The parts are joined with no
  // separator.
  return "Kv" + std::string(langCode) + std::string(modelExt) + ".ini";
}

std::string HelpFileName(std::string_view langCode, std::string_view modelExt) {
  return "kv" + std::string(langCode) + std::string(modelExt) + ".chm";
}

std::string FindDriverFile(const std::string& folder, std::string_view name) {
  if (!SafeName(name)) return {};
  const std::string exact = folder + "/" + std::string(name);
  if (IsFile(exact)) return exact;
  std::vector<std::string> matches;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (ini::NamesEqual(e->d_name, name) && IsFile(folder + "/" + e->d_name))
        matches.emplace_back(e->d_name);
    }
    closedir(d);
  }
  if (matches.empty()) return exact;
  // Directory order is arbitrary; name order makes the choice repeatable.
  return folder + "/" + *std::min_element(matches.begin(), matches.end());
}

std::string LanguageFilePath(std::string_view modelExt, std::string_view langCode) {
  return FindDriverFile(DriverDir(), LanguageFileName(Lang(langCode), modelExt));
}

std::string HelpFilePath(std::string_view modelExt, std::string_view langCode) {
  return FindDriverFile(DriverDir(), HelpFileName(Lang(langCode), modelExt));
}

std::string PicturePath(std::string_view fileName) {
  return FindDriverFile(DriverDir(), fileName);
}

}  // namespace kovo::smon

#pragma once
// Files the printer driver supplies in its folder: language files, the help file and pictures.
// Linux file systems tell letter case apart while the driver side's names do not always agree
// ("Kv..." and "kv..."), so each name is looked up exactly first, then ignoring case.

#include <string>
#include <string_view>

namespace kovo::smon {

// The driver folder: KOVO_DRIVER_DIR, default /usr/share/kovo/driver.
std::string DriverDir();

// "Kv" + language code + model extension + ".ini".
std::string LanguageFileName(std::string_view langCode, std::string_view modelExt);
// "kv" + language code + model extension + ".chm".
std::string HelpFileName(std::string_view langCode, std::string_view modelExt);

// The path of name in folder: the exact name when that file exists, else the first entry (in
// name order) that equals name ignoring ASCII case, else folder + "/" + name (which then does
// not exist; readers treat it as a missing file). A name that could leave the folder (empty,
// ".", ".." or holding "/") gives the empty path, which names no file.
std::string FindDriverFile(const std::string& folder, std::string_view name);

// The language file for the user's language (or langCode when given) and a model extension.
std::string LanguageFilePath(std::string_view modelExt, std::string_view langCode = {});
// The help file likewise.
std::string HelpFilePath(std::string_view modelExt, std::string_view langCode = {});
// A picture directly in the driver folder.
std::string PicturePath(std::string_view fileName);

}  // namespace kovo::smon

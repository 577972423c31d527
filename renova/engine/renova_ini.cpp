/*
 * Reads Renova.ini values through a ProfileFile: it picks a firmware set's section, reads texts
 * cut to kIniValueRoom and on/off switches, builds numbered key names and splits table entries.
 */
#include "renova/engine/renova_ini.h"

#include "localisation/profile.h"

namespace kovo {
namespace {

constexpr char kFwSectionPrefix[] = "FW_INFO";

}  // namespace

std::string FwSection(int index, const ProfileFile& file) {
  std::string name = NumberedKey(kFwSectionPrefix, index);
  // Where neither holds text both read alike; the numbered one is then the one to create.
  if (index == 1 && !file.SectionHasText(name.c_str()) && file.SectionHasText(kFwSectionPrefix))
    return kFwSectionPrefix;
  return name;
}

std::string ReadIniText(const std::string& section, const char* key, const char* def,
                        const ProfileFile& file) {
  return file.GetText(section.c_str(), key, def, kIniValueRoom);
}

std::string ReadIniText(const std::string& section, const char* key, const char* def,
                        const std::string& file) {
  // Builds a ProfileFile from the path just for this one read, then reads through the overload
  // above.
  return ReadIniText(section, key, def, ProfileFile(file));
}

bool ReadIniFlag(const std::string& section, const char* key, const ProfileFile& file) {
  // A missing key gives the default 0, so it reads as off, and so does any other number such as 2.
  return file.GetInt(section.c_str(), key, 0) == 1;
}

std::string NumberedKey(const char* prefix, int n) {
  // For example, NumberedKey("TableFile", 3) gives "TableFile3".
  return prefix + std::to_string(n);
}

TableFileEntry SplitTableFile(std::string_view value) {
  const size_t comma = value.find(',');
  // Without a comma the whole value is the file name and the description is empty. With one,
  // "a.tbl,Photo" gives "a.tbl" and "Photo", and "a,b,c" gives "a" and "b,c".
  if (comma == std::string_view::npos) return {std::string(value), ""};
  return {std::string(value.substr(0, comma)), std::string(value.substr(comma + 1))};
}

}  // namespace kovo

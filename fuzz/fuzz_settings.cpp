// The settings dialogs' reading of Renova.ini on arbitrary contents: every value they show is
// text of bounded size, a table version is printable, and the table list written back reads
// back as the same list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "localisation/ini_text.h"
#include "localisation/profile.h"
#include "renova/engine/settings_file.h"

using namespace kovo;

namespace {

void CheckText(const std::string& value) {
  if (value.size() > 511 || value.find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the firmware set and the table file's model; the second how much of the
  // rest is also the table file named "t.bin".
  const int set = 1 + data[0] % 3;
  const uint32_t model = 1 + data[0] % 86;
  const size_t tableSize = std::min<size_t>(data[1] & 0x7F, size - 2);
  data += 2;
  size -= 2;

  static const std::string& dir = fuzz::FuzzFolder("settings");
  static const std::string ini = dir + "/Renova.ini";
  static const std::string table = dir + "/t.bin";
  if (!fuzz::StoreInput(ini, data, size) || !fuzz::StoreInput(table, data, tableSize)) return 0;

  // What the settings dialog reads, from one reading of the file as the dialog does.
  const ProfileFile profile(ini);
  const std::string section = FwSection(set, profile);
  const std::string name = ReadIniText(section, fwkey::kModel, "M1", profile);
  CheckText(name);
  const uint32_t byName = SettingModelByName(name);
  if (byName > 86) std::abort();
  if (byName) (void)std::strlen(SettingModelEntry(byName));
  using namespace fwkey;
  for (const char* key :
       {kCodeName, kTableName, kFwName, kFile, kSlaveFwName, kBinVerOffset, kNvramAddr, kCpuFile})
    CheckText(ReadIniText(section, key, "", profile));
  for (const char* key : {kEnableTableSwitch, kPlugAndBurn, kCpu1st, kUpdateNvram})
    (void)ReadIniFlag(section, key, profile);
  (void)profile.GetInt(section.c_str(), kWriteType, 0);
  (void)profile.GetInt(section.c_str(), kDelay1, 0);

  // What the colour mode dialog reads: the table list, each file's version, the descriptions.
  const std::vector<TableFileEntry> entries = ReadTableFiles(section, profile);
  if (entries.size() > kMaxTableFiles) std::abort();
  for (size_t k = 0; k < entries.size(); ++k) {
    const TableFileEntry& e = entries[k];
    CheckText(e.file);
    CheckText(e.description);
    // Only files of the folder: a name from the file may point anywhere else.
    if (e.file.find('/') == std::string::npos) {
      const std::string version = ReadTableVersion(dir + "/" + e.file, model);
      if (version.size() > 7 ||
          version.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~") != std::string::npos)
        std::abort();
    }
    const std::string key = NumberedKey(kColorModeDesc, static_cast<int>(k) + 1);
    CheckText(ReadIniText(section, key.c_str(), "", profile));
  }

  // The settings dialog saves the list it showed: it must read back as it was, up to the
  // blanks at a value's ends, which the file format does not keep (a NUL in the file can leave
  // some at the end of what was read).
  if (WriteTableFiles(section, entries, ini)) {
    const std::vector<TableFileEntry> back = ReadTableFiles(section, ini);
    if (back.size() != entries.size()) std::abort();
    for (size_t k = 0; k < back.size(); ++k)
      if (ini::TrimBlanks(back[k].file) != ini::TrimBlanks(entries[k].file) ||
          ini::TrimBlanks(back[k].description) != ini::TrimBlanks(entries[k].description))
        std::abort();
  }
  return 0;
}

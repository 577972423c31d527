#pragma once
// The file work of the settings dialogs, free of the toolkit: Renova.ini table file lists and
// versions, key removal, and the combined Make BIN image. Sections, key names and value reading
// are the updater's (renova_ini.h).

#include <cstdint>
#include <string>
#include <vector>

#include "renova/engine/renova_ini.h"

namespace kovo {

class ProfileFile;

inline constexpr size_t kBinVerOffsetChars = 32;

// exeDir + "/Renova.ini", made writable for its owner when it exists and is read-only.
std::string SettingIniFile(const std::string& exeDir);

// The model number 1 to 86 whose short name equals `name` ignoring letter case, else 0.
uint32_t SettingModelByName(const std::string& name);
// The model list's display entry of a model number 1 to 86.
const char* SettingModelEntry(uint32_t model);

// The 7 bytes that start 8 bytes before the end of the file (9 for model 22) as text; empty when
// the file cannot be read or is too short.
std::string ReadTableVersion(const std::string& file, uint32_t model);

enum class RemoveKeyResult { kRemoved, kOpenFailed, kWriteFailed };
// Removes exactly the lines of `key` in the first section named `section`, every one when a
// hand-edited file names it twice (kRemoved also when there was none); in memory until saved.
RemoveKeyResult RemoveIniKey(const std::string& section, const std::string& key, ProfileFile& file);
// The same saved at once; kOpenFailed when the file cannot be read.
RemoveKeyResult RemoveIniKey(const std::string& section, const std::string& key,
                             const std::string& file);

// "TableFile1", "TableFile2", ... up to the first missing or empty value.
std::vector<TableFileEntry> ReadTableFiles(const std::string& section, const ProfileFile& file);
std::vector<TableFileEntry> ReadTableFiles(const std::string& section, const std::string& file);
// The whole values of "TableFile1", "TableFile2", ... as they stand in the file, up to the first
// that ReadTableFiles would end at.
std::vector<std::string> ReadTableValues(const std::string& section, const ProfileFile& file);
// Makes "TableFile1" ... the values in order and removes every other "TableFile1" to
// "TableFile100" line of the section; a line that holds its value already stays as it is. In
// memory until the file is saved; false when the file refuses the change.
bool WriteTableValues(const std::string& section, const std::vector<std::string>& values,
                      ProfileFile& file);
// The same with each entry's file name, a comma and its description.
bool WriteTableFiles(const std::string& section, const std::vector<TableFileEntry>& entries,
                     ProfileFile& file);
// The same saved at once; false when the file cannot be read or written, which then stays as
// it was.
bool WriteTableFiles(const std::string& section, const std::vector<TableFileEntry>& entries,
                     const std::string& file);

// --- Make BIN ---
inline constexpr size_t kBinCvdSize = 0x800;
inline constexpr size_t kBinHeatSize = 0x20000;
inline constexpr size_t kBinColorSize = 0x4000;
inline constexpr size_t kBinTotalSize = kBinCvdSize + kBinHeatSize + kBinColorSize;

enum class CombineResult { kOk, kOpenFailed, kTooLarge, kWriteFailed };
struct CombineOutcome {
  CombineResult result = CombineResult::kOk;
  std::string path;  // the file that failed
};
// Joins the three files into one image with a checksum in the last byte of each part, written
// to `out` through a temporary file and a rename: the output is either whole or untouched.
CombineOutcome CombineBin(const std::string& cvd, const std::string& heat, const std::string& color,
                          const std::string& out);
// Sets the last byte of the part so that all of its bytes sum to 0 (8 bits).
void SetPartChecksum(uint8_t* part, size_t size);

}  // namespace kovo

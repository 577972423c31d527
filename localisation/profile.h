#pragma once
// INI files read and written with the results a profile-string reader gives for missing keys,
// empty values, numbers and sections, which the configuration and language files of both
// programs rely on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kovo {

// Copies the value (or `def` when the file, section or key is missing; a key that is there with
// an empty value gives "") into out, cut to size - 1 characters and terminated; returns the
// characters copied.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                 uint32_t size, const std::string& file);
// The value read as the system reads numbers (leading blanks, sign, digits up to the first
// non-digit), or `def` when missing or empty.
int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& file);
// True when the file has the section and it holds some text (a line that is not blank) before
// the next section header. Read as the functions above read the file (UTF-16, UTF-8, bytes).
bool ProfileSectionHasText(const char* section, const std::string& file);
// Sets section/key to value (creating the file and section), keeping the rest of the file.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);

// A profile file read once, for callers that read or change many keys: the same answers as the
// functions above from one reading, and changes kept in memory until Save replaces the file in
// one step, so that a save is never left half done and a reader sees one consistent file.
class ProfileFile {
 public:
  explicit ProfileFile(std::string path);
  ~ProfileFile();
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;

  uint32_t GetString(const char* section, const char* key, const char* def, char* out,
                     uint32_t size) const;
  // The text GetString gives into a buffer of size bytes, up to its first NUL.
  std::string GetText(const char* section, const char* key, const char* def, uint32_t size) const;
  int GetInt(const char* section, const char* key, int def) const;
  bool SectionHasText(const char* section) const;
  // Read as a regular file (false also when it does not exist yet).
  bool Readable() const;
  // UTF-16 or UTF-8 with a byte-order mark: its values are UTF-8. Otherwise they are the
  // file's own bytes in whatever 8-bit code page it was written.
  bool Unicode() const;
  // The whole value as it stands in the file (no cut, NULs kept), or nothing when the key is
  // missing: what a caller writes back to leave an untouched value exactly as it was.
  std::optional<std::string> Value(const char* section, const char* key) const;

  // Changes section/key in memory, with the rules of WritePrivateProfileString; false for what
  // it refuses (a line break, a key with '=' or starting with '[', a file that is there but
  // cannot be read, or is too large to be a settings file). A key that holds the value already
  // keeps its line byte for byte.
  bool Set(const char* section, const char* key, const char* value);
  // Removes every line of key in the section, where Set removes the first: a hand-edited file
  // may name a key twice.
  bool RemoveAll(const char* section, const char* key);
  // Makes prefix1, prefix2, ... the list `values` (see ini::SetNumberedKeys), every other line
  // of prefix1 to prefix<last> removed; in one pass however many lines the section holds.
  bool SetNumbered(const char* section, const char* prefix, int last,
                   const std::vector<std::string>& values);
  // Stores the changes made since the last Save; true when there were none. The file is
  // replaced whole or, on any failure, left exactly as it was.
  bool Save();

 private:
  bool Writable() const;
  bool Change(std::string updated);

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace kovo

#pragma once
// INI files read and written with the results of the Windows profile-string service, which
// the configuration and language files of both programs rely on.

#include <cstdint>
#include <string>

namespace kovo {

// Copies the value (or `def` when the file, section or key is missing or the value is empty)
// into out, cut to size - 1 characters and terminated; returns the characters copied.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                 uint32_t size, const std::string& file);
// The value read as the system reads numbers (leading blanks, sign, digits up to the first
// non-digit), or `def` when missing.
int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& file);
// True when the file has the section and it holds some text (a line that is not blank) before
// the next section header. Read as the functions above read the file (UTF-16, UTF-8, bytes).
bool ProfileSectionHasText(const char* section, const std::string& file);
// Sets section/key to value (creating the file and section), keeping the rest of the file.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);

}  // namespace kovo

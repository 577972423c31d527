#pragma once
// What a settings dialog showed of each key of its section. Text is decoded with the file's
// code page (UTF-8 for a Unicode file), or as Latin-1 where that page cannot take the bytes, so
// that every value can be shown as it stands; OK writes a key only when the user changed its
// control or the key is missing, so that every other value keeps its bytes exactly.

#include <QString>
#include <map>
#include <string>
#include <string_view>

#include "localisation/codepage.h"

namespace kovo {

class ProfileFile;

// A value's text as shown, and how it was decoded.
struct ShownText {
  QString text;
  bool latin1 = false;  // the file's page could not take its bytes
};

class ShownValues {
 public:
  ShownValues(const ProfileFile& ini, std::string section);

  // At opening: the key's value as the controls show it, the key remembered as read.
  // Text is decoded for showing (`def` when missing); a flag is set only by the number 1.
  QString Text(const ProfileFile& ini, const char* key, const char* def);
  bool Flag(const ProfileFile& ini, const char* key);
  int Number(const ProfileFile& ini, const char* key, int def);

  // At OK: sets key to text unless the key was read and text is what was shown; false when the
  // file refuses the change.
  bool PutText(ProfileFile& ini, const char* key, const QString& text) const;
  // Sets key to value unless the key was read and its control still shows what it showed then
  // (`unchanged`).
  bool Put(ProfileFile& ini, const char* key, const std::string& value, bool unchanged) const;

  // For values kept outside (the table list): bytes to text and back, the same way.
  ShownText Decode(std::string_view bytes) const;
  std::string Encode(const QString& text, bool latin1) const;

 private:
  struct Read {
    bool present = false;
    ShownText shown;
  };
  Read& Note(const ProfileFile& ini, const char* key);

  const std::string m_section;
  const CodePage m_page;
  std::map<std::string, Read> m_read;
};

}  // namespace kovo

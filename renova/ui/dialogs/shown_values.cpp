/*
 * Remembers, for each key a settings dialog reads from one section, whether the key was present
 * and what text its control showed, so that writing back on OK can leave a key alone when its
 * control still shows the same text. Text is decoded with the file's code page, and with Latin-1
 * when that page rejects the bytes. The per-key flag makes the same choice when the text is
 * encoded again. A key must be read through Text, Flag or Number before PutText or Put, or it is
 * always written.
 */
#include "renova/ui/dialogs/shown_values.h"

#include <cstring>

#include "localisation/profile.h"
#include "renova/engine/renova_ini.h"

namespace kovo {

ShownValues::ShownValues(const ProfileFile& ini, std::string section)
    : m_section(std::move(section)),
      m_page(ini.Unicode() ? CodePage::Utf8() : CodePage::ForLocale()) {}

// operator[] adds the record on a key's first read, and presence is read again on every call. The
// returned reference stays valid because std::map never moves its nodes.
ShownValues::Read& ShownValues::Note(const ProfileFile& ini, const char* key) {
  Read& r = m_read[key];
  r.present = ini.Value(m_section.c_str(), key).has_value();
  return r;
}

QString ShownValues::Text(const ProfileFile& ini, const char* key, const char* def) {
  Read& r = Note(ini, key);
  const std::optional<std::string> value = ini.Value(m_section.c_str(), key);
  if (!value) {
    r.shown = {QString::fromUtf8(def), false};
  } else {
    // Shown up to a NUL, as every reader of the value sees it.
    r.shown = Decode(std::string_view(*value).substr(0, std::strlen(value->c_str())));
  }
  return r.shown.text;
}

bool ShownValues::Flag(const ProfileFile& ini, const char* key) {
  Note(ini, key);
  return ReadIniFlag(m_section, key, ini);
}

int ShownValues::Number(const ProfileFile& ini, const char* key, int def) {
  Note(ini, key);
  return ini.GetInt(m_section.c_str(), key, def);
}

bool ShownValues::PutText(ProfileFile& ini, const char* key, const QString& text) const {
  auto it = m_read.find(key);
  // A key that was never read has no record, so it is encoded with the file's page and always
  // written.
  const bool latin1 = it != m_read.end() && it->second.shown.latin1;
  return Put(ini, key, Encode(text, latin1), it != m_read.end() && it->second.shown.text == text);
}

bool ShownValues::Put(ProfileFile& ini, const char* key, const std::string& value,
                      bool unchanged) const {
  auto it = m_read.find(key);
  // Only a key that was present is skipped. A missing key whose control still shows its default is
  // written, so the file gains the value.
  if (unchanged && it != m_read.end() && it->second.present) return true;
  return ini.Set(m_section.c_str(), key, value.c_str());
}

ShownText ShownValues::Decode(std::string_view bytes) const {
  if (auto text = m_page.Decode(bytes)) return {QString::fromStdString(*text), false};
  // Latin-1 maps every byte to a character. The flag sends the text back through Latin-1 when it
  // is saved.
  return {QString::fromStdString(*CodePage::Latin1().Decode(bytes)), true};
}

std::string ShownValues::Encode(const QString& text, bool latin1) const {
  const std::string utf8 = text.toStdString();
  if (latin1) {
    if (auto bytes = CodePage::Latin1().Encode(utf8)) return *bytes;
  }
  if (auto bytes = m_page.Encode(utf8)) return *bytes;
  // A character the page has no place for becomes "?", as the system's own conversion does.
  std::string out;
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair is encoded as one unit, so one character outside the page becomes a single
    // "?", not two.
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const auto bytes = m_page.Encode(text.mid(i, n).toStdString());
    out += bytes ? *bytes : std::string("?");
    i += n;
  }
  return out;
}

}  // namespace kovo

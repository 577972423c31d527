#pragma once
// CMultiLang: translated texts of one window or task, looked up by English text or message key
// in the updater's built-in language text or in a language file, with English fall-backs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "localisation/resources.h"
#include "protocol/velcmd.h"  // kovo::Program

namespace kovo {

// Translations are cut to this many characters (a result buffer of 1024 bytes less one); a
// fall-back (the key or resource text) is returned whole.
inline constexpr size_t kLangResultChars = 1023;

class CMultiLang {
 public:
  // Each program starts with its own string resources; SetStringResources replaces them.
  explicit CMultiLang(Program program = Program::kUpdater);

  Program GetProgram() const { return m_program; }
  void SetStringResources(std::span<const StringResource> strings) { m_strings = strings; }

  // Replaces the in-memory text with the resource (UTF-16LE, BOM optional) converted to UTF-8;
  // false when the module has no such resource (the file path is used from then on).
  bool LoadIniResource(std::span<const Resource> module, uint32_t id, std::string_view type);
  // The updater's "INI_FILE" 139.
  bool LoadIniResource();
  bool HasIniResource() const { return m_hasText; }

  // Stores the path; true when the file can be opened for reading.
  bool SetIniFile(std::string_view path);
  const std::string& GetIniFile() const { return m_iniFile; }

  // Stores the name; with an in-memory text, false when the text has no such section.
  bool SetSection(std::string_view name);
  const std::string& GetSection() const { return m_section; }

  // The key's value in the current section, or the key itself.
  std::string GetString(std::string_view key) const;
  // The key's value, or string resource `resourceId` ("" when there is none).
  std::string GetString(std::string_view key, uint32_t resourceId) const;
  // String resource `resourceId` taken as the key, looked up as GetString(key).
  std::string GetString(uint32_t resourceId) const;
  // The program's string resource `id`, "" when there is none.
  std::string LoadString(uint32_t id) const;

  // Appends the user's language code ("eng", "cht", ...) to text.
  static void GetLanguageCode(std::string& text);
  static std::string GetLanguageCode();

  // The printer driver folder, with or without its version folder: one folder here,
  // KOVO_DRIVER_DIR or its default.
  std::string GetDriverDirectory(bool withVersionFolder = true) const;

  // The driver's language file for a language code and model extension: "Kv" + code + ext +
  // ".ini" in the driver folder, matched without regard to letter case, since drivers spell
  // it both ways ("kv..." and "Kv..." name the same file).
  static std::string DriverLanguageFile(std::string_view langCode, std::string_view ext);

  // The translated catalogue message of a device error for a model; `out` stays unchanged when
  // the code is 0 or no row has it. The solution is not used.
  void GetDevErrorText(uint32_t model, uint32_t code, std::string& out) const;

 private:
  std::string Lookup(std::string_view key, std::string_view fallback) const;

  Program m_program;
  std::span<const StringResource> m_strings;
  std::string m_iniFile;
  std::string m_section;
  std::string m_text;         // the whole in-memory text, UTF-8
  std::string m_sectionText;  // the current section's text
  bool m_hasText = false;
};

}  // namespace kovo

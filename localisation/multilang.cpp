/*
 * Gives a program its translated texts from one of two sources: language text loaded into memory
 * from a resource, or an INI file read through the profile reader. Callers choose the source with
 * LoadIniResource or SetIniFile, then set the section, then ask for strings. Each lookup falls
 * back to the caller's text when no translation is found, often the English text that is itself
 * the key.
 */
#include "localisation/multilang.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "localisation/ini_text.h"
#include "localisation/langcode.h"
#include "localisation/langtext.h"
#include "localisation/profile.h"
#include "localisation/utf.h"
#include "platform/paths.h"

namespace kovo {
namespace {

// A translation is cut to the result size; a fall-back is the caller's own text and is kept.
std::string CutResult(std::string_view text) {
  return std::string(text.substr(0, Utf8PrefixBytes(text, kLangResultChars)));
}

bool CanOpenForReading(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO; only regular files count as
  // readable.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok;
}

}  // namespace

CMultiLang::CMultiLang(Program program) : m_program(program) {
  m_strings = program == Program::kUpdater ? UpdaterStringResources() : MonitorStringResources();
}

bool CMultiLang::LoadIniResource(std::span<const Resource> module, uint32_t id,
                                 std::string_view type) {
  // State is cleared first, so a failed load leaves the object reading from its INI file instead.
  m_text.clear();
  m_sectionText.clear();
  m_hasText = false;
  const Resource* res = FindResource(module, id, type);
  if (res == nullptr) return false;
  std::span<const uint8_t> bytes = res->data;
  if (HasUtf16LeBom(bytes)) bytes = bytes.subspan(2);
  m_text = Utf16LeToUtf8(bytes);
  m_hasText = true;
  return true;
}

bool CMultiLang::LoadIniResource() {
  return LoadIniResource(UpdaterResources(), kIniFileResourceId, kIniFileResourceType);
}

bool CMultiLang::SetIniFile(std::string_view path) {
  m_iniFile.assign(path);
  return CanOpenForReading(m_iniFile);
}

bool CMultiLang::SetSection(std::string_view name) {
  m_section.assign(name);
  // Without loaded text, only the name is kept for file lookups and there is nothing to check.
  if (!m_hasText) return true;
  std::optional<std::string_view> section = langtext::ExtractSection(m_text, m_section);
  // A missing section leaves empty section text, so every lookup then gives its fall-back.
  m_sectionText.assign(section.value_or(std::string_view()));
  return section.has_value();
}

std::string CMultiLang::Lookup(std::string_view key, std::string_view fallback) const {
  if (key.empty()) return std::string(fallback);
  if (m_hasText) {
    std::optional<std::string_view> value = langtext::FindKey(m_sectionText, key);
    return value ? CutResult(*value) : std::string(fallback);
  }
  // The default stays empty so that an empty value, too, gives the fall-back unchanged (the
  // reader would drop trailing blanks of a default, and status texts keep theirs).
  const std::string k(key);
  // Four bytes per character is the longest UTF-8 form, plus one byte for the terminator.
  char buf[kLangResultChars * 4 + 1];
  uint32_t n =
      GetPrivateProfileString(m_section.c_str(), k.c_str(), "", buf, sizeof(buf), m_iniFile);
  return n ? CutResult(std::string_view(buf, n)) : std::string(fallback);
}

std::string CMultiLang::GetString(std::string_view key) const {
  return Lookup(key, key);
}

std::string CMultiLang::GetString(std::string_view key, uint32_t resourceId) const {
  return Lookup(key, LoadString(resourceId));
}

std::string CMultiLang::GetString(uint32_t resourceId) const {
  // The resource text serves as both key and fall-back; an unknown id gives an empty key and so an
  // empty result.
  return GetString(LoadString(resourceId));
}

std::string CMultiLang::LoadString(uint32_t id) const {
  const char* text = FindStringResource(m_strings, id);
  return text ? std::string(text) : std::string();
}

void CMultiLang::GetLanguageCode(std::string& text) {
  text += UserLanguageCode();
}

std::string CMultiLang::GetLanguageCode() {
  return UserLanguageCode();
}

std::string CMultiLang::GetDriverDirectory(bool /*withVersionFolder*/) const {
  return DriverDirectory();
}

std::string CMultiLang::DriverLanguageFile(std::string_view langCode, std::string_view ext) {
  const std::string dir = DriverDirectory();
  std::string name = "Kv";
  name.append(langCode).append(ext).append(".ini");
  const std::string exact = dir + "/" + name;
  // With langCode ger and an empty ext the name is Kvger.ini. A file named KVGER.INI is found by
  // the directory scan, and when neither exists the exact path is returned anyway.
  if (access(exact.c_str(), F_OK) == 0) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (d) {
    while (dirent* e = readdir(d.get()))
      if (ini::NamesEqual(e->d_name, name)) return dir + "/" + e->d_name;
  }
  return exact;
}

}  // namespace kovo

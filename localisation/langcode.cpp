/*
 * Turns the environment's POSIX locale into a Windows-style language identifier, and then into the
 * three-letter code the language files are named with. The locale name is split into language,
 * region and modifier, and the language is matched against a fixed table of primary languages.
 * Only Chinese looks at region or script to choose a sublanguage; every other matched language
 * gets sublanguage 1. LanguageCodeFromLangId then maps a short list of primary languages to codes
 * and everything else to eng.
 */
#include "localisation/langcode.h"

#include <cstdlib>

#include "localisation/ini_text.h"

namespace kovo {
namespace {

struct PrimaryLanguage {
  const char* iso;   // ISO 639 code as it appears in locale names
  uint16_t primary;  // Windows primary language
};

// Windows primary language identifiers of the locales a desktop may name. Only the languages
// with a code of their own change the result; the others are here so that an identifier is
// still right for anyone who logs it.
constexpr PrimaryLanguage kPrimaryLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05},  {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B},  {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11},  {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15},  {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A}, {"sk", 0x1B},  {"sq", 0x1C},
    {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21},  {"uk", 0x22},
    {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},  {"fa", 0x29},
    {"vi", 0x2A}, {"hy", 0x2B}, {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36},  {"ka", 0x37},
    {"hi", 0x39}, {"ms", 0x3E}, {"kk", 0x3F}, {"sw", 0x41}, {"bn", 0x45},  {"ta", 0x49},
    {"te", 0x4A}, {"mr", 0x4E}, {"mn", 0x50}, {"gl", 0x56}, {"fil", 0x64}, {"tl", 0x64},
};

constexpr uint16_t kEnglishUs = 0x0409;

// Region is checked before modifier, so zh_CN@hant gives 2. Plain zh gives 0, which yields 0x0004
// and later eng.
uint16_t ChineseSublanguage(std::string_view region, std::string_view modifier) {
  if (ini::NamesEqual(region, "TW") || ini::NamesEqual(region, "HK") ||
      ini::NamesEqual(region, "MO"))
    return 1;
  if (ini::NamesEqual(region, "CN") || ini::NamesEqual(region, "SG")) return 2;
  // Script-only names ("zh@Hant" style modifiers) still say which script the user reads.
  if (ini::NamesEqual(modifier, "hant")) return 1;
  if (ini::NamesEqual(modifier, "hans")) return 2;
  return 0;
}

}  // namespace

uint16_t LangIdFromLocaleName(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  // Pieces come off from the end inward: first the modifier, then the codeset, then the region
  // after _ or -, so zh-TW works like zh_TW.
  if (size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view language = locale, region;
  if (size_t sep = locale.find_first_of("_-"); sep != std::string_view::npos) {
    language = locale.substr(0, sep);
    region = locale.substr(sep + 1);
  }
  for (const PrimaryLanguage& p : kPrimaryLanguages) {
    if (!ini::NamesEqual(language, p.iso)) continue;
    uint16_t sub = p.primary == 0x04 ? ChineseSublanguage(region, modifier) : 1;
    // For example, zh_TW.UTF-8 gives language zh, region TW and sublanguage 1, so (1 << 10) | 0x04
    // = 0x0404; de_AT@euro gives 0x0407.
    return static_cast<uint16_t>((sub << 10) | p.primary);
  }
  // C, POSIX and any language not in the table end here.
  return kEnglishUs;
}

uint16_t GetUserDefaultUILanguage() {
  // An empty variable is skipped like an unset one, so an empty LC_ALL does not hide LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LangIdFromLocaleName(value);
  }
  return kEnglishUs;
}

const char* LanguageCodeFromLangId(uint16_t langId) {
  // Only the Chinese case reads the sublanguage: 0x0404 gives cht and 0x0804 gives chs.
  const uint16_t sub = langId >> 10;
  switch (langId & 0x3FF) {
    case 0x01:
      return "ara";
    case 0x04:
      return sub == 1 ? "cht" : sub == 2 ? "chs" : "eng";
    case 0x07:
      return "ger";
    case 0x0A:
      return "spn";
    case 0x0C:
      return "frn";
    case 0x10:
      return "ita";
    case 0x11:
      return "jpn";
    case 0x12:
      return "krn";
    case 0x15:
      return "pol";
    case 0x16:
      return "prt";
    case 0x19:
      return "rus";
    case 0x21:
      return "ido";
    case 0x29:
      return "prs";
    // Languages that are in the locale table but not listed here, such as nl (0x13), fall back to
    // eng as well.
    default:
      return "eng";
  }
}

std::string UserLanguageCode() {
  return LanguageCodeFromLangId(GetUserDefaultUILanguage());
}

}  // namespace kovo

#pragma once
// The user's interface language: a Windows language identifier taken from the POSIX locale, and
// the three-letter language code the programs name their texts with.

#include <cstdint>
#include <string>
#include <string_view>

namespace kovo {

// Windows language identifier of a locale name such as "zh_TW.UTF-8" or "de_AT@euro":
// primary language in the low 10 bits, sublanguage above. "C", "POSIX", empty and unknown
// names give English (0x0409). Chinese: TW, HK, MO give sublanguage 1, CN and SG sublanguage 2,
// any other region sublanguage 0.
uint16_t LangIdFromLocaleName(std::string_view locale);

// The identifier of the first non-empty of LC_ALL, LC_MESSAGES and LANG.
uint16_t GetUserDefaultUILanguage();

// "eng", "cht", "chs", "ger", ... for a language identifier.
const char* LanguageCodeFromLangId(uint16_t langId);

// LanguageCodeFromLangId(GetUserDefaultUILanguage()).
std::string UserLanguageCode();

}  // namespace kovo

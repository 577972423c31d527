// The user's language: locale names to Windows language identifiers to language codes.

#include "localisation/langcode.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::ScopedEnv;

// German ids 0x0407 and 0x0C07 both give "ger". The Chinese ids split: 0x0404 gives "cht", 0x0804
// gives "chs", and 0x0C04, 0x1004 and 0x0004 give "eng". Unmapped ids such as 0x0413, 0 and 0xFFFF
// also give "eng".
TEST(LanguageCode, FromLanguageIdentifier) {
  const struct {
    uint16_t id;
    const char* code;
  } cases[] = {
      {0x0404, "cht"}, {0x0804, "chs"}, {0x0C04, "eng"}, {0x1004, "eng"}, {0x0004, "eng"},
      {0x0419, "rus"}, {0x0401, "ara"}, {0x0407, "ger"}, {0x0C07, "ger"}, {0x040A, "spn"},
      {0x0C0A, "spn"}, {0x040C, "frn"}, {0x0410, "ita"}, {0x0411, "jpn"}, {0x0412, "krn"},
      {0x0415, "pol"}, {0x0416, "prt"}, {0x0816, "prt"}, {0x0421, "ido"}, {0x0429, "prs"},
      {0x0409, "eng"}, {0x0413, "eng"}, {0x0000, "eng"}, {0xFFFF, "eng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(LanguageCodeFromLangId(c.id), c.code);
  }
}

// Case does not matter ("DE_de"), a hyphen works like an underscore ("zh-cn"), and a codeset or
// @modifier is ignored. zh_HK and zh_MO map to 0x0404, zh_SG to 0x0804, and a bare "zh" to 0x0004.
// Other regions take their language's main id, such as fr_CA to 0x040C. Unknown, empty, C and
// POSIX give 0x0409.
TEST(LanguageCode, FromLocaleName) {
  const struct {
    const char* locale;
    uint16_t id;
    const char* code;
  } cases[] = {
      {"zh_TW.UTF-8", 0x0404, "cht"},
      {"zh_HK.UTF-8", 0x0404, "cht"},
      {"zh_MO", 0x0404, "cht"},
      {"zh_CN.UTF-8", 0x0804, "chs"},
      {"zh_SG.GBK", 0x0804, "chs"},
      {"zh-cn", 0x0804, "chs"},
      {"zh", 0x0004, "eng"},
      {"de_DE.UTF-8", 0x0407, "ger"},
      {"de_AT@euro", 0x0407, "ger"},
      {"fr_CA", 0x040C, "frn"},
      {"es_MX", 0x040A, "spn"},
      {"it_IT", 0x0410, "ita"},
      {"ja_JP.eucJP", 0x0411, "jpn"},
      {"ko_KR.UTF-8", 0x0412, "krn"},
      {"pl_PL", 0x0415, "pol"},
      {"pt_BR.UTF-8", 0x0416, "prt"},
      {"ru_RU.KOI8-R", 0x0419, "rus"},
      {"ar_EG", 0x0401, "ara"},
      {"id_ID", 0x0421, "ido"},
      {"fa_IR", 0x0429, "prs"},
      {"nl_NL", 0x0413, "eng"},
      {"en_GB.UTF-8", 0x0409, "eng"},
      {"C", 0x0409, "eng"},
      {"C.UTF-8", 0x0409, "eng"},
      {"POSIX", 0x0409, "eng"},
      {"", 0x0409, "eng"},
      {"xx_YY", 0x0409, "eng"},
      {"DE_de", 0x0407, "ger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id);
    EXPECT_STREQ(LanguageCodeFromLangId(LangIdFromLocaleName(c.locale)), c.code);
  }
}

// LC_ALL is checked first, then LC_MESSAGES, then LANG. An empty value is skipped like an unset
// one.
TEST(LanguageCode, FirstNonEmptyOfLcAllLcMessagesLang) {
  ScopedEnv all("LC_ALL", "zh_TW.UTF-8"), msg("LC_MESSAGES", "de_DE.UTF-8"),
      lang("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(UserLanguageCode(), "cht");
  {
    // The inner ScopedEnv objects stack, so each check sees every change made before it in the
    // block. With all three variables gone, the code is "eng" and the UI language is 0x0409.
    ScopedEnv empty("LC_ALL", "");
    EXPECT_EQ(UserLanguageCode(), "ger");
    ScopedEnv unset("LC_MESSAGES", nullptr);
    EXPECT_EQ(UserLanguageCode(), "rus");
    ScopedEnv none("LANG", nullptr);
    EXPECT_EQ(UserLanguageCode(), "eng");
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  }
}

}  // namespace
}  // namespace kovo

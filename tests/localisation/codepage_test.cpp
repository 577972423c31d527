// Settings text in the 8-bit code pages a settings file may be written in, both ways.

#include "localisation/codepage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace kovo {
namespace {

TEST(CodePage, TextBothWays) {
  const struct {
    const char* page;
    std::string bytes, utf8;
  } cases[] = {
      {"BIG5", "\xAB\xAC\xB8\xB9", "\xE5\x9E\x8B\xE8\x99\x9F"},
      {"BIG5", "\xA5\x5C", "\xE5\x8A\x9F"},  // a second byte that is a backslash
      {"GBK", "\xD0\xCD\xBA\xC5", "\xE5\x9E\x8B\xE5\x8F\xB7"},
      {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"UTF-8", "\xE5\x9E\x8B", "\xE5\x9E\x8B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const CodePage page(c.page);
    EXPECT_EQ(page.Decode(c.bytes), c.utf8);
    EXPECT_EQ(page.Encode(c.utf8), c.bytes);
  }
}

TEST(CodePage, RefusesWhatItCannotTake) {
  EXPECT_EQ(CodePage("BIG5").Decode("ab\xAB"), std::nullopt);  // half a character
  EXPECT_EQ(CodePage::Utf8().Decode("caf\xE9"), std::nullopt);
  EXPECT_EQ(CodePage::Latin1().Encode("\xE5\x9E\x8B"), std::nullopt);
  EXPECT_EQ(CodePage("GBK").Encode("\xF0\x9F\x96\xA8"), std::nullopt);
  EXPECT_EQ(CodePage("NO-SUCH-PAGE").Decode("\xAB"), std::nullopt);

  // Latin-1 takes every byte, and gives it back.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const auto text = CodePage::Latin1().Decode(all);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(CodePage::Latin1().Encode(*text), all);
}

TEST(CodePage, ALocaleWithoutAPageOfItsOwnMeansUtf8) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (std::setlocale(LC_CTYPE, locale) == nullptr) continue;
    EXPECT_EQ(CodePage::ForLocale().Charset(), "UTF-8");
  }
  std::setlocale(LC_CTYPE, old.c_str());
}

}  // namespace
}  // namespace kovo

// Language and settings files of any content never crash the readers and give the fall-backs.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "localisation/langtext.h"
#include "localisation/multilang.h"
#include "localisation/profile.h"
#include "localisation/utf.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::TempDir;

// About two bytes in three come from the table below. The rest may be any byte value, NUL
// included.
std::string Junk(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) {
    // Mostly the bytes that matter to the parsers, some of anything.
    static const char kInteresting[] = "[]=\r\n \t\"';\xFF\xFE\xEF\xBB\xBF\xE5\x80";
    // Subtracting 1 from sizeof keeps the literal's terminating NUL out of the table's choices.
    c = (rng() % 3) ? kInteresting[rng() % (sizeof(kInteresting) - 1)] : static_cast<char>(rng());
  }
  return s;
}

std::string Get(const char* section, const char* key, const std::string& file) {
  char buf[512];
  // The 512-byte buffer returns at most 511 characters plus the terminator. "fallback" comes back
  // when the section or key is absent.
  GetPrivateProfileString(section, key, "fallback", buf, sizeof(buf), file);
  return buf;
}

// For each shape, four things are checked: the value of K in S, that a missing section gives the
// fallback, that the integer reader does not crash, and that CMultiLang returns an unknown key as
// itself.
TEST(BadInput, FilesOfAnyShape) {
  TempDir dir;
  const struct {
    const char* name;
    std::string content;
    const char* key;
    const char* expected;
  } cases[] = {
      {"no line ends", "[S]K=v" + std::string(100000, 'x'), "K", "fallback"},
      {"one huge line after the header", "[S]\r\nK=" + std::string(1 << 20, 'v'), "K", nullptr},
      {"bracket inside a value", "[S]\r\nA=a[b\r\nK=v\r\n", "K", "v"},
      {"mixed line ends", "[S]\nA=1\r\nK=v\r\r\n", "K", "v"},
      {"invalid UTF-8 value", "[S]\r\nK=\xC3\x28\xFF\xFE\r\n", "K", "\xC3\x28\xFF\xFE"},
      {"NUL bytes", std::string("[S]\r\nK=a\0b\r\n", 12), "K", "a"},
      // A lone high surrogate, then a dangling odd byte.
      {"odd UTF-16", std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0\x00\xD8", 17), "K",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"only a BOM", "\xFF\xFE", "K", "fallback"},
      {"empty file", "", "K", "fallback"},
      {"header without bracket", "[S\r\nK=v\r\n", "K", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Write("bad.ini", c.content);
    std::string got = Get("S", c.key, file);
    // A null expected value marks the 1 MiB value, which is checked against truncation instead.
    if (c.expected) {
      EXPECT_EQ(got, c.expected);
    } else {
      // The huge value is cut to what fits the buffer, 511 'v' characters.
      EXPECT_EQ(got, std::string(511, 'v'));
    }
    EXPECT_EQ(Get("Missing", "K", file), "fallback");
    GetPrivateProfileInt("S", c.key, 5, file);

    CMultiLang lang(Program::kMonitor);
    lang.SetIniFile(file);
    lang.SetSection("S");
    EXPECT_EQ(lang.GetString("Missing key"), "Missing key");
  }
}

TEST(BadInput, RandomFilesReadAndWritten) {
  TempDir dir;
  // The fixed seed makes every run see the same 60 files, so a failure repeats.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 60; ++round) {
    const std::string junk = Junk(rng, rng() % 400);
    std::string file = dir.Write("junk.ini", junk);
    std::string v = Get("S", "K", file);
    EXPECT_LE(v.size(), 511u);
    GetPrivateProfileInt("S", "K", 0, file);

    // Writing into junk keeps the junk it does not touch and reads back what it wrote (unless
    // the junk is UTF-16, where bad code units are replaced).
    if (junk.rfind("\xFF\xFE", 0) == 0) continue;
    // A new section must be added without touching the junk, so the first junk.size() bytes of the
    // file stay identical.
    ASSERT_TRUE(WritePrivateProfileString("Fresh Section", "Key", "value", file)) << round;
    const std::string after = TempDir::Read(file);
    EXPECT_EQ(after.compare(0, junk.size(), junk), 0) << round;
    EXPECT_EQ(Get("Fresh Section", "Key", file), "value") << round;
  }
}

TEST(BadInput, RandomInMemoryText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string utf8 = Junk(rng, rng() % 300);
    if (round % 3 == 0) utf8 = "[eng]" + utf8;
    // Odd rounds feed the junk through Utf8ToUtf16Le, and even rounds feed the raw bytes. Every
    // third round gets an "[eng]" header so that lookups of that section reach the junk.
    std::string bytes = round % 2 ? Utf8ToUtf16Le(utf8) : utf8;  // also raw bytes as UTF-16
    const Resource res[] = {
        {"INI_FILE", 1, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}}};
    CMultiLang lang;
    ASSERT_TRUE(lang.LoadIniResource(res, 1, "INI_FILE"));
    // The section and key names are empty, bare punctuation or whole headers, to probe the
    // lookups' edge cases. Only the unknown-key fallback is asserted.
    for (const char* section : {"eng", "", "[", "]"}) {
      lang.SetSection(section);
      for (const char* key : {"K", "", "=", "\n", "[eng]"}) lang.GetString(key);
      EXPECT_EQ(lang.GetString("NoSuchKeyAnywhere"), "NoSuchKeyAnywhere");
    }
  }
}

TEST(BadInput, SectionAtTheVeryEnd) {
  // A header at the very end, or followed only by "\r" or a lone "[", gives an empty section,
  // unlike empty text, which gives no section at all.
  EXPECT_EQ(langtext::ExtractSection("[eng]", "eng"), std::string_view());
  EXPECT_EQ(langtext::ExtractSection("[eng]\r", "eng"), std::string_view());
  EXPECT_EQ(langtext::ExtractSection("[eng]\r[", "eng"), std::string_view());
  EXPECT_FALSE(langtext::ExtractSection("", "eng").has_value());
  EXPECT_FALSE(langtext::FindKey("", "K").has_value());
  // A key whose "=" ends the text counts as not found, while "K=v" without a line end still gives
  // "v".
  EXPECT_FALSE(langtext::FindKey("\nK=", "K").has_value());
  EXPECT_EQ(langtext::FindKey("\nK=v", "K"), "v");
}

}  // namespace
}  // namespace kovo

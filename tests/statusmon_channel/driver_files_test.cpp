#include "statusmon/engine/driver_files.h"

#include <gtest/gtest.h>

#include "localisation/ini_text.h"
#include "localisation/multilang.h"
#include "tests/support/temp_dir.h"

namespace kovo::smon {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(DriverFiles, NamesOfTheLanguageAndHelpFiles) {
  EXPECT_EQ(LanguageFileName("cht", "k40"), "Kvchtk40.ini");
  EXPECT_EQ(HelpFileName("eng", "k40"), "kvengk40.chm");
  EXPECT_EQ(LanguageFileName("eng", ""), "Kveng.ini");
}

TEST(DriverFiles, ExactNameFirstThenIgnoringCase) {
  TempDir dir("drvfiles");
  ScopedEnv env("KOVO_DRIVER_DIR", dir.Path());
  // Only a differently cased file: it is found.
  dir.Write("kvengK40.INI", "x");
  EXPECT_EQ(LanguageFilePath("k40", "eng"), dir.File("kvengK40.INI"));
  // The exact name wins over any other casing.
  dir.Write("Kvengk40.ini", "y");
  EXPECT_EQ(LanguageFilePath("k40", "eng"), dir.File("Kvengk40.ini"));
  // Help files and pictures are looked up the same way.
  dir.Write("KVENGK40.CHM", "h");
  EXPECT_EQ(HelpFilePath("k40", "eng"), dir.File("KVENGK40.CHM"));
  dir.Write("Clean1.bmp", "b");
  EXPECT_EQ(PicturePath("clean1.BMP"), dir.File("Clean1.bmp"));
}

TEST(DriverFiles, MissingFileGivesThePlainPath) {
  TempDir dir("drvfiles");
  ScopedEnv env("KOVO_DRIVER_DIR", dir.Path());
  EXPECT_EQ(LanguageFilePath("k99", "jpn"), dir.File("Kvjpnk99.ini"));
}

TEST(DriverFiles, AModelExtensionCannotLeaveTheFolder) {
  TempDir dir("drvfiles");
  ScopedEnv env("KOVO_DRIVER_DIR", dir.Path());
  EXPECT_EQ(LanguageFilePath("/../../etc/passwd", "eng"), "");
  EXPECT_EQ(PicturePath(".."), "");
  EXPECT_EQ(PicturePath(""), "");
}

}  // namespace
}  // namespace kovo::smon

namespace kovo::smon {
namespace {

// The shipped sample files: every status text has a real translation, reached through the
// same look-up the window uses.
TEST(SampleDriverFiles, ChineseFileTranslatesEveryEnglishKey) {
  test::ScopedEnv env("KOVO_DRIVER_DIR", std::string(KOVO_SOURCE_DIR) + "/data/driver");
  const std::string engPath = LanguageFilePath("k40", "eng");
  const std::string chtPath = LanguageFilePath("k40", "cht");
  std::string engText;
  ASSERT_TRUE(test::ReadFileBytes(engPath, &engText)) << engPath;
  CMultiLang cht;
  ASSERT_TRUE(cht.SetIniFile(chtPath)) << chtPath;
  cht.SetSection("Printing_Status_Dialog");
  size_t keys = 0;
  for (const ini::Line& line : ini::ParseLines(engText)) {
    if (line.kind == ini::LineKind::kSection && line.name != "Printing_Status_Dialog") break;
    if (line.kind != ini::LineKind::kEntry) continue;
    ++keys;
    const std::string key(line.name);
    EXPECT_EQ(line.value, key) << "the English file maps each text to itself";
    EXPECT_NE(cht.GetString(key), key) << key << " has no translation";
  }
  EXPECT_GE(keys, 7u);
  EXPECT_EQ(cht.GetString("Printing..."), "\xE5\x88\x97\xE5\x8D\xB0\xE4\xB8\xAD...");  // 列印中
}

}  // namespace
}  // namespace kovo::smon

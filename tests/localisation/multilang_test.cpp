// CMultiLang: the built-in language text, look-ups in memory and in language files, and the
// device error text.

#include "localisation/multilang.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "localisation/ini_text.h"
#include "localisation/utf.h"
#include "model/model_table.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The message keys of the updater with the numbers of their fall-back string resources.
const std::map<std::string, uint32_t> kMessageKeys = {
    {"NoIniFile1", 1},
    {"NoIniFile2", 2},
    {"NoFwFile1", 3},
    {"NoFwFile2", 4},
    {"NotValidFwFile1", 5},
    {"NotValidFwFile2", 6},
    {"NoDriver1", 7},
    {"NoDriver2", 8},
    {"Disconnected1", 9},
    {"Disconnected2", 10},
    {"Ready", 11},
    {"Ready2", 12},
    {"WritingFlash1", 13},
    {"WritingFlash2", 14},
    {"WriteFlashDone", 15},
    {"WriteFlashFail1", 16},
    {"WriteFlashFail2", 17},
    {"WritingFlashCpu1", 18},
    {"WritingFlashCpu2", 19},
    {"WriteFlashCpuDone", 20},
    {"WriteFlashCpuFail1", 21},
    {"WriteFlashCpuFail2", 22},
    {"WaitBeforeWriteFlash", 23},
    {"CanNotDowngrade", 102},
    {"SendFwDataDone1", 103},
    {"SendFwDataDone2", 104},
    {"SendFwDataDone3", 105},
    {"DoNotPowerOff", 106},
    {"DoNotOpenCloseDoor", 107},
    {"WritingCypress1", 108},
    {"WritingCypress2", 109},
    {"WriteFlashFail3", 110},
    {"WriteFlashFail4", 111},
    {"WriteFlashDone2", 112},
    {"WriteCBFail1", 113},
    {"WriteCBFail2", 114},
    {"WriteCBFail3", 115},
    {"WriteCBFail4", 116},
    {"WriteFlashDone3", 128},
    {"WriteFlashDone4", 129},
    {"UpdatingFw1", 130},
    {"UpdatingFw2", 131},
    {"UpdatingFw0", 132},
};

// Finds the updater's built-in INI_FILE resource, checks that it opens with a UTF-16LE byte-order
// mark, and returns the rest as UTF-8. subspan(2) drops the two BOM bytes. If the resource is
// missing, it records a failure and returns an empty string, so callers see no sections.
std::string BuiltinText() {
  const Resource* res = FindResource(UpdaterResources(), kIniFileResourceId, "INI_FILE");
  EXPECT_NE(res, nullptr);
  // EXPECT_NE does not stop the test, so without this return res would be dereferenced while null.
  if (!res) return {};
  EXPECT_TRUE(HasUtf16LeBom(res->data));
  return Utf16LeToUtf8(res->data.subspan(2));
}

// Section name -> (key -> value) of the built-in text, read line by line.
std::map<std::string, std::map<std::string, std::string>> BuiltinSections() {
  std::map<std::string, std::map<std::string, std::string>> out;
  const std::string text = BuiltinText();
  std::string current;
  for (const ini::Line& line : ini::ParseLines(text)) {
    // out[current] creates the section even when no entry follows, which is how the empty language
    // sections get counted. Entries before any header would go under the name "", but the test at
    // 113 rules that out.
    if (line.kind == ini::LineKind::kSection) current = line.name, out[current];
    // operator[] assignment lets a later duplicate key overwrite an earlier one. CMultiLang itself
    // keeps the first (see "Twice" at 202), so these maps are only used for key sets and for keys
    // known to be unique.
    if (line.kind == ini::LineKind::kEntry) out[current][std::string(line.name)] = line.value;
  }
  return out;
}

// Loads the built-in text into a fresh CMultiLang and selects a section. found reports
// SetSection's result. The object is returned even when the section is missing, so the fall-back
// look-ups of an unknown language can be tested.
CMultiLang BuiltinIn(const char* section, bool* found = nullptr) {
  CMultiLang lang;
  EXPECT_TRUE(lang.LoadIniResource());
  bool ok = lang.SetSection(section);
  if (found) *found = ok;
  return lang;
}

TEST(BuiltinText, IsUtf16WithCrLfLines) {
  const Resource* res = FindResource(UpdaterResources(), kIniFileResourceId, kIniFileResourceType);
  ASSERT_NE(res, nullptr);
  // An odd byte count would leave half a UTF-16 unit, so this must hold before the text is
  // converted.
  ASSERT_EQ(res->data.size() % 2, 0u);
  const std::string text = BuiltinText();
  // Each LF must follow a CR and each CR must precede an LF, so the only line end in the text is
  // CR LF.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "at " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "at " << i;
    }
  }
  // With the BOM already stripped, the very first character must open a section header.
  EXPECT_EQ(text.find('['), 0u);
}

TEST(BuiltinText, HasItsSectionsAndEntries) {
  auto sections = BuiltinSections();
  // Ten sections: eng, cht, chs and the seven empty languages checked below (3 + 7).
  EXPECT_EQ(sections.size(), 10u);
  // The 63 message and window texts, plus the texts of the windows built on top of them.
  EXPECT_GE(sections["eng"].size(), 63u);
  // The Chinese sections hold one key more than English; the check at 138 shows that this key is
  // START.
  EXPECT_EQ(sections["cht"].size(), sections["eng"].size() + 1);
  EXPECT_EQ(sections["chs"].size(), sections["eng"].size() + 1);
  for (const char* empty : {"frn", "ger", "ita", "spn", "jpn", "krn", "prt"}) {
    ASSERT_EQ(sections.count(empty), 1u) << empty;
    EXPECT_TRUE(sections[empty].empty()) << empty;
  }
  for (const auto& [key, id] : kMessageKeys) ASSERT_EQ(sections["eng"].count(key), 1u) << key;
  for (const char* chinese : {"cht", "chs"}) {
    std::set<std::string> keys;
    for (const auto& [key, value] : sections[chinese]) {
      keys.insert(key);
      // Every value is a real translation: not empty, not the English text, no "[" that would
      // cut the section short.
      EXPECT_TRUE(std::any_of(value.begin(), value.end(), [](char c) { return c & 0x80; }))
          << chinese << " " << key;
      EXPECT_EQ(value.find('['), std::string::npos) << chinese << " " << key;
    }
    // Each Chinese section must have exactly the English keys plus START, no more and no fewer.
    std::set<std::string> expected{"START"};
    for (const auto& [key, value] : sections["eng"]) expected.insert(key);
    EXPECT_EQ(keys, expected) << chinese;
  }
}

// For every message key, the English INI text must match the string resource of the mapped number,
// except ids 15 and 16. For those, the INI says "Write flash done!" (168) while the resource
// fall-back says "Write firmware done!" (175).
TEST(BuiltinText, EnglishMatchesTheStringResources) {
  auto eng = BuiltinSections()["eng"];
  auto strings = UpdaterStringResources();
  for (const auto& [key, id] : kMessageKeys) {
    SCOPED_TRACE(key);
    const char* res = FindStringResource(strings, id);
    ASSERT_NE(res, nullptr);
    if (id == 15 || id == 16) {
      EXPECT_NE(eng[key], res);
    } else {
      EXPECT_EQ(eng[key], res);
    }
  }
  // Resources 24 to 26 are the three style names. Resources 24 to 29 are also eng keys whose
  // English value is the key itself.
  const char* styles[] = {"Gentle Style", "Classical Style", "Glamorous Style"};
  for (uint32_t id = 24; id <= 26; ++id)
    EXPECT_STREQ(FindStringResource(strings, id), styles[id - 24]);
  for (uint32_t id = 24; id <= 29; ++id)
    EXPECT_EQ(eng[FindStringResource(strings, id)], FindStringResource(strings, id));
}

// For a key with a number, GetString returns the section's text if present, else the string
// resource of that number. For a key without a number, it returns the key itself.
TEST(BuiltinText, LooksUpByLanguage) {
  bool found = false;
  CMultiLang eng = BuiltinIn("eng", &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(eng.GetString("WriteFlashDone", 15), "Write flash done!");
  EXPECT_EQ(eng.GetString("WriteFlashFail1", 16), "Write flash fail!");
  EXPECT_EQ(eng.GetString("START"), "START");
  EXPECT_EQ(eng.GetString("Model:"), "Model:");

  // frn exists but is empty, so SetSection succeeds and every look-up falls through to the
  // resource or the key.
  CMultiLang frn = BuiltinIn("frn", &found);
  EXPECT_TRUE(found);  // present but empty
  EXPECT_EQ(frn.GetString("WriteFlashDone", 15), "Write firmware done!");
  EXPECT_EQ(frn.GetString("Ready", 11), "Ready to work. Press START to go!");
  EXPECT_EQ(frn.GetString("Model:"), "Model:");

  // An unknown section makes SetSection fail, yet GetString still answers through the same
  // fall-backs.
  CMultiLang rus = BuiltinIn("rus", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(rus.GetString("WriteFlashDone", 15), "Write firmware done!");
  EXPECT_EQ(rus.GetString("Exit"), "Exit");
  // A resource number that has no string resource gives an empty string, not the key.
  EXPECT_EQ(rus.GetString("NoSuchKey", 9999), "");

  CMultiLang cht = BuiltinIn("cht");
  EXPECT_EQ(cht.GetString("START"), "開始");
  EXPECT_EQ(cht.GetString("WriteFlashDone", 15), "韌體寫入完成！");
  CMultiLang chs = BuiltinIn("chs");
  EXPECT_EQ(chs.GetString("START"), "开始");
  EXPECT_EQ(chs.GetString("Error"), "错误");
}

// A resource made for one test, UTF-16LE with or without BOM.
struct TestModule {
  // The member order matters: bytes is declared before res, so it is built first and res can point
  // into its buffer. The resource carries id 7 and type "INI_FILE", which the tests pass to
  // LoadIniResource.
  explicit TestModule(const std::string& utf8, bool bom = true)
      : bytes((bom ? std::string("\xFF\xFE") : std::string()) + Utf8ToUtf16Le(utf8)),
        res{{"INI_FILE", 7, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}}} {}
  std::string bytes;
  Resource res[1];
};

// The in-memory reader is strict. A key matches only at a line start and is everything before the
// '=', blanks included. Letter case counts. An empty value falls back to the key, the first
// duplicate wins, and the first '[' ends the section.
TEST(InMemoryText, StrictRules) {
  TestModule mod(
      "[eng]\r\n"
      "Alpha=one Beta=two\r\n"
      "Gamma =three\r\n"
      "ok=lower\r\n"
      "Empty=\r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      "Cut=x[y]\r\n"
      "After=lost\r\n"
      "[ENG]\r\n"
      "Upper=1\r\n");
  CMultiLang lang;
  ASSERT_TRUE(lang.LoadIniResource(mod.res, 7, "INI_FILE"));
  ASSERT_TRUE(lang.SetSection("eng"));
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"Alpha", "one Beta=two"},
      {"Beta", "Beta"},    // inside another key's value, not at a line start
      {"Gamma", "Gamma"},  // a blank before the equals sign is part of the key
      {"Gamma ", "three"},
      {"OK", "OK"},  // letter case counts
      {"ok", "lower"},
      {"Empty", "Empty"},
      {"Twice", "first"},
      {"Cut", "Cut"},  // "[" ends the section one character early: "Cut=" is left empty
      {"After", "After"},
      {"Upper", "Upper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(lang.GetString(c.key), c.expected);
  }
  // After this failed SetSection, "Alpha" comes back as the key, so a failed call leaves no
  // section selected rather than keeping eng.
  EXPECT_FALSE(lang.SetSection("Eng"));
  EXPECT_EQ(lang.GetString("Alpha"), "Alpha");
  EXPECT_TRUE(lang.SetSection("ENG"));
  EXPECT_EQ(lang.GetString("Upper"), "1");
}

TEST(InMemoryText, ResourceWithoutBomAndMissingResource) {
  TestModule mod("[eng]\r\nK=v\r\n", false);
  CMultiLang lang;
  ASSERT_TRUE(lang.LoadIniResource(mod.res, 7, "INI_FILE"));
  ASSERT_TRUE(lang.SetSection("eng"));
  EXPECT_EQ(lang.GetString("K"), "v");
  // A failed load drops the old text; the (empty) file path then gives the fall-backs.
  EXPECT_FALSE(lang.LoadIniResource(mod.res, 8, "INI_FILE"));
  // The failed load with id 8 also clears the resource, so the "K=v" loaded above is gone.
  EXPECT_FALSE(lang.HasIniResource());
  EXPECT_TRUE(lang.SetSection("eng"));
  EXPECT_EQ(lang.GetString("K"), "K");
  // With no text at all, a numbered key still reaches its string resource, and that resource
  // differs from the built-in English text.
  EXPECT_EQ(lang.GetString("WriteFlashDone", 15), "Write firmware done!");
}

// The file reader differs from the in-memory one: it ignores letter case and surrounding blanks,
// and it searches only the selected section (Printing sits in another). An empty value gives the
// key, and a value is cut to kLangResultChars.
TEST(LanguageFile, LooksUpWithTheFileRules) {
  TempDir dir;
  std::string file = dir.Write("Kvchtabc.ini",
                               "[Printing_Status_Dialog]\r\nPrinting=列印中\r\n"
                               "[LANGUAGE_MONITOR]\r\n"
                               "Paper Jam!=卡紙！\r\n"
                               "cancel = 取消 \r\n"
                               "Empty=\r\n"
                               "Long=" +
                                   std::string(1500, 'x') + "\r\n");
  CMultiLang lang(Program::kMonitor);
  EXPECT_TRUE(lang.SetIniFile(file));
  EXPECT_TRUE(lang.SetSection("LANGUAGE_MONITOR"));
  EXPECT_EQ(lang.GetString("Paper Jam!"), "卡紙！");
  EXPECT_EQ(lang.GetString("Cancel"), "取消");  // the file reader ignores case and blanks
  EXPECT_EQ(lang.GetString("Printing"), "Printing");
  EXPECT_EQ(lang.GetString("Empty"), "Empty");
  EXPECT_EQ(lang.GetString("Long"), std::string(kLangResultChars, 'x'));
  const std::string longKey(2000, 'k');
  // A key longer than any buffer, and one ending in a backslash and blank, come back unchanged
  // when not found.
  EXPECT_EQ(lang.GetString(longKey), longKey);
  EXPECT_EQ(lang.GetString("waiting to relink Usb....\\ "), "waiting to relink Usb....\\ ");

  // A numbered look-up takes the resource text and uses it as the key in the file. So 226 becomes
  // "Paper Jam!" and is then translated; 227's "Retry" is not in the file and is returned as is;
  // 999 is not a resource and gives "".
  const StringResource strings[] = {{226, "Paper Jam!"}, {227, "Retry"}};
  lang.SetStringResources(strings);
  EXPECT_EQ(lang.GetString(226u), "卡紙！");
  EXPECT_EQ(lang.GetString(227u), "Retry");
  EXPECT_EQ(lang.GetString(999u), "");

  // A missing file makes SetIniFile fail but still records the path. SetSection still succeeds,
  // and look-ups return the key.
  CMultiLang missing(Program::kMonitor);
  EXPECT_FALSE(missing.SetIniFile(dir.File("none.ini")));
  EXPECT_EQ(missing.GetIniFile(), dir.File("none.ini"));
  EXPECT_TRUE(missing.SetSection("LANGUAGE_MONITOR"));
  EXPECT_EQ(missing.GetString("Paper Jam!"), "Paper Jam!");
  // A folder given as the language file is refused as well.
  EXPECT_FALSE(missing.SetIniFile(dir.Path()));
}

// With no file present, DriverLanguageFile returns the "Kv" spelling in the folder taken from
// KOVO_DRIVER_DIR. A lower-case file is found when it is the only one, and the "Kv" spelling wins
// when both exist.
TEST(LanguageFile, DriverFileNamedWithoutLetterCase) {
  TempDir dir;
  ScopedEnv driver("KOVO_DRIVER_DIR", dir.Path().c_str());
  CMultiLang lang;
  // GetDriverDirectory gives the same folder whether its flag is true or false.
  EXPECT_EQ(lang.GetDriverDirectory(true), dir.Path());
  EXPECT_EQ(lang.GetDriverDirectory(false), dir.Path());
  EXPECT_EQ(CMultiLang::DriverLanguageFile("eng", "abc"), dir.File("Kvengabc.ini"));
  dir.Write("kvengabc.ini", "");
  EXPECT_EQ(CMultiLang::DriverLanguageFile("eng", "abc"), dir.File("kvengabc.ini"));
  dir.Write("Kvengabc.ini", "");
  EXPECT_EQ(CMultiLang::DriverLanguageFile("eng", "abc"), dir.File("Kvengabc.ini"));
}

// LC_ALL zh_TW.UTF-8 has to select the cht file. The file is named with the lower-case "kv" prefix
// and the model's ext code, which the previous test shows is found.
TEST(DevErrorText, TranslatesTheCatalogueMessage) {
  TempDir dir;
  ScopedEnv driver("KOVO_DRIVER_DIR", dir.Path().c_str());
  ScopedEnv all("LC_ALL", "zh_TW.UTF-8");
  const std::string ext70 = ModelTable::Updater().ExtCode(70);
  const std::string ext20 = ModelTable::Updater().ExtCode(20);
  dir.Write("kvcht" + ext70 + ".ini", "[LANGUAGE_MONITOR]\r\nPaper Jam!=卡紙！\r\n");
  CMultiLang lang;

  // out is preset so the test can see whether each call wrote it. Error code 0, 0x7FFFFFF0 and
  // 0xFFFFFFFF all leave it as it was.
  std::string out = "unchanged";
  lang.GetDevErrorText(70, 0x30000, out);  // looked up as 0x10030000 in the general table
  EXPECT_EQ(out, "卡紙！");
  out = "unchanged";
  lang.GetDevErrorText(20, 0x30000, out);  // no language file for model 20: English
  EXPECT_EQ(out, "Card jam in card path.");
  out = "unchanged";
  lang.GetDevErrorText(70, 0, out);
  EXPECT_EQ(out, "unchanged");
  lang.GetDevErrorText(70, 0x7FFFFFF0, out);
  EXPECT_EQ(out, "unchanged");
  lang.GetDevErrorText(70, 0xFFFFFFFF, out);
  EXPECT_EQ(out, "unchanged");
  (void)ext20;
}

}  // namespace
}  // namespace kovo

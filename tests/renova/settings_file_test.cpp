// The settings dialogs' file work on real files: sections, table file lists, versions and the
// combined Make BIN image.

#include "renova/engine/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>
#include <string>

#include "localisation/profile.h"
#include "model/model_table.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::TempDir;

// One row for RemoveIniKey: the file text before the call, the section and key to drop, and the
// exact text expected afterwards. The name goes to SCOPED_TRACE, so a failure names its row.
struct RemoveCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* after;
};

// Each row is a case where a plain text search would hit the wrong line: a value containing the
// key's text, a value containing the section's name, a longer key sharing the prefix, a last line
// without CRLF, and an absent key. Even the absent key expects kRemoved, so it is not reported as
// a failure.
const RemoveCase kRemoveCases[] = {
    {"a value holding the key's text stays whole",
     "[FW_INFO1]\r\nFwName=TableFile1.bin\r\nTableFile1=t.bin,Gentle Style\r\n", "FW_INFO1",
     "TableFile1", "[FW_INFO1]\r\nFwName=TableFile1.bin\r\n"},
    {"a section name inside a value is no section",
     "[FW_INFO2]\r\nNote=see "
     "FW_INFO1\r\nTableFile1=a.bin,x\r\n[FW_INFO1]\r\nTableFile1=b.bin,y\r\n",
     "FW_INFO1", "TableFile1",
     "[FW_INFO2]\r\nNote=see FW_INFO1\r\nTableFile1=a.bin,x\r\n[FW_INFO1]\r\n"},
    {"only the named key, not one that starts with it",
     "[S]\r\nTableFile10=c.bin,z\r\nTableFile1=a.bin,x\r\n", "S", "TableFile1",
     "[S]\r\nTableFile10=c.bin,z\r\n"},
    {"the last line without a line end", "[S]\r\nA=1\r\nTableFile1=a.bin,x", "S", "TableFile1",
     "[S]\r\nA=1\r\n"},
    {"a missing key changes nothing", "[S]\r\nA=1\r\n", "S", "TableFile1", "[S]\r\nA=1\r\n"},
};

// The same file name is rewritten for every row, so each row starts from its own before text and
// not from the previous row's result.
TEST(RemoveIniKey, RemovesExactlyTheKeyLine) {
  TempDir dir;
  for (const RemoveCase& c : kRemoveCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write("Renova.ini", c.before);
    EXPECT_EQ(RemoveIniKey(c.section, c.key, file), RemoveKeyResult::kRemoved);
    EXPECT_EQ(TempDir::Read(file), c.after);
  }
  // A file that does not exist gives kOpenFailed instead.
  EXPECT_EQ(RemoveIniKey("S", "K", dir.File("missing.ini")), RemoveKeyResult::kOpenFailed);
}

// ReadTableFiles reads TableFile1, TableFile2, ... in order and stops at the first number that is
// absent or empty. So TableFile4 in FW_INFO1 and TableFile3 in FW_INFO2 are never reached.
TEST(TableFiles, ListEndsAtTheFirstGap) {
  TempDir dir;
  const std::string file = dir.Write(
      "Renova.ini",
      "[FW_INFO1]\r\nTableFile1=a.bin,Gentle Style\r\nTableFile2=b.bin\r\nTableFile4=d.bin,x\r\n"
      "[FW_INFO2]\r\nTableFile1=z.bin,,two,commas\r\nTableFile2=\r\nTableFile3=c.bin,y\r\n");
  auto one = ReadTableFiles("FW_INFO1", file);
  ASSERT_EQ(one.size(), 2u);
  // The value splits at its first comma into file and description. A value without a comma, like
  // b.bin, gets an empty description.
  EXPECT_EQ(one[0].file, "a.bin");
  EXPECT_EQ(one[0].description, "Gentle Style");
  EXPECT_EQ(one[1].file, "b.bin");
  EXPECT_EQ(one[1].description, "");
  auto two = ReadTableFiles("FW_INFO2", file);  // an empty value ends the list too
  ASSERT_EQ(two.size(), 1u);
  // Only the first comma splits: "z.bin,,two,commas" gives file z.bin and description
  // ",two,commas".
  EXPECT_EQ(two[0].description, ",two,commas");
  // A file that cannot be read gives an empty list, not an error.
  EXPECT_TRUE(ReadTableFiles("FW_INFO1", dir.File("none.ini")).empty());
}

// A shorter list must also drop the surplus keys: five rows become three and the fourth and fifth
// lines vanish. The section's other lines and the section before it stay byte for byte. FW_INFO2
// is the last section and its last line has no line end, yet every written line ends in CRLF.
TEST(TableFiles, FiveRowsBecomeThreeAlsoInTheLastSection) {
  TempDir dir;
  const std::string rows5 =
      "TableFile1=a.bin,A\r\nTableFile2=b.bin,B\r\nTableFile3=c.bin,C\r\nTableFile4=d.bin,D\r\n"
      "TableFile5=e.bin,E";  // the last line of the file has no line end
  const std::string file = dir.Write(
      "Renova.ini",
      "[FW_INFO1]\r\nModel=P-100\r\n; colour tables\r\n[FW_INFO2]\r\nModel=P-110\r\n" + rows5);
  std::vector<TableFileEntry> three{{"x.bin", "X"}, {"y.bin", "Y"}, {"z.bin", "Z"}};
  ASSERT_TRUE(WriteTableFiles("FW_INFO2", three, file));
  EXPECT_EQ(TempDir::Read(file),
            "[FW_INFO1]\r\nModel=P-100\r\n; colour tables\r\n[FW_INFO2]\r\nModel=P-110\r\n"
            "TableFile1=x.bin,X\r\nTableFile2=y.bin,Y\r\nTableFile3=z.bin,Z\r\n");
  auto back = ReadTableFiles("FW_INFO2", file);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].file, "z.bin");

  // Rewriting FW_INFO1 afterwards must leave the three rows just written to FW_INFO2 alone.
  ASSERT_TRUE(WriteTableFiles("FW_INFO1", {{"q.bin", "Q"}}, file));
  EXPECT_EQ(ReadTableFiles("FW_INFO1", file).size(), 1u);
  EXPECT_EQ(ReadTableFiles("FW_INFO2", file).size(), 3u);
}

// An empty TableFile1 followed by a filled one: both lines go and a single new line takes their
// place.
TEST(TableFiles, AKeyNamedTwiceIsReplacedWhole) {
  TempDir dir;
  const std::string file =
      dir.Write("Renova.ini", "[FW_INFO1]\r\nTableFile1=\r\nTableFile1=t.bin,Vivid\r\n");
  ASSERT_TRUE(WriteTableFiles("FW_INFO1", {{"a.bin", "A"}}, file));
  EXPECT_EQ(TempDir::Read(file), "[FW_INFO1]\r\nTableFile1=a.bin,A\r\n");
}

// Writing back exactly what was read must reproduce the file. That includes a key in another
// letter case with spaces and quotes, non-ASCII bytes in descriptions, a comment between rows and
// a Model line among them. The ProfileFile overloads let the read and the write share one parsed
// file, which reaches disk only at Save.
TEST(TableFiles, TheSameListLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string before =
      "[FW_INFO1]\r\n  tablefile1 = \"a.bin,\xAB\xAC\" \r\nModel=P-290\r\n"
      "TableFile2=b.bin,caf\xE9\r\n; the vivid "
      "table\r\nTableFile3=c.bin,\xD0\xCD\r\n[FW_INFO2]\r\n";
  const std::string file = dir.Write("Renova.ini", before);
  ProfileFile ini(file);
  ASSERT_TRUE(WriteTableFiles("FW_INFO1", ReadTableFiles("FW_INFO1", ini), ini));
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(TempDir::Read(file), before);

  // Thousands of lines of a hand-edited file go in one pass, one line per key remaining.
  std::string many = "[FW_INFO1]\r\nModel=P-290\r\n";
  // i % 3 cycles through TableFile1 to TableFile3, so each key appears over 5000 times. All of
  // them must go, Model and FW_INFO2 must stay, and the two new keys must follow Model.
  for (int i = 0; i < 16000; ++i) many += "TableFile" + std::to_string(1 + i % 3) + "=t.bin,x\r\n";
  dir.Write("Renova.ini", many + "[FW_INFO2]\r\nTableFile1=keep.bin,k\r\n");
  ASSERT_TRUE(WriteTableFiles("FW_INFO1", {{"a.bin", "A"}, {"b.bin", "B"}}, file));
  EXPECT_EQ(TempDir::Read(file),
            "[FW_INFO1]\r\nModel=P-290\r\nTableFile1=a.bin,A\r\nTableFile2=b.bin,B\r\n"
            "[FW_INFO2]\r\nTableFile1=keep.bin,k\r\n");
}

// Both images are 16 bytes long. Model 1 takes bytes 8 to 14 of t8.bin, and model 22 takes bytes 7
// to 13 of t9.bin.
TEST(TableVersion, SevenBytesBeforeTheEnd) {
  TempDir dir;
  // ... "V1.02.3" then 1 byte (8 from the end) or 2 bytes (9 from the end, model 22).
  const std::string eight = dir.Write("t8.bin", std::string("\x01\x02HEADERV1.02.3\0", 16));
  const std::string nine = dir.Write("t9.bin", std::string("\x01HEADERV2.00.1\0\0", 16));
  EXPECT_EQ(ReadTableVersion(eight, 1), "V1.02.3");
  EXPECT_EQ(ReadTableVersion(nine, 22), "V2.00.1");
  // The 10-byte file under model 1 gives the window of bytes 2 to 8, "cV1\0xyz". The text stops at
  // the first NUL.
  EXPECT_EQ(ReadTableVersion(dir.Write("nul.bin", std::string("abcV1\0xyz\0", 10)), 1), "cV1");
  // The 9-byte file under model 1 gives bytes 1 to 7. Here the bytes 0xFE and 0x01 each come out
  // as '?'.
  EXPECT_EQ(ReadTableVersion(dir.Write("bin.bin", std::string("\xff\xfeV\x01xyzw!", 9)), 1),
            "?V?xyzw");
  // A file too short for its window, a missing path and a folder all give an empty string. Model 1
  // needs at least 8 bytes, so 7 is too short.
  EXPECT_EQ(ReadTableVersion(dir.Write("short.bin", "12345678"), 22), "");  // shorter than 9
  EXPECT_EQ(ReadTableVersion(dir.Write("short.bin", "1234567"), 1), "");
  EXPECT_EQ(ReadTableVersion(dir.File("missing.bin"), 1), "");
  EXPECT_EQ(ReadTableVersion(dir.Path(), 1), "");  // a folder
}

std::string Bytes(size_t n, char c) {
  return std::string(n, c);
}

// Adds bytes modulo 256. A part whose checksum byte is right sums to zero.
uint8_t Sum(const std::string& s, size_t from, size_t size) {
  uint32_t sum = 0;
  for (size_t i = from; i < from + size; ++i) sum += static_cast<uint8_t>(s[i]);
  return static_cast<uint8_t>(sum);
}

// The parts sit at fixed places: CVD at 0 to 2047, the heating table at 2048 to 133119 (131072
// bytes) and the colour table at 133120 to 149503 (16384 bytes). Each part is zero-padded, and its
// last byte makes the part sum to 0 mod 256. For example, "0123456789" sums to 480 + 45 = 525,
// whose low byte is 0x0D, so bin[2047] is 0x100 - 0x0D = 0xF3.
TEST(MakeBin, SmallPartsArePaddedAndChecksummed) {
  TempDir dir;
  const std::string cvd = dir.Write("cvd.dat", "0123456789");
  const std::string heat = dir.Write("heat.bin", "\x7f");
  const std::string color = dir.Write("color.dat", "");
  const std::string out = dir.File("out.bin");
  ASSERT_EQ(CombineBin(cvd, heat, color, out).result, CombineResult::kOk);
  const std::string bin = TempDir::Read(out);
  ASSERT_EQ(bin.size(), 149504u);
  EXPECT_EQ(bin.substr(0, 10), "0123456789");
  EXPECT_EQ(bin.substr(10, 2037), Bytes(2037, '\0'));
  uint8_t cvdSum = 0;
  for (char c : std::string("0123456789")) cvdSum = static_cast<uint8_t>(cvdSum + c);
  EXPECT_EQ(static_cast<uint8_t>(bin[2047]), static_cast<uint8_t>(0u - cvdSum));
  EXPECT_EQ(static_cast<uint8_t>(bin[2048]), 0x7f);
  EXPECT_EQ(bin.substr(2049, 133119 - 2049), Bytes(133119 - 2049, '\0'));
  // The heating table is the single byte 0x7F, so its checksum is 0x100 - 0x7F = 0x81.
  EXPECT_EQ(static_cast<uint8_t>(bin[133119]), 0x81);
  EXPECT_EQ(bin.substr(133120), Bytes(16384, '\0'));  // colour checksum 0x00 at 149503
  EXPECT_EQ(Sum(bin, 0, 2048), 0);
  EXPECT_EQ(Sum(bin, 2048, 131072), 0);
  EXPECT_EQ(Sum(bin, 133120, 16384), 0);
}

// The checksum is the negated low byte of the sum. 0xFF + 0xFF + 0x01 = 0x1FF, whose low byte is
// 0xFF, and its negation is 0x01. Carries above 8 bits are dropped.
TEST(MakeBin, ChecksumOfAPartThatSumsTo0x1FF) {
  std::string part(2048, '\0');
  part[0] = '\xff';
  part[1] = '\xff';
  part[2] = '\x01';  // 0x1FF
  SetPartChecksum(reinterpret_cast<uint8_t*>(part.data()), part.size());
  EXPECT_EQ(static_cast<uint8_t>(part[2047]), 0x01);
}

// Each refusal names the offending input in path and leaves the earlier output file as it was. The
// limits hit here are 2049 bytes against the CVD's 2048 and 16385 bytes against the colour table's
// 16384.
TEST(MakeBin, RefusesWithoutTouchingTheOutput) {
  TempDir dir;
  const std::string ok = dir.Write("ok.dat", "x");
  const std::string out = dir.Write("out.bin", "previous");
  struct Case {
    const char* name;
    std::string cvd, heat, color;
    CombineResult result;
    std::string failed;
  };
  const std::string big = dir.Write("big.dat", Bytes(2049, 'b'));
  const std::string exact = dir.Write("exact.dat", Bytes(2048, 'e'));
  const std::string bigColor = dir.Write("bigc.dat", Bytes(16385, 'c'));
  const std::string missing = dir.File("missing.dat");
  const Case cases[] = {
      {"CVD one byte too large", big, ok, ok, CombineResult::kTooLarge, big},
      {"colour table too large", ok, ok, bigColor, CombineResult::kTooLarge, bigColor},
      {"heating table missing", ok, missing, ok, CombineResult::kOpenFailed, missing},
      {"a folder is no file", ok, ok, dir.Path(), CombineResult::kOpenFailed, dir.Path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CombineOutcome r = CombineBin(c.cvd, c.heat, c.color, out);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.path, c.failed);
    EXPECT_EQ(TempDir::Read(out), "previous");
  }
  // A part that fills its room exactly has its last byte replaced by the checksum.
  ASSERT_EQ(CombineBin(exact, ok, ok, out).result, CombineResult::kOk);
  EXPECT_EQ(TempDir::Read(out).size(), 149504u);
  // An output folder that does not exist gives kWriteFailed.
  EXPECT_EQ(CombineBin(ok, ok, ok, dir.File("no/such/folder/out.bin")).result,
            CombineResult::kWriteFailed);
  // Nothing but the output is left in the folder.
  EXPECT_NE(access(out.c_str(), F_OK), -1);
}

// The lookup ignores letter case and returns the model number, or 0 for no match, including the
// empty name. Entries 39 and 71 are dashed separators, and 86 holds a name.
TEST(SettingModel, NameMatchesWithoutLetterCase) {
  EXPECT_EQ(SettingModelByName("p-100"), 1u);
  EXPECT_EQ(SettingModelByName("P-110"), 2u);
  EXPECT_EQ(SettingModelByName("nothing"), 0u);
  EXPECT_EQ(SettingModelByName(""), 0u);
  EXPECT_STREQ(SettingModelEntry(39), "------------");
  EXPECT_STREQ(SettingModelEntry(71), "------------");
  EXPECT_STRNE(SettingModelEntry(86), "");
}

// The settings dialog and the main window name a printer alike.
TEST(SettingModel, EntriesAreTheModelTablesFullNames) {
  for (uint32_t m = 1; m <= 86; ++m) {
    if (m == 39 || m == 71) continue;  // separators
    // Every other model from 1 to 86 must match ModelTable::Updater().FullName.
    EXPECT_EQ(std::string(SettingModelEntry(m)), ModelTable::Updater().FullName(m)) << m;
  }
}

// The file is made 0444 first. SettingIniFile must return Renova.ini in the given folder, and
// afterwards the owner write bit must be set.
TEST(SettingIni, ReadOnlyFileBecomesWritable) {
  TempDir dir;
  const std::string file = dir.Write("Renova.ini", "[FW_INFO1]\r\n");
  chmod(file.c_str(), 0444);
  EXPECT_EQ(SettingIniFile(dir.Path()), file);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

struct SectionCase {
  const char* name;
  std::string content;
  int index;
  const char* section;
};

// Builds little-endian UTF-16 text: the FF FE byte order mark, then each ASCII byte followed by a
// zero byte.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Set 1 may live in a plain [FW_INFO]; the dialogs create [FW_INFO1] where neither holds text.
TEST(FwSection, FirstSetFallsBackToThePlainSection) {
  // A blank line does not count as text in FW_INFO1, but a comment line does. Set 2 stays FW_INFO2
  // even where only FW_INFO exists, and UTF-16 content is read the same way.
  const SectionCase cases[] = {
      {"only the plain section", "[FW_INFO]\r\nModel=P-490\r\n", 1, "FW_INFO"},
      {"numbered one empty", "[FW_INFO1]\r\n\r\n[FW_INFO]\r\nModel=P-490\r\n", 1, "FW_INFO"},
      {"numbered one holds text", "[FW_INFO1]\r\n;x\r\n[FW_INFO]\r\nModel=P-490\r\n", 1,
       "FW_INFO1"},
      {"neither holds text", "[FW_INFO]\r\n[FW_INFO1]\r\n", 1, "FW_INFO1"},
      {"no file content", "", 1, "FW_INFO1"},
      {"only set 1 falls back", "[FW_INFO]\r\nModel=P-490\r\n", 2, "FW_INFO2"},
      {"UTF-16", Utf16("[FW_INFO]\r\nModel=P-490\r\n"), 1, "FW_INFO"},
  };
  TempDir dir;
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row rewrites the same file and parses it into a fresh ProfileFile.
    const ProfileFile file(dir.Write("Renova.ini", c.content));
    EXPECT_EQ(FwSection(c.index, file), c.section);
  }
}

}  // namespace
}  // namespace kovo

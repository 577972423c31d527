// Renova.ini rules and image preparation, on real files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "renova/engine/command_line.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/sha256.h"

namespace kovo {
namespace {

// Temporary folder under /tmp for one test: created on construction and removed with everything in
// it on destruction, so each Env or test starts from an empty place for Renova.ini and its images.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the six trailing X characters of this buffer in place, so it has to be a
    // writable array rather than a string literal.
    char tmpl[] = "/tmp/kovo-renova-XXXXXX";
    m_path = ::mkdtemp(tmpl);
  }
  // remove_all deletes everything the test left behind, including the FIFOs and symlinks some
  // tests plant, and removes a symlink itself rather than its target.
  ~Folder() { std::filesystem::remove_all(m_path); }
  const std::string& Path() const { return m_path; }
  // Writes the bytes to name inside the folder and returns the full path. The stream is a
  // temporary, so it is flushed and closed at the end of the statement, before any caller reads
  // the file. An existing file is truncated, which the tests rely on when they rewrite fw.bin or
  // Renova.ini.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = m_path + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Byte-vector overload: copies the bytes into a string and reuses the string version, so buffers
  // built by Image can be written as they are.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::string m_path;
};

// Low 16 bits of the updater table's USB id for a model; Image puts this value into the header as
// the product id.
uint16_t Pid(uint32_t model) {
  return ModelTable::Updater().UsbId(model) & 0xFFFF;
}
// The model's short name, the form ImageEnv writes after Model= in Renova.ini.
std::string Short(uint32_t model) {
  return ModelTable::Updater().ShortName(model);
}

// Builds a size-byte image filled with 0x11 and, when it fits, a 15-byte header at offset at: "KV
// ", the product id big-endian, a zero, waiting times A and B big-endian, a zero, then four
// version characters. Example: a header at 0x1040 needs size of at least 0x104F; with a smaller
// size no header is written and the image is filler only, which the refusal tests use.
std::vector<uint8_t> Image(size_t size, uint32_t at, uint16_t pid, const char* ver,
                           uint16_t waitA = 7, uint16_t waitB = 9) {
  std::vector<uint8_t> img(size, 0x11);
  // The bound keeps the memcpy below inside the buffer: a header that does not fit is left out
  // entirely rather than cut short.
  if (at + 15 <= size) {
    // The initializer sets bytes 0 to 10; bytes 11 to 14 start at zero and receive the version
    // just below.
    uint8_t h[15] = {'K',
                     'V',
                     ' ',
                     uint8_t(pid >> 8),
                     uint8_t(pid),
                     0,
                     uint8_t(waitA >> 8),
                     uint8_t(waitA),
                     uint8_t(waitB >> 8),
                     uint8_t(waitB),
                     0};
    // Exactly four bytes are copied, so ver must point at four or more readable bytes; a
    // four-character literal such as "1.07" meets this.
    std::memcpy(h + 11, ver, 4);
    std::memcpy(img.data() + at, h, 15);
  }
  return img;
}

// A folder holding the given Renova.ini and an engine pointed at it. dir is declared before fn, so
// the folder is created first and removed only after the engine has been destroyed.
struct Env {
  Folder dir;
  CRenovaFn fn;
  explicit Env(const std::string& ini) {
    dir.Write("Renova.ini", ini);
    // No view is passed: these tests read the engine's fields directly.
    fn.SetExePath(dir.Path(), nullptr);
  }
};

// ---------------------------------------------------------------- configuration

TEST(RenovaConfig, FwNameFallsBackToFileAndDefaultsApply) {
  // CRLF line endings are accepted as well as LF. FwName is present but empty, so File supplies
  // the image path, and the keys left out take their defaults.
  Env e("[FW_INFO1]\r\nFwName=\r\nFile=fw.bin\r\nModel=X\r\nCodeName=code.bin\r\n");
  e.dir.Write("fw.bin", "x");
  ASSERT_TRUE(e.fn.ReadFwSection(1));
  EXPECT_EQ(e.fn.m_set.section, "FW_INFO1");
  EXPECT_EQ(e.fn.m_set.fwFile, e.dir.Path() + "/fw.bin");
  EXPECT_EQ(e.fn.m_set.codeFile, e.dir.Path() + "/code.bin");
  EXPECT_EQ(e.fn.m_set.tableFile, e.dir.Path() + "/TableName");  // the key's own name
  EXPECT_EQ(e.fn.m_set.delay1, 20);
  EXPECT_EQ(e.fn.m_set.delay2, 25);
  EXPECT_EQ(e.fn.m_set.binVerOffset, 0u);
  EXPECT_FALSE(e.fn.m_set.cpu1st);
}

TEST(RenovaConfig, OnlyOneSetsABoolean) {
  // "1" and "01" set both flags, while "2" and "x" do not, so the value is compared as a number
  // equal to 1, not as text and not as any non-zero value. Each round gives both keys the same
  // value.
  for (auto [value, want] : {std::pair{"1", true}, {"2", false}, {"x", false}, {"01", true}}) {
    Env e(std::string("[FW_INFO1]\nFwName=fw.bin\nCpu1st=") + value + "\nNotResetPrinter=" + value +
          "\n");
    e.dir.Write("fw.bin", "x");
    ASSERT_TRUE(e.fn.ReadFwSection(1));
    EXPECT_EQ(e.fn.m_set.cpu1st, want) << value;
    EXPECT_EQ(e.fn.m_set.notResetPrinter, want) << value;
    if (want) {
      // With Cpu1st on and no CpuFile key, the CPU image path defaults to the key's own name
      // inside the folder.
      EXPECT_EQ(e.fn.m_set.cpuFwFile, e.dir.Path() + "/CpuFile");
    }
  }
}

TEST(RenovaConfig, UnnumberedSectionStandsInForSectionOneOnly) {
  // FW_INFO comes first in the file with Delay1=3; FW_INFO1 is only a header, immediately followed
  // by another section.
  Env e("[FW_INFO]\nFwName=fw.bin\nDelay1=3\n[FW_INFO1]\n[OTHER]\nx=1\n");
  e.dir.Write("fw.bin", "x");
  ASSERT_TRUE(e.fn.ReadFwSection(1));  // FW_INFO1 is empty, so FW_INFO is used
  EXPECT_EQ(e.fn.m_set.section, "FW_INFO");
  EXPECT_EQ(e.fn.m_set.delay1, 3);
  EXPECT_FALSE(e.fn.ReadFwSection(2));  // no fallback: the firmware path is the bare folder
  // The section name tried is recorded even though the read fails, and without an FwName the
  // firmware path is only the folder with a trailing slash.
  EXPECT_EQ(e.fn.m_set.section, "FW_INFO2");
  EXPECT_EQ(e.fn.m_set.fwFile, e.dir.Path() + "/");
}

TEST(RenovaConfig, OptionalImagesNeedTheirFiles) {
  // Only fw.bin is written; none of the side files named here exist on disk.
  Env e(
      "[FW_INFO1]\nFwName=fw.bin\nUpdateCypressFw=1\nUpdateControllerFw=1\n"
      "ControllerFile2=cb2.bin\nBinVerOffset=1040\nUpdateNvram=1\nNvramAddr=01:2A\n"
      "NvramFile=nv.bin\nCodeName2M=c2.bin\nFwName2M=f2.bin\nCodeName4M=c4.bin\n");
  e.dir.Write("fw.bin", "x");
  ASSERT_TRUE(e.fn.ReadFwSection(1));
  // UpdateCypressFw=1 without a CypressFile on disk ends with the Cypress update switched off,
  // while the controller, NVRAM and 2M/4M paths below are still filled in.
  EXPECT_FALSE(e.fn.m_set.updateCypressFw);
  // Only ControllerFile2 is given: controller1st is set and file 1 stays empty.
  EXPECT_TRUE(e.fn.m_set.controller1st);
  EXPECT_EQ(e.fn.m_set.controllerFile1, "");
  EXPECT_EQ(e.fn.m_set.controllerFile2, e.dir.Path() + "/cb2.bin");
  // BinVerOffset is read as hex: the text 1040 gives 0x1040, the offset where most of these tests
  // place the header.
  EXPECT_EQ(e.fn.m_set.binVerOffset, 0x1040u);
  // "01:2A" is high byte 0x01 and low byte 0x2A, that is 0x12A; NvramAddressText covers the other
  // spellings.
  EXPECT_EQ(e.fn.m_set.nvramAddr, 0x12A);
  EXPECT_EQ(e.fn.m_set.nvramFile, e.dir.Path() + "/nv.bin");
  // The 4M keys replace the 2M ones, with their own defaults.
  EXPECT_EQ(e.fn.m_set.code2MFile, e.dir.Path() + "/c4.bin");
  // FwName4M is absent, yet its default, the key's own name, replaces f2.bin from FwName2M.
  EXPECT_EQ(e.fn.m_set.fw2MFile, e.dir.Path() + "/FwName4M");
}

TEST(RenovaConfig, MissingFirmwareStopsBeforeTheLaterKeys) {
  // Section 1 sets Delay1=7 and NotWaitBurnOK=1; section 2 names gone.bin, which is never written.
  Env e(
      "[FW_INFO1]\nFwName=fw.bin\nDelay1=7\nNotWaitBurnOK=1\n[FW_INFO2]\nFwName=gone.bin\n"
      "Delay1=9\nNotWaitBurnOK=0\nModel=Y\n");
  e.dir.Write("fw.bin", "x");
  ASSERT_TRUE(e.fn.ReadFwSection(1));
  // m_set is not cleared between sections. The read stops at the missing firmware, so Model from
  // section 2 is already taken, but its Delay1 and NotWaitBurnOK are never reached.
  EXPECT_FALSE(e.fn.ReadFwSection(2));
  EXPECT_EQ(e.fn.m_set.model, "Y");       // read before the test
  EXPECT_EQ(e.fn.m_set.delay1, 7);        // kept from section 1
  EXPECT_TRUE(e.fn.m_set.notWaitBurnOk);  // kept from section 1
}

TEST(RenovaConfig, NvramAddressText) {
  struct {
    const char* text;
    uint16_t want;
  } cases[] = {{"01:2A", 0x12A},  {"012a", 0x12A}, {"01 00", 0x100}, {"1", 0x100},
               {"FF-FF", 0xFFFF}, {"0G", 0},       {"", 0},          {"1 2", 0x102}};
  // Per the cases, the text is two hex bytes, high then low, with ':', '-', a space or nothing
  // between them. A single group is the high byte, so "1" gives 0x100 and "1 2" gives 0x102. A
  // non-hex character such as G, or empty text, gives 0.
  for (auto& c : cases) EXPECT_EQ(ParseNvramAddr(c.text), c.want) << c.text;
}

TEST(RenovaConfig, ColourModeTakesTheNameBeforeTheComma) {
  // The value has the form file,name; only the part before the comma becomes the colour table
  // path.
  Env e("[FW_INFO1]\nFwName=fw.bin\nTableFile1=vivid.bin,ModeVivid\n");
  e.dir.Write("fw.bin", "x");
  ASSERT_TRUE(e.fn.ReadFwSection(1));
  EXPECT_TRUE(e.fn.SelectColorMode(1));
  EXPECT_EQ(e.fn.m_szColorTableFile, e.dir.Path() + "/vivid.bin");
  // There is no TableFile2 key, so mode 2 cannot be selected.
  EXPECT_FALSE(e.fn.SelectColorMode(2));
}

// ---------------------------------------------------------------- images

struct ImageEnv : Env {
  // Renova.ini naming fw.bin and the model's short name (model 40 unless given), followed by any
  // extra keys.
  explicit ImageEnv(const std::string& extra = "", uint32_t model = 40)
      : Env("[FW_INFO1]\nFwName=fw.bin\nModel=" + Short(model) + "\n" + extra) {}
  // Writes the image as fw.bin, then reads section 1 and the image facts in that order. GetFwInfo
  // is skipped when the section read fails.
  bool Load(const std::vector<uint8_t>& img) {
    dir.Write("fw.bin", img);
    return fn.ReadFwSection(1) && fn.GetFwInfo();
  }
};

TEST(RenovaImage, HeaderFoundAtAnyOfTheThreePlaces) {
  struct Case {
    const char* extra;
    uint32_t model, at;
  };
  // Cases: the default place 0x1040; 0x40 with WriteType=2; 0x2000 for model 50 with
  // BinVerOffset=2000, read as hex; and a header at 0x40 without WriteType, which must still be
  // found.
  const Case cases[] = {{"", 40, 0x1040},
                        {"WriteType=2\n", 40, 0x40},
                        {"BinVerOffset=2000\n", 50, 0x2000},
                        {"", 40, 0x40}};  // where the layout does not put it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ImageEnv env(c.extra, c.model);
    // The header carries waiting time A = 3 and B = 8, so the two write types below can be told
    // apart.
    ASSERT_TRUE(env.Load(Image(0x3000, c.at, Pid(c.model), "1.07", 3, 8)));
    EXPECT_EQ(env.fn.m_img.fwVer, "1.07");
    EXPECT_EQ(env.fn.m_img.model, c.model);
  }
  ImageEnv e;
  ASSERT_TRUE(e.Load(Image(0x2000, 0x40, Pid(40), "1.07", 3, 8)));
  EXPECT_EQ(e.fn.m_img.waitTime, 8);  // waiting time B for write type 0
  ImageEnv two("WriteType=2\n");
  ASSERT_TRUE(two.Load(Image(0x2000, 0x40, Pid(40), "1.07", 3, 8)));
  // With WriteType=2 the image's waiting time A, 3, is used instead of B.
  EXPECT_EQ(two.fn.m_img.waitTime, 3);
}

TEST(RenovaImage, ProductIdDecidesTheModelUnlessNoCheckPid) {
  // Renova.ini says model 41 but the image carries model 40's product id; the product id decides
  // both model and binModel.
  ImageEnv e("", 41);
  ASSERT_TRUE(e.Load(Image(0x2000, 0x1040, Pid(40), "2.00")));
  EXPECT_EQ(e.fn.m_img.model, 40u);
  EXPECT_EQ(e.fn.m_img.binModel, 40u);
  // With NoCheckPid the configured model 41 and its USB id are kept, while binModel still records
  // what the image says.
  ImageEnv n("NoCheckPid=1\n", 41);
  ASSERT_TRUE(n.Load(Image(0x2000, 0x1040, Pid(40), "2.00")));
  EXPECT_EQ(n.fn.m_img.model, 41u);
  EXPECT_EQ(n.fn.m_img.binModel, 40u);
  EXPECT_EQ(n.fn.m_img.usbId, ModelTable::Updater().UsbId(41));
}

TEST(RenovaImage, RegionSuffixOfModel26) {
  // Byte 62 of the image chooses the region text appended to the version: 18 gives " CN", 0 gives
  // " ME", 3 gives " NA" and 17 gives " AP". In these images that byte is otherwise filler 0x11.
  for (auto [byte, suffix] : {std::pair{18, " CN"}, {0, " ME"}, {3, " NA"}, {17, " AP"}}) {
    ImageEnv e("", 26);
    auto img = Image(0x2000, 0x1040, Pid(26), "1.10");
    img[62] = static_cast<uint8_t>(byte);
    ASSERT_TRUE(e.Load(img));
    EXPECT_EQ(e.fn.m_img.fwVer, std::string("1.10") + suffix);
  }
}

TEST(RenovaImage, StandaloneVersionOnlyForTwoMegabyteImages) {
  ImageEnv e("", 48);
  // A 2 MiB image: the standalone version is read 0x10000B bytes past the header, at 0x10104B from
  // the start, which lies inside the 0x200000 bytes.
  auto img = Image(0x200000, 0x1040, Pid(48), "3.00");
  std::memcpy(img.data() + 0x1040 + 0x10000B, "SA-01.02", 8);
  ASSERT_TRUE(e.Load(img));
  EXPECT_EQ(e.fn.m_img.fwVerSa, "SA-01.02");
  ImageEnv shorter("", 48);
  // In a 0x100000-byte image that offset is past the end, and the field reads "N/A".
  ASSERT_TRUE(shorter.Load(Image(0x100000, 0x1040, Pid(48), "3.00")));
  EXPECT_EQ(shorter.fn.m_img.fwVerSa, "N/A");
}

TEST(RenovaImage, BadImagesAreRefusedWithoutReadingPastThem) {
  // Sizes at the edges: empty, 10 bytes, 0x4E (a header at 0x40 needs 0x4F bytes, one more), and
  // 0x1050, which holds a full header at 0x1040 that is then spoiled.
  for (size_t size : {size_t{0}, size_t{10}, size_t{0x40 + 14}, size_t{0x1050}}) {
    ImageEnv e;
    auto img = Image(size, 0x1040, Pid(40), "1.00");  // too short for a header at 0x1040
    if (size == 0x1050) img[0x1041] = 'X';            // corrupt magic
    EXPECT_FALSE(e.Load(img)) << size;
  }
  ImageEnv cpu("Cpu1st=1\nCpuFile=cpu.bin\n");  // configured CPU image missing
  EXPECT_FALSE(cpu.Load(Image(0x2000, 0x1040, Pid(40), "1.00")));
  // The Cypress file is 74 bytes with its version in the four bytes from offset 70, so the read
  // has to end exactly at the end of the file.
  ImageEnv cy("UpdateCypressFw=1\nCypressFile=cy.bin\n");
  cy.dir.Write("cy.bin", std::string(70, 'x') + "C123");
  ASSERT_TRUE(cy.Load(Image(0x2000, 0x1040, Pid(40), "1.00")));
  EXPECT_EQ(cy.fn.m_img.cypressVer, "C123");
}

TEST(RenovaImage, HeaderOffsetForLaterModels) {
  // Model 60 with BinVerOffset=2000 looks for the header at 0x2000; the image is 0x4000 bytes so
  // the header fits.
  ImageEnv e("BinVerOffset=2000\n", 60);
  ASSERT_TRUE(e.Load(Image(0x4000, 0x2000, Pid(60), "4.01")));
  EXPECT_EQ(e.fn.m_img.fwVer, "4.01");
  ImageEnv cpu("Cpu1st=1\nCpuFile=cpu.bin\n");
  // The CPU image has its header at 0x40 with times A = 12 and B = 1. The engine takes its version
  // and uses time A, 12, as the CPU waiting time.
  cpu.dir.Write("cpu.bin", Image(0x100, 0x40, Pid(40), "0.55", 12, 1));
  ASSERT_TRUE(cpu.Load(Image(0x2000, 0x1040, Pid(40), "1.00")));
  EXPECT_EQ(cpu.fn.m_img.cpuFwVer, "0.55");
  EXPECT_EQ(cpu.fn.m_img.cpuWaitTime, 12);
}

TEST(RenovaImage, CompensationTrailer) {
  std::vector<uint8_t> t(100);
  // A 100-byte trailer: 98 varying bytes, the marker 0x65, then a last byte derived from the byte
  // sum of the first 99, so that TphTrailerValid accepts it.
  for (size_t i = 0; i < 98; ++i) t[i] = static_cast<uint8_t>(i * 7);
  t[98] = 0x65;
  uint8_t sum = 0;
  for (size_t i = 0; i < 99; ++i) sum = static_cast<uint8_t>(sum + t[i]);
  t[99] = static_cast<uint8_t>(0xFF - sum - 0x65);
  EXPECT_TRUE(TphTrailerValid(t));
  auto bad = t;
  // Flipping one bit of byte 5 changes the sum, so the trailer is refused.
  bad[5] ^= 1;
  EXPECT_FALSE(TphTrailerValid(bad));
  // A lone marker byte is refused.
  EXPECT_FALSE(TphTrailerValid(std::vector<uint8_t>{0x65}));
  // Longer than kMaxTphCompLen allows: refused.
  EXPECT_FALSE(TphTrailerValid(std::vector<uint8_t>(kMaxTphCompLen + 2)));

  CRenovaFn fn;
  fn.m_dev.tphComp = t;
  fn.m_img.needTphComp = true;
  std::vector<uint8_t> img(0xF4C00 + 99, 0);  // one byte short
  // For model 40 the table goes at 0xF4C00, which needs 0xF4C00 + 100 bytes. One byte short,
  // nothing is written, not even a partial copy.
  fn.CombineTphCompensationToFW(nullptr, img, 40, kKindMain);
  EXPECT_EQ(img[0xF4C00], 0);
  img.resize(0xF4C00 + 100);
  fn.CombineTphCompensationToFW(nullptr, img, 40, kKindCpu);  // other kinds untouched
  // Byte 1 is checked because t[1] is 7 while t[0] is 0, so a copy would show at byte 1.
  EXPECT_EQ(img[0xF4C00 + 1], 0);
  fn.CombineTphCompensationToFW(nullptr, img, 40, kKindMain);
  // With the full size and kKindMain, the whole trailer lands at 0xF4C00.
  EXPECT_TRUE(std::equal(t.begin(), t.end(), img.begin() + 0xF4C00));
  std::vector<uint8_t> img13(0x2C000 + 100, 0);
  // Model 13 keeps its table at 0x2C000 instead.
  fn.CombineTphCompensationToFW(nullptr, img13, 13, kKindMain);
  EXPECT_TRUE(std::equal(t.begin(), t.end(), img13.begin() + 0x2C000));
}

TEST(RenovaImage, ColourTableGoesToItsPlacesOrNowhere) {
  Folder d;
  std::vector<uint8_t> table(0x24800);
  // Byte values i % 251 + 1 are never zero, so any byte written into a zero image shows, and the
  // 251-byte period keeps slices taken from different offsets distinct.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i % 251 + 1);
  std::string path = d.Write("t.bin", table);
  CRenovaFn fn;
  // 409600 + 16384 bytes is exactly enough for the last part, which for model 40 starts at 409600
  // (0x64000).
  std::vector<uint8_t> img(409600 + 16384, 0);
  fn.CombineTableToFW(path, img, 40);
  // For model 40 the table is split in three: its first 2048 bytes go to 0x2E000, the next 131072
  // (0x800 up to 0x20800) to 0x30000, and the remaining 16384 to 409600.
  EXPECT_TRUE(std::equal(table.begin(), table.begin() + 2048, img.begin() + 0x2E000));
  EXPECT_TRUE(
      std::equal(table.begin() + 0x800, table.begin() + 0x800 + 131072, img.begin() + 0x30000));
  EXPECT_TRUE(std::equal(table.begin() + 0x20800, table.end(), img.begin() + 409600));

  std::vector<uint8_t> img22(0x4D000 + 16384, 0);
  fn.CombineTableToFW(path, img22, 22);
  // Model 22 takes only the first 16384 bytes, placed at 0x4D000.
  EXPECT_TRUE(std::equal(table.begin(), table.begin() + 16384, img22.begin() + 0x4D000));

  // 0x24000 bytes is 0x800 short of a full table, so the whole table is refused.
  std::string shortTable = d.Write("s.bin", std::vector<uint8_t>(0x24000, 9));
  std::vector<uint8_t> untouched(409600 + 16384, 0);
  fn.CombineTableToFW(shortTable, untouched, 40);
  fn.CombineTableToFW(d.Path() + "/missing.bin", untouched, 40);
  std::vector<uint8_t> small(0x30000, 0);
  fn.CombineTableToFW(path, small, 40);  // image too short for the parts
  // Counting zeros shows that none of the three refused calls changed its image.
  EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), static_cast<long>(untouched.size()));
  EXPECT_EQ(std::count(small.begin(), small.end(), 0), static_cast<long>(small.size()));
}

TEST(RenovaImage, VersionCodes) {
  // Major and minor numbers fill the top two bytes: 1 and 7 give 0x0107 followed by 0x0000.
  EXPECT_EQ(VersionCode("1.07"), 0x01070000u);
  // A lone number fills both bytes.
  EXPECT_EQ(VersionCode("3"), 0x03030000u);
  // 300 is 0x12C and 257 is 0x101, which leaves 0x2C and 0x01.
  EXPECT_EQ(VersionCode("300.257"), 0x2C010000u);  // each part kept to 8 bits
  EXPECT_EQ(VersionCode(""), 0u);
  EXPECT_LT(CompareNoCase("1.07", "1.08"), 0);
  // Hex letters compare without regard to case.
  EXPECT_EQ(CompareNoCase("1.0A", "1.0a"), 0);
  // A longer string with the same start sorts after, so a region suffix makes a version compare
  // greater.
  EXPECT_GT(CompareNoCase("1.10 CN", "1.10"), 0);
}

// ---------------------------------------------------------------- files the write needs

TEST(RenovaConfig, Utf16FileChoosesTheSectionItsKeysAreIn) {
  // As Windows tools save it: UTF-16LE with a byte-order mark. A byte search for "FW_INFO1"
  // cannot see into it.
  std::string text = "[FW_INFO1]\r\nFwName=fw.bin\r\nDelay1=4\r\n[FW_INFO]\r\nFwName=old.bin\r\n";
  // The byte-order mark FF FE, then each ASCII character followed by a zero byte, which is the
  // UTF-16LE form of this text.
  std::string utf16 = "\xFF\xFE";
  for (char c : text) utf16 += std::string{c, '\0'};
  // Env first writes an empty Renova.ini; the next line overwrites it with the UTF-16 bytes.
  Env e("");
  e.dir.Write("Renova.ini", utf16);
  e.dir.Write("fw.bin", "x");
  // FW_INFO1 has keys and FW_INFO comes after it, so the numbered section must be the one read and
  // old.bin ignored.
  ASSERT_TRUE(e.fn.ReadFwSection(1));
  EXPECT_EQ(e.fn.m_set.section, "FW_INFO1");
  EXPECT_EQ(e.fn.m_set.fwFile, e.dir.Path() + "/fw.bin");
  EXPECT_EQ(e.fn.m_set.delay1, 4);
}

TEST(RenovaFiles, Sha256KnownVectors) {
  // One-shot hash of a string's bytes as lowercase hex, passed as pointer and length.
  auto hex = [](const std::string& s) {
    return Sha256Hex({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in uneven pieces across block edges.
  std::string million(1000000, 'a');
  // 997 is not a multiple of the 64-byte block, so the pieces start and end inside blocks: 1003
  // pieces of 997 cover 999991 bytes, and a last piece of 9 completes the million.
  Sha256 h;
  for (size_t at = 0; at < million.size(); at += 997)
    h.Update({reinterpret_cast<const uint8_t*>(million.data()) + at,
              std::min<size_t>(997, million.size() - at)});
  std::string got;
  // Final yields the raw digest bytes. Each is printed as two lowercase hex digits, and buf holds
  // the two digits plus the terminator.
  for (uint8_t b : h.Final()) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    got += buf;
  }
  EXPECT_EQ(got, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RenovaFiles, ChecksumFileBesideAnImage) {
  Folder d;
  std::vector<uint8_t> img = Image(0x2000, 0x1040, Pid(40), "2.00");
  std::string path = d.Write("fw.bin", img);
  std::string sum = Sha256Hex(img);
  std::string upper = sum;
  // Upper-case copy of the digest, used to show that hex case does not matter.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    std::string sumFile;  // "-": none
    FileFault want;
  } cases[] = {
      {"-", FileFault::kNone},
      {sum + "  fw.bin\n", FileFault::kNone},
      {"0000000000000000000000000000000000000000000000000000000000000000  other.bin\n" + upper +
           " *./sub/fw.bin\r\n",
       FileFault::kNone},
      {std::string(64, '0') + "  fw.bin\n", FileFault::kChecksum},
      {sum + "  other.bin\n", FileFault::kChecksum},  // does not list this image
      {"garbage", FileFault::kChecksum},
      {"", FileFault::kChecksum},
  };
  // Accepted: no checksum file at all; a matching line; and a file whose first line is for another
  // name, followed by this image's line in upper case with sha256sum's '*' mark, a directory part
  // and a CRLF ending. Refused: a wrong sum, a right sum under another name, text with no sum, and
  // an empty file.
  for (auto& c : cases) {
    // Removes the previous case's checksum file so that the "-" case really has none.
    std::filesystem::remove(path + ".sha256");
    if (c.sumFile != "-") d.Write("fw.bin.sha256", c.sumFile);
    std::vector<uint8_t> got;
    EXPECT_EQ(ReadCheckedFile(path, &got), c.want) << c.sumFile;
  }
  // A checksum file that is there but cannot be read is a failed check, not a missing one.
  std::filesystem::remove(path + ".sha256");
  // A symlink whose target does not exist: the name is present but cannot be opened.
  ASSERT_EQ(::symlink((d.Path() + "/gone.sha256").c_str(), (path + ".sha256").c_str()), 0);
  std::vector<uint8_t> dangling;
  EXPECT_EQ(ReadCheckedFile(path, &dangling), FileFault::kChecksum);
  std::filesystem::remove(path + ".sha256");
  // A FIFO at the checksum name. Opening it for reading would wait for a writer; it has to be
  // refused as a failed check.
  ASSERT_EQ(::mkfifo((path + ".sha256").c_str(), 0600), 0);
  EXPECT_EQ(ReadCheckedFile(path, &dangling), FileFault::kChecksum);
  std::filesystem::remove(path + ".sha256");
  // One flipped byte.
  d.Write("fw.bin.sha256", sum + "  fw.bin\n");
  // Flips byte 0x1800, in the filler after the header, while the checksum file still holds the sum
  // of the unflipped image.
  img[0x3000 / 2] ^= 1;
  d.Write("fw.bin", img);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadCheckedFile(path, &got), FileFault::kChecksum);

  // The image facts refuse it as well, and say which file.
  Env e("[FW_INFO1]\nFwName=fw.bin\nModel=" + Short(40) + "\n");
  e.dir.Write("fw.bin", img);
  e.dir.Write("fw.bin.sha256", sum + "  fw.bin\n");
  // The section read still succeeds. The sum is checked when GetFwInfo reads the image, which then
  // records the fault kind and the image path.
  ASSERT_TRUE(e.fn.ReadFwSection(1));
  EXPECT_FALSE(e.fn.GetFwInfo());
  EXPECT_EQ(e.fn.m_eFileFault, FileFault::kChecksum);
  EXPECT_EQ(e.fn.m_szFaultFile, e.dir.Path() + "/fw.bin");
}

TEST(RenovaFiles, MkimageWritesAChecksumThatSha256sumAccepts) {
  Folder d;
  std::string img = d.Path() + "/fw.bin";
  // The tool's path comes from the build as KOVO_MKIMAGE_PATH. As the checks below show, it writes
  // fw.bin and fw.bin.sha256 beside it.
  std::string cmd = std::string(KOVO_MKIMAGE_PATH) + " --model 40 --version 2.00 --out " + img;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadCheckedFile(img, &got), FileFault::kNone);
  // Changes into the folder first so the names listed in the checksum file are looked up there.
  // With --quiet only mismatches are printed, and the exit status is 0 when every line matches.
  std::string check = "cd " + d.Path() + " && sha256sum --quiet -c fw.bin.sha256";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // got holds the bytes read on the line above; flipping byte 100 and writing them back leaves the
  // old sum stale.
  got[100] ^= 0xFF;
  d.Write("fw.bin", got);
  EXPECT_EQ(ReadCheckedFile(img, &got), FileFault::kChecksum);
}

// The outputs replace what stands at their names through a rename: a link there is never
// followed, and a pipe or folder there is refused before either file is written.
TEST(RenovaFiles, MkimageNeverWritesThroughALinkOrIntoAPipe) {
  Folder d;
  const std::string out = d.Path() + "/fw.bin";
  const std::string mk = std::string(KOVO_MKIMAGE_PATH) + " --model 40 --version 2.00 --out " + out;
  // The link target in the link cases: after every case it must still read "keep", showing nothing
  // was written through a link.
  d.Write("victim", std::string("keep"));
  struct {
    const char* name;
    // plant puts something at one of the two output names before the tool runs; status is the exit
    // code expected from the tool.
    std::function<void()> plant;
    int status;
  } cases[] = {
      {"LinkAtTheImage",
       [&] { ASSERT_EQ(::symlink((d.Path() + "/victim").c_str(), out.c_str()), 0); }, 1},
      {"LinkAtTheSum",
       [&] { ASSERT_EQ(::symlink((d.Path() + "/victim").c_str(), (out + ".sha256").c_str()), 0); },
       1},
      {"FifoAtTheImage", [&] { ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); }, 1},
      {"FifoAtTheSum", [&] { ASSERT_EQ(::mkfifo((out + ".sha256").c_str(), 0600), 0); }, 1},
      {"OldFilesAreReplaced",
       [&] {
         d.Write("fw.bin", std::string("old"));
         d.Write("fw.bin.sha256", std::string("old"));
       },
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. std::filesystem::remove deletes a link itself, not its
    // target.
    std::filesystem::remove(out);
    std::filesystem::remove(out + ".sha256");
    c.plant();
    // timeout: a pipe opened for writing would wait for a reader forever.
    EXPECT_EQ(WEXITSTATUS(std::system(("timeout 10 " + mk + " 2>/dev/null").c_str())), c.status);
    std::ifstream victim(d.Path() + "/victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
    std::vector<uint8_t> got;
    if (c.status == 0) {
      EXPECT_EQ(ReadCheckedFile(out, &got), FileFault::kNone);
    } else {
      // Nothing half done: no image without its sum, no temporary file left.
      EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out)));
    }
    // Counts leftover names containing ".bin." other than fw.bin.sha256. This catches a temporary
    // such as fw.bin.something while allowing the checksum name a case planted.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(d.Path()))
      entries += e.path().filename().string().find(".bin.") != std::string::npos &&
                 e.path().filename() != "fw.bin.sha256";
    EXPECT_EQ(entries, 0u);
  }
}

TEST(RenovaFiles, PipesAndDevicesAreRefusedWithoutBlocking) {
  // Opening a named pipe for reading would wait for a writer that never comes.
  Env e("");
  std::string fifo = e.dir.Path() + "/fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> got;
  // The FIFO has to be refused without the read waiting for a writer. /dev/zero, a character
  // device that never ends, is refused the same way.
  EXPECT_EQ(ReadBinFileFault(fifo, &got), FileFault::kNotRegular);
  EXPECT_EQ(ReadCheckedFile(fifo, &got), FileFault::kNotRegular);
  EXPECT_EQ(ReadBinFileFault("/dev/zero", &got), FileFault::kNotRegular);
  EXPECT_FALSE(IsReadableFile(fifo));

  // Renova.ini itself, and an image named in it.
  std::filesystem::remove(e.dir.Path() + "/Renova.ini");
  // Renova.ini itself is a FIFO: the engine reports no ini and no section, without waiting on the
  // pipe.
  ASSERT_EQ(::mkfifo((e.dir.Path() + "/Renova.ini").c_str(), 0600), 0);
  EXPECT_FALSE(e.fn.IniFileExists());
  EXPECT_FALSE(e.fn.ReadFwSection(1));
  std::filesystem::remove(e.dir.Path() + "/Renova.ini");
  // An ini that names the FIFO as the firmware image: the section read fails.
  e.dir.Write("Renova.ini", "[FW_INFO1]\nFwName=fifo.bin\nModel=" + Short(40) + "\n");
  EXPECT_FALSE(e.fn.ReadFwSection(1));
}

TEST(RenovaFiles, NvramBlockMustEndInsideTheNvram) {
  struct {
    const char* addr;
    size_t size;
    bool ok;
  } cases[] = {
      {"FF:FC", 4, true}, {"FF:FD", 4, false}, {"00:00", 0x10000, true}, {"00:01", 0x10000, false}};
  // Worked edges: 0xFFFC + 4 = 0x10000 ends on the last byte 0xFFFF, while 0xFFFD + 4 is one past.
  // A 0x10000-byte block fits only from address 0. So these cases take the NVRAM to span 0x10000
  // bytes.
  for (auto& c : cases) {
    Env e("[FW_INFO1]\nFwName=fw.bin\nUpdateNvram=1\nNvramAddr=" + std::string(c.addr) +
          "\nNvramFile=nv.bin\n");
    e.dir.Write("fw.bin", "x");
    // The block file's size is the block length; its content does not matter here.
    e.dir.Write("nv.bin", std::string(c.size, '\x5A'));
    ASSERT_TRUE(e.fn.ReadFwSection(1));
    EXPECT_EQ(e.fn.CheckNvramBlock(), c.ok) << c.addr << " " << c.size;
    if (!c.ok) {
      // A refused block leaves kNvramTooLong as the recorded fault kind.
      EXPECT_EQ(e.fn.m_eFileFault, FileFault::kNvramTooLong);
    }
  }
}

// ---------------------------------------------------------------- command line

TEST(RenovaCommandLine, FirstLetterDecidesAndNumbersReadAsDecimal) {
  struct {
    std::vector<std::string> args;
    bool silent, autoExit, preheat, hasModel;
    uint32_t model;
    int window;  // -1: none
    // window is -1 where no window number is expected. model and window are compared only when one
    // is expected.
    bool bin, dev;
  } cases[] = {
      {{"-Silently", "/m79"}, true, false, false, true, 79, -1, false, false},
      {{"/S", "/M 40x", "-w7"}, true, false, false, true, 40, 7, false, false},
      {{"/auto", "-Bake", "/m"}, false, true, true, false, 0, -1, false, false},
      {{"/checkbinversion", "-W12"}, false, false, false, false, 0, 12, true, false},
      // No digit, no descriptor: "/wx" must not name standard input.
      {{"/s", "/wx7"}, true, false, false, false, 0, -1, false, false},
      {{"/s", "/w"}, true, false, false, false, 0, -1, false, false},
      {{"-CheckDeviceVersion", "/CheckDeviceVersionX", "s", "/"},
       false,
       false,
       false,
       false,
       0,
       -1,
       false,
       true},
  };
  // Per the cases: '/' and '-' both mark a switch and case does not matter, so "-Silently" and
  // "/S" both set silent. A number may follow directly or after a space and is read as decimal
  // digits up to the first non-digit: "/M 40x" gives 40 and "/m79" gives 79, not 0x79. A switch
  // without a digit right after it ("/m", "/w", "/wx7") sets nothing. "s" with no prefix and a
  // bare "/" are ignored.
  for (auto& c : cases) {
    RenovaCommandLine cl = ParseRenovaCommandLine(c.args);
    // The first argument labels a failing case.
    std::string tag = c.args[0];
    EXPECT_EQ(cl.silent, c.silent) << tag;
    EXPECT_EQ(cl.autoExit, c.autoExit) << tag;
    EXPECT_EQ(cl.preheat, c.preheat) << tag;
    EXPECT_EQ(cl.hasModel, c.hasModel) << tag;
    if (c.hasModel) {
      EXPECT_EQ(cl.model, c.model) << tag;
    }
    EXPECT_EQ(cl.hasWindow, c.window >= 0) << tag;
    if (c.window >= 0) {
      EXPECT_EQ(cl.window, c.window) << tag;
    }
    EXPECT_EQ(cl.checkBinVersion, c.bin) << tag;
    EXPECT_EQ(cl.checkDeviceVersion, c.dev) << tag;
  }
}

}  // namespace
}  // namespace kovo

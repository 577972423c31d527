// The INI reader and writer on real files: the results the settings and language files of both
// programs rely on.

#include "localisation/profile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::TempDir;

// Fills the buffer with 0x7f so unwritten bytes are noticed. It checks that the returned count
// equals the length up to the first NUL, which excludes the terminator. For example, a 600-byte
// value with size 512 gives 511 and "a" × 511.
std::string Get(const char* section, const char* key, const char* def, const std::string& file,
                uint32_t size = 512) {
  std::string buf(size, '\x7f');
  uint32_t n = GetPrivateProfileString(section, key, def, buf.data(), size, file);
  EXPECT_EQ(n, std::char_traits<char>::length(buf.c_str()));
  return buf.c_str();
}

// One file content and one query with the expected result. A null section, key or default is
// passed straight through as null.
struct ReadCase {
  const char* name;
  const char* content;  // nullptr: the file does not exist
  const char* section;
  const char* key;
  const char* def;
  const char* expected;
};

// The first section of a name is the only one searched ("first of two sections"). A found but
// empty or blank value gives "", not the default. A '[' inside a value does not start a section,
// and the default loses its trailing blanks.
const ReadCase kReadCases[] = {
    {"missing file", nullptr, "FW_INFO1", "FwName", "dflt", "dflt"},
    {"missing section", "[Other]\r\nFwName=a.bin\r\n", "FW_INFO1", "FwName", "dflt", "dflt"},
    {"missing key", "[FW_INFO1]\r\nModel=K1\r\n", "FW_INFO1", "FwName", "dflt", "dflt"},
    {"empty value is found and empty", "[FW_INFO1]\r\nFwName=\r\n", "FW_INFO1", "FwName", "d", ""},
    {"blank value is found and empty", "[FW_INFO1]\r\nFwName=   \r\n", "FW_INFO1", "FwName", "d",
     ""},
    {"empty quotes are an empty value", "[S]\r\nK=\"\"\r\n", "S", "K", "d", ""},
    {"plain value", "[FW_INFO1]\r\nFwName=fw.bin\r\n", "FW_INFO1", "FwName", "", "fw.bin"},
    {"blanks around key and value", "[FW_INFO1]\r\n  FwName \t=  fw 1.bin  \r\n", "FW_INFO1",
     "FwName", "", "fw 1.bin"},
    {"names without letter case", "[fw_info1]\r\nFWNAME=x\r\n", "FW_INFO1", "fwname", "", "x"},
    {"blanks inside the brackets", "[  FW_INFO1 ]\r\nFwName=x\r\n", "FW_INFO1", "FwName", "", "x"},
    {"blanks around the asked names", "[FW_INFO1]\r\nFwName=x\r\n", " FW_INFO1 ", " FwName ", "",
     "x"},
    {"enclosing quotes dropped", "[S]\r\nK=\"a b \"\r\n", "S", "K", "", "a b "},
    {"single quotes dropped", "[S]\r\nK='v'\r\n", "S", "K", "", "v"},
    {"unmatched quote kept", "[S]\r\nK=\"v\r\n", "S", "K", "", "\"v"},
    {"equals sign inside the value", "[S]\r\nK=a=b\r\n", "S", "K", "", "a=b"},
    {"first of two keys", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "", "1"},
    {"first of two sections", "[S]\r\nA=1\r\n[T]\r\n[S]\r\nB=2\r\n", "S", "B", "d", "d"},
    {"key of another section", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n", "S", "B", "d", "d"},
    {"lines before the first section", "K=0\r\n[S]\r\nK=1\r\n", "S", "K", "", "1"},
    {"line without equals sign", "[S]\r\nK\r\n", "S", "K", "d", "d"},
    {"LF line ends", "[S]\nA=1\nK=2\n", "S", "K", "", "2"},
    {"mixed and lone CR line ends", "[S]\r\nA=1\nB=2\rK=3", "S", "K", "", "3"},
    {"text after the closing bracket", "[S] ; note\r\nK=1\r\n", "S", "K", "", "1"},
    {"section name ends at its first bracket", "[S] ; was [T]\r\nK=1\r\n", "S", "K", "", "1"},
    {"bracket inside a value", "[S]\r\nA=x[y]\r\nK=1\r\n", "S", "K", "", "1"},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[S]\r\nK=\xE5\x9E\x8B\r\n", "S", "K", "",
     "\xE5\x9E\x8B"},
    {"default loses trailing blanks", nullptr, "S", "K", "abc  \t", "abc"},
    {"no default", nullptr, "S", "K", nullptr, ""},
    {"no section asked", "[S]\r\nK=1\r\n", nullptr, "K", "d", "d"},
    {"no key asked", "[S]\r\nK=1\r\n", "S", nullptr, "d", "d"},
};

TEST(ProfileRead, GivesTheSystemResults) {
  TempDir dir;
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.File("case.ini");
    // Removing the file first stops a case with no content from reading the file the previous case
    // left behind.
    unlink(file.c_str());
    if (c.content) dir.Write("case.ini", c.content);
    EXPECT_EQ(Get(c.section, c.key, c.def, file), c.expected);
  }
}

TEST(ProfileRead, Utf16FileIsReadAsUtf8) {
  TempDir dir;
  // "[S]\r\nK=" then U+578B, U+865F and a character outside the BMP (U+1F5A8).
  const std::string bytes("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\x8B\x57\x5F\x86\x3D\xD8\xA8\xDD\r\0\n\0",
                          28);
  std::string file = dir.Write("u16.ini", bytes);
  // The names are asked in lower case, so the case-free match also holds for UTF-16 files. The
  // character stored as a surrogate pair comes back as one four-byte UTF-8 sequence.
  EXPECT_EQ(Get("s", "k", "", file), "\xE5\x9E\x8B\xE8\x99\x9F\xF0\x9F\x96\xA8");
}

TEST(ProfileRead, ValueIsCutAtTheBuffer) {
  TempDir dir;
  std::string file = dir.Write("long.ini", "[S]\r\nK=" + std::string(600, 'a') + "\r\n");
  // A 512-byte buffer holds 511 bytes and the NUL. A 1-byte buffer holds only the NUL. A 0-byte
  // buffer is not written at all and the count is 0.
  EXPECT_EQ(Get("S", "K", "", file, 512), std::string(511, 'a'));
  EXPECT_EQ(Get("S", "K", "", file, 1), "");
  char untouched = 'x';
  EXPECT_EQ(GetPrivateProfileString("S", "K", "", &untouched, 0, file), 0u);
  EXPECT_EQ(untouched, 'x');

  // A cut never splits a character: four bytes fit, the second three-byte character does not.
  file = dir.Write("cjk.ini", "[S]\r\nK=\xE5\x9E\x8B\xE8\x99\x9F\r\n");
  // A 5-byte buffer leaves room for 4 text bytes. The first character takes 3, and the second
  // would need 3 more (6 > 4), so only the first is kept.
  EXPECT_EQ(Get("S", "K", "", file, 5), "\xE5\x9E\x8B");
  // The default is cut the same way.
  EXPECT_EQ(Get("S", "missing", "abcdef", file, 4), "abc");
}

// Only leading decimal digits are read, after blanks, an optional sign and one pair of quotes.
// Anything else gives 0, as for "0x10" and a lone "-". An empty value, unlike in the string
// reader, gives the default. 4294967297 is 2^32 + 1 and reads as 1, so the value wraps modulo
// 2^32.
TEST(ProfileRead, NumbersAsTheSystemReadsThem) {
  TempDir dir;
  std::string file = dir.Write("num.ini",
                               "[S]\r\n"
                               "Plain=42\r\nBlanks=   17\r\nNeg=-7\r\nPlus=+5\r\nTail=12abc\r\n"
                               "Text=abc\r\nHex=0x10\r\nEmpty=\r\nSign=-\r\nBig=4294967297\r\n"
                               "Quoted=\"9\"\r\nInner=1 2\r\n");
  struct {
    const char* key;
    int expected;
  } cases[] = {{"Plain", 42}, {"Blanks", 17}, {"Neg", -7},    {"Plus", 5}, {"Tail", 12},
               {"Text", 0},   {"Hex", 0},     {"Empty", 20},  {"Sign", 0}, {"Big", 1},
               {"Quoted", 9}, {"Inner", 1},   {"Missing", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileInt("S", c.key, 20, file), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileInt("S", "Plain", 25, dir.File("none.ini")), 25);
}

TEST(ProfileRead, FoldersAndPipesGiveTheDefault) {
  TempDir dir;
  // A folder used as the file name gives the default.
  EXPECT_EQ(Get("S", "K", "d", dir.Path()), "d");
  std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has no writer, so a plain blocking open would hang here. The default shows the reader
  // refused it without waiting.
  EXPECT_EQ(Get("S", "K", "d", fifo), "d");  // must not wait for a writer
  EXPECT_EQ(GetPrivateProfileInt("S", "K", 3, fifo), 3);
}

// What `probe` returns in a child process that has become nobody without root's groups.
std::string AsNobody(const std::function<std::string()>& probe) {
  return test::InChild([&] { return test::BecomeNobody() ? probe() : "cannot become nobody"; });
}

TEST(ProfileRead, UnreadableFileGivesTheDefault) {
  TempDir dir;
  // 0711 lets other users pass through the folder to the file without listing it, which the nobody
  // probe below needs.
  chmod(dir.Path().c_str(), 0711);
  std::string file = dir.Write("locked.ini", "[S]\r\nK=1\r\n");
  // Mode 0 stops a normal user from reading, but not root, so the root path switches user instead.
  if (geteuid() != 0) {
    chmod(file.c_str(), 0);
    EXPECT_EQ(Get("S", "K", "d", file), "d");
    return;
  }
  // Root reads every file: the reader runs as another user, who first shows that it reaches
  // the file while it is readable.
  auto probe = [&] { return Get("S", "K", "d", file); };
  chmod(file.c_str(), 0644);
  const std::string readable = AsNobody(probe);
  // If nobody cannot read the file even at 0644, a default at mode 0 would prove nothing, so the
  // test is skipped.
  if (readable != "1")
    GTEST_SKIP() << "running as root, but nobody cannot read " << file
                 << " (cannot change user, or a parent folder is closed)";
  chmod(file.c_str(), 0);
  EXPECT_EQ(AsNobody(probe), "d");
}

struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file yet
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Only the changed key line is rewritten, as "key=value" without its old blanks, and every other
// byte stays. A new key goes after the section's last key line, before closing comments and blank
// lines. A new line takes the file's LF or CR LF style. A null value removes the key, and a null
// key removes the section's header and keys but not its comments. An existing equal value,
// compared after quotes and with any key case, leaves the line untouched.
const WriteCase kWriteCases[] = {
    {"creates file and section", nullptr, "FW_INFO1", "Model", "K1", "[FW_INFO1]\r\nModel=K1\r\n"},
    {"replaces a value and keeps every other byte",
     "; settings\r\n[FW_INFO1]\r\n  Model = old \r\nDelay1=20\r\n\r\n[FW_INFO2]\r\nModel=x\r\n",
     "fw_info1", "model", "K1",
     "; settings\r\n[FW_INFO1]\r\nModel=K1\r\nDelay1=20\r\n\r\n[FW_INFO2]\r\nModel=x\r\n"},
    {"adds a key after the section's last line", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n", "A", "Z", "3",
     "[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n"},
    {"adds a key to the last section without a final line end", "[A]\r\nX=1", "A", "Z", "3",
     "[A]\r\nX=1\r\nZ=3\r\n"},
    {"appends a section", "[A]\r\nX=1\r\n", "B", "Y", "2", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n"},
    {"appends a section after a missing line end", "[A]\r\nX=1", "B", "Y", "2",
     "[A]\r\nX=1\r\n[B]\r\nY=2\r\n"},
    {"keeps LF line ends", "[A]\nX=1\n", "A", "Y", "2", "[A]\nX=1\nY=2\n"},
    {"keeps a mixed file as it is", "[A]\nX=1\r\n[B]\r\nY=2\n", "B", "Y", "5",
     "[A]\nX=1\r\n[B]\r\nY=5\n"},
    {"empty value", "[A]\r\nX=1\r\n", "A", "X", "", "[A]\r\nX=\r\n"},
    {"no value removes the key", "[A]\r\nX=1\r\nY=2\r\n", "A", "X", nullptr, "[A]\r\nY=2\r\n"},
    {"no key removes the section", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n", "A", nullptr, nullptr,
     "[B]\r\nY=2\r\n"},
    {"a new key goes before the comments that close the section",
     "[A]\r\nX=1\r\n; end of A\r\n\r\n[B]\r\n", "A", "Z", "3",
     "[A]\r\nX=1\r\nZ=3\r\n; end of A\r\n\r\n[B]\r\n"},
    {"a new key in a section of only comments goes under the header", "[A]\r\n;note\r\n", "A", "Z",
     "3", "[A]\r\nZ=3\r\n;note\r\n"},
    {"removing a section keeps its comments",
     "[A]\r\n; keep me\r\nX=1\r\n  ;and me\r\n\r\n[B]\r\nY=2\r\n", "A", nullptr, nullptr,
     "; keep me\r\n  ;and me\r\n[B]\r\nY=2\r\n"},
    {"a rewritten last line without line end gets CR LF", "[A]\r\nX=1", "A", "X", "2",
     "[A]\r\nX=2\r\n"},
    {"a section named up to its first bracket is found for writing", "[A] ; [old]\r\nX=1\r\n", "A",
     "X", "2", "[A] ; [old]\r\nX=2\r\n"},
    {"removing what is not there changes nothing", "[A]\r\nX=1\r\n", "A", "Q", nullptr,
     "[A]\r\nX=1\r\n"},
    {"a value that is there already keeps its line", "[A]\r\n  X = \"1\" \r\nY=2", "A", "x", "1",
     "[A]\r\n  X = \"1\" \r\nY=2"},
};

TEST(ProfileWrite, ChangesOnlyTheKeyLine) {
  TempDir dir;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.File("w.ini");
    unlink(file.c_str());
    if (c.before) dir.Write("w.ini", c.before);
    // Every write in the table, including removals of absent keys, must report success.
    EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, file));
    EXPECT_EQ(TempDir::Read(file), c.after);
  }
}

// Writes to two sections of a new file must each be readable through both readers.
TEST(ProfileWrite, ReadsBackWhatItWrote) {
  TempDir dir;
  std::string file = dir.File("Renova.ini");
  ASSERT_TRUE(WritePrivateProfileString("FW_INFO1", "Delay1", "45", file));
  ASSERT_TRUE(WritePrivateProfileString("FW_INFO1", "FwName", "fw.bin", file));
  ASSERT_TRUE(WritePrivateProfileString("FW_INFO2", "Delay1", "7", file));
  EXPECT_EQ(GetPrivateProfileInt("FW_INFO1", "Delay1", 20, file), 45);
  EXPECT_EQ(GetPrivateProfileInt("FW_INFO2", "Delay1", 20, file), 7);
  EXPECT_EQ(Get("FW_INFO1", "FwName", "", file), "fw.bin");
}

// Each refused write would otherwise let one value, key or section name add lines or keys to the
// file. The file must stay byte for byte the same.
TEST(ProfileWrite, RefusesLineBreaksThatWouldAddKeys) {
  TempDir dir;
  const std::string before = "[A]\r\nX=1\r\n";
  std::string file = dir.Write("w.ini", before);
  EXPECT_FALSE(WritePrivateProfileString("A", "X", "1\r\n[B]\r\nEvil=1", file));
  EXPECT_FALSE(WritePrivateProfileString("A", "X\nY", "1", file));
  EXPECT_FALSE(WritePrivateProfileString("A]\n[B", "X", "1", file));
  EXPECT_FALSE(WritePrivateProfileString("A", "X=Y", "1", file));
  EXPECT_FALSE(WritePrivateProfileString("A", " [B]", "1", file));
  // A null section is refused for writing, although the reader accepts it and returns the default.
  EXPECT_FALSE(WritePrivateProfileString(nullptr, "X", "1", file));
  EXPECT_EQ(TempDir::Read(file), before);
}

TEST(ProfileWrite, KeepsModeSymlinkAndEncoding) {
  TempDir dir;
  std::string file = dir.Write("real.ini", "[A]\r\nX=1\r\n");
  chmod(file.c_str(), 0640);
  std::string link = dir.File("link.ini");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // Writing through the link must leave it a link, and the target must keep its 0640 mode and get
  // the new value.
  ASSERT_TRUE(WritePrivateProfileString("A", "X", "2", link));
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(TempDir::Read(file), "[A]\r\nX=2\r\n");

  // The explicit length is needed because the literal holds NUL bytes, which would otherwise end
  // the string early.
  const std::string u16(
      "\xFF\xFE[\0A\0]\0\r\0\n\0X\0=\0"
      "1\0\r\0\n\0",
      22);
  std::string wide = dir.Write("wide.ini", u16);
  // A UTF-16 file stays UTF-16: the UTF-8 value is stored as one UTF-16 unit, and the byte count
  // stays 22.
  ASSERT_TRUE(WritePrivateProfileString("A", "X", "\xE5\x9E\x8B", wide));
  EXPECT_EQ(TempDir::Read(wide),
            std::string("\xFF\xFE[\0A\0]\0\r\0\n\0X\0=\0\x8B\x57\r\0\n\0", 22));

  // A file with a UTF-8 byte-order mark and LF lines keeps both after a key is added.
  std::string bom = dir.Write("bom.ini", "\xEF\xBB\xBF[A]\nX=1\n");
  ASSERT_TRUE(WritePrivateProfileString("A", "Y", "2", bom));
  EXPECT_EQ(TempDir::Read(bom), "\xEF\xBB\xBF[A]\nX=1\nY=2\n");
}

TEST(ProfileWrite, FailsWithoutHarm) {
  TempDir dir;
  // Both a path in a missing folder and a folder used as the file fail.
  EXPECT_FALSE(WritePrivateProfileString("A", "X", "1", dir.File("no/such/dir/w.ini")));
  EXPECT_FALSE(WritePrivateProfileString("A", "X", "1", dir.Path()));
  // Root can read a 0200 file, so the unreadable case only means something for other users.
  if (geteuid() != 0) {
    std::string file = dir.Write("locked.ini", "[A]\r\nX=1\r\nY=2\r\n");
    chmod(file.c_str(), 0200);  // writable but unreadable: must not be replaced by one key
    EXPECT_FALSE(WritePrivateProfileString("A", "X", "5", file));
    chmod(file.c_str(), 0600);
    EXPECT_EQ(TempDir::Read(file), "[A]\r\nX=1\r\nY=2\r\n");
  }
}

// A UTF-16 file that is not quite UTF-16 (an unpaired surrogate, an odd last byte) comes back
// byte for byte wherever a save did not change it.
TEST(ProfileWrite, Utf16FileKeepsTheLinesItDoesNotChange) {
  TempDir dir;
  // Turns ASCII into UTF-16LE by adding a zero byte after each character, so the odd units can be
  // spliced in between.
  auto u16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const std::string before = "\xFF\xFE" + u16("[A]\r\nN=x") + std::string("\x00\xD8", 2) +
                             u16("y\r\nX=1\r\nM=") + std::string("\x01\xDC", 2) + u16("\r\n") +
                             "\x41";
  const std::string file = dir.Write("odd.ini", before);
  ProfileFile ini(file);
  EXPECT_EQ(ini.GetText("A", "N", "", 512), "x\xEF\xBF\xBDy");  // readers see U+FFFD
  ASSERT_TRUE(ini.Set("A", "X", "2"));
  ASSERT_TRUE(ini.Save());
  std::string after = before;
  // Only the 6 bytes of "X=1" (three UTF-16 units) may change. The bad units and the trailing odd
  // byte must be saved exactly as they were.
  after.replace(after.find(u16("X=1")), 6, u16("X=2"));
  EXPECT_EQ(TempDir::Read(file), after);
}

// On a full disk (a file-size limit here) a save fails and leaves the old file exactly as it
// was, with no temporary file beside it; it never rewrites the file in place.
TEST(ProfileWrite, AFailedSaveLeavesTheFileWhole) {
  TempDir dir;
  // The file is 222 bytes (10 + 200 + 2 + 10), more than the 100-byte limit set in the child, so
  // writing the whole new file must fail.
  const std::string before = "[A]\r\nX=1\r\n" + std::string(200, ';') + "\r\n[B]\r\nY=2\r\n";
  const std::string file = dir.Write("Renova.ini", before);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without ignoring SIGXFSZ, going past the limit would kill the child instead of making the
    // write return an error.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    ProfileFile ini(file);
    const bool saved = ini.Set("A", "X", "22") && ini.Save();
    // The exit code is inverted: 0 means the save failed as expected, and 1 means it wrongly
    // reported success.
    _exit(saved ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  EXPECT_EQ(TempDir::Read(file), before);
  std::vector<std::string> names;
  DIR* folder = opendir(dir.Path().c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* e = readdir(folder))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(folder);
  // Only the original name may remain, so the failed save left no temporary file in the folder.
  EXPECT_EQ(names, std::vector<std::string>{"Renova.ini"});

  // Without the limit the same save replaces the file whole: a second name of the old file
  // still holds the old bytes.
  const std::string old = dir.File("old.ini");
  // old.ini shares the file's inode. A write in place would change it too, so old bytes there show
  // that the file was replaced under its name.
  ASSERT_EQ(link(file.c_str(), old.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileString("A", "X", "22", file));
  EXPECT_EQ(TempDir::Read(old), before);
  EXPECT_EQ(GetPrivateProfileInt("A", "X", 0, file), 22);
}

// Set, RemoveAll and a new section change only what GetText sees. The file changes at Save, all
// together, and keeps its 0640 mode. RemoveAll drops every K line of A but not B's, and the new
// section C is appended at the end.
TEST(ProfileFile, ChangesReachTheFileOnlyOnSaveAndAllAtOnce) {
  TempDir dir;
  const std::string file = dir.Write("r.ini", "[A]\r\nX=1\r\nK=a\r\nK=b\r\n[B]\r\nK=c\r\n");
  chmod(file.c_str(), 0640);
  ProfileFile ini(file);
  ASSERT_TRUE(ini.Set("A", "X", "2"));
  ASSERT_TRUE(ini.RemoveAll("A", "K"));  // both lines of A, none of B
  ASSERT_TRUE(ini.Set("C", "New", "v"));
  EXPECT_EQ(ini.GetText("A", "X", "", 512), "2");
  EXPECT_EQ(ini.GetText("A", "K", "gone", 512), "gone");
  EXPECT_EQ(TempDir::Read(file), "[A]\r\nX=1\r\nK=a\r\nK=b\r\n[B]\r\nK=c\r\n");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(TempDir::Read(file), "[A]\r\nX=2\r\n[B]\r\nK=c\r\n[C]\r\nNew=v\r\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Text ends at a NUL in the file, as it does when read into a buffer.
  const std::string nul = dir.Write("nul.ini", std::string("[A]\r\nK=t.bin,V\0\xC0[A]\r\n", 20));
  // The length 20 is needed because of the NUL. Everything after the NUL, including the second [A]
  // header, is not seen.
  EXPECT_EQ(ProfileFile(nul).GetText("A", "K", "", 512), "t.bin,V");

  // A file created by a save is updated by the next one, removals included.
  const std::string fresh = dir.File("fresh.ini");
  ProfileFile created(fresh);
  // The file does not exist yet, so Readable is false, but changes are still accepted.
  EXPECT_FALSE(created.Readable());
  ASSERT_TRUE(created.RemoveAll("A", "K"));
  ASSERT_TRUE(created.Save());
  // A save whose only change is a removal of nothing does not create the file.
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);  // nothing to remove creates no file
  ASSERT_TRUE(created.Set("A", "K", "1") && created.Set("A", "L", "2") && created.Save());
  // The object keeps working after its own saves: the removal of K reaches the file it created.
  ASSERT_TRUE(created.Set("A", "K", nullptr) && created.Save());
  EXPECT_EQ(TempDir::Read(fresh), "[A]\r\nL=2\r\n");

  // For a file that exists but cannot be read, Set and RemoveAll refuse. Save with nothing pending
  // succeeds and leaves the file as it was.
  if (geteuid() != 0) {
    chmod(file.c_str(), 0200);  // there but unreadable: refused, and left alone
    ProfileFile locked(file);
    EXPECT_FALSE(locked.Set("A", "X", "3"));
    EXPECT_FALSE(locked.RemoveAll("A", "X"));
    EXPECT_TRUE(locked.Save());
    chmod(file.c_str(), 0600);
    EXPECT_EQ(TempDir::Read(file), "[A]\r\nX=2\r\n[B]\r\nK=c\r\n[C]\r\nNew=v\r\n");
  }
}

}  // namespace
}  // namespace kovo

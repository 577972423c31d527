/*
 * Tests ParseCommandLine, which turns switch arguments into a CCmdLineInfo holding a printer name,
 * a port, a model extension and a hide flag. A parameterized table feeds argument lists and their
 * expected fields through one shared test body. Separate tests check that each field is cut to its
 * length limit, that the cut keeps whole three-byte characters, and that the argc/argv form skips
 * the first entry.
 */
#include "statusmon/engine/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovo::smon {
namespace {

// One table row: a label that becomes the test name, the arguments, and the expected printer,
// port, extension and hide values.
struct Case {
  const char* name;
  std::vector<std::string_view> args;
  const char* printer;
  const char* port;
  const char* ext;
  bool hide;
};

class CommandLineTable : public ::testing::TestWithParam<Case> {};

// Every row checks all four fields, so a row that sets only some switches also confirms the others
// stay empty or false.
TEST_P(CommandLineTable, YieldsFields) {
  const Case& c = GetParam();
  const CCmdLineInfo info = ParseCommandLine(c.args);
  EXPECT_EQ(info.szPrinterName, c.printer);
  EXPECT_EQ(info.szPortName, c.port);
  EXPECT_EQ(info.ModelExt, c.ext);
  EXPECT_EQ(info.bHideDlg, c.hide);
}

// The final lambda names each instance after Case::name, so every label must be unique and usable
// as a test name.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTable,
    ::testing::Values(
        Case{"Empty", {}, "", "", "", false},
        Case{
            "JoinedValues", {"/nPhoto", "/pUSB001", "/ek40", "/h"}, "Photo", "USB001", "k40", true},
        Case{"SeparateValues",
             {"/n", "Photo", "/p", "USB001", "/e", "k40"},
             "Photo",
             "USB001",
             "k40",
             false},
        Case{"UpperCaseAndMinus",
             {"-NPhoto", "/P", "USB001", "-Ek40", "-H"},
             "Photo",
             "USB001",
             "k40",
             true},
        Case{"BareSwitchLast", {"/pUSB001", "/n"}, "", "USB001", "", false},
        Case{"SecondSwitchWins", {"/pA", "/p", "B"}, "", "B", "", false},
        // The borrowed next argument still gets its own turn as a switch.
        Case{"BorrowedSwitchActsToo", {"/n", "/pX"}, "/pX", "X", "", false},
        Case{"BorrowedHideActsToo", {"/e", "-h"}, "", "", "-h", true},
        Case{"OthersIgnored", {"Photo", "/x", "/r", "/dde", "/", "-", ""}, "", "", "", false},
        Case{"ValueWithSpaces", {"/n", "Kovo Photo :: 2"}, "Kovo Photo :: 2", "", "", false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The traced limits are 300 name characters cut to 127, 40 port characters cut to 31 and 20
// extension characters cut to 11. Both the joined and the separate value forms are cut.
TEST(CommandLine, LongValuesAreCutToTheirFields) {
  const std::string longName(300, 'n');
  const std::string longPort(40, 'p');
  const std::string longExt(20, 'e');
  const std::string joinedPort = "/p" + longPort;
  const std::vector<std::string_view> live{"/n", longName, joinedPort, "/e", longExt};
  const CCmdLineInfo info = ParseCommandLine(live);
  EXPECT_EQ(info.szPrinterName, std::string(127, 'n'));
  EXPECT_EQ(info.szPortName, std::string(31, 'p'));
  EXPECT_EQ(info.ModelExt, std::string(11, 'e'));
}

TEST(CommandLine, CutNeverSplitsACharacter) {
  // 40 three-byte characters: the port field keeps 31 whole ones.
  std::string port;
  for (int i = 0; i < 40; ++i) port += "\xE5\x8D\xB0";  // 印
  const std::vector<std::string_view> args{"/p", port};
  const CCmdLineInfo info = ParseCommandLine(args);
  EXPECT_EQ(info.szPortName.size(), 31u * 3);
  EXPECT_EQ(info.szPortName, port.substr(0, 93));
}

TEST(CommandLine, ArgvFormSkipsTheProgramName) {
  // With a count of 2, the first entry counts as the program name, so its /n is never parsed and
  // the printer comes from the second entry.
  const char* argv[] = {"/nProgramName", "/nPhoto", nullptr};
  EXPECT_EQ(ParseCommandLine(2, argv).szPrinterName, "Photo");
}

}  // namespace
}  // namespace kovo::smon

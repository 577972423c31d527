// Every program of the package, run as a real process: what it promises on any command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

struct Program {
  const char* name;
  const char* path;
};

// The name and path of each program in the build come from programs.inc, and the tests loop over
// this table.
const Program kPrograms[] = {
#include "programs.inc"
};

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// `command` through the shell, its standard error kept apart.
ProgramRun Shell(const std::string& command) {
  // Standard error goes to a file in a fresh temporary directory and is read back, so it can be
  // checked apart from standard output.
  test::TempDir d("programs");
  test::ToolRun t = test::RunTool(command + " 2>" + d.File("err"));
  ProgramRun r{t.status, t.out, ""};
  test::ReadFileBytes(d.File("err"), &r.err);
  return r;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Returns nullptr when the build lacks the program, and the tests then skip.
const Program* Find(const std::string& name) {
  for (const Program& p : kPrograms)
    if (name == p.name) return &p;
  return nullptr;
}

TEST(Programs, AnswerHelpAndVersionOnStandardOutput) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ProgramRun help = Shell(std::string(p.path) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    ProgramRun version = Shell(std::string(p.path) + " --version");
    EXPECT_EQ(version.status, 0);
    // The version output must be exactly the name, a space, KOVO_VERSION and a newline.
    EXPECT_EQ(version.out, std::string(p.name) + " " + KOVO_VERSION + "\n");
    EXPECT_EQ(version.err, "");
  }
}

TEST(Programs, TheDriverSideToolListsTheEventNamesItAccepts) {
  const Program* send = Find("statusmon-send");
  if (!send) GTEST_SKIP() << "no statusmon-send in this build";
  ProgramRun help = Shell(std::string(send->path) + " --help");
  for (const char* name : {"MSG_PRINT_ONE_PAGE", "MSG_DEVICE_STATUS", "MSG_RIBBON_COUNT",
                           "MSG_SHOW_ERROR_DLG", "MSG_JOB_FINISHED"})
    EXPECT_TRUE(Has(help.out, std::string(" ") + name)) << name;
}

// A display that is named but not there must be said, never end in an abort (status 134).
TEST(Programs, ADisplayThatCannotBeReachedIsSaidInOneSentence) {
  test::TempDir d("display");
  // Unsetting WAYLAND_DISPLAY and emptying XDG_SESSION_TYPE leave only DISPLAY and QT_QPA_PLATFORM
  // to vary. Lock and state directories go under the temporary directory.
  const std::string base =
      "env -u WAYLAND_DISPLAY XDG_SESSION_TYPE= KOVO_LOCK_DIR=" + d.File("locks") +
      " KOVO_RENOVA_DIR=" + d.Path() + " KOVO_STATUSMON_DIR=" + d.File("smon") + " ";
  struct Case {
    const char* env;
    const char* says;
  } cases[] = {
      {"DISPLAY=:99 QT_QPA_PLATFORM=", "the X display :99 cannot be reached"},
      {"DISPLAY=:99 QT_QPA_PLATFORM=xcb", "the X display :99 cannot be reached"},
      {"DISPLAY= QT_QPA_PLATFORM=xcb", "DISPLAY is not set"},
      {"DISPLAY= QT_QPA_PLATFORM=", "DISPLAY is not set"},
  };
  const Program* renova = Find("renova");
  const Program* statusmon = Find("statusmon");
  if (!renova || !statusmon) GTEST_SKIP() << "no windows in this build";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    // The caller's result comes on descriptor 3, as for no display at all.
    ProgramRun r = Shell(base + c.env + " " + renova->path + " /a /w3 3>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "21845 100 0\n");
    EXPECT_TRUE(Has(r.err, "renova: no display") && Has(r.err, c.says)) << r.err;
    // Exactly one newline means the reason fits in one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    ProgramRun s = Shell(base + c.env + " " + statusmon->path + " /n P /p USB001 /e k40");
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(Has(s.err, "statusmon: no display") && Has(s.err, c.says)) << s.err;
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
  }
}

}  // namespace
}  // namespace kovo

// kovoctl errtext as a process: the catalogue row for a model, translated through the driver's
// language file of the user's language.

#include <gtest/gtest.h>

#include <string>

#include "model/model_table.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::ScopedEnv;
using test::TempDir;

using test::ToolRun;

ToolRun Kovoctl(const std::string& args) {
  // stderr is discarded, so r.out holds the tool's standard output only.
  return test::RunTool(std::string(KOVOCTL_PATH) + " " + args + " 2>/dev/null");
}

TEST(KovoctlErrtext, PrintsMessageAndSolution) {
  TempDir dir;
  ScopedEnv driver("KOVO_DRIVER_DIR", dir.Path().c_str());
  ScopedEnv all("LC_ALL", "zh_TW.UTF-8");
  const std::string ext20 = ModelTable::Updater().ExtCode(20);
  // The file name joins "Kvcht" with model 20's extension code, so only model 20 gets this
  // translation. "cht" matches the zh_TW LC_ALL set above.
  dir.Write("Kvcht" + ext20 + ".ini",
            "[LANGUAGE_MONITOR]\r\nCard jam in card path.=卡片卡在送卡路徑中。\r\n");

  // Status 0 prints message and solution lines. Status 1 prints "none" for a code with no row.
  // Status 2 prints nothing, for a missing code or a non-numeric model. Codes may be hex or
  // decimal: 196608 is 0x30000.
  const struct {
    const char* args;
    const char* out;
    int status;
  } cases[] = {
      {"errtext --model 20 0x30000",
       "message 卡片卡在送卡路徑中。\nsolution Please remove the card by following the "
       "instructions on printer LCD monitor before continuing the print job.\n",
       0},
      {"errtext --model 3 196608", "message Paper Jam!\nsolution Please follow the procedure.\n",
       0},
      {"errtext --model 35 0x203", "message 0203 Security check fail.\nsolution \n", 0},
      // Only the monitor's dialog moves 0x30400 to the model's variant.
      {"errtext --monitor --model 41 0x30400",
       "message Paper Jam!\nsolution Please remove the jammed paper from the printer manually.\n",
       0},
      {"errtext --model 41 0x30400", "none\n", 1},
      {"errtext --model 3 0", "none\n", 1},
      {"errtext --model 3 0xFFFFFFFF", "none\n", 1},
      {"errtext --model 3", "", 2},
      {"errtext --model x 5", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Kovoctl(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace kovo

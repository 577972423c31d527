// The environment settings the programs read: KOVO_TIME_SCALE (read once per process, so each
// value is tried in a new process) and KOVO_OS_VERSION_CODE.

#include <gtest/gtest.h>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/osversion.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

// TimeScale() of a fresh process with KOVO_TIME_SCALE set to value (nullptr: unset).
double TimeScaleIn(const char* value) {
  ScopedEnv env("KOVO_TIME_SCALE", value);
  const ToolRun r = RunTool(TIME_SCALE_PROBE_PATH);
  return r.status == 0 ? std::strtod(r.out.c_str(), nullptr) : -1;
}

TEST(EnvSettings, TimeScaleTakesAFactorAndFallsBackToOne) {
  const struct {
    const char* value;
    double scale;
  } cases[] = {
      {nullptr, 1.0}, {"", 1.0},   {"0", 0.0},   {"0.1", 0.1}, {"2.5", 2.5}, {"-1", 1.0},
      {"abc", 1.0},   {"1x", 1.0}, {"nan", 1.0}, {"inf", 1.0}, {"1e9", 1e6}, {"-0", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeScaleIn(c.value), c.scale) << (c.value ? c.value : "(unset)");
  }
}

TEST(EnvSettings, OsVersionCodeTakesZeroToFifteenElseFifteen) {
  const struct {
    const char* value;
    uint16_t code;
  } cases[] = {
      {nullptr, 15}, {"", 15},   {"0", 0},   {"4", 4},   {"15", 15},
      {"16", 15},    {"-1", 15}, {"4x", 15}, {"x4", 15}, {"99999999999999999999", 15},
  };
  for (const auto& c : cases) {
    ScopedEnv env("KOVO_OS_VERSION_CODE", c.value);
    EXPECT_EQ(GetWindowsVersionCode(), c.code) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace kovo::test

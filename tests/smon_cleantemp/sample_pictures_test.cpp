// The sample driver's pictures, drawn by kovo-sample-pictures and read back by the monitor's
// own picture reader.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "statusmon/engine/bmp_file.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using smon::BmpPicture;
using smon::ReadBmpFile;

TEST(SamplePictures, EveryCleaningAndGuidePictureReadsBack) {
  TempDir dir("pictures");
  ASSERT_EQ(RunTool(std::string(KOVO_SAMPLE_PICTURES_PATH) + " '" + dir.Path() + "'").status, 0);
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'p'; ++c) names.push_back(std::string("clnVm") + c + ".bmp");
  for (int step = 1; step <= 5; ++step) names.push_back("Vmmjam" + std::to_string(step) + ".bmp");
  for (const std::string& name : names) {
    BmpPicture pic;
    ASSERT_EQ(ReadBmpFile(dir.File(name).c_str(), &pic), 0u) << name;
    EXPECT_EQ(pic.bitsPerPixel, name == "clnVma.bmp" ? 8 : 24) << name;
    // Small, and no wider than the guide draws without squeezing.
    EXPECT_GT(pic.width, 100) << name;
    EXPECT_LE(pic.width, 360) << name;
    EXPECT_LE(pic.height, 240) << name;
    // A drawing, not a blank.
    std::set<uint8_t> values(pic.pixels.begin(), pic.pixels.end());
    EXPECT_GT(values.size(), 20u) << name;
  }
}

TEST(SamplePictures, WrongUseFails) {
  EXPECT_EQ(RunTool(std::string(KOVO_SAMPLE_PICTURES_PATH) + " 2>/dev/null").status, 2);
  TempDir dir("pictures");
  EXPECT_EQ(
      RunTool(std::string(KOVO_SAMPLE_PICTURES_PATH) + " '" + dir.File("absent") + "' 2>/dev/null")
          .status,
      1);
}

}  // namespace
}  // namespace kovo::test

// The installed udev rule must cover the printers the model table knows.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "model/model_table.h"

namespace kovo {
namespace {

// Each model's USB id carries its vendor in the upper 16 bits. The test then needs the rule file
// to hold, word for word, the line that tags that vendor's printer-class interfaces with uaccess.
TEST(UdevRule, GivesTheDesktopUserThePrinterInterfacesOfEveryVendorOfTheModelTable) {
  std::ifstream in(KOVO_SOURCE_DIR "/data/udev/70-kovo-printers.rules");
  ASSERT_TRUE(in) << "rule file missing";
  std::stringstream all;
  all << in.rdbuf();
  const std::string rules = all.str();
  for (uint32_t model = 1; model <= 86; ++model) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "ATTR{idVendor}==\"%04x\", ENV{ID_USB_INTERFACES}==\"*:07????:*\", "
                  "TAG+=\"uaccess\"",
                  ModelTable::Updater().UsbId(model) >> 16);
    // find is a plain substring search, so spacing and quoting must match exactly. A vendor shared
    // by several models is checked once per model.
    EXPECT_NE(std::string::npos, rules.find(line)) << "model " << model << ": " << line;
  }
}

}  // namespace
}  // namespace kovo

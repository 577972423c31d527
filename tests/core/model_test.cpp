// The model table: its form, the look-ups and the named groups.

#include <gtest/gtest.h>

#include <set>

#include "model/model_groups.h"
#include "model/model_table.h"

namespace kovo {
namespace {

// The updater table is checked as rows 0 to 86 plus a separate end row. Row 0 and the end row are
// sentinels with usbId 0 and 0xFFFFFFFF. Every real row must share row 1's upper 16 usbId bits,
// have a unique usbId and a three-character ext, and be found again by both look-ups.
TEST(ModelTable, RowsAreWellFormed) {
  const ModelTable& t = ModelTable::Updater();
  EXPECT_EQ(t.LastModel(), 86u);
  EXPECT_STREQ(t.Row(0)->shortName, "start");
  EXPECT_STREQ(t.Row(0)->ext, "xxx");
  EXPECT_EQ(t.Row(0)->usbId, 0u);
  EXPECT_EQ(t.EndRow().model, 0xFFFFFFFFu);
  EXPECT_EQ(t.EndRow().usbId, 0xFFFFFFFFu);
  EXPECT_STREQ(t.EndRow().ext, "qpa");
  std::set<uint32_t> ids;
  const uint32_t vendor = t.Row(1)->usbId >> 16;
  for (uint32_t m = 1; m <= 86; ++m) {
    const ModelRow* r = t.Row(m);
    ASSERT_EQ(r->model, m);
    EXPECT_EQ(r->usbId >> 16, vendor) << m;
    // set::insert puts false in .second when the value is already present, so a repeated usbId
    // fails here and names the model.
    EXPECT_TRUE(ids.insert(r->usbId).second) << m;
    EXPECT_EQ(std::string(r->ext).size(), 3u) << m;
    EXPECT_EQ(t.ModelByUsbId(r->usbId), m);
    EXPECT_EQ(t.ModelByShortName(r->shortName), m);
  }
  // Asking one past the last model gives nullptr, not the end row, which is reached only through
  // EndRow().
  EXPECT_EQ(t.Row(87), nullptr);
}

TEST(ModelTable, LookUps) {
  const ModelTable& t = ModelTable::Updater();
  // An unknown usbId gives model 0.
  EXPECT_EQ(t.ModelByUsbId(0x12345678), 0u);
  EXPECT_EQ(t.RowByShortNameNoCase("START"), t.Row(0));
  EXPECT_EQ(t.RowByShortNameNoCase("END"), &t.EndRow());
  // ModelByShortName compares case-sensitively, so "p-100" misses and gives 0, while the no-case
  // look-up below finds row 1.
  EXPECT_EQ(t.ModelByShortName("p-100"), 0u);  // exact comparison
  EXPECT_EQ(t.RowByShortNameNoCase("p-100"), t.Row(1));
  // A trailing space is enough to miss, so the full-name look-up does not trim its input.
  EXPECT_EQ(t.ModelByFullNameNoCase(std::string(t.FullName(20)) + " "), 0u);
  // RowByUsbIdAll also matches the two sentinel rows by their usbIds.
  EXPECT_EQ(t.RowByUsbIdAll(0), t.Row(0));
  EXPECT_EQ(t.RowByUsbIdAll(0xFFFFFFFF), &t.EndRow());
}

TEST(ModelTable, TheMonitorKnowsModelsUpToEighty) {
  const ModelTable& m = ModelTable::Monitor();
  const ModelTable& u = ModelTable::Updater();
  // Pointer equality: the monitor table hands out the same row objects as the updater for the
  // models it knows.
  EXPECT_EQ(m.Row(80), u.Row(80));
  EXPECT_EQ(m.Row(81), nullptr);
  EXPECT_EQ(m.ModelByUsbId(u.UsbId(85)), 0u);
  EXPECT_EQ(m.ModelByFullNameNoCase(u.FullName(85)), 0u);
  EXPECT_EQ(u.ModelByFullNameNoCase(u.FullName(85)), 85u);
  // Lists are cut at the program's last model.
  EXPECT_TRUE(models::kResetLongWait.Has(85, u));
  // Has takes the table, so a group member above that table's last model counts as absent.
  EXPECT_FALSE(models::kResetLongWait.Has(85, m));
  EXPECT_TRUE(models::kResetLongWait.Has(80, m));
}

TEST(ModelGroups, ExactMembers) {
  // Collects every member below 128 in rising order, so extra or missing members change the
  // vector.
  auto members = [](const ModelSet& s) {
    std::vector<uint32_t> v;
    for (uint32_t m = 0; m < 128; ++m)
      if (s.Has(m)) v.push_back(m);
    return v;
  };
  EXPECT_EQ(members(models::kSpc), (std::vector<uint32_t>{39, 71}));
  EXPECT_EQ(members(models::kCardPrinter),
            (std::vector<uint32_t>{20, 21, 37, 38, 42, 43, 44, 45, 46, 50, 55,
                                   59, 60, 61, 62, 66, 79, 80, 81, 83, 85}));
  EXPECT_EQ(members(models::kLaterCardPrinter),
            (std::vector<uint32_t>{50, 55, 66, 79, 80, 81, 83, 85}));
  EXPECT_TRUE(models::kTwoPhaseSend.Has(86));
  EXPECT_FALSE(models::kTwoPhaseSend.Has(65));
  EXPECT_FALSE(models::kTwoPhaseSend.Has(57));
}

}  // namespace
}  // namespace kovo

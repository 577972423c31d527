// The gradient bar's painting plan: bands, direction, and the out-of-range cases.
#include <gtest/gtest.h>

#include "statusmon/engine/gradient_paint.h"

namespace kovo::test {
namespace {

using smon::GradientFill;
using smon::GradientStyle;
using smon::PlanGradient;

// Counts only band fills; the bool band adds 1 or 0, so the background fill is left out.
int BandFills(const smon::GradientPlan& p) {
  int n = 0;
  for (const GradientFill& f : p.fills) n += f.band;
  return n;
}

TEST(GradientPaint, DefaultColoursGive255Bands) {
  // The count is the largest difference of any one byte of the two colours: 0x10 against 0x00
  // gives 16, above the 5 of the top byte.
  EXPECT_EQ(smon::GradientBandCount(0x64FFFF, 0x0000FF), 255);
  EXPECT_EQ(smon::GradientBandCount(0x123456, 0x123456), 0);
  EXPECT_EQ(smon::GradientBandCount(0x000010, 0x050000), 16);
}

TEST(GradientPaint, AtEitherBoundOnlyTheBackgroundShows) {
  // Positions at or beyond either bound plan no fills at all.
  for (int pos : {0, 100, -5, 101}) {
    const auto p = PlanGradient(0, 100, pos, 510, 20, GradientStyle{});
    EXPECT_TRUE(p.outOfRange) << pos;
    EXPECT_TRUE(p.fills.empty());
  }
  EXPECT_FALSE(PlanGradient(0, 100, 1, 510, 20, GradientStyle{}).outOfRange);
}

TEST(GradientPaint, BandsRunFromStartColourUpToThePosition) {
  // 510 pixels, 255 bands of 2 pixels; position 50 of 100 ends at pixel 255.
  const auto p = PlanGradient(0, 100, 50, 510, 20, GradientStyle{});
  EXPECT_EQ(p.bands, 255);
  ASSERT_EQ(BandFills(p), 128);  // band 127 is the first whose far edge (256) passes 255
  const GradientFill& first = p.fills.front();
  EXPECT_EQ(first.color, 0x64FFFFu);
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.w, 2);
  EXPECT_EQ(first.h, 21);  // full height plus one pixel
  const GradientFill& band127 = p.fills[127];
  // 100 * 127 / 255 is 49 in integer division, so blue ends at 51.
  EXPECT_EQ(band127.color, smon::Rgb(255, 255 - 127, 100 - 100 * 127 / 255));
  const GradientFill& bg = p.fills.back();
  EXPECT_FALSE(bg.band);
  // The background starts at 256, the far edge of band 127, after 128 bands of 2 pixels.
  EXPECT_EQ(bg.x, 256);
  EXPECT_EQ(bg.x + bg.w, 510);
}

TEST(GradientPaint, ReverseAnchorsAtTheFarEndFromTheEndColour) {
  GradientStyle s;
  s.reverse = true;
  const auto p = PlanGradient(0, 100, 25, 510, 20, s);
  // f = 510 - 127.5: bands from the last one back until a near edge lies below it.
  const GradientFill& last = p.fills.front();
  EXPECT_EQ(last.x + last.w, 510);
  EXPECT_EQ(last.color, smon::Rgb(255, 254, 99));  // band 254 of red towards yellow
  const GradientFill& bg = p.fills.back();
  EXPECT_FALSE(bg.band);
  EXPECT_EQ(bg.x, 0);
  // The 64 bands of 2 pixels cover 382 to 510; 382 is the first near edge below 382.5.
  EXPECT_EQ(bg.x + bg.w, 382);
  EXPECT_EQ(BandFills(p), 64);
}

TEST(GradientPaint, VerticalBarGrowsAlongTheHeight) {
  GradientStyle s;
  s.horizontal = false;
  const auto p = PlanGradient(0, 10, 5, 12, 255, s);
  // 255 pixels high gives 255 bands of 1 pixel; position 5 of 10 is 127.5, passed by the far edge
  // of band 127 at 128.
  EXPECT_EQ(BandFills(p), 128);
  EXPECT_EQ(p.fills.front().w, 12);
  EXPECT_EQ(p.fills.front().h, 1);
  EXPECT_EQ(p.fills.back().y + p.fills.back().h, 255);
}

TEST(GradientPaint, EqualColoursFillOneSolidBar) {
  GradientStyle s;
  s.startColor = s.endColor = 0x00FF00;
  // Equal colours give 0 bands: one fill of the colour and one background; position 1 of 4 on 100
  // pixels is 25.
  const auto p = PlanGradient(0, 4, 1, 100, 10, s);
  ASSERT_EQ(p.fills.size(), 2u);
  EXPECT_EQ(p.fills[0].w, 25);
  EXPECT_EQ(p.fills[0].color, 0x00FF00u);
}

TEST(GradientPaint, ExtremeRangesStayInsideTheBar) {
  // The range spans the whole 32-bit int, so its width does not fit in int32; every fill must
  // still lie within 0 to 300.
  const auto p = PlanGradient(INT32_MIN, INT32_MAX, 0, 300, 10, GradientStyle{});
  for (const GradientFill& f : p.fills) {
    EXPECT_GE(f.x, 0);
    EXPECT_LE(f.x + f.w, 300);
  }
  // With lo equal to hi every position is at a bound.
  EXPECT_TRUE(PlanGradient(5, 5, 5, 300, 10, GradientStyle{}).outOfRange);
}

}  // namespace
}  // namespace kovo::test

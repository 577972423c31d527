#pragma once
// The painting plan of the gradient progress bar, free of any toolkit: which rectangles get
// which colour for a given range, position and size. The widget only draws the plan.

#include <cstdint>
#include <vector>

namespace kovo::smon {

// Colours as the system stores them: red in the low byte, blue in the third.
using ColorRef = uint32_t;
constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return ColorRef(r) | ColorRef(g) << 8 | ColorRef(b) << 16;
}
constexpr uint8_t RedOf(ColorRef c) {
  return uint8_t(c);
}
constexpr uint8_t GreenOf(ColorRef c) {
  return uint8_t(c >> 8);
}
constexpr uint8_t BlueOf(ColorRef c) {
  return uint8_t(c >> 16);
}

struct GradientStyle {
  ColorRef startColor = 0x64FFFF;  // light yellow
  ColorRef endColor = 0x0000FF;    // red
  ColorRef backgroundColor = 0xF0F0F0;
  bool gradient = true;
  bool horizontal = true;
  bool reverse = false;
};

struct GradientFill {
  int x, y, w, h;
  ColorRef color;
  bool band;  // a band of the gradient (false: background)
};

struct GradientPlan {
  bool outOfRange = false;  // position not strictly inside the range: button face only
  int bands = 0;            // number of colour bands of the gradient
  std::vector<GradientFill> fills;
};

// Number of bands between two colours: the largest difference of one component.
int GradientBandCount(ColorRef a, ColorRef b);

// The plan for a client area of width x height. `background` fills what the bar leaves free.
GradientPlan PlanGradient(int lower, int upper, int position, int width, int height,
                          const GradientStyle& style);

}  // namespace kovo::smon

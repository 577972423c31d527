/*
 * Lays out a progress bar as coloured rectangles. The position within the range becomes a fill
 * length f along the bar. The bar is cut into n equal bands, where n is the largest component
 * difference of the two colours, and each band gets an interpolated colour. Bands are added until
 * one passes f; one background rectangle then covers the rest. In reverse mode the colours are
 * swapped and the bands fill from the far end.
 */
#include "statusmon/engine/gradient_paint.h"

#include <algorithm>
#include <cstdlib>

namespace kovo::smon {
namespace {

uint8_t Mix(uint8_t a, uint8_t b, int i, int n) {
  // Integer division truncates toward zero: a=255, b=0, i=1, n=255 gives 255 + (-255)/255 = 254.
  return uint8_t(int(a) + (int(b) - int(a)) * i / n);
}

ColorRef BandColor(ColorRef a, ColorRef b, int i, int n) {
  return Rgb(Mix(RedOf(a), RedOf(b), i, n), Mix(GreenOf(a), GreenOf(b), i, n),
             Mix(BlueOf(a), BlueOf(b), i, n));
}

}  // namespace

int GradientBandCount(ColorRef a, ColorRef b) {
  return std::max({std::abs(int(RedOf(a)) - int(RedOf(b))),
                   std::abs(int(GreenOf(a)) - int(GreenOf(b))),
                   std::abs(int(BlueOf(a)) - int(BlueOf(b)))});
}

GradientPlan PlanGradient(int lower, int upper, int position, int width, int height,
                          const GradientStyle& s) {
  GradientPlan plan;
  if (width <= 0 || height <= 0) return plan;
  // A position equal to lower or upper also counts as out of range.
  if (!(position > lower && position < upper)) {
    plan.outOfRange = true;
    return plan;
  }
  const int length = s.horizontal ? width : height;
  const int across = s.horizontal ? height + 1 : width;
  // Example: range 0 to 100, position 25, width 200 gives f = 50.
  float f = float(int64_t(position) - lower) / float(int64_t(upper) - lower) * float(length);
  if (s.reverse) f = float(length) - f;
  if (!s.gradient) return plan;

  // Maps a span along the bar to a rectangle.
  auto add = [&](int from, int to, ColorRef c, bool band) {
    if (to <= from) return;
    if (s.horizontal)
      plan.fills.push_back({from, 0, to - from, across, c, band});
    else
      plan.fills.push_back({0, from, across, to - from, c, band});
  };
  const ColorRef a = s.reverse ? s.endColor : s.startColor;
  const ColorRef b = s.reverse ? s.startColor : s.endColor;
  const int n = GradientBandCount(a, b);
  plan.bands = n;
  if (n == 0) {
    // Equal colours: one solid bar up to the position.
    const int edge = int(f);
    if (s.reverse) {
      add(0, edge, s.backgroundColor, false);
      add(edge, length, a, true);
    } else {
      add(0, edge, a, true);
      add(edge, length, s.backgroundColor, false);
    }
    return plan;
  }
  // Example: n=4 and length 200 give edges 0, 50, 100, 150, 200. With f=60, bands 0 and 1 are
  // drawn and the background covers 100 to 200, so the fill is rounded up to a band edge.
  const float step = float(length) / float(n);
  auto edgeAt = [&](int i) { return int(float(i) * step); };
  if (!s.reverse) {
    for (int i = 0; i < n; ++i) {
      const int near = edgeAt(i), far = i + 1 == n ? length : edgeAt(i + 1);
      add(near, far, BandColor(a, b, i, n), true);
      if (float(far) > f) {
        add(far, length, s.backgroundColor, false);
        break;
      }
    }
  } else {
    // Walks down from the last band and stops at the first band whose near edge lies below f.
    for (int i = n - 1; i >= 0; --i) {
      const int near = edgeAt(i), far = i + 1 == n ? length : edgeAt(i + 1);
      add(near, far, BandColor(a, b, i, n), true);
      if (float(near) < f) {
        add(0, near, s.backgroundColor, false);
        break;
      }
    }
  }
  return plan;
}

}  // namespace kovo::smon

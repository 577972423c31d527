#pragma once
// The temperature dialog's decisions without a toolkit: the bar's range, where it starts and
// what each reading moves it to.

#include <algorithm>
#include <cstdint>

namespace kovo::smon {

// Dialog 104, its text and its bar.
inline constexpr int kTempDialogId = 104;
inline constexpr int kIdTempText = 1021;
inline constexpr int kIdTempBar = 1033;
// Its title and text (string resources).
inline constexpr uint32_t kStrTempTitle = 230;
inline constexpr uint32_t kStrTempText = 231;

// Mode 1: the bar only rises (it shows the highest reading); mode 2: it follows every reading.
struct CWaitTempModel {
  int32_t mode = 2;
  int32_t lower = 0, upper = 0;
  int32_t highest = 0;

  // One step beyond each bound, so that the bounds themselves still show a bar.
  int32_t RangeLower() const { return lower - 1; }
  int32_t RangeUpper() const { return upper + 1; }
  int32_t StartPos() const { return mode == 1 ? lower : upper; }
  // The bar's position after a reading.
  int32_t OnReading(int32_t value) {
    if (mode != 1) return value;
    highest = std::max(highest, value);
    return highest;
  }
};

}  // namespace kovo::smon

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
  int32_t m_nMode = 2;
  int32_t m_nLower = 0, m_nUpper = 0;
  int32_t m_nHighest = 0;

  // One step beyond each bound, so that the bounds themselves still show a bar.
  int32_t RangeLower() const { return m_nLower - 1; }
  int32_t RangeUpper() const { return m_nUpper + 1; }
  int32_t StartPos() const { return m_nMode == 1 ? m_nLower : m_nUpper; }
  // The bar's position after a reading.
  int32_t OnReading(int32_t value) {
    if (m_nMode != 1) return value;
    m_nHighest = std::max(m_nHighest, value);
    return m_nHighest;
  }
};

}  // namespace kovo::smon

#pragma once
// Having a roll printer cut its paper: wait until it is ready (warning the user about any other
// error in the way), send the cut commands and wait until the printer has finished.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "statusmon/engine/printer_session.h"

namespace kovo::smon {

struct CutPaperArgs {
  PrinterTarget target;
  std::string langFile;  // for the warning's texts
  // Set by another thread to end the procedure at its next step; none: never.
  const std::atomic<bool>* cancel = nullptr;
};

// How long the printer may go on cutting before the user is warned (and asked whether to wait
// on), in protocol milliseconds.
inline constexpr uint32_t kCutPollLimitMs = 5 * 60 * 1000;

// The warning box: true for OK (try again), false for Cancel (give up).
using CutWarning = std::function<bool(const std::string& title, const std::string& text)>;

void CutPaper(const CutPaperArgs& args, const CutWarning& warn);

}  // namespace kovo::smon

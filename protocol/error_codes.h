#pragma once
// Printer error codes that the status logic itself produces or changes, and that the programs
// above it also treat apart. Names follow the catalogue's English texts.

#include <cstdint>

namespace kovo {

inline constexpr uint32_t kErrPaperJam = 0x30000;
// A paper jam reported right after the link was remade.
inline constexpr uint32_t kErrPaperJamAfterRelink = 0x3000F;
inline constexpr uint32_t kErrCommandSequence = 0x301FE;
// "Out of ribbon", also the ribbon condition that the alert's panel letter refines.
inline constexpr uint32_t kErrRibbonOut = 0x80103;
// "Printing fails", also what a ribbon of the wrong colour panel becomes.
inline constexpr uint32_t kErrPrintFailed = 0x80105;

}  // namespace kovo

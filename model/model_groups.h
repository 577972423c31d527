#pragma once
// Named groups and lists of model numbers, so that a model-dependent rule names its group
// instead of listing numbers; a program's view (1 to 86 or 1 to 80) is applied by ModelTable::Has.
// The two Spc models' command differences are written beside those commands.

#include <cstdint>
#include <initializer_list>

#include "model/model_table.h"

namespace kovo {

// A set of model numbers 0 to 127, built from single numbers and ranges.
class ModelSet {
 public:
  struct Range {
    uint32_t lo, hi;
    constexpr Range(uint32_t m) : lo(m), hi(m) {}  // NOLINT: single numbers read naturally
    constexpr Range(uint32_t a, uint32_t b) : lo(a), hi(b) {}
  };
  constexpr ModelSet(std::initializer_list<Range> ranges) {
    for (const Range& r : ranges)
      for (uint32_t m = r.lo; m <= r.hi && m < 128; ++m) m_bits[m / 64] |= uint64_t{1} << (m % 64);
  }
  constexpr bool Has(uint32_t m) const { return m < 128 && (m_bits[m / 64] >> (m % 64)) & 1; }
  // Membership as seen by a program that knows only the models of `view`.
  bool Has(uint32_t m, const ModelTable& view) const { return view.Has(m) && Has(m); }

 private:
  uint64_t m_bits[2] = {0, 0};
};

namespace models {

// First-generation controller: frames padded to a multiple of 64 bytes. An unknown model (0)
// is treated as one.
inline constexpr ModelSet kFirstGenController{{0, 18}};
// Alternative command set.
inline constexpr ModelSet kSpc{39, 71};
// Card layout of ERDC_RS, printed count, error texts, job queue check.
inline constexpr ModelSet kCardPrinter{20,       21, 37, 38, {42, 46}, 50, 55,
                                       {59, 62}, 66, 79, 80, 81,       83, 85};
// Alert filtering and pre-update checks.
inline constexpr ModelSet kLaterCardPrinter{50, 55, 66, 79, 80, 81, 83, 85};

// A printer reset (0x0301) keeps the I/O right 4500 ms beyond the first 500 ms.
inline constexpr ModelSet kResetLongWait{49, 50, 52, 53, 55, 66, 67, 68, 75, 79, 80, 81, 83, 85};
// DoCmdSendData uses the two-phase transfer for the data commands below.
inline constexpr ModelSet kTwoPhaseSend{35, 36, {47, 56}, 63, 64, {66, 127}};
// Alert payload bytes 5 to 8 carry the device code as hexadecimal text.
inline constexpr ModelSet kHexTextAlert{49, 50, 52, 53, 55, {66, 69}, 75, {77, 81}, 83, 85, 86};
// The firmware version text gets a region suffix.
inline constexpr ModelSet kRegionSuffix{{26, 31}, 35, 36, 40, 41, 47, 48,
                                        51,       54, 56, 57, 63, 64, 65};
// Region suffix columns.
inline constexpr ModelSet kRegionColumnA{35, 36, 47, 48, 51, 54, 56, 63, 64};
inline constexpr ModelSet kRegionColumnB{41, 57, 65};
inline constexpr ModelSet kRegionColumnC{{26, 31}, 40};
// Column C's region 1 texts other than " ME".
inline constexpr ModelSet kRegionApMe{27};
inline constexpr ModelSet kRegionApTw{29, 31};
// The printed count is reported as read; all other models report a quarter of it.
inline constexpr ModelSet kCountUnchanged{20, 21, {35, 38}, {42, 56}, {59, 64}, {66, 68},
                                          75, 79, 80,       81,       83,       85};
// Network printers that listen on the alternative port instead of the raw socket port.
inline constexpr ModelSet kNetAltPort{67, 68, 75, 77, 78};
// A firmware update ends with EDM_ASC instead of RESET_PRINTER.
inline constexpr ModelSet kEndWithEdmAsc{70, 74, 76, 82};

// --- Firmware updater ---
// The image carries a region byte at offset 62 that gives its version a suffix.
inline constexpr ModelSet kImageRegionSuffix{26};
// Colour table layout: one 16 KiB part at 0x4D000 instead of three parts.
inline constexpr ModelSet kColorTableSinglePart{22};
// Head compensation table lives at 0x2C000 (else 0xF4C00); these ask for it without G2.
inline constexpr ModelSet kTphCompLowOffset{13};
// The image header sits at the settings' version offset when one is given.
inline constexpr ModelSet kHeaderAtVersionOffset{{49, 127}};
// Two-part images with a standalone version.
inline constexpr ModelSet kStandaloneVersion{35, 48, 51};
// Printers that may run the second flash layout (version starting with "2").
inline constexpr ModelSet kSecondLayout{35, 41, 48, 57};
// Intermediate image below version 1.05.
inline constexpr ModelSet kIntermediateImage{41, 57};
// Status check right after the data, and the "WriteFlashDone3" outcome.
inline constexpr ModelSet kCheckAfterData{41, 57, 65};
// A slave processor may be fitted.
inline constexpr ModelSet kSlaveProcessor{37, 38, {42, 46}, {59, 62}};
// NVRAM variant flag: by the image's model, or by the connected model.
inline constexpr ModelSet kVariantFlagByImage{37, 38, {42, 46}};
inline constexpr ModelSet kVariantFlagByDevice{{59, 62}};
// NVRAM update flag and counter around the main write, and their addresses.
inline constexpr ModelSet kUpdateFlag{50, 55, 66, 69, {77, 81}, 83, 85, 86};
inline constexpr ModelSet kUpdateFlagAt240{69, 77, 78, 86};
inline constexpr ModelSet kUpdateCounterAt241{69, 77, 78};
// Built-in burn code and table.
inline constexpr ModelSet kBuiltInBurnCode{68, 78};
// Shown as "Kovo Q2 Series".
inline constexpr ModelSet kQ2Series{50, 66, 81, 83, 85};
// Controller board question; boards that always take controller file 1.
inline constexpr ModelSet kControllerBoard{50, 55, 66, 81, 83, 85};
inline constexpr ModelSet kControllerFile1Always{50, 83, 85};
// Image waiting times are ignored (normal worker / plug-and-burn worker); the normal worker
// also ignores them for images of the kNoWaitTimeImage models.
inline constexpr ModelSet kNoWaitTime{49, 50, 52, 53, 55, 66, 67, 68, 75, 81, 83, 84, 85};
inline constexpr ModelSet kNoWaitTimeImage{{66, 127}};
inline constexpr ModelSet kNoWaitTimePlugAndBurn{49, 50, 52, 53, 55, 65, 66, 79, 80, 81, 83, 85};
// The image's model number follows the printer's before the main write.
inline constexpr ModelSet kBinModelFollowsDevice{69, 77, 78, 86};
// Burning takes 190 s longer than the image says.
inline constexpr ModelSet kLongBurn{5};
// CPU firmware is already current from version 1.07 on.
inline constexpr ModelSet kCpuCurrentFrom107{6};
// Preheat maintenance at start-up.
inline constexpr ModelSet kPreheat{67};
// Settings dialog: the second flash layout's files, called "4M" or "2M" by model.
inline constexpr ModelSet kSetting4MFiles{35, 48};
inline constexpr ModelSet kSetting2MFiles{41, 57};
// Settings dialog: the choice to try section 2 as well, and the image header offset.
inline constexpr ModelSet kSettingSupportModel2{9, 22};
inline constexpr ModelSet kSettingBinVerOffset{49,       50,       52,       53, 55,
                                               {65, 70}, {72, 76}, {79, 83}, 85};
// The newer firmware set (code, table and firmware files) from this model number on.
inline constexpr uint32_t kSettingNewerLayoutFrom = 19;

// --- Error catalogue ---
// Tables other than the card printers' (kCardPrinter), the older models' and the general one.
inline constexpr ModelSet kErrorTableRoll{35, 36, {47, 49}, {51, 54}, 56, 63, 64, 67, 68};
inline constexpr ModelSet kErrorTableModel39{39};
inline constexpr ModelSet kErrorTableModel71{71};
inline constexpr ModelSet kErrorTableModel75{75};
// Models below this number that no other table takes use the older models' table.
inline constexpr uint32_t kErrorTableOlderBelow = 19;
// Paper out (0x8000) is looked up as its variant 0x10008000.
inline constexpr ModelSet kErrorPaperOutVariant{{27, 31}};
// Jams 0x30000 and 0x30200 (in the monitor's error dialog also 0x30400) are looked up with
// 0x10000000 added; each program has its own list.
inline constexpr ModelSet kErrorJamVariantUpdater{41, 57, 65, 69, 70, 72, 73,
                                                  74, 76, 77, 78, 82, 86};
inline constexpr ModelSet kErrorJamVariantMonitor{41, 57, 65, 69, 72, 73, 78};

// --- Status monitor: error dialog ---
// Roll printers (the dialog's family 2; card printers are kCardPrinter).
inline constexpr ModelSet kErrDlgRollFamily{35, 36, 39, {47, 49}, {51, 54}, 56,
                                            63, 64, 67, 68,       71,       75};
// A paper jam walks the user through the picture guide; these others only drop its check boxes.
inline constexpr ModelSet kErrDlgJamGuide{35, 36, 47, 48, 51, 54, 56, 63, 64, 67};
inline constexpr ModelSet kErrDlgJamNoGuide{49, 52, 53, 68, 75};
// Roll printers that cut their paper from the dialog.
inline constexpr ModelSet kErrDlgCutPaper{35, 36, 47, 48, 49, {51, 54}, 56, 63, 64, 67, 68, 75};
// The guide's end says that no other job is waiting.
inline constexpr ModelSet kErrDlgNoJobNote{35, 48, 51};
// The yes/no recovery of 0x30601, its own help topic, and no command before a 0x30501 reset.
inline constexpr ModelSet kErrDlgYesNo{3, 10, 12};
// 0x30501 is answered with 0xE006 (others 0xE007).
inline constexpr ModelSet kErrDlgCamE006{1, 2, 13, 15};
// Models without the help button.
inline constexpr ModelSet kErrDlgNoHelp{11};

// --- Monitor: cleaning dialog ---
// The cleaning message is the request alone, without the remark of string 259.
inline constexpr ModelSet kCleanRequestOnly{35, 36, {47, 49}, {51, 54}, 56, 63, 64, 67, 68,
                                            75, 41, 57,       65,       69, 72, 73, 78};
// Card printers whose cleaning message leaves out the remark of string 259.
inline constexpr ModelSet kCleanCardWithout259{50, 55, 66, 79, 80};

}  // namespace models

// Everything before the second-generation controller: frames padded to 64 bytes, the older CPU
// firmware file, no fall back to model 19's identifiers.
inline bool IsFirstGenController(uint32_t model) {
  return models::kFirstGenController.Has(model);
}
inline bool IsSpcModel(uint32_t m) {
  return models::kSpc.Has(m);
}
inline bool IsCardPrinter(uint32_t m) {
  return models::kCardPrinter.Has(m);
}
inline bool IsLaterCardPrinter(uint32_t m) {
  return models::kLaterCardPrinter.Has(m);
}

}  // namespace kovo

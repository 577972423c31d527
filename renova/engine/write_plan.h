#pragma once
// Which writes an update makes, and in what order: a pure function of the settings, the
// images' facts and the printer's facts, so that a test can read the steps without a printer.
// RunWriteSteps (plan_executor.h) carries them out.

#include <cstdint>
#include <string>
#include <vector>

#include "renova/engine/renova_facts.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_view.h"

namespace kovo {

// The warning shown while a printer without controller update takes its main firmware.
inline constexpr const char* kPowerWarning =
    "Please DO NOT remove power\r\n adapter while updating firmware.";

enum class StepKind : uint8_t {
  kWrite,          // one flash write
  kPause,          // waits pauseMs
  kCountdown,      // "WaitBeforeWriteFlash" from `countdown` down to 1, a second each
  kNvram,          // the variant flag, then the NVRAM block
  kUpdateFlagOn,   // the printer is told an update is under way
  kUpdateFlagOff,  // and that it is over
};

// What the window is told after a step.
enum class StepText : uint8_t {
  kNone,
  kFlashFailed,       // on failure: "WriteFlashFail1" and the fatal or the general second line
  kControllerFailed,  // on failure: the slow-controller lines, else as kFlashFailed
  kCpuFailed,         // on failure: the CPU lines
  kInvalidFile,       // on failure: the invalid-file lines
  kPlainFailed,       // on failure: "WriteFlashFail1", "WriteFlashFail2"
  kMainOutcome,       // whatever the result: the main image's outcome lines
};

struct WriteStep {
  StepKind kind = StepKind::kWrite;
  FlashWrite write;      // kWrite
  uint32_t pauseMs = 0;  // kPause
  int countdown = 0;     // kCountdown
  // A failure ends the plan (the OEE image's does not).
  bool endsOnFailure = true;
  // Its result is the plan's result (the last such write decides).
  bool decides = true;
  // The image itself: what the printers report after it counts.
  bool main = false;
  // Plug-and-burn: a printer that comes back running another version did not take the image.
  bool mustComeBackNew = false;
  // The window shows the version the printer reports after it.
  bool tellVersion = false;
  // After a controller write: warn while the main image goes out if the board then reads 0.
  bool powerWarning = false;
  std::vector<const char*> sayBefore;
  ViewMessage::Join joinBefore = ViewMessage::Join::kEmptyLine;
  std::vector<const char*> sayDone;  // on success
  StepText sayAfter = StepText::kNone;
  // How a failure shows on a plug-and-burn printer's row (kNone: from what the write found).
  WriteFailure failure = WriteFailure::kNone;
};

// What the plan is chosen from.
struct PlanFacts {
  const RenovaSettings& set;
  const ImageFacts& img;
  const PrinterFacts& dev;
  std::string colorTable = {};     // the colour table chosen in the window ("" none)
  int boardType = 0;               // the controller board (1, 2; 0 none), read before planning
  bool intermediateImage = false;  // the intermediate image is in the update folder
  bool model19Set = false;         // the printer was opened as model 19 when START was pressed
};

// The plan of the window's START.
std::vector<WriteStep> PlanNormalUpdate(const PlanFacts& f);
// The plan of one plug-and-burn printer.
std::vector<WriteStep> PlanPlugAndBurn(const PlanFacts& f);

// The plan of the windowless update: every printer of the model that runs older firmware, reached
// by its instance. The CPU image first unless the printer has it already; no USB-controller write
// follows, so the main write waits for the burn and checks the printers itself.
std::vector<WriteStep> PlanSilentUpdate(const PlanFacts& f);

// Whether the settings write the controller board first for this printer.
bool ControllerFirst(const RenovaSettings& set, const PrinterFacts& dev);
// Whether the USB controller is to be written after the main image: the settings ask for it and
// the printer reports a version other than the image's.
bool CypressUpdateDue(const RenovaSettings& set, const ImageFacts& img, const PrinterFacts& dev);
// Whether the printer's USB-controller version (first four characters) equals the image's.
bool CypressVersionsMatch(const ImageFacts& img, const PrinterFacts& dev);
// Whether the normal worker ends with the data-sent notice (wParam 3).
bool DataSentNoticeDue(const CRenovaFn& fn, bool lastOk);
// The downgrade rule: "DisableOverwriteNewer" and an image older than the printer's firmware.
bool RefusesDowngrade(const CRenovaFn& fn);
// The image version the window shows: the second-layout one for printers that run it.
std::string ShownNewVersion(const CRenovaFn& fn);
// The model text the window shows.
std::string ShownModel(const CRenovaFn& fn);

}  // namespace kovo

#pragma once
// What OK does to the printer after an error: a declared table chooses the procedures by code,
// model group, composition flag and the user's choice; the procedures then run in order until
// one of them closes the dialog or keeps it open.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "statusmon/engine/error_dialog_view.h"

namespace kovo {
class CMultiLang;
}

namespace kovo::smon {

class PrinterSession;

enum class OkProcedure : uint8_t {
  kResetCardJob,      // drops the card job, unless the printer clears the error itself
  kRecheckJam,        // the dialog stays open while the card jam is still there
  kRestartPrinter,    // restarts and waits for the printer
  kCutPaper,          // cuts the paper, then closes
  kClose,             // closes
  kCamPlatenE006,     // the cam's recovery command, a restart, then closes
  kCamPlatenE007,     // the same with the other command
  kCamPlatenRestart,  // a restart alone, then closes
  kAdfCamRetry,       // the yes/no procedure: the dialog closes or stays open for another try
  kRecoveryFailed,    // says that the printer did not recover, then closes
};

// What the choice of procedures depends on.
struct OkFacts {
  uint32_t model = 0;
  uint32_t code = 0;
  int selection = 0;
  int cutChoice = 0;
  bool resetJob = false;
  bool recheckJam = false;
  bool resetAfter = false;
};

// The procedures OK runs for the facts, in order; the last one always ends the run.
std::vector<OkProcedure> OkPlan(const OkFacts& facts);

// What the procedures act on.
struct OkScene {
  ErrorDialogView& view;
  PrinterSession& session;
  const std::atomic<bool>& aborted;
  const CMultiLang& lang;
  std::function<void(uint32_t ms)> wait;  // a protocol wait that keeps the windows painted
  std::function<void()> cutPaper;         // the cutting procedure with its warning
  int& retry;                             // tries of the yes/no procedure so far
  int& nextConfirm;                       // the check box to be ticked next
  int& selection;
};

// Runs OkPlan(facts): the dialog ends with OK unless a procedure keeps it open.
void RunOkActions(const OkFacts& facts, OkScene& scene);

// Opens the printer unless the dialog has been aborted (that counts as a failed open).
uint32_t OpenUnlessAborted(PrinterSession& session, const std::atomic<bool>& aborted);

}  // namespace kovo::smon

#pragma once
// The error dialog's printer steps. What OK does after an error: a declared table chooses the
// procedures by code, model group, composition flag and the user's choice (OkPlan, without a
// printer); ErrorDialogPrinter carries them out, with the queue check of a relinked printer and
// the jam guide's cut, and tells the dialog's logic what it found.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "statusmon/engine/printer_session.h"
#include "statusmon/engine/state_info.h"

namespace kovo {
class CMultiLang;
}

namespace kovo::smon {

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
  int tries = 0;  // tries of the yes/no procedure so far
};

// The procedures OK runs for the facts, in order; the last one always ends the run.
std::vector<OkProcedure> OkPlan(const OkFacts& facts);
// OK stays disabled while the plan runs (it cuts or resets).
bool PlanHoldsOk(const std::vector<OkProcedure>& plan);

// How a run of OK's procedures ended.
enum class OkEnd : uint8_t {
  kClose,         // the dialog ends with OK
  kCloseCancel,   // the same, answering option 0: the printer did not recover
  kStayOpen,      // the dialog shows again: the jam is still there
  kConfirmAgain,  // the dialog shows again with its confirmations to be ticked anew
};
struct OkOutcome {
  OkEnd end = OkEnd::kClose;
  int tries = 0;
};

// What the queue check of a relinked printer found.
struct QueueCheck {
  bool printerGone = false;  // it did not come back
  bool noJobQueued = false;
};

// What the steps need besides the printer: the waits keep the windows painted, and the user is
// asked or told through the dialog.
struct DialogHooks {
  std::function<void(uint32_t ms)> wait;
  std::function<bool(const std::string& title, const std::string& text)> warn;  // OK or Cancel
  std::function<void(const std::string& title, const std::string& text)> tell;
};

// Carries out the dialog's printer steps on the printer of its job record. Each step opens the
// printer afresh (with the queue's log level as the step starts); once aborted, none opens it.
class ErrorDialogPrinter {
 public:
  ErrorDialogPrinter(const StateInfoBytes& record, std::string portName, std::string langFile,
                     const CMultiLang& lang, const std::atomic<bool>& aborted, DialogHooks hooks);

  QueueCheck CheckQueue();
  void CutPaper();
  OkOutcome RunOk(const OkFacts& facts, const std::vector<OkProcedure>& plan);

 private:
  PrinterTarget Target() const;
  void Cut(const PrinterTarget& target);

  const StateInfoBytes& m_record;
  std::string m_portName;
  std::string m_langFile;
  const CMultiLang& m_lang;
  const std::atomic<bool>& m_aborted;
  DialogHooks m_hooks;
};

}  // namespace kovo::smon

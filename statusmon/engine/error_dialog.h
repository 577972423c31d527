#pragma once
// The error dialog's logic without a toolkit: a state machine over one state record that
// applies the composition and its layout (error_composition.h), follows the confirmations, the
// countdown and the jam guide, and asks for printer steps that ErrorDialogPrinter carries out
// (error_ok_actions.h). A window (ErrorDialogView) shows what it decides and forwards input.

#include <cstdint>
#include <memory>
#include <string>

#include "statusmon/engine/error_composition.h"
#include "statusmon/engine/error_dialog_view.h"
#include "statusmon/engine/state_info.h"

namespace kovo::smon {

struct ErrorDialogArgs {
  uint32_t model = 0;
  std::string langFile;                        // the driver's language file ("" when there is none)
  std::string modelExt;                        // the command line's model extension
  const StateInfoBytes* devErrInfo = nullptr;  // copied; none gives an all-zero record
  std::string symbolicLink;
  std::string portName;  // the command line's port name (log file name)
};

// Where the dialog stands, apart from what the composition decided.
struct ErrorDialogState {
  int selection = 0;  // the option chosen: the driver side's answer
  int cutChoice = 0;
  int nextConfirm = 0;  // index of the check box to be ticked next
  int tries = 0;        // tries of the yes/no procedure so far
  int countdown = 0;    // seconds left
  bool countdownRunning = false;
  int guideStep = 0;  // 0 before the jam guide, 1 to 6 its steps, 7 once it has ended
  int pictureTop = 0;
  bool noJobQueued = false;
};

class CShowMsgDlgModel {
 public:
  explicit CShowMsgDlgModel(const ErrorDialogArgs& args);
  ~CShowMsgDlgModel();
  CShowMsgDlgModel(const CShowMsgDlgModel&) = delete;
  CShowMsgDlgModel& operator=(const CShowMsgDlgModel&) = delete;

  // The dialog's own copy of the record (ShowDeviceError writes bOtherJobQueued into it).
  StateInfoBytes& Record();

  // Composes the message, labels and flags of the record's error; the display flag adds the
  // per-code rules. The text goes to *out when given.
  void GetErrorString(uint32_t code, bool display, std::string* out = nullptr);
  const ErrorComposition& Composition() const;

  // The window: attach before OnInitDialog; input from the window goes to the On... calls.
  void SetView(ErrorDialogView* view);
  void OnInitDialog();
  void OnSelect(int index);     // option 0 to 4 (kIdOption0 to kIdOption4) chosen by the user
  void OnCutChoice(int index);  // kIdCutNo (0) or kIdCutYes (1)
  void OnConfirm(int id);       // check box kIdConfirm1, kIdConfirm2 or kIdConfirm3 ticked
  void OnLabelClicked(int id);  // kIdOption0Label or kIdOption2Label
  void OnDetails();
  void OnHelp();
  void OnCountdownTick();
  void OnStopCountdown();
  void OnNextStep();
  void OnOk();
  void OnCancel();
  // From any thread: the dialog is being closed for good without the user (its sender went
  // away, or the monitor ends). A printer action in progress stops at its next step; none
  // starts.
  void Abort();
  bool Aborted() const;

  const ErrorDialogState& State() const;
  int Selection() const { return State().selection; }
  int CutChoice() const { return State().cutChoice; }
  bool NoJobQueued() const { return State().noJobQueued; }
  int GuideStep() const { return State().guideStep; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace kovo::smon

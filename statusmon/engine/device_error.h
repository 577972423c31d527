#pragma once
// A device or transport error of a job: the printer and the spooler are prepared around the
// modal error dialog, and the user's choice goes back to the driver side.

#include <cstdint>
#include <string>

#include "statusmon/engine/error_dialog.h"
#include "statusmon/engine/state_info.h"

namespace kovo::smon {

// The window side of an error: implemented by the Qt layer, recorded by tests.
class ErrorDialogHost {
 public:
  virtual ~ErrorDialogHost() = default;
  // The status window becomes topmost, is shown and minimised.
  virtual void RaiseStatusWindow() = 0;
  // Runs the error dialog modally around its logic (attaching a view and calling
  // OnInitDialog); returns when the dialog has closed.
  virtual void RunDialog(CShowMsgDlgModel& dialog) = 0;
};

struct DeviceErrorArgs {
  StateInfoBytes record{};  // the status window's record
  std::string langFile;     // the monitor's language file
  std::string modelExt;     // command line /e
  std::string portName;     // command line /p
  uint32_t errorCode = 0;
  bool showDialog = true;
  uint32_t messageCode = 1000;  // 1000, 1006 or 1100
};

// The user's choice (the dialog's selection, possibly changed for a card printer's reset), or 0
// when no dialog was shown.
int32_t ShowDeviceError(const DeviceErrorArgs& args, ErrorDialogHost& host);

}  // namespace kovo::smon

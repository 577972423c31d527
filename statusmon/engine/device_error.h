#pragma once
// A device or transport error of a job: the printer and the spooler are prepared around the
// modal error dialog, and the user's choice goes back to the driver side.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

// One error from its arrival to its answer, in steps that a caller may run on different
// threads (the printer and the spooler are never to be waited for on a window's thread). One
// step at a time; Abort may come from any thread at any time.
class DeviceErrorRun {
 public:
  explicit DeviceErrorRun(const DeviceErrorArgs& args);
  ~DeviceErrorRun();
  DeviceErrorRun(const DeviceErrorRun&) = delete;
  DeviceErrorRun& operator=(const DeviceErrorRun&) = delete;

  // Before the dialog: the ribbon panel, a card printer's other job, and the queue held. False
  // when no dialog is to be shown (the texts are then only composed).
  bool Prepare();
  CShowMsgDlgModel& Dialog() { return *m_dialog; }
  // After the dialog, given its selection: the queue freed and the job's status cleared; unless
  // the run was aborted, a card printer with another job waiting is restarted. The answer.
  int32_t Finish(int32_t selection);
  // The dialog's sender went away or the monitor ends: the dialog's printer actions stop at
  // their next step and Finish sends nothing to the printer.
  void Abort();
  // Also when the dialog itself was aborted.
  bool Aborted() const { return m_abort || (m_dialog && m_dialog->Aborted()); }
  // Frees a held queue now (idempotent): for a monitor that ends while Prepare still waits for
  // the printer. After Abort, Prepare holds nothing any more.
  void ReleaseQueue();

 private:
  DeviceErrorArgs m_args;
  std::string m_queue;  // the record's printer name, read by ReleaseQueue on any thread
  std::atomic<bool> m_abort{false};
  std::mutex m_mu;  // the dialog's creation and the queue's hold against Abort and ReleaseQueue
  StateInfoBytes m_record{};
  std::unique_ptr<CShowMsgDlgModel> m_dialog;
  bool m_prepared = false;
  bool m_held = false;
  bool m_otherJobQueued = false;
};

// The user's choice (the dialog's selection, possibly changed for a card printer's reset), or 0
// when no dialog was shown: the steps above in a row.
int32_t ShowDeviceError(const DeviceErrorArgs& args, ErrorDialogHost& host);

}  // namespace kovo::smon

#include "statusmon/ui/device_dialogs.h"

#include "statusmon/engine/device_error.h"
#include "statusmon/engine/messages.h"
#include "statusmon/ui/clean_msg_dlg.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/show_msg_dlg.h"
#include "statusmon/ui/wait_temp_dlg.h"

namespace kovo::smon {

QtDeviceDialogs::QtDeviceDialogs(std::string printerName, std::string portName,
                                 std::string modelExt)
    : m_printerName(std::move(printerName)),
      m_portName(std::move(portName)),
      m_modelExt(std::move(modelExt)) {}

QtDeviceDialogs::~QtDeviceDialogs() {
  // A dialog without a window to own it is ours.
  if (!m_window) delete m_tempDlg.data();
}

std::string QtDeviceDialogs::LangFile() const {
  return m_window ? m_window->Model().IniFile() : std::string();
}

// --- error dialog ---

namespace {

class QtErrorDialogHost final : public ErrorDialogHost {
 public:
  explicit QtErrorDialogHost(CPrintStateDlg* window) : m_window(window) {}

  void RaiseStatusWindow() override {
    if (!m_window) return;
    // Changing the flags hides the window; it is shown again at once, minimised.
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_window->showMinimized();
  }

  void RunDialog(CShowMsgDlgModel& dialog) override {
    // A window of its own, modal for the whole program: a dialog owned by the minimised status
    // window would be minimised with it by many window managers.
    CShowMsgDlg dlg(dialog, nullptr);
    dlg.exec();
  }

 private:
  CPrintStateDlg* m_window;
};

}  // namespace

int64_t QtDeviceDialogs::ShowDeviceError(const StateInfoBytes& record, uint32_t errorCode,
                                         bool showDialog, uint32_t eventCode) {
  DeviceErrorArgs args;
  args.record = record;
  args.langFile = LangFile();
  args.modelExt = m_modelExt;
  args.portName = m_portName;
  args.errorCode = errorCode;
  args.showDialog = showDialog;
  args.messageCode = eventCode;
  QtErrorDialogHost host(m_window);
  return kovo::smon::ShowDeviceError(args, host);
}

// --- cleaning dialog ---

namespace {

// Before the cleaning dialog the status window goes on top of the others, shown but minimised.
void TopmostAndMinimised(QWidget* window) {
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->show();
  window->showMinimized();
}

}  // namespace

void QtDeviceDialogs::ShowCleanDialog(const StateInfoBytes& record) {
  if (m_window) TopmostAndMinimised(m_window);
  CCleanMsgDlg dlg(ParseStateInfo(record).dwDevModelSN, m_printerName, LangFile());
  dlg.exec();
  if (m_window && m_window->Model().HideDlg()) m_window->ShowWindow(false);
}

// --- temperature dialog ---

void QtDeviceDialogs::ShowTempDialog(int mode, uint16_t lowerBound, uint16_t upperBound) {
  if (m_tempDlg) return;  // one at a time
  auto* dlg = new CWaitTempDlg(LangFile(), m_window);
  dlg->m_model.m_nMode = mode;
  dlg->m_model.m_nLower = lowerBound;
  dlg->m_model.m_nUpper = upperBound;
  if (!dlg->Create()) {
    delete dlg;
    return;
  }
  m_tempDlg = dlg;
}

void QtDeviceDialogs::TempReading(int32_t value) {
  if (m_tempDlg) m_tempDlg->OnPrinterMessage(MSG_TEMPERATURE, value);
}

void QtDeviceDialogs::CloseTempDialog() {
  if (!m_tempDlg) return;
  m_tempDlg->OnPrinterMessage(MSG_CLOSE_TEMP_DLG, 0);
  delete m_tempDlg.data();
}

}  // namespace kovo::smon

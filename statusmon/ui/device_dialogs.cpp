#include "statusmon/ui/device_dialogs.h"

#include "statusmon/engine/device_error.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/show_msg_dlg.h"

namespace kovo::smon {

QtDeviceDialogs::QtDeviceDialogs(std::string printerName, std::string portName,
                                 std::string modelExt)
    : m_printerName(std::move(printerName)),
      m_portName(std::move(portName)),
      m_modelExt(std::move(modelExt)) {}

QtDeviceDialogs::~QtDeviceDialogs() = default;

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

void QtDeviceDialogs::ShowCleanDialog(const StateInfoBytes& record) {
  (void)record;
}

// --- temperature dialog ---

void QtDeviceDialogs::ShowTempDialog(int mode, uint16_t lowerBound, uint16_t upperBound) {
  (void)mode;
  (void)lowerBound;
  (void)upperBound;
}

void QtDeviceDialogs::TempReading(int32_t value) {
  (void)value;
}

void QtDeviceDialogs::CloseTempDialog() {}

}  // namespace kovo::smon

#include "statusmon/ui/device_dialogs.h"

#include "statusmon/ui/print_state_dlg.h"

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

int64_t QtDeviceDialogs::ShowDeviceError(const StateInfoBytes& record, uint32_t errorCode,
                                         bool showDialog, uint32_t eventCode) {
  (void)record;
  (void)errorCode;
  (void)showDialog;
  (void)eventCode;
  return 0;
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

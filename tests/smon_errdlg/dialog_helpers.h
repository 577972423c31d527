/*
 * Builds a CShowMsgDlgModel the way the monitor would: a DialogSetup fills a StateInfo,
 * BuildStateInfo packs it into the byte record, and the dialog arguments point at that record
 * along with the language file and model extension.
 */
#pragma once
// Builds error dialogs on a job record for the tests.

#include <memory>
#include <string>

#include "statusmon/engine/error_dialog.h"
#include "statusmon/engine/state_info.h"

namespace kovo::test {

// The defaults describe model 1 with error code 0, ribbon colour 0, no queued job and no relink,
// so a test sets only the fields its case depends on.
struct DialogSetup {
  uint32_t model = 1;
  uint32_t code = 0;
  uint8_t ribbonColor = 0;
  bool otherJobQueued = false;
  bool justRelinked = false;
  uint8_t errorMode = 0;
  std::string printerName = {};
  std::string devicePath = {};
  std::string langFile = {};
  std::string modelExt = "k40";
};

inline std::unique_ptr<smon::CShowMsgDlgModel> MakeDialog(const DialogSetup& s) {
  smon::StateInfo info;
  info.dwDevModelSN = s.model;
  info.dwErrCode = s.code;
  info.byRibbonColor = s.ribbonColor;
  info.bOtherJobQueued = s.otherJobQueued;
  info.bJustRelinkUsbOk = s.justRelinked;
  info.byErrorMode = s.errorMode;
  info.szPrinterName = s.printerName;
  // The port name is fixed; only the device path varies per printer.
  info.szPortName = "USB001";
  info.szSymbolicLink = s.devicePath;
  const smon::StateInfoBytes record = smon::BuildStateInfo(info);
  smon::ErrorDialogArgs args;
  args.model = s.model;
  args.langFile = s.langFile;
  args.modelExt = s.modelExt;
  // The record is local to MakeDialog, so it is valid only while the constructor runs; the
  // constructor copies it into the dialog's own record.
  args.devErrInfo = &record;
  args.symbolicLink = s.devicePath;
  args.portName = "USB001";
  return std::make_unique<smon::CShowMsgDlgModel>(args);
}

}  // namespace kovo::test

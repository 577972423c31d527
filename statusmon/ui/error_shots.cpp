// statusmon-error-shots OUTDIR: draws the error dialog for one error of each printer family and
// each kind of choice it offers (options, confirmations, countdown, support link, the jam
// guide), in the language of LANG, as OUTDIR/statusmon-error-<case>.<locale>.png. Driver files
// come from KOVO_DRIVER_DIR, or else from the sample driver files of the source tree. No
// printer is reached: the pictures show the dialog as it opens.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "statusmon/engine/driver_files.h"
#include "statusmon/engine/error_dialog.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/ui/shots_common.h"
#include "statusmon/ui/show_msg_dlg.h"

using namespace kovo::smon;

namespace {

ShotWriter* g_shots = nullptr;

void Save(QWidget& w, const char* name) {
  g_shots->Save(w, name);
}

struct Case {
  const char* name;
  uint32_t model;
  uint32_t code;
  uint8_t errorMode = 0;
  uint8_t otherJobQueued = 0;
  uint8_t ribbonColor = 0;
  int guideSteps = 0;  // presses of the next-step button after the first step
};

std::string PrinterName(uint32_t model) {
  const char* kind = ModelFamily(model) == 1   ? "Card Printer C-"
                     : ModelFamily(model) == 2 ? "Roll Printer R-"
                                               : "Photo Printer P-";
  return std::string("Kovo ") + kind + std::to_string(model);
}

void Shoot(const Case& c, const std::string& langFile) {
  StateInfo s;
  s.dwDevModelSN = c.model;
  s.dwErrCode = c.code;
  s.szPrinterName = PrinterName(c.model);
  s.szPortName = "USB001";
  s.byErrorMode = c.errorMode;
  s.bOtherJobQueued = c.otherJobQueued;
  s.byRibbonColor = c.ribbonColor;
  s.wFwJobId = 7;
  const StateInfoBytes record = BuildStateInfo(s);
  ErrorDialogArgs args;
  args.model = c.model;
  args.langFile = langFile;
  args.modelExt = "k40";
  args.devErrInfo = &record;
  args.portName = "USB001";
  CShowMsgDlgModel model(args);
  CShowMsgDlg dlg(model);
  model.SetView(&dlg);
  model.OnInitDialog();
  for (int i = 0; i < c.guideSteps; ++i) model.OnNextStep();
  Save(dlg, c.name);
  dlg.StopCountdown();
  model.SetView(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ShotWriter::PrepareEnvironment(argc, "statusmon-error-shots")) return 2;
  QApplication app(argc, argv);
  ShotWriter shots("statusmon-error-shots", "statusmon-error-", argv[1]);
  g_shots = &shots;
  const std::string langFile = LanguageFilePath("k40");

  const Case cases[] = {
      // One error of each family.
      {"photo-paper-out", 40, 0x8000},
      {"card-ribbon", 20, 0x80104},
      {"roll-unknown", 35, 0x12345678},
      // Each kind of choice.
      {"card-three-options", 20, 0x8000, 0, 1},
      {"photo-confirmations", 40, 0x30000},
      {"photo-ribbon-confirmations", 40, 0x80103, 0, 0, 2},
      {"photo-countdown", 40, 0x8000, 1},
      {"photo-transport", 40, 50},
      {"roll-reset-after", 36, 0x30001},
      {"roll-guide-step1", 35, 0x30000},
      {"roll-guide-step6", 35, 0x30000, 0, 0, 0, 5},
      {"roll-guide-step7", 35, 0x30000, 0, 0, 0, 6},
  };
  for (const Case& c : cases) Shoot(c, langFile);
  return shots.ExitCode();
}

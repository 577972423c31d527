// statusmon-dialog-shots OUTDIR: draws the cleaning dialog (a card printer and a roll printer)
// and the temperature dialog (both modes) in the language of LANG, as
// OUTDIR/statusmon-<dialog>.<locale>.png. The driver files (language files and pictures) come
// from KOVO_DRIVER_DIR, or else from the sample driver folder of the build tree.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "statusmon/engine/driver_files.h"
#include "statusmon/engine/messages.h"
#include "statusmon/ui/clean_msg_dlg.h"
#include "statusmon/ui/shots_common.h"
#include "statusmon/ui/wait_temp_dlg.h"

using namespace kovo::smon;

namespace {

ShotWriter* g_shots = nullptr;

void Save(QWidget& w, const char* name) {
  g_shots->Save(w, name, false);
}

void Temperature(const std::string& langFile, int mode, const char* name) {
  CWaitTempDlg dlg(langFile, nullptr);
  dlg.m_model.mode = mode;
  dlg.m_model.lower = 100;
  dlg.m_model.upper = 200;
  dlg.Create();
  // Mode 1 keeps the highest reading, mode 2 shows the last one.
  for (int v : {130, 170, 150}) dlg.OnPrinterMessage(MSG_TEMPERATURE, v);
  Save(dlg, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ShotWriter::PrepareEnvironment(argc, "statusmon-dialog-shots")) return 2;
  QApplication app(argc, argv);
  ShotWriter shots("statusmon-dialog-shots", "statusmon-", argv[1]);
  g_shots = &shots;

  const std::string langFile = LanguageFilePath("k40");
  {
    CCleanMsgDlg dlg(20, "Kovo Card Printer C-10", langFile);
    Save(dlg, "clean-card");
  }
  {
    CCleanMsgDlg dlg(47, "Kovo Photo Printer P-470", langFile);
    Save(dlg, "clean-roll");
  }
  Temperature(langFile, 1, "temperature-rising");
  Temperature(langFile, 2, "temperature-following");
  return shots.ExitCode();
}

// statusmon-dialog-shots OUTDIR: draws the cleaning dialog (a card printer and a roll printer)
// and the temperature dialog (both modes) in the language of LANG, as
// OUTDIR/statusmon-<dialog>.<locale>.png. The driver files (language files and pictures) come
// from KOVO_DRIVER_DIR, or else from the sample driver folder of the build tree.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "statusmon/engine/driver_files.h"
#include "statusmon/engine/messages.h"
#include "statusmon/ui/clean_msg_dlg.h"
#include "statusmon/ui/wait_temp_dlg.h"

using namespace kovo::smon;

namespace {

QString g_out, g_locale;
int g_failures = 0;

void Save(QWidget& w, const char* name) {
  w.show();
  QApplication::processEvents();
  const QString path = QString("%1/statusmon-%2.%3.png").arg(g_out, name, g_locale);
  if (!w.grab().save(path)) {
    std::fprintf(stderr, "statusmon-dialog-shots: cannot write %s\n", qPrintable(path));
    ++g_failures;
  }
}

void Temperature(const std::string& langFile, int mode, const char* name) {
  CWaitTempDlg dlg(langFile, nullptr);
  dlg.m_model.m_nMode = mode;
  dlg.m_model.m_nLower = 100;
  dlg.m_model.m_nUpper = 200;
  dlg.Create();
  // Mode 1 keeps the highest reading, mode 2 shows the last one.
  for (int v : {130, 170, 150}) dlg.OnPrinterMessage(MSG_TEMPERATURE, v);
  Save(dlg, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: statusmon-dialog-shots OUTDIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!getenv("KOVO_DRIVER_DIR")) setenv("KOVO_DRIVER_DIR", KOVO_SAMPLE_DRIVER_DIR, 1);
  QApplication app(argc, argv);
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);
  const char* lang = getenv("LC_ALL");
  if (!lang || !*lang) lang = getenv("LANG");
  g_locale = QString::fromLatin1(lang && *lang ? lang : "C").section('.', 0, 0);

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
  return g_failures ? 1 : 0;
}

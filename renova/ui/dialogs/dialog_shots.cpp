// Draws every settings dialog and its message boxes to PNG files in the language of LANG:
// renova-dialog-shots OUTDIR  (writes OUTDIR/renova-<picture>.<language code>.png).

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <string>

#include "renova/ui/dialogs/advance_setting_dlg.h"
#include "renova/ui/dialogs/color_mode_dlg.h"
#include "renova/ui/dialogs/dialog_common.h"
#include "renova/ui/dialogs/make_bin_dlg.h"
#include "renova/ui/dialogs/setting_dlg.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Binary mode keeps the \r\n line ends as written; a failed write is not reported.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Saves one picture of w to OUT/renova-<name>.<lang>.png and returns false only when the PNG
// cannot be written; w is hidden again only after a successful save.
bool Save(QWidget* w, const std::string& out, const char* name, const std::string& lang) {
  w->show();
  w->adjustSize();
  // Lets pending layout and paint events run so the grab shows the sized widget.
  QApplication::processEvents();
  const std::string path = out + "/renova-" + name + "." + lang + ".png";
  // The offscreen platform draws no window frame: a plain title strip shows the caption.
  const QPixmap body = w->grab();
  // The strip is one text line plus 10 pixels high, and the grabbed widget is drawn below it.
  const int strip = w->fontMetrics().height() + 10;
  QPixmap shot(body.width(), body.height() + strip);
  shot.fill(QColor(0xd8, 0xdc, 0xe2));
  {
    QPainter p(&shot);
    p.setFont(w->font());
    p.drawText(QRect(8, 0, body.width() - 16, strip), Qt::AlignVCenter | Qt::AlignLeft,
               w->windowTitle());
    p.drawPixmap(0, strip, body);
  }
  if (!shot.save(QString::fromStdString(path))) {
    std::fprintf(stderr, "renova-dialog-shots: cannot write %s\n", path.c_str());
    return false;
  }
  w->hide();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: renova-dialog-shots OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string lang = kovo::CMultiLang::GetLanguageCode();
  // The dialogs get a fresh temporary folder as their program folder, so they read the settings
  // file written here and the user's files are left alone.
  char tmpl[] = "/tmp/renova-shots-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  // Section 1 fills the settings, advanced and colour mode dialogs, and its NVRAM file name holds
  // a byte outside ASCII; section 2 feeds the second settings picture.
  WriteFile(dir + "/Renova.ini",
            "[FW_INFO1]\r\nModel=P-420\r\nCodeName=code_420.bin\r\nTableName=table_420.bin\r\n"
            "FwName=fw_420.bin\r\nCodeName4M=code4m.bin\r\nTableName4M=table4m.bin\r\n"
            "FwName4M=fw4m.bin\r\nEnableTableSwitch=1\r\nDisableOverwriteNewer=1\r\n"
            "TableFile1=gentle.bin,Gentle Style\r\nTableFile2=classic.bin,Classical Style\r\n"
            "TableFile3=glam.bin,Glamorous Style\r\n"
            "ColorModeDesc1=Make the printout with the soft and tranquil feeling by using a little "
            "yellowish tone.\r\n"
            "ColorModeDesc2=The best color expression defined by Kovo's professional color "
            "engineers combining the color preference collection from worldwide users.\r\n"
            "ColorModeDesc3=Make the printout attracting your eyes and demonstrate the vivid color "
            "effect by enhancing the saturation.\r\n"
            "Cpu1st=1\r\nCpuFile=cpu.bin\r\nDelay1=20\r\nDelay2=25\r\nActInfo=1\r\n"
            "UpdateNvram=1\r\nNvramAddr=01:2A\r\nNvramFile=nvram_caf\xE9.bin\r\n"
            "[FW_INFO2]\r\nModel=P-180\r\nFile=fw_180.bin\r\nWriteType=1\r\n");
  const char* versions[] = {"gentle.bin", "classic.bin", "glam.bin"};
  // Each table file is 64 zero bytes followed by a version text and a zero, giving the version
  // shown in the colour mode list.
  for (const char* v : versions)
    WriteFile(dir + "/" + v, std::string(64, '\0') + "T1.02.0" + std::string(1, '\0'));

  bool ok = true;
  {
    kovo::CSettingDlg dlg(dir, 1);
    ok = Save(&dlg, out, "settings", lang) && ok;
  }
  {
    kovo::CSettingDlg dlg(dir, 2);
    ok = Save(&dlg, out, "settings-model2", lang) && ok;
  }
  {
    kovo::CAdvanceSettingDlg dlg(dir, 1);
    ok = Save(&dlg, out, "advance-settings", lang) && ok;
  }
  {
    kovo::CMakeBinDlg dlg(dir);
    ok = Save(&dlg, out, "make-bin", lang) && ok;
  }
  {
    // Model 35, section 1, with the current mode text shown as given.
    kovo::CColorModeDlg dlg(dir, 35, 1, "Gentle Style");
    ok = Save(&dlg, out, "color-mode", lang) && ok;
  }
  // Message boxes use the same language text as the dialogs; a failed picture is noted in ok, but
  // the rest are still drawn.
  auto text = kovo::LoadDialogLang();
  auto box = [&](const char* name, const QString& t, const char* caption, bool warn) {
    auto b = kovo::MakeMessageBox(nullptr, *text, t, kovo::LangText(*text, caption), warn);
    ok = Save(b.get(), out, name, lang) && ok;
  };
  box("message-range", kovo::LangText(*text, "Enter a number from %1 to %2.").arg(0).arg(1000),
      "Advance Settings:", true);
  box("message-combine-ok", kovo::LangText(*text, "Combine OK!"), "Make BIN file:", false);
  box("message-too-large",
      kovo::LangText(*text, "The file is larger than its part of the BIN file:") +
          "\n/home/tech/tables/heating.bin",
      "Warning", true);
  // Here the path is the message text and the caption is the translated error text.
  box("message-open-error", "/home/tech/tables/cvd.dat", "Open File Error!!", true);
  std::error_code ec;
  // The temporary folder is removed whatever the results; passing ec keeps a failure from
  // throwing.
  std::filesystem::remove_all(dir, ec);
  return ok ? 0 : 1;
}

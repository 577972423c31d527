// renova-shots OUTDIR: pictures of the updater's window in its main states, drawn by the real
// window against emulated printers on a temporary virtual bus. Names end in .<lang>.png, the
// language taken from LANG (scripts/screenshots.sh runs it once per language).

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "localisation/multilang.h"
#include "localisation/qt_start.h"
#include "model/model_table.h"
#include "printersim/printersim.h"
#include "renova/engine/renova_session.h"
#include "renova/ui/renova_dlg.h"

namespace {

// The model number of every emulated printer and of both Renova.ini files; the printer added below
// as model 50 is the only one that differs from it.
constexpr uint32_t kModel = 40;
// The output folder and the language part of each picture name, both set in main before the first
// Save.
QString g_out, g_lang;
// Counts each picture that could not be written and each Expect that did not hold; main exits with
// 1 when it is not zero.
int g_failures = 0;

// Serves events for the full 250 ms, since the predicate never holds. It then shrinks the widget
// to its size hint and grabs it as OUTDIR/renova-NAME.LANG.png, e.g. renova-main-ready.en.png. A
// failed write is reported and counted, and the run goes on.
void Save(QWidget* w, const char* name) {
  // What the window does a moment after a change (fitting the list's columns) is in the picture.
  kovo::ServeEventsUntil([] { return false; }, 250);
  w->adjustSize();
  QString path = QString("%1/renova-%2.%3.png").arg(g_out, name, g_lang);
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "renova-shots: cannot write %s\n", qPrintable(path));
    ++g_failures;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

// Lets the window take reports until `done` holds (at most `ms`).
bool Until(const std::function<bool()>& done, int ms = 30000) {
  return kovo::ServeEventsUntil(done, ms);
}

// Writes Renova.ini and fw.bin into dir. The ini names the model's short name and sets PlugAndBurn
// to 1 or 0. The image is 600000 patterned bytes, with a header built from the low 16 bits of the
// model's USB id and "2.00" copied in at offset 0x1040.
void WriteSet(const std::string& dir, bool plugAndBurn) {
  const auto& t = kovo::ModelTable::Updater();
  std::ofstream(dir + "/Renova.ini")
      << "[FW_INFO1]\nFwName=fw.bin\nModel=" << t.ShortName(kModel)
      << "\nActInfo=1\nDelay2=3\nPlugAndBurn=" << (plugAndBurn ? 1 : 0) << "\n";
  std::vector<uint8_t> img(600000);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 31 + 7);
  auto h = kovo::sim::MakeKvHeader(t.UsbId(kModel) & 0xFFFF, 2, 20, "2.00");
  std::copy(h.begin(), h.end(), img.begin() + 0x1040);
  std::ofstream(dir + "/fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
}

// An emulated printer of kModel with the given serial and firmware "1.00", which differs from the
// "2.00" in the image's header.
kovo::sim::PrinterConfig Printer(const std::string& serial) {
  kovo::sim::PrinterConfig cfg;
  cfg.model = kModel;
  cfg.serial = serial;
  cfg.fwVersion = "1.00";
  return cfg;
}

// Only records the failure, so the run goes on and the later pictures are still made.
void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "renova-shots: %s did not happen\n", what);
  ++g_failures;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an output folder the run ends with 2 before anything is made.
  if (argc < 2) {
    std::fprintf(stderr, "usage: renova-shots OUTDIR\n");
    return 2;
  }
  // The last argument 0 keeps a value already in the environment. The bus, lock and log variables
  // below are overwritten so they always point into the temporary root.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KOVO_TIME_SCALE", "0.05", 0);
  // mkdtemp replaces the XXXXXX in tmpl in place, so root points into tmpl. A null result ends the
  // run with 1.
  char tmpl[] = "/tmp/renova-shots-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  const std::string bus = std::string(root) + "/bus", set = std::string(root) + "/set",
                    plug = std::string(root) + "/plug";
  for (const auto& d : {bus, set, plug}) std::filesystem::create_directories(d);
  setenv("KOVO_SIMBUS", bus.c_str(), 1);
  setenv("KOVO_LOCK_DIR", (std::string(root) + "/locks").c_str(), 1);
  setenv("KOVO_LOG_DIR", (std::string(root) + "/log").c_str(), 1);
  // Two update folders: set for the ordinary update, and plug with plug-and-burn switched on.
  WriteSet(set, false);
  WriteSet(plug, true);

  QApplication app(argc, argv);
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);
  // Only "cht" and "chs" get picture names of their own; every other language code is saved as
  // "en".
  std::string code = kovo::CMultiLang::GetLanguageCode();
  g_lang = code == "cht" ? "zh_TW" : code == "chs" ? "zh_CN" : "en";

  // One server serves the whole run, and every window block adds its printers to the same bus.
  kovo::sim::Server server;
  server.Start(bus);
  {
    kovo::sim::Printer* p = server.AddPrinter(Printer("KV40A0001"));
    kovo::RenovaWindowOptions opt;
    opt.exeDir = set;
    kovo::CRenovaDlg w(opt);
    // Boxes this window would show are dropped, so no modal dialog stops the run.
    w.showMessageBox = [](QMessageBox::Icon, const QString&, const QString&) {};
    w.Open();
    // Open comes before show, as the window requires, and the first picture waits until the
    // opening checks are over.
    Until([&] { return w.Idle(); });
    w.show();
    Save(&w, "main-ready");

    w.findChild<QPushButton*>("startButton")->click();
    // The update counts as begun once the animation runs, the message contains "..." and the
    // emulated printer has received an image.
    Expect(Until([&] {
             return w.AnimationRunning() && w.MessageText().contains("...") && p &&
                    !p->Images().empty();
           }),
           "updating");
    // This is not an Expect: if this message does not come within 20 s, the picture is taken
    // anyway.
    Until([&] { return w.MessageText().startsWith(w.Tr("UpdatingFw0")); }, 20000);
    Save(&w, "main-updating");
    // Finished means the session's flash flag is cleared and the animation has stopped.
    Expect(
        Until([&] { return !w.Session().m_fn.m_bUpdatingFlash && !w.AnimationRunning(); }, 60000),
        "finished");
    Save(&w, "main-finished");

    {
      // A window of its own sees the printer go.
      kovo::CRenovaDlg fresh(opt);
      // Only this second window is used for the disconnect. Its scope ends before the About box,
      // so w is the only window left after it.
      fresh.Open();
      Until([&] { return fresh.Idle(); });
      fresh.show();
      p->Unplug();
      // The disconnect message is the two texts joined by a blank line.
      Expect(Until([&] {
               return fresh.MessageText() ==
                      fresh.Tr("Disconnected1") + "\n\n" + fresh.Tr("Disconnected2");
             }),
             "disconnected");
      Save(&fresh, "main-disconnected");
    }
    // ShowAbout hands the box to this hook instead of running it, so the box is saved without a
    // modal loop.
    w.aboutShown = [](QDialog& box) { Save(&box, "about"); };
    w.ShowAbout();
    // MakeMessageBox leaves ownership with the caller, and the unique_ptr deletes the box at the
    // end of the block.
    std::unique_ptr<QMessageBox> err(
        w.MakeMessageBox(QMessageBox::Critical, w.Tr("Error"),
                         w.Tr("WriteFlashFail1") + "\n\n" + w.Tr("WriteFlashFail2")));
    Save(err.get(), "box-error");
    std::unique_ptr<QMessageBox> notice(w.MakeMessageBox(
        QMessageBox::Information, w.Tr("Notice"),
        w.Tr("SendFwDataDone1") + "\n" + w.Tr("SendFwDataDone2") + "\n\n" + w.Tr("DoNotPowerOff") +
            "\n\n" + w.Tr("DoNotOpenCloseDoor") + "\n\n" + w.Tr("SendFwDataDone3")));
    Save(notice.get(), "box-notice");
  }
  {
    kovo::RenovaWindowOptions opt;
    opt.exeDir = plug;
    kovo::CRenovaDlg w(opt);
    w.Open();
    Until([&] { return w.Idle(); });
    w.show();
    Save(&w, "main-plugandburn-waiting");
    // These printers are added after the window is up, so the window learns of them only through
    // device notices.
    std::vector<kovo::sim::Printer*> ps;
    for (const char* s : {"KV40B0001", "KV40B0002", "KV40B0003"})
      ps.push_back(server.AddPrinter(Printer(s)));
    // A printer of another model is listed and left alone.
    kovo::sim::PrinterConfig other = Printer("KV50C0001");
    other.model = 50;
    server.AddPrinter(other);
    // Three plug-and-burn workers for the three matching printers, and four rows because the other
    // model is listed too.
    Expect(Until([&] { return w.TimeCount() == 3 && w.PrinterList()->topLevelItemCount() == 4; }),
           "three workers");
    // Every printer burning.
    Until([&] {
      // Column 0 holds the serial and column 3 the state; the other model's row is skipped. The
      // result of this wait is not checked.
      QTreeWidget* list = w.PrinterList();
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) != "KV50C0001" &&
            !list->topLevelItem(i)->text(3).startsWith(w.Tr("Burning")))
          return false;
      return true;
    });
    Save(&w, "main-plugandburn");
    // The finished line is the PlugAndBurnDone text filled, in order, with 4, 3, 1 and 0.
    const QString done = w.Tr("PlugAndBurnDone").arg(4).arg(3).arg(1).arg(0);
    Expect(Until([&] { return w.MessageText() == done; }, 90000), "plug-and-burn end");
    Save(&w, "main-plugandburn-done");
  }
  {
    // No Renova.ini beside the program.
    kovo::RenovaWindowOptions opt;
    // root holds only the bus, set, plug, lock and log folders, so no Renova.ini is found beside
    // the program.
    opt.exeDir = root;
    kovo::CRenovaDlg w(opt);
    w.Open();
    Until([&] { return w.Idle(); });
    w.show();
    Save(&w, "main-noconfig");
  }
  // Every window has been destroyed at the end of its block by now; the whole temporary tree is
  // then removed.
  server.Stop();
  std::filesystem::remove_all(root);
  return g_failures ? 1 : 0;
}

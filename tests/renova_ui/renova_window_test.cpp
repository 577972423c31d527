// The updater's window driven on the offscreen platform against emulated printers on a
// temporary virtual bus, with the protocol's waits scaled down (KOVO_TIME_SCALE).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <functional>

#include "localisation/control_tag.h"
#include "localisation/qt_start.h"
#include "model/model_table.h"
#include "platform/clock.h"
#include "renova/engine/plug_and_burn_pool.h"
#include "renova/engine/renova_session.h"
#include "renova/ui/renova_dlg.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

// Columns of the per-printer list.
enum { kPrinter, kModel, kVersion, kPhase, kSent, kOutcome };

// Lets the window take reports until `done` holds (at most `ms`).
bool Until(const std::function<bool()>& done, int ms = 30000) {
  return ServeEventsUntil(done, ms);
}

// burnSeconds: the header's waiting time, which the printer burns and the host counts down.
std::vector<uint8_t> Image(uint32_t model, const char* ver, uint16_t burnSeconds = 5) {
  std::vector<uint8_t> img(200000);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 31 + 7);
  auto h = sim::MakeKvHeader(ModelTable::Updater().UsbId(model) & 0xFFFF, 2, burnSeconds, ver);
  std::copy(h.begin(), h.end(), img.begin() + 0x1040);
  return img;
}

// Waits until no plug-and-burn worker runs and the window has taken every report they posted.
bool Settled(CRenovaDlg& w, int ms = 120000) {
  if (!Until([&] { return w.WorkersRunning() == 0; }, ms)) return false;
  QCoreApplication::processEvents();
  return true;
}

class RenovaWindowTest : public test::SimBusTest {
 protected:
  void Config(uint32_t model, const std::string& extra = "", const char* ver = "2.00",
              uint16_t burnSeconds = 5) {
    dir.Write("Renova.ini", "[FW_INFO1]\nFwName=fw.bin\nModel=" +
                                std::string(ModelTable::Updater().ShortName(model)) +
                                "\nActInfo=1\nDelay2=3\n" + extra);
    auto img = Image(model, ver, burnSeconds);
    dir.Write("fw.bin", img.data(), img.size());
  }
  sim::Printer* Add(uint32_t model, const std::string& serial, const std::string& fw = "1.00") {
    return bus().Add(model, serial, fw);
  }
  // A window on dir, opened; message boxes are recorded instead of shown.
  std::unique_ptr<CRenovaDlg> Window(bool preheat = false) {
    RenovaWindowOptions opt;
    opt.exeDir = dir.Path();
    opt.preheat = preheat;
    auto w = std::make_unique<CRenovaDlg>(opt);
    w->showMessageBox = [this](QMessageBox::Icon, const QString& title, const QString&) {
      boxes.push_back(title);
    };
    QObject::connect(w.get(), &CRenovaDlg::messageShown,
                     [this](const QString& text) { shown.push_back(text); });
    w->Open();
    w->show();
    Settle(*w);
    return w;
  }
  // Waits until the session's thread is done and the window has taken all it was sent.
  static bool Settle(CRenovaDlg& w) {
    if (!Until([&] { return w.Idle(); })) return false;
    QCoreApplication::processEvents();
    return true;
  }
  static QString Keys(const CRenovaDlg& w, std::initializer_list<const char*> keys) {
    QString s;
    for (const char* k : keys) s += (s.isEmpty() ? "" : "\n\n") + w.Tr(k);
    return s;
  }
  static QPushButton* Button(CRenovaDlg& w, const char* role) {
    return w.findChild<QPushButton*>(role);
  }
  static QString Text(CRenovaDlg& w, const char* role) {
    return w.findChild<QLabel*>(role)->text();
  }
  test::TempDir dir{"renova-window"};
  std::vector<QString> shown, boxes;
};

TEST_F(RenovaWindowTest, OpeningStates) {
  struct Case {
    const char* name;
    bool config, image, printer;
    const char* extra;
    const char* printerFw;
    std::initializer_list<const char*> keys;
    bool start;
  } cases[] = {
      {"no configuration", false, false, true, "", "1.00", {"NoIniFile1", "NoIniFile2"}, false},
      {"check failed", true, false, true, "", "1.00", {"NoFwFile1", "NoFwFile2"}, false},
      {"no printer", true, true, false, "", "1.00", {"Disconnected1", "Disconnected2"}, false},
      {"ready", true, true, true, "", "1.00", {"Ready", "Ready2"}, true},
      // Writing the same version again stays possible, but is not offered as news.
      {"up to date", true, true, true, "", "2.00", {"UpToDate1", "UpToDate2"}, true},
      {"refused",
       true,
       true,
       true,
       "DisableOverwriteNewer=1\n",
       "3.00",
       {"CanNotDowngrade"},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir.File("Renova.ini").c_str());
    ::unlink(dir.File("fw.bin").c_str());
    if (c.config) Config(40, c.extra);
    if (c.config && !c.image) ::unlink(dir.File("fw.bin").c_str());
    sim::Printer* p = c.printer ? Add(40, "S" + std::to_string(n++), c.printerFw) : nullptr;
    auto w = Window();
    EXPECT_EQ(w->MessageText(), Keys(*w, c.keys));
    EXPECT_EQ(Button(*w, "startButton")->isEnabled(), c.start);
    EXPECT_TRUE(Button(*w, "exitButton")->isEnabled());
    EXPECT_EQ(Text(*w, "currentVersion"), c.printer && c.config && c.image ? c.printerFw : "N/A");
    w.reset();
    if (p) p->Unplug();
  }
}

// The version label and the colour-mode button ask the printer on the session's worker thread:
// the click returns at once and the answer arrives through the window's events.
TEST_F(RenovaWindowTest, ButtonsAskThePrinterOffTheWindowThread) {
  sim::PrinterConfig cfg;
  cfg.model = 40;
  cfg.serial = "S1";
  sim::Printer* p = bus().Add(cfg);
  Config(40, "EnableTableSwitch=1\nTableFile1=t1.bin,Vivid\nTableFile2=t2.bin,Soft\n");
  dir.Write("t1.bin", "1");
  dir.Write("t2.bin", "2");
  auto w = Window();
  ASSERT_EQ(Text(*w, "currentVersion"), "1.00");

  p->SetFwVersion("1.50");
  QTest::mouseClick(w->findChild<QLabel*>("currentVersionLabel"), Qt::LeftButton);
  EXPECT_EQ(Text(*w, "currentVersion"), "1.00");
  EXPECT_TRUE(Until([&] { return Text(*w, "currentVersion") == "1.50"; }));

  std::vector<std::string> asked;
  w->chooseColorMode = [&](uint32_t model, int section, const std::string& current) {
    asked.push_back(std::to_string(model) + "/" + std::to_string(section) + "/" + current);
    return 2;
  };
  ASSERT_TRUE(Until([&] { return !w->Session().Busy(); }));
  Button(*w, "colorModeButton")->click();
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(Until([&] { return !asked.empty(); }));
  // The printer answered (an unreachable one reads "N/A"); its first byte ends the text.
  EXPECT_EQ(asked, std::vector<std::string>{"40/1/"});
  ASSERT_TRUE(Until([&] { return !w->Session().Busy(); }));
  EXPECT_EQ(w->Session().m_fn.m_szColorTableFile, dir.File("t2.bin"));
}

TEST_F(RenovaWindowTest, StartUpdatesThePrinterAndExitWaitsForTheEnd) {
  sim::PrinterConfig cfg;
  cfg.model = 40;
  cfg.serial = "S1";
  cfg.burnMs = 20000;  // still burning when the count-down of 8 s ends
  sim::Printer* p = bus().Add(cfg);
  Config(40);
  auto w = Window();
  ASSERT_TRUE(Button(*w, "startButton")->isEnabled());
  Button(*w, "startButton")->click();
  ASSERT_TRUE(Until([&] { return w->Session().m_fn.m_bUpdatingFlash.load(); }));
  EXPECT_TRUE(Until([&] { return w->AnimationRunning(); }));
  EXPECT_FALSE(Button(*w, "exitButton")->isEnabled());
  EXPECT_FALSE(Button(*w, "startButton")->isEnabled());
  w->reject();  // Exit, Escape or the close box: all ignored while updating
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());

  ASSERT_TRUE(Until([&] { return !w->Session().WorkerThreadActive(); }, 60000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(p->FwVersion(), "2.00");
  EXPECT_EQ(w->MessageText(), w->Tr("WriteFlashDone"));
  EXPECT_FALSE(w->AnimationRunning());
  EXPECT_TRUE(Button(*w, "startButton")->isEnabled());
  EXPECT_TRUE(Button(*w, "exitButton")->isEnabled());
  // The count-down reached the window while the worker waited for it.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                          [&](const QString& s) { return s == w->Tr("UpdatingFw0") + " 0"; }));
  // Then it waited for the printer, saying so, never showing the end marker as seconds.
  EXPECT_TRUE(std::find(shown.begin(), shown.end(), w->Tr("WaitingForPrinter")) != shown.end());
  EXPECT_TRUE(std::none_of(shown.begin(), shown.end(),
                           [](const QString& s) { return s.contains("65535"); }));
  // The window shows what the printer runs now.
  EXPECT_EQ(Text(*w, "currentVersion"), "2.00");
  w->reject();
  EXPECT_FALSE(w->isVisible());
}

// A printer that restarts by leaving the bus after its update: START waits for it, and on its
// return the window shows it as up to date with the new version.
TEST_F(RenovaWindowTest, PrinterBackFromItsRestartIsShownUpToDate) {
  sim::PrinterConfig cfg;
  cfg.model = 40;
  cfg.serial = "S1";
  cfg.resetOffMs = 3000;
  sim::Printer* p = bus().Add(cfg);
  Config(40);
  auto w = Window();
  Button(*w, "startButton")->click();
  ASSERT_TRUE(Until([&] { return !w->Session().WorkerThreadActive(); }, 60000));
  ASSERT_TRUE(Until([&] { return w->MessageText() == Keys(*w, {"UpToDate1", "UpToDate2"}); }));
  ASSERT_TRUE(Settle(*w));
  EXPECT_TRUE(Button(*w, "startButton")->isEnabled());
  EXPECT_EQ(Text(*w, "currentVersion"), "2.00");
  EXPECT_TRUE(std::find(shown.begin(), shown.end(), w->Tr("WriteFlashDone")) != shown.end());
  EXPECT_EQ(p->Stats().burns, 1u);
}

TEST_F(RenovaWindowTest, UnplugAndReplugInNormalMode) {
  sim::Printer* p = Add(40, "S1");
  Config(40);
  auto w = Window();
  ASSERT_EQ(Text(*w, "currentVersion"), "1.00");
  p->Unplug();
  ASSERT_TRUE(Until([&] {
    return w->MessageText() == Keys(*w, {"Disconnected1", "Disconnected2"});
  }));
  ASSERT_TRUE(Settle(*w));
  EXPECT_FALSE(Button(*w, "startButton")->isEnabled());
  EXPECT_EQ(Text(*w, "currentVersion"), "N/A");
  p->Replug();
  ASSERT_TRUE(Until([&] { return w->MessageText() == Keys(*w, {"Ready", "Ready2"}); }));
  ASSERT_TRUE(Settle(*w));
  EXPECT_TRUE(Button(*w, "startButton")->isEnabled());
  EXPECT_EQ(Text(*w, "currentVersion"), "1.00");
}

TEST_F(RenovaWindowTest, UnplugDuringTheUpdateEndsItWithItsOutcome) {
  sim::Printer* p = Add(40, "S1");
  Config(40);
  auto w = Window();
  // The printer leaves the bus for good in the middle of the image.
  p->FailFlashAt(sim::FlashStep::kDataBlock, 2, sim::FaultMode::kNeverBack);
  Button(*w, "startButton")->click();
  ASSERT_TRUE(Until([&] { return !w->Session().WorkerThreadActive(); }, 120000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(w->AnimationRunning());
  EXPECT_TRUE(Button(*w, "exitButton")->isEnabled());
  // The printer is gone: nothing to START on, and the window says so.
  EXPECT_EQ(w->MessageText(), Keys(*w, {"WriteFlashFail1", "Disconnected1", "Disconnected2"}));
  EXPECT_FALSE(Button(*w, "startButton")->isEnabled());
  EXPECT_EQ(Text(*w, "currentVersion"), "N/A");
  EXPECT_EQ(p->FwVersion(), "1.00");
  w->reject();
  EXPECT_FALSE(w->isVisible());
}

TEST_F(RenovaWindowTest, PlugAndBurnCountsPrintersAndStartsOneWorkerPerPath) {
  Config(40, "PlugAndBurn=1\n", "2.00", 150);  // long enough to arrive again meanwhile
  auto w = Window();
  EXPECT_FALSE(Button(*w, "startButton")->isEnabled());
  EXPECT_EQ(Button(*w, "startButton")->text(), w->Tr("AUTO START"));
  EXPECT_FALSE(w->findChild<QLabel*>("currentVersionLabel")->isVisible());
  std::vector<sim::Printer*> ps = {Add(40, "A1"), Add(40, "B2"), Add(40, "C3")};
  ASSERT_TRUE(Until([&] { return w->WorkersStarted() == 3; }));
  ASSERT_TRUE(Until([&] { return w->TimeCount() == 3; }));
  EXPECT_TRUE(w->AnimationRunning());
  // The same printers again while their workers run (their burns also leave the bus and come
  // back) start nothing.
  w->OnDeviceArrival(ps[0]->DevicePath());
  w->OnDeviceArrival(ps[1]->DevicePath());
  EXPECT_EQ(w->WorkersStarted(), 3);
  ASSERT_TRUE(Until([&] { return w->TimeCount() == 0; }, 120000));
  EXPECT_EQ(w->WorkersStarted(), 3);
  EXPECT_FALSE(w->AnimationRunning());
  auto at = [&](const QString& s) { return std::find(shown.begin(), shown.end(), s); };
  auto two = at("2 " + w->Tr("UpdatingFw2")), one = at("1 " + w->Tr("UpdatingFw1")),
       done = at("All 3 printers done: 3 updated, 0 skipped, 0 failed");
  ASSERT_NE(two, shown.end());
  EXPECT_LT(std::find(two, shown.end(), "1 " + w->Tr("UpdatingFw1")), shown.end());
  EXPECT_LT(one, done);
  EXPECT_EQ(done, shown.end() - 1);  // never "0 printer is updating firmware..."
  EXPECT_EQ(at("0 " + w->Tr("UpdatingFw1")), shown.end());
  // One row per printer with its outcome.
  QTreeWidget* list = w->PrinterList();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(kOutcome), w->Tr("Updated"));
    EXPECT_EQ(list->topLevelItem(i)->text(kSent), "100%");
  }
  for (auto* p : ps) EXPECT_EQ(p->FwVersion(), "2.00");
  // After its worker ended, the printer's return starts a new one in the freed entry.
  ps[2]->Unplug();
  ps[2]->Replug();
  EXPECT_TRUE(Until([&] { return w->WorkersStarted() == 4; }));
  ASSERT_TRUE(Until([&] { return w->WorkersRunning() == 0; }, 60000));
}

TEST_F(RenovaWindowTest, UnplugDuringPlugAndBurnShowsThatPrinterFailed) {
  Config(40, "PlugAndBurn=1\n");
  auto w = Window();
  sim::Printer* b = Add(40, "B2");
  b->FailFlashAt(sim::FlashStep::kDataBlock, 2, sim::FaultMode::kNeverBack);
  sim::Printer* a = Add(40, "A1");
  ASSERT_TRUE(Until([&] { return w->WorkersStarted() == 2; }));
  ASSERT_TRUE(Until([&] { return w->TimeCount() == 0 && w->WorkersRunning() == 0; }, 120000));
  EXPECT_FALSE(w->AnimationRunning());
  QCoreApplication::processEvents();
  QTreeWidget* list = w->PrinterList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QStringList outcomes;
  for (int i = 0; i < 2; ++i)
    outcomes << list->topLevelItem(i)->text(0) + "=" +
                    list->topLevelItem(i)->text(kOutcome).left(w->Tr("Failed").size());
  outcomes.sort();
  EXPECT_EQ(outcomes, (QStringList{"A1=" + w->Tr("Updated").left(w->Tr("Failed").size()),
                                   "B2=" + w->Tr("Failed")}));
  EXPECT_EQ(a->FwVersion(), "2.00");
}

TEST_F(RenovaWindowTest, ExitDuringPlugAndBurnClosesWhenTheLastPrinterIsDone) {
  Config(40, "PlugAndBurn=1\n", "2.00", 100);
  auto w = Window();
  sim::Printer* p = Add(40, "A1");
  ASSERT_TRUE(Until([&] { return w->TimeCount() == 1; }));
  EXPECT_TRUE(Button(*w, "exitButton")->isEnabled());
  Button(*w, "exitButton")->click();
  // The printer is mid-write: the window stays until its worker has ended, and says so.
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(Button(*w, "exitButton")->isEnabled());
  EXPECT_TRUE(w->MessageText().endsWith("\n\n" + w->Tr("ExitWhenDone")))
      << w->MessageText().toStdString();
  ASSERT_TRUE(Until([&] { return !w->isVisible(); }, 60000));
  EXPECT_EQ(w->WorkersRunning(), 0u);
  EXPECT_EQ(p->FwVersion(), "2.00");
}

// The bench: printers of the image's model and of another one, some attached before the window
// opens, some restarting by leaving the bus. Each printer of the image's model is written exactly
// once, also when its return after the restart and a confirmed settings dialog run the checks
// again; every other printer is left alone and listed with the reason.
TEST_F(RenovaWindowTest, PlugAndBurnWritesEachPrinterOfTheImagesModelOnce) {
  Config(40, "PlugAndBurn=1\n");
  std::vector<sim::Printer*> ours, others;
  auto add = [&](uint32_t model, int i) {
    sim::PrinterConfig cfg;
    cfg.model = model;
    cfg.serial = "M" + std::to_string(model) + "-" + std::to_string(i);
    if (i % 2) cfg.resetOffMs = 3000;  // restarts by leaving the bus
    (model == 40 ? ours : others).push_back(bus().Add(cfg));
  };
  for (int i = 0; i < 3; ++i) add(40, i), add(50, i);  // attached before the window opens
  auto w = Window();
  for (int i = 3; i < 10; ++i) add(40, i), add(50, i);
  const QString done = "All 20 printers done: 10 updated, 10 skipped, 0 failed";
  ASSERT_TRUE(Until([&] { return w->MessageText() == done; }, 120000))
      << w->MessageText().toStdString();
  // Restarted printers come back as current: nothing is written again.
  for (sim::Printer* p : ours) ASSERT_TRUE(p->WaitPresent(true, 30000));
  ASSERT_TRUE(Settled(*w));
  EXPECT_EQ(w->MessageText(), done);
  w->openSettings = [](SettingsKind, int) { return true; };
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(1, 1));
  ASSERT_TRUE(Settled(*w));
  EXPECT_EQ(w->MessageText(), done);

  for (sim::Printer* p : ours) {
    SCOPED_TRACE(p->Serial());
    EXPECT_EQ(p->FwVersion(), "2.00");
    EXPECT_EQ(p->Stats().burns, 1u);
  }
  for (sim::Printer* p : others) {
    SCOPED_TRACE(p->Serial());
    EXPECT_EQ(p->Model(), 50u);
    EXPECT_EQ(p->FwVersion(), "1.00");
    EXPECT_TRUE(p->Images().empty());
  }
  QTreeWidget* list = w->PrinterList();
  ASSERT_EQ(list->topLevelItemCount(), 20);
  const QString model40 = ModelTable::Updater().ShortName(40);
  for (int i = 0; i < 20; ++i) {
    QTreeWidgetItem* it = list->topLevelItem(i);
    SCOPED_TRACE(it->text(kPrinter).toStdString());
    if (it->text(kPrinter).startsWith("M40")) {
      EXPECT_EQ(it->text(kModel), model40);
      EXPECT_EQ(it->text(kVersion), QString::fromUtf8("1.00 \u2192 2.00"));
      EXPECT_EQ(it->text(kOutcome), w->Tr("Updated"));
    } else {
      EXPECT_EQ(it->text(kModel), ModelTable::Updater().ShortName(50));
      EXPECT_EQ(it->text(kOutcome), w->Tr("RowSkipOtherModel").arg(model40));
    }
  }
}

// Every printer that is not written says why; a failed one says what failed.
TEST_F(RenovaWindowTest, PlugAndBurnRowsSayWhatHappened) {
  struct Row {
    const char* serial;
    const char* fw;
    const char* version;  // the row's version column
    const char* outcome;  // language key
  };
  struct Case {
    const char* name;
    const char* settings;
    std::vector<Row> rows;
  } cases[] = {
      {"downgrades refused",
       "DisableOverwriteNewer=1\n",
       {{"OLD", "1.00", "1.00 \u2192 2.00", "Updated"},
        {"NEW", "3.00", "3.00", "RowSkipDowngrade"},
        {"CUR", "2.00", "2.00", "RowUpToDate"},
        {"MUTE", "1.00", "", "RowSkipNoVersion"},
        {"GONE", "1.00", "1.00", "RowFailNotTaken"}}},
      {"downgrades allowed",
       "DisableOverwriteNewer=0\n",
       {{"NEWER", "3.00", "3.00 \u2192 2.00 (downgrade allowed by the settings)", "Updated"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config(40, std::string("PlugAndBurn=1\n") + c.settings);
    std::vector<sim::Printer*> ps;
    for (const Row& r : c.rows) {
      sim::Printer* p = Add(40, r.serial, r.fw);
      if (std::string(r.serial) == "MUTE") p->SetAnswer(0x0100, {});
      if (std::string(r.serial) == "GONE")
        p->FailFlashAt(sim::FlashStep::kDataBlock, 2, sim::FaultMode::kNeverBack);
      ps.push_back(p);
    }
    auto w = Window();
    ASSERT_TRUE(Settled(*w));
    ASSERT_TRUE(w->MessageText().startsWith("All ")) << w->MessageText().toStdString();
    QTreeWidget* list = w->PrinterList();
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Row& r = c.rows[i];
      QTreeWidgetItem* it = list->findItems(r.serial, Qt::MatchExactly)[0];
      SCOPED_TRACE(r.serial);
      EXPECT_EQ(it->text(kVersion), QString::fromUtf8(r.version));
      EXPECT_EQ(it->text(kOutcome), w->Tr(r.outcome));
      if (std::string(r.outcome) != "Updated") {
        EXPECT_EQ(ps[i]->FwVersion(), r.fw);
      }
    }
    w.reset();
    for (sim::Printer* p : ps) p->Unplug();
  }
}

// Arrivals beyond the worker limit, and printers that never answer, are listed as skipped.
TEST_F(RenovaWindowTest, PlugAndBurnBeyondTheWorkerLimitIsListed) {
  // Slow enough that no worker ends before the last arrival, however loaded the machine.
  RealClock slower(0.1);
  ScopedClock clock(&slower);
  Config(40, "PlugAndBurn=1\n");
  auto w = Window();
  const uint32_t id = ModelTable::Updater().UsbId(40);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "\\\\?\\usb#vid_%04x&pid_%04x#", id >> 16, id & 0xFFFF);
  const size_t n = PlugAndBurnPool::kMaxWorkers + 1;
  for (size_t i = 0; i < n; ++i)
    w->StartPlugAndBurnWorker(prefix + std::to_string(1000 + i) +
                              "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  ASSERT_TRUE(Settled(*w));
  EXPECT_EQ(w->MessageText(), "All 129 printers done: 0 updated, 129 skipped, 0 failed");
  QTreeWidget* list = w->PrinterList();
  ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(n));
  EXPECT_EQ(list->findItems(w->Tr("RowSkipNotReady"), Qt::MatchExactly, kOutcome).size(),
            static_cast<int>(n - 1));
  EXPECT_EQ(list->findItems("1128", Qt::MatchExactly)[0]->text(kOutcome),
            w->Tr("RowSkipTooMany").arg(128));
}

TEST_F(RenovaWindowTest, CtrlClickInTheCornerOpensTheSettings) {
  Add(40, "S1");
  Config(40);
  auto w = Window();
  std::vector<std::pair<SettingsKind, int>> opened;
  w->openSettings = [&](SettingsKind kind, int section) {
    opened.emplace_back(kind, section);
    return false;
  };
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(13, 5));
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(opened.empty());
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(12, 10));
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, QPoint(1, 1));
  EXPECT_EQ(opened, (std::vector<std::pair<SettingsKind, int>>{{SettingsKind::kSettings, 1},
                                                               {SettingsKind::kAdvanced, 1}}));
  // Confirmed: the checks run again and START is set as at opening.
  w->openSettings = [](SettingsKind, int) { return true; };
  Button(*w, "startButton")->setEnabled(false);
  QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(0, 10));
  ASSERT_TRUE(Settle(*w));
  EXPECT_TRUE(Button(*w, "startButton")->isEnabled());
  EXPECT_EQ(w->MessageText(), Keys(*w, {"Ready", "Ready2"}));
}

TEST_F(RenovaWindowTest, PreheatActionUpdatesOnlyWhenTheChecksPass) {
  struct Case {
    const char* name;
    const char* imageVer;
    const char* printerFw;
    bool updates;
  } cases[] = {
      {"older printer", "1.20", "1.00", true},
      // A refused downgrade is a failed check: no older image is written.
      {"downgrade refused", "1.05", "1.10", false},
      {"new printer", "1.30", "1.15", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Printer* p = Add(67, "P" + std::to_string(n++), c.printerFw);
    Config(67, "DisableOverwriteNewer=1\n", c.imageVer);
    auto w = Window(true);
    if (c.updates) {
      EXPECT_TRUE(Until([&] { return !w->Session().WorkerThreadActive(); }, 60000));
      EXPECT_EQ(p->FwVersion(), c.imageVer);
    } else {
      EXPECT_TRUE(Until([&] { return !w->isVisible(); }));
      EXPECT_TRUE(p->Images().empty());
      EXPECT_EQ(p->FwVersion(), c.printerFw);
    }
    w.reset();
    p->Unplug();
  }
}

TEST_F(RenovaWindowTest, AboutBoxListsTheModelsFromTheContextMenu) {
  Config(40);
  auto w = Window();
  QAction* about = w->findChild<QAction*>("aboutAction");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(ControlId(about), 16);
  EXPECT_EQ(ControlId(Button(*w, "startButton")), 1);
  EXPECT_TRUE(w->actions().contains(about));
  EXPECT_EQ(w->contextMenuPolicy(), Qt::ActionsContextMenu);
  QString models;
  w->aboutShown = [&](QDialog& box) {
    EXPECT_EQ(ControlId(&box), 100);
    models = box.findChild<QPlainTextEdit*>("supportedModels")->toPlainText();
  };
  about->trigger();
  QStringList rows = models.split("\n");
  ASSERT_EQ(rows.size(), 87);  // 86 rows, each ended
  EXPECT_EQ(rows[39], ModelTable::Updater().ShortName(40));
}

}  // namespace
}  // namespace kovo

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("KOVO_TIME_SCALE", "0.01", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// The cleaning and temperature dialogs on the offscreen platform, reached through the real status
// window and answered through their own buttons.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "localisation/control_tag.h"
#include "statusmon/engine/clean_dialog.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/ui/clean_msg_dlg.h"
#include "statusmon/ui/device_dialogs.h"
#include "statusmon/ui/gradient_progress.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/wait_temp_dlg.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using namespace kovo::smon;

void Put(std::string& b, size_t off, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[off + size_t(i)] = char(v >> (8 * i));
}

// A bitmap file filled with one colour: 24 bits, or 8 bits whose palette entry 7 has that
// colour's blue (what the reader keeps of a palette); other depths get blank rows.
std::string Bmp(int w, int h, QColor colour, int bits = 24) {
  const uint32_t palette = bits == 8 ? 1024 : 0;
  const uint32_t offset = 54 + palette;
  const uint32_t stride = ((uint32_t(w) * uint32_t(bits) + 31) / 32) * 4;
  std::string b(offset + stride * uint32_t(h), '\0');
  b[0] = 'B';
  b[1] = 'M';
  Put(b, 2, uint32_t(b.size()), 4);
  Put(b, 10, offset, 4);
  Put(b, 14, 40, 4);
  Put(b, 18, uint32_t(w), 4);
  Put(b, 22, uint32_t(h), 4);
  Put(b, 26, 1, 2);
  Put(b, 28, uint32_t(bits), 2);
  if (bits == 8) b[54 + 7 * 4] = char(colour.blue());
  for (int y = 0; y < h && bits >= 8; ++y)
    for (int x = 0; x < w; ++x) {
      char* p = &b[offset + uint32_t(y) * stride + uint32_t(x * bits / 8)];
      if (bits == 8) {
        p[0] = 7;
      } else {
        p[0] = char(colour.blue());
        p[1] = char(colour.green());
        p[2] = char(colour.red());
      }
    }
  return b;
}

QByteArray Record(uint32_t model, bool showWindow) {
  StateInfo s;
  s.dwDevModelSN = model;
  s.szPrinterName = "Queue A";
  s.bShowProgressbar = showWindow ? 1 : 0;
  const StateInfoBytes b = BuildStateInfo(s);
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

QList<CWaitTempDlg*> TempDialogs() {
  QList<CWaitTempDlg*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CWaitTempDlg*>(w)) found.push_back(d);
  return found;
}

// The status window of printer "Queue A" with the Qt device dialogs, its driver folder a
// temporary one with an English language file for extension k40.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() {
    dir.Write("Kvengk40.ini",
              "[LANGUAGE_MONITOR]\r\nPrinter Cleaning=Clean the printer\r\nOK=Done\r\n");
    dialogs.SetWindow(&window);
  }

  qint64 Event(uint32_t code, int64_t value = 0) {
    return window.HandleRequest(WM_KOVO_PRINTER, code, value, {});
  }

  // Sends the cleaning request; `answer` sees the open dialog and closes it.
  void RunCleaning(const std::function<void(CCleanMsgDlg&)>& answer) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<CCleanMsgDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      seen = true;
      answer(*dlg);
    });
    EXPECT_EQ(Event(MSG_SHOW_CLEAN_DLG), 0);
    EXPECT_TRUE(seen);
  }

  TempDir dir{"cleantemp"};
  ScopedEnv driverDir{"KOVO_DRIVER_DIR", dir.Path()};
  ScopedEnv lang{"LC_ALL", "en_US.UTF-8"};
  QtDeviceDialogs dialogs{"Queue A", "USB001", "k40"};
  CPrintStateDlg window{"Queue A", "USB001", "k40", true, &dialogs};
};

TEST_F(DialogsTest, CleaningDialogOverAMinimisedTopmostStatusWindow) {
  dir.Write("clnVme.bmp", Bmp(40, 30, QColor(200, 30, 60)));
  window.HandleRequest(WM_COPYDATA, kCopyDataStateInfo, 0, Record(20, false));
  RunCleaning([&](CCleanMsgDlg& dlg) {
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.windowTitle(), "Clean the printer:  C-10");
    EXPECT_EQ(ControlId(dlg.Message()), 1034);
    // The model of the record, the texts of the monitor's section.
    CMultiLang texts(Program::kMonitor);
    texts.SetIniFile(window.Model().IniFile());
    texts.SetSection("LANGUAGE_MONITOR");
    EXPECT_EQ(dlg.Message()->text().toStdString(), CleanMessage(20, texts));
    // The picture at (10, 10) at its own size, the message beside it.
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(200, 30, 60));
    EXPECT_EQ(shot.pixelColor(49, 39), QColor(200, 30, 60));
    EXPECT_NE(shot.pixelColor(50, 40), QColor(200, 30, 60));
    EXPECT_GE(dlg.Message()->geometry().left(), 50);
    auto* ok = dlg.findChild<QPushButton*>("ok");
    EXPECT_EQ(ok->text(), "Done");
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  // The record asked for no window: it is hidden again.
  EXPECT_FALSE(window.isVisible());
}

TEST_F(DialogsTest, CleaningDialogNamesTheQueueForOtherModelsAndCancelCloses) {
  window.HandleRequest(WM_COPYDATA, kCopyDataStateInfo, 0, Record(47, true));
  RunCleaning([&](CCleanMsgDlg& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Clean the printer:  Queue A");
    EXPECT_FALSE(dlg.HasPicture());  // the driver folder has no clnVmk.bmp
    QTest::mouseClick(dlg.findChild<QPushButton*>("cancel"), Qt::LeftButton);
  });
  // A window the record asked for stays (minimised) on screen.
  EXPECT_TRUE(window.isVisible());
}

TEST(CleanMsgDlg, MissingOrHostilePictureFilesShowNoPicture) {
  TempDir dir("cleanpic");
  ScopedEnv driverDir("KOVO_DRIVER_DIR", dir.Path());
  const std::string file = dir.File("clnVme.bmp");
  std::string huge = Bmp(4, 4, Qt::red);
  Put(huge, 18, 30000, 4);  // claims far more rows than the file holds
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"missing", [] {}},
      {"empty", [&] { dir.Write("clnVme.bmp", ""); }},
      {"not a bitmap", [&] { dir.Write("clnVme.bmp", std::string(200, 'x')); }},
      {"4-bit", [&] { dir.Write("clnVme.bmp", Bmp(8, 8, Qt::red, 4)); }},
      {"headers larger than the file", [&] { dir.Write("clnVme.bmp", huge); }},
      {"a folder", [&] { mkdir(file.c_str(), 0700); }},
      // Opening a pipe for reading would wait for a writer forever.
      {"a pipe", [&] { mkfifo(file.c_str(), 0600); }},
  };
  // Each looks as the dialog without a picture file does: nothing of a bad file is drawn.
  QImage missing;
  for (const auto& c : cases) {
    std::remove(file.c_str());
    rmdir(file.c_str());
    c.make();
    CCleanMsgDlg dlg(20, "Queue A", "");
    EXPECT_FALSE(dlg.HasPicture()) << c.name;
    dlg.show();
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.size(), dlg.size()) << c.name;
    if (missing.isNull()) missing = shot;
    EXPECT_EQ(shot, missing) << c.name;
  }
}

TEST(CleanMsgDlg, AnEightBitPictureIsDrawnInGrey) {
  TempDir dir("cleanpic8");
  ScopedEnv driverDir("KOVO_DRIVER_DIR", dir.Path());
  dir.Write("clnVme.bmp", Bmp(5, 3, QColor(0, 0, 0x90), 8));
  CCleanMsgDlg dlg(20, "Queue A", "");
  ASSERT_TRUE(dlg.HasPicture());
  dlg.show();
  const QImage shot = dlg.grab().toImage();
  EXPECT_EQ(shot.pixelColor(10, 10), QColor(0x90, 0x90, 0x90));
  EXPECT_EQ(shot.pixelColor(14, 12), QColor(0x90, 0x90, 0x90));
  EXPECT_NE(shot.pixelColor(15, 12), QColor(0x90, 0x90, 0x90));
}

TEST_F(DialogsTest, TemperatureDialogRisesInModeOneAndIsClosedByTheDriver) {
  EXPECT_EQ(Event(MSG_SHOW_TEMP_DLG, 200 << 16 | 100), 0);
  ASSERT_EQ(TempDialogs().size(), 1);
  CWaitTempDlg* dlg = TempDialogs().front();
  CGradientProgressCtrl* bar = dlg->Bar();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->parentWidget(), &window);
  EXPECT_EQ(ControlId(bar), 1033);
  EXPECT_EQ(ControlId(dlg->Text()), 1021);
  EXPECT_FALSE(bar->style.horizontal);
  EXPECT_TRUE(bar->style.reverse);
  EXPECT_EQ(bar->Lower(), 99);
  EXPECT_EQ(bar->Upper(), 201);
  EXPECT_EQ(bar->Pos(), 100);
  for (int v : {10, 30, 20}) Event(MSG_TEMPERATURE, v);
  EXPECT_EQ(bar->Pos(), 30);

  // A second request while it is open changes nothing.
  Event(MSG_SHOW_TEMP_DLG2, 500 << 16 | 400);
  ASSERT_EQ(TempDialogs().size(), 1);
  EXPECT_EQ(bar->Upper(), 201);
  Event(MSG_TEMPERATURE, 25);
  EXPECT_EQ(bar->Pos(), 30);

  // OK only hides it; readings still reach it.
  QTest::mouseClick(dlg->findChild<QPushButton*>("ok"), Qt::LeftButton);
  EXPECT_FALSE(dlg->isVisible());
  Event(MSG_TEMPERATURE, 150);
  EXPECT_EQ(bar->Pos(), 150);

  Event(MSG_CLOSE_TEMP_DLG);
  EXPECT_TRUE(TempDialogs().isEmpty());
  // Without a dialog a reading or a close does nothing here.
  EXPECT_EQ(Event(MSG_TEMPERATURE, 40), 0);
  EXPECT_EQ(Event(MSG_CLOSE_TEMP_DLG), 0);
  EXPECT_TRUE(TempDialogs().isEmpty());
}

TEST_F(DialogsTest, TemperatureDialogFollowsEveryReadingInModeTwo) {
  Event(MSG_SHOW_TEMP_DLG2, 200 << 16 | 100);
  ASSERT_EQ(TempDialogs().size(), 1);
  CGradientProgressCtrl* bar = TempDialogs().front()->Bar();
  EXPECT_EQ(bar->Pos(), 200);
  for (int v : {10, 30, 20}) Event(MSG_TEMPERATURE, v);
  EXPECT_EQ(bar->Pos(), 20);
  // The close box hides it like Cancel.
  TempDialogs().front()->close();
  EXPECT_FALSE(TempDialogs().front()->isVisible());
  Event(MSG_CLOSE_TEMP_DLG);
  EXPECT_TRUE(TempDialogs().isEmpty());
  // Once closed, the next request opens a new one.
  Event(MSG_SHOW_TEMP_DLG, 60 << 16 | 50);
  ASSERT_EQ(TempDialogs().size(), 1);
  EXPECT_EQ(TempDialogs().front()->Bar()->Pos(), 50);
  Event(MSG_CLOSE_TEMP_DLG);
}

}  // namespace
}  // namespace kovo::test

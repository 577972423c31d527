// The monitor's error path end to end: the status window with its device dialogs serving the
// real channel, the driver side sending an error from another thread and waiting for the
// answer, the error dialog answered through its widgets on the offscreen platform, the emulator
// on the virtual bus and a private cupsd where the spooler is involved.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "statusmon/driverside/client.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/ui/device_dialogs.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/show_msg_dlg.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/url_catcher.h"

namespace kovo::test {
namespace {

using namespace kovo::smon;

// Substring checks that print both texts on failure.
#define EXPECT_HAS(text, part) \
  EXPECT_NE(std::string(text).find(part), std::string::npos) << (text) << " lacks " << (part)

// As statusmon's main: each request runs on the window's thread while its sender waits.
class WindowHandler final : public ChannelHandler {
 public:
  explicit WindowHandler(CPrintStateDlg& dlg) : m_dlg(dlg) {}
  int64_t Handle(const ChannelRequest& r) override {
    const QByteArray payload(reinterpret_cast<const char*>(r.payload.data()),
                             qsizetype(r.payload.size()));
    qint64 result = 0;
    QMetaObject::invokeMethod(
        &m_dlg, [&] { return m_dlg.HandleRequest(r.message, r.wparam, r.lparam, payload); },
        Qt::BlockingQueuedConnection, &result);
    return result;
  }

 private:
  CPrintStateDlg& m_dlg;
};

template <class T = QWidget>
T* Ctl(CShowMsgDlg& d, int id) {
  auto* w = qobject_cast<T*>(d.Control(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

bool Shown(CShowMsgDlg& d, int id) {
  return d.Control(id) && d.Control(id)->isVisibleTo(&d);
}

void Click(CShowMsgDlg& d, int id) {
  QWidget* w = d.Control(id);
  ASSERT_NE(w, nullptr) << id;
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
}

// Answers the next message box with OK once it appears; its text goes to *text.
void AnswerMessageBox(QString* text) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    *text = box->text();
    poll->stop();
    poll->deleteLater();
    QTest::mouseClick(box->findChild<QAbstractButton*>("ok"), Qt::LeftButton);
  });
  poll->start();
}

CShowMsgDlg* FindDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CShowMsgDlg*>(w); d && d->isVisible()) return d;
  return nullptr;
}

class ErrorPathTest : public ::testing::Test {
 protected:
  void TearDown() override { StopMonitor(); }

  void StartMonitor(const std::string& printer, const std::string& port) {
    m_printer = printer;
    m_port = port;
    m_dialogs = std::make_unique<QtDeviceDialogs>(printer, port, "k40");
    m_window = std::make_unique<CPrintStateDlg>(printer, port, "k40", true, m_dialogs.get());
    m_dialogs->SetWindow(m_window.get());
    m_handler = std::make_unique<WindowHandler>(*m_window);
    std::string error;
    ASSERT_TRUE(m_server.Start(WindowTitle(printer, port), m_handler.get(), &error)) << error;
  }

  void StopMonitor() {
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      m_server.Stop();
      stopped = true;
    });
    while (!stopped) QTest::qWait(5);
    stopper.join();
    m_window.reset();
    m_dialogs.reset();
  }

  // The driver side sends the record and the error event from its own thread and waits for the
  // answer; onDialog acts on the error dialog once it is on screen. Returns the answer.
  int64_t SendError(const StateInfo& record, uint32_t code,
                    const std::function<void(CShowMsgDlg&)>& onDialog, uint32_t event = 1000) {
    std::atomic<bool> done{false};
    int64_t answer = -1;
    SendStatus status = SendStatus::kNotConnected;
    std::thread driver([&] {
      DriverSideClient client;
      std::string err;
      if (client.Connect(m_printer, m_port, 5000, &err)) {
        int64_t r = 0;
        if (client.SendStateInfo(record, &r) == SendStatus::kOk)
          status = client.SendEvent(event, int64_t(code), &answer);
      }
      done = true;
    });
    bool acted = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      CShowMsgDlg* d = acted ? nullptr : FindDialog();
      if (!d) return;
      acted = true;
      onDialog(*d);
    });
    poll.start();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 60000) QTest::qWait(10);
    poll.stop();
    if (!done) {
      ADD_FAILURE() << "no answer reached the driver side";
      if (CShowMsgDlg* d = FindDialog()) d->EndDialog(2);
      while (!done) QTest::qWait(10);
    }
    driver.join();
    EXPECT_EQ(status, SendStatus::kOk);
    EXPECT_TRUE(acted) << "the error dialog never appeared";
    return answer;
  }

  std::string m_printer, m_port;
  std::unique_ptr<QtDeviceDialogs> m_dialogs;
  std::unique_ptr<CPrintStateDlg> m_window;
  std::unique_ptr<WindowHandler> m_handler;
  ChannelServer m_server;
};

// The sample driver files of the source tree, in English.
class SampleDriverTest : public ErrorPathTest {
 protected:
  TempDir dir{"errui"};
  ScopedEnv channelDir{"KOVO_STATUSMON_DIR", dir.File("chan")};
  ScopedEnv runDir{"XDG_RUNTIME_DIR", dir.File("run")};
  ScopedEnv driverDir{"KOVO_DRIVER_DIR", KOVO_SAMPLE_DRIVER_DIR};
  ScopedEnv lang{"LC_ALL", "en_US.UTF-8"};
};

TEST_F(SampleDriverTest, QueueHeldWhileOpenAndTheChoiceReachesTheDriverSide) {
  Cupsd cupsd;
  std::string why;
  if (!cupsd.Start(&why)) GTEST_SKIP() << "no cupsd here: " << why;
  SimBus bus;
  sim::Printer* printer = bus.Add(20, "CARD20");
  ASSERT_NE(printer, nullptr);
  ASSERT_TRUE(cupsd.AddUsbQueue("KovoCard", 20, "CARD20", &why)) << why;
  StartMonitor("KovoCard", "USB001");

  StateInfo s;
  s.dwDevModelSN = 20;
  s.szPrinterName = "KovoCard";
  s.szPortName = "USB001";
  s.szSymbolicLink = printer->DevicePath();
  s.byErrorMode = 2;
  s.wFwJobId = 7;
  std::string during, detailsText;
  QString boxText;
  const int64_t answer = SendError(s, 0x8000, [&](CShowMsgDlg& d) {
    during = Cupsd::PrinterReasons("KovoCard");
    EXPECT_TRUE(m_window->isMinimized());
    EXPECT_TRUE(m_window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_HAS(Ctl<QLabel>(d, kIdErrorCode)->text().toStdString(), "32768");
    EXPECT_HAS(Ctl<QLabel>(d, kIdPrinterPort)->text().toStdString(), "KovoCard");
    EXPECT_FALSE(Ctl<QLabel>(d, kIdMessage)->text().isEmpty());
    // A card printer preselects option 1; error mode 2 adds option 4.
    EXPECT_TRUE(Ctl<QRadioButton>(d, kIdOption1)->isChecked());
    EXPECT_TRUE(Shown(d, kIdOption4));
    EXPECT_TRUE(Ctl(d, kIdOk)->isEnabled());
    // The details box of a card printer's paper-out error.
    ASSERT_TRUE(Shown(d, kIdDetails));
    AnswerMessageBox(&boxText);
    Click(d, kIdDetails);
    // The clickable text of option 0 selects it.
    Click(d, kIdOption0Label);
    EXPECT_TRUE(Ctl<QRadioButton>(d, kIdOption0)->isChecked());
    Click(d, kIdOk);
  });
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(boxText.isEmpty());
  EXPECT_HAS(during, "hold-new-jobs");
  const std::string after = Cupsd::PrinterReasons("KovoCard");
  EXPECT_EQ(after.find("hold-new-jobs"), std::string::npos) << after;
  EXPECT_HAS(cupsd.Run("lpstat -p KovoCard").out, "enabled");
}

TEST_F(SampleDriverTest, ConfirmationsAreTickedInOrderBeforeOk) {
  StartMonitor("Kovo Photo", "USB002");
  StateInfo s;
  s.dwDevModelSN = 40;
  s.szPrinterName = "Kovo Photo";
  s.byRibbonColor = 2;  // a panel that does not fit: the three confirmations and the FAQ link
  UrlCatcher links;
  QDesktopServices::setUrlHandler("https", &links, "open");
  QDesktopServices::setUrlHandler("http", &links, "open");
  const int64_t answer = SendError(s, 0x80103, [&](CShowMsgDlg& d) {
    auto* ok = Ctl(d, kIdOk);
    auto* c1 = Ctl<QCheckBox>(d, kIdConfirm1);
    auto* c2 = Ctl<QCheckBox>(d, kIdConfirm2);
    auto* c3 = Ctl<QCheckBox>(d, kIdConfirm3);
    for (QCheckBox* c : {c1, c2, c3}) EXPECT_TRUE(c->isVisibleTo(&d));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(c2->isEnabled());
    Click(d, kIdConfirm2);  // out of order: nothing
    EXPECT_FALSE(c2->isChecked());
    Click(d, kIdConfirm1);
    EXPECT_FALSE(c1->isEnabled());
    EXPECT_TRUE(c2->isEnabled());
    EXPECT_FALSE(ok->isEnabled());
    Click(d, kIdConfirm2);
    EXPECT_FALSE(ok->isEnabled());
    Click(d, kIdConfirm3);
    EXPECT_TRUE(ok->isEnabled());
    // The support link names its address and opens it.
    ASSERT_TRUE(Shown(d, kIdSupportLink));
    const QString url = Ctl<QLabel>(d, kIdSupportLink)->text();
    EXPECT_TRUE(url.startsWith("http")) << url.toStdString();
    Click(d, kIdSupportLink);
    Click(d, kIdOk);
  });
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("http");
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(links.urls.size(), 1u);
}

TEST_F(SampleDriverTest, CountdownLeavesOnlyOptionZero) {
  StartMonitor("Kovo Photo", "USB003");
  StateInfo s;
  s.dwDevModelSN = 40;
  s.szPrinterName = "Kovo Photo";
  s.byErrorMode = 1;
  const int64_t answer = SendError(s, 0x8000, [&](CShowMsgDlg& d) {
    const QString first = Ctl<QLabel>(d, kIdCountdownText)->text();
    EXPECT_FALSE(first.isEmpty());
    // On a slow machine the count may be over before the dialog is seen.
    if (d.CountdownRunning()) {
      EXPECT_TRUE(Shown(d, kIdCountdownText));
      EXPECT_TRUE(Shown(d, kIdCountdownStop));
      EXPECT_TRUE(Shown(d, kIdOption1));
      Click(d, kIdOption1);
    }
    // Sixty periods of the scaled second.
    QElapsedTimer t;
    t.start();
    while (d.CountdownRunning() && t.elapsed() < 30000) QTest::qWait(10);
    EXPECT_FALSE(d.CountdownRunning());
    EXPECT_NE(Ctl<QLabel>(d, kIdCountdownText)->text(), first);
    EXPECT_FALSE(Shown(d, kIdOption1));
    EXPECT_FALSE(Shown(d, kIdCountdownStop));
    EXPECT_TRUE(Ctl<QRadioButton>(d, kIdOption0)->isChecked());
    Click(d, kIdOk);
  });
  EXPECT_EQ(answer, 0);
}

// A 24-bit picture of w x h pixels.
std::string Bmp(int w, int h) {
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t size = 54 + stride * uint32_t(h);
  std::string b(size, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = char(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(w), 4);
  put(22, uint32_t(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (size_t i = 54; i < b.size(); ++i) b[i] = char(0x80 + i % 64);
  return b;
}

// A driver folder without a language file, with a wide first picture, a hostile second one
// and none for the other steps.
class BareDriverTest : public ErrorPathTest {
 protected:
  TempDir dir{"errui-bare"};
  ScopedEnv channelDir{"KOVO_STATUSMON_DIR", dir.File("chan")};
  ScopedEnv driverDir{"KOVO_DRIVER_DIR", dir.Path()};
  ScopedEnv lang{"LC_ALL", "en_US.UTF-8"};
};

// Texts from outside (the queue's name here, the language file's translations) are shown as
// written in every label, never read as markup (a picture tag would load a local file).
TEST_F(BareDriverTest, OutsideTextsAreShownAsWritten) {
  const std::string markup = "<b>Q</b><img src=\"/etc/hostname\">";
  StartMonitor("Kovo Photo", "USB005");
  StateInfo s;
  s.dwDevModelSN = 40;
  s.szPrinterName = markup;
  const int64_t answer = SendError(s, 0x8000, [&](CShowMsgDlg& d) {
    EXPECT_HAS(Ctl<QLabel>(d, kIdPrinterPort)->text().toStdString(), markup);
    for (QLabel* label : d.findChildren<QLabel*>())
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  EXPECT_EQ(answer, 0);
}

TEST_F(BareDriverTest, JamGuideWithoutLanguageFileAndWithBadPicturesRunsToItsEnd) {
  dir.Write("Vmmjam1.bmp", Bmp(500, 40));
  std::string hostile = Bmp(4, 4);
  hostile[22] = '\xff';  // claims a height far beyond the file
  hostile[25] = '\x7f';
  dir.Write("Vmmjam2.bmp", hostile);
  StartMonitor("Kovo Roll", "USB004");
  StateInfo s;
  s.dwDevModelSN = 35;
  s.szPrinterName = "Kovo Roll";
  const int64_t answer = SendError(s, 0x30000, [&](CShowMsgDlg& d) {
    EXPECT_FALSE(Shown(d, kIdOk));
    ASSERT_TRUE(Shown(d, kIdNextStep));
    EXPECT_FALSE(Ctl<QLabel>(d, kIdStepText)->text().isEmpty());
    EXPECT_FALSE(Ctl<QLabel>(d, kIdMessage)->text().isEmpty());
    // Step 1: squeezed to 360 pixels, below the error code line.
    const QRect r = d.PictureRect();
    EXPECT_EQ(r.x(), 10);
    EXPECT_EQ(r.y(), d.ControlHeight(kIdErrorCode) + 10);
    EXPECT_EQ(r.width(), 360);
    EXPECT_EQ(r.height(), 40);
    QString step1 = Ctl<QLabel>(d, kIdStepText)->text();
    Click(d, kIdNextStep);  // step 2: the hostile picture leaves the place empty
    EXPECT_TRUE(d.Picture().isNull());
    EXPECT_NE(Ctl<QLabel>(d, kIdStepText)->text(), step1);
    for (int step = 3; step <= 5; ++step) Click(d, kIdNextStep);
    EXPECT_TRUE(d.Picture().isNull());
    EXPECT_FALSE(Shown(d, kIdCutYes));
    Click(d, kIdNextStep);  // step 6: the cutting choice
    EXPECT_TRUE(Shown(d, kIdCutNo));
    EXPECT_TRUE(Shown(d, kIdCutYes));
    EXPECT_TRUE(Ctl<QRadioButton>(d, kIdCutNo)->isChecked());
    Click(d, kIdNextStep);  // step 7: the end of the guide, no cut
    EXPECT_FALSE(Shown(d, kIdNextStep));
    EXPECT_FALSE(Shown(d, kIdCutYes));
    EXPECT_TRUE(Shown(d, kIdOk));
    EXPECT_TRUE(Ctl(d, kIdOk)->isEnabled());
    // The options come back after the guide hid them all.
    EXPECT_TRUE(Shown(d, kIdOption0Label));
    EXPECT_TRUE(Shown(d, kIdOption1));
    // Esc is Cancel: the dialog closes with the selection it had.
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(FindDialog(), nullptr);
}

}  // namespace
}  // namespace kovo::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The protocol's waits and the dialog's one-second countdown run twenty times faster.
  qputenv("KOVO_TIME_SCALE", "0.05");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The monitor's error path end to end: the status window with its device dialogs serving the
// real channel on the window's thread, as statusmon does, the driver side sending an error from
// another thread and waiting for the answer, the error dialog answered through its widgets on
// the offscreen platform, the emulator on the virtual bus (or on loopback TCP) and a private
// cupsd where the spooler is involved.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "statusmon/driverside/client.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/ui/device_dialogs.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/show_msg_dlg.h"
#include "statusmon/ui/window_channel.h"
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
    m_channel = std::make_unique<WindowChannel>(*m_window);
    std::string error;
    ASSERT_TRUE(m_channel->Start(MonitorTitle(printer, port), &error)) << error;
  }

  void StopMonitor() {
    m_channel.reset();
    m_window.reset();
    m_dialogs.reset();
  }

  // A sender that does not wait: the record and then the error event are written on a raw
  // connection of its own (the record's answer read first); the error's answer is read later.
  int SendErrorNoWait(const StateInfo& record, uint32_t code) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_TRUE(ConnectUnix(fd, ChannelPath(MonitorTitle(m_printer, m_port))));
    const StateInfoBytes bytes = BuildStateInfo(record);
    const auto rec = EncodeRequest(
        {WM_COPYDATA, kCopyDataStateInfo, 0, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    EXPECT_EQ(send(fd, rec.data(), rec.size(), MSG_NOSIGNAL), ssize_t(rec.size()));
    EXPECT_TRUE(AnswerOf(fd).has_value());
    const auto ev = EncodeRequest({WM_KOVO_PRINTER, MSG_SHOW_ERROR_DLG, int64_t(code), {}});
    EXPECT_EQ(send(fd, ev.data(), ev.size(), MSG_NOSIGNAL), ssize_t(ev.size()));
    return fd;
  }
  // The answer on fd, waiting (with the window's loop running) up to ms; none when the
  // connection ended without one or nothing came.
  static std::optional<int64_t> AnswerOf(int fd, int ms = 20000) {
    std::array<uint8_t, kAnswerSize> b{};
    size_t got = 0;
    QElapsedTimer t;
    t.start();
    while (got < b.size() && t.elapsed() < ms) {
      const ssize_t r = recv(fd, b.data() + got, b.size() - got, MSG_DONTWAIT);
      if (r == 0) return std::nullopt;
      if (r > 0)
        got += size_t(r);
      else
        QTest::qWait(5);
    }
    if (got < b.size()) return std::nullopt;
    return DecodeAnswer(b);
  }
  // Waits (with the loop running) until done() holds, at most ms.
  static bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(5);
    return done();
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
  std::unique_ptr<WindowChannel> m_channel;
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
    // The sample driver's own texts for a card printer's paper out.
    const QString message = Ctl<QLabel>(d, kIdMessage)->text();
    EXPECT_TRUE(message.startsWith("Card out or feeding error.\n")) << message.toStdString();
    EXPECT_HAS(message.toStdString(), "- There are cards in the card hopper.");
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
  EXPECT_TRUE(boxText.startsWith("How to load cards:\n")) << boxText.toStdString();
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
    // The count may have begun before the dialog is seen.
    EXPECT_TRUE(first.startsWith("If you do nothing, printing will be cancelled in ") &&
                first.endsWith(" seconds."))
        << first.toStdString();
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

// Every error dialog on screen.
int VisibleDialogs() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    n += qobject_cast<CShowMsgDlg*>(w) && w->isVisible();
  return n;
}

TEST_F(SampleDriverTest, ErrorsThatArriveTogetherGetOneDialogEachInTheirTurn) {
  StartMonitor("Kovo Photo", "USB005");
  StateInfo s;
  s.dwDevModelSN = 40;
  s.szPrinterName = "Kovo Photo";
  constexpr int kErrors = 30;
  constexpr uint32_t kFirst = 0x7F000000;  // codes the catalogue does not know: one option
  std::vector<int> senders;
  for (int i = 0; i < kErrors; ++i) {
    senders.push_back(SendErrorNoWait(s, kFirst + uint32_t(i)));
    QTest::qWait(5);  // each arrives after the one before
  }
  for (int i = 0; i < kErrors; ++i) {
    ASSERT_TRUE(WaitUntil([] { return FindDialog() != nullptr; })) << "dialog " << i;
    EXPECT_EQ(VisibleDialogs(), 1);
    CShowMsgDlg* d = FindDialog();
    EXPECT_HAS(Ctl<QLabel>(*d, kIdErrorCode)->text().toStdString(),
               std::to_string(kFirst + uint32_t(i)));
    // Nobody behind it has an answer yet.
    if (i + 1 < kErrors) {
      char c;
      EXPECT_EQ(recv(senders[size_t(i) + 1], &c, 1, MSG_DONTWAIT | MSG_PEEK), -1);
    }
    Click(*d, kIdCancel);
    ASSERT_TRUE(WaitUntil([d] { return FindDialog() != d; }));
    EXPECT_EQ(AnswerOf(senders[size_t(i)]), 0);
  }
  for (int fd : senders) close(fd);
}

TEST_F(SampleDriverTest, ASilentNetworkPrinterHoldsUpNoOtherSender) {
  Cupsd cupsd;
  std::string why;
  if (!cupsd.Start(&why)) GTEST_SKIP() << "no cupsd here: " << why;
  sim::Server net;
  ASSERT_TRUE(net.Start(""));
  sim::PrinterConfig cfg;
  cfg.model = 40;
  cfg.serial = "NET40";
  sim::Printer* printer = net.AddTcpPrinter(cfg, "127.0.0.1", 0);
  ASSERT_NE(printer, nullptr);
  printer->SetStalled(true);  // takes the ribbon query and never answers it
  ASSERT_TRUE(cupsd.AddSocketQueue("KovoNet", 40, printer->TcpPort(), &why)) << why;
  StartMonitor("KovoNet", "IP_127.0.0.1");
  StateInfo s;
  s.dwDevModelSN = 40;
  s.szPrinterName = "KovoNet";
  s.szPortName = "IP_127.0.0.1";
  s.wszPortName = "IP_127.0.0.1";
  const int sender = SendErrorNoWait(s, 0x80103);
  ASSERT_TRUE(WaitUntil([&] { return printer->CountOf(0x040A) >= 1; }));

  // While the error path waits for the printer, another sender's events are answered at once.
  std::atomic<bool> done{false};
  std::atomic<int64_t> slowestMs{0};
  std::atomic<int> answered{0};
  std::thread other([&] {
    DriverSideClient c;
    if (c.Connect("KovoNet", "IP_127.0.0.1", 5000, nullptr)) {
      c.SetAnswerTimeout(10000);
      for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        int64_t r = 0;
        if (c.SendEvent(MSG_DEVICE_STATUS, 2, &r) != SendStatus::kOk) break;
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count();
        slowestMs = std::max<int64_t>(slowestMs, ms);
        ++answered;
      }
    }
    done = true;
  });
  WaitUntil([&] { return done.load(); });
  other.join();
  EXPECT_EQ(answered.load(), 20);
  // A frame is 16 ms; the rest is room for a loaded machine (the wait itself lasts 30 s).
  EXPECT_LT(slowestMs.load(), 250);
  EXPECT_FALSE(AnswerOf(sender, 0).has_value()) << "the printer has not answered yet";
  net.Stop();  // the printer goes: the error path goes on
  close(sender);
}

// A card printer with another job waiting, on a CUPS queue that the dialog holds: error
// 0x1100000C preselects option 2, which restarts the printer once the dialog is answered.
class CardQueueTest : public SampleDriverTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_cupsd.Start(&why)) GTEST_SKIP() << "no cupsd here: " << why;
    m_bus = std::make_unique<SimBus>();
    m_printer = m_bus->Add(20, "CARD20");
    ASSERT_NE(m_printer, nullptr);
    const sim::QueuedJob jobs[] = {{7, 3}, {8, 3}};
    m_printer->SetQueuedJobs(jobs);
    ASSERT_TRUE(m_cupsd.AddUsbQueue("KovoCard", 20, "CARD20", &why)) << why;
    StartMonitor("KovoCard", "USB001");
    m_record.dwDevModelSN = 20;
    m_record.szPrinterName = "KovoCard";
    m_record.szPortName = "USB001";
    m_record.szSymbolicLink = m_printer->DevicePath();
    m_record.byErrorMode = 2;
    m_record.wFwJobId = 7;
  }
  void TearDown() override {
    StopMonitor();
    m_bus.reset();
  }
  bool QueueFree() {
    return Cupsd::PrinterReasons("KovoCard").find("hold-new-jobs") == std::string::npos;
  }
  // Sends the error and waits for its dialog; returns the sender's connection.
  int OpenDialog() {
    const int fd = SendErrorNoWait(m_record, 0x1100000C);
    EXPECT_TRUE(WaitUntil([] { return FindDialog() != nullptr; }));
    if (CShowMsgDlg* d = FindDialog()) {
      EXPECT_TRUE(Ctl<QRadioButton>(*d, kIdOption2)->isChecked());
    }
    EXPECT_FALSE(QueueFree());
    return fd;
  }
  // After the dialog has gone: the queue is freed and the printer was never restarted.
  void ExpectFreedWithoutPrinterAction() {
    EXPECT_TRUE(WaitUntil([] { return FindDialog() == nullptr; }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return QueueFree(); }, 10000));
    QTest::qWait(300);  // room for a restart that must not come
    EXPECT_EQ(m_printer->CountOf(RESET_PRINTER), 0u);
  }

  Cupsd m_cupsd;
  std::unique_ptr<SimBus> m_bus;
  sim::Printer* m_printer = nullptr;
  StateInfo m_record;
};

TEST_F(CardQueueTest, ASenderThatGoesAwayClosesTheDialogAsCancelDoes) {
  const int sender = OpenDialog();
  close(sender);
  ExpectFreedWithoutPrinterAction();
}

TEST_F(CardQueueTest, TheOkCommandOfAnotherSenderEndsTheDialogAndTheWaitingSenderHearsFirst) {
  const int sender = OpenDialog();
  std::atomic<bool> okAnswered{false};
  std::thread other([&] {
    DriverSideClient c;
    int64_t r = -1;
    if (c.Connect("KovoCard", "USB001", 5000, nullptr) && c.SendOk(&r) == SendStatus::kOk)
      okAnswered = r == 0;
  });
  // The selection as it stood: option 2, told to the driver side as option 1 (a restart it
  // leaves to the monitor, which no longer makes one).
  EXPECT_EQ(AnswerOf(sender), 1);
  WaitUntil([&] { return okAnswered.load(); });
  other.join();
  EXPECT_TRUE(okAnswered);
  ExpectFreedWithoutPrinterAction();
  close(sender);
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
    // The built-in English texts, with no language file.
    EXPECT_EQ(Ctl<QLabel>(d, kIdStepText)->text(),
              "Step 1: Turn the printer off and open the printer door.");
    EXPECT_EQ(Ctl<QLabel>(d, kIdMessage)->text(), "Paper Jam!");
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

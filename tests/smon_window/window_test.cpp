// The status window and the monitor's controls on the offscreen platform.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <array>
#include <atomic>
#include <thread>

#include "localisation/control_tag.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/ui/gradient_progress.h"
#include "statusmon/ui/hyperlink.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/window_channel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/url_catcher.h"

namespace kovo::test {
namespace {

using namespace kovo::smon;

// Packs a record with BuildStateInfo and copies its bytes into a QByteArray, the payload form
// HandleRequest takes for a WM_COPYDATA request of kind kCopyDataStateInfo.
QByteArray Bytes(const StateInfo& s) {
  const StateInfoBytes b = BuildStateInfo(s);
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Each test gets a fresh temporary directory as KOVO_DRIVER_DIR and a fixed English locale;
// members are built in declaration order, so dir exists before driverDir reads its path.
class WindowTest : public ::testing::Test {
 protected:
  TempDir dir{"smonwin"};
  ScopedEnv driverDir{"KOVO_DRIVER_DIR", dir.Path()};
  ScopedEnv lang{"LC_ALL", "en_US.UTF-8"};
};

// Every listed control number must resolve to a widget that reports the same number back through
// ControlId and can be found again by its object name.
TEST_F(WindowTest, EveryControlCarriesItsNumberAndRole) {
  CPrintStateDlg dlg("P", "Q", "", true);
  for (int id : {1002, 1004, 1006, 1009, 1010, 1011, 1014, 1016, 1018, 1019, 1020}) {
    QWidget* w = dlg.Control(id);
    ASSERT_NE(w, nullptr) << id;
    EXPECT_EQ(ControlId(w), id);
    EXPECT_FALSE(w->objectName().isEmpty());
    EXPECT_EQ(dlg.findChild<QWidget*>(w->objectName()), w);
  }
  // The title joins the first two constructor arguments with " :: ".
  EXPECT_EQ(dlg.windowTitle(), "P :: Q");
}

// Construction alone leaves the window hidden; one turn of the event loop shows it.
TEST_F(WindowTest, StartsHiddenThenTheLoopShowsIt) {
  CPrintStateDlg dlg("P", "Q", "", true);
  EXPECT_FALSE(dlg.isVisible());
  QApplication::processEvents();
  EXPECT_TRUE(dlg.isVisible());
  // A record that does not ask for the window hides it again.
  dlg.HandleRequest(WM_COPYDATA, kCopyDataStateInfo, 0, Bytes(StateInfo{}));
  EXPECT_FALSE(dlg.isVisible());
}

// Esc and the close box are both refused; only the OK command ends the window.
TEST_F(WindowTest, EscAndCloseBoxLeaveTheWindowOpenOkEndsIt) {
  CPrintStateDlg dlg("P", "Q", "", true);
  QApplication::processEvents();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_TRUE(dlg.isVisible());
  // close() returns false because the close is ignored.
  EXPECT_FALSE(dlg.close());
  EXPECT_TRUE(dlg.isVisible());
  int ended = -1;
  QObject::connect(&dlg, &CPrintStateDlg::Ended, [&](int r) { ended = r; });
  EXPECT_EQ(dlg.HandleRequest(WM_COMMAND, 2, 0, {}), 0);  // Cancel: nothing
  EXPECT_EQ(ended, -1);
  EXPECT_EQ(dlg.HandleRequest(0x10, 0, 0, {}), 0);  // any other message: nothing
  // OK is answered with 0, and Ended then carries 1, the window hides and the model's timer stops.
  EXPECT_EQ(dlg.HandleRequest(WM_COMMAND, IDOK, 0, {}), 0);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.Model().TimerRunning());
}

TEST_F(WindowTest, RecordAndEventsReachTheControls) {
  CPrintStateDlg dlg("P", "Q", "", true);
  StateInfo s;
  s.szPrinterName = "Kovo Photo 49";
  s.szInfoText = "a.jpg";
  s.nPlane = 4;
  s.nTotalPage = 2;
  s.nTotalCopy = 1;
  s.nPlaneNeedTime = 5;
  s.bShowProgressbar = 1;
  s.bShowTemperature = 1;
  s.dwDevModelSN = 49;
  dlg.HandleRequest(WM_COPYDATA, kCopyDataStateInfo, 0, Bytes(s));
  EXPECT_TRUE(dlg.isVisible());
  auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dlg.Control(id))->text(); };
  auto label = [&](int id) { return qobject_cast<QLabel*>(dlg.Control(id)); };
  EXPECT_EQ(edit(1014), "Kovo Photo 49");
  EXPECT_EQ(edit(1002), "a.jpg");
  EXPECT_EQ(edit(1004), " 1 / 2");
  auto* bar = qobject_cast<QProgressBar*>(dlg.Control(1011));
  // The maximum matches planes × pages × copies × time per plane: 4 × 2 × 1 × 5 = 40.
  EXPECT_EQ(bar->maximum(), 40);
  // One timer tick moves the bar by one step, from 0 to 1.
  dlg.Model().OnTimer();
  EXPECT_EQ(bar->value(), 1);
  EXPECT_EQ(dlg.HandleRequest(WM_KOVO_PRINTER, MSG_TEMPERATURE, 250, {}), 0);
  EXPECT_EQ(label(1020)->text(), "75.0");
  EXPECT_TRUE(label(1019)->isVisibleTo(&dlg));
  // The ribbon label stays hidden until a ribbon count arrives, while the temperature caption
  // shows because bShowTemperature is set.
  EXPECT_FALSE(label(1009)->isVisibleTo(&dlg));
  dlg.HandleRequest(WM_KOVO_PRINTER, MSG_RIBBON_COUNT, 17, {});
  EXPECT_TRUE(label(1009)->isVisibleTo(&dlg));
  EXPECT_EQ(label(1010)->text(), "17");
  dlg.HandleRequest(WM_KOVO_PRINTER, MSG_JOB_FINISHED, 0, {});
  EXPECT_FALSE(dlg.isVisible());

  // A zero range shows an empty bar, never Qt's busy animation.
  s.nPlane = 0;
  dlg.HandleRequest(WM_COPYDATA, kCopyDataStateInfo, 0, Bytes(s));
  EXPECT_LT(bar->minimum(), bar->maximum());
  EXPECT_EQ(bar->value(), bar->minimum());
}

TEST_F(WindowTest, AddedPageWidensTheBarWithoutMovingIt) {
  CPrintStateDlg dlg("P", "Q", "", true);
  StateInfo s;
  s.nPlane = 4;
  s.nTotalPage = 2;
  s.nTotalCopy = 1;
  s.nPlaneNeedTime = 5;
  s.bShowProgressbar = 1;
  dlg.HandleRequest(WM_COPYDATA, kCopyDataStateInfo, 0, Bytes(s));
  auto* bar = qobject_cast<QProgressBar*>(dlg.Control(1011));
  // Three ticks give a value of 3 out of 40 before the page is added.
  for (int i = 0; i < 3; ++i) dlg.Model().OnTimer();
  ASSERT_EQ(bar->value(), 3);
  // The event's value sets the total to 3 pages, so the range grows to 4 × 3 × 1 × 5 = 60 while
  // the value stays where it was.
  dlg.HandleRequest(WM_KOVO_PRINTER, MSG_ADD_1_PAGE, 3, {});
  EXPECT_EQ(bar->maximum(), 60);
  EXPECT_EQ(bar->value(), 3);
}

TEST_F(WindowTest, ContextMenuOpensTheAboutBox) {
  CPrintStateDlg dlg("P", "Q", "", true);
  dlg.show();
  QString item, aboutName;
  // sendEvent blocks inside the menu's own loop, so this timer is the only place the open menu can
  // be read.
  QTimer::singleShot(20, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || menu->actions().isEmpty()) return;
    item = menu->actions().first()->text();
    // Armed before trigger() because trigger() blocks in the About box's modal loop; this nested
    // timer runs inside that loop and accepts the box.
    QTimer::singleShot(20, [&] {
      if (auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        aboutName = about->objectName();
        about->accept();
      }
    });
    menu->actions().first()->trigger();
    menu->close();
  });
  // A mouse-reason event at local point (5, 5), with the matching global position.
  QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&dlg, &ev);
  EXPECT_EQ(item, "About statusmon...");
  EXPECT_EQ(aboutName, "aboutDialog");
  EXPECT_TRUE(dlg.isVisible());
}

// One event through the channel as a driver side sends it; -2 when no answer came.
qint64 SendEvent(const std::string& path, uint32_t code, int64_t value) {
  // Every failure (no connection, short send, closed peer or the receive timeout) leaves got short
  // and yields -2.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{20, 0};  // a bound on a broken window, never reached when it works
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::array<uint8_t, kAnswerSize> answer{};
  size_t got = 0;
  if (ConnectUnix(fd, path)) {
    const std::vector<uint8_t> req = EncodeRequest({WM_KOVO_PRINTER, code, value, {}});
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would
    // otherwise end the whole test process.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
      // The answer may arrive in pieces, so reads accumulate until kAnswerSize bytes are in.
      while (got < answer.size()) {
        const ssize_t r = recv(fd, answer.data() + got, answer.size() - got, 0);
        if (r <= 0) break;
        got += size_t(r);
      }
    }
  }
  close(fd);
  return got == answer.size() ? DecodeAnswer(answer) : -2;
}

TEST_F(WindowTest, RequestsAreServedWhileAModalDialogIsOpen) {
  ScopedEnv runDir{"KOVO_STATUSMON_DIR", dir.File("run")};
  CPrintStateDlg dlg("P", "Q", "", true);
  dlg.show();
  WindowChannel channel(dlg);
  std::string error;
  ASSERT_TRUE(channel.Start(MonitorTitle("P", "Q"), &error)) << error;
  std::atomic<qint64> answer{-1};
  std::thread sender;
  // The driver side sends while the About box's own loop runs on the window's thread.
  QTimer::singleShot(0, [&] {
    sender = std::thread(
        [&] { answer = SendEvent(ChannelPath(MonitorTitle("P", "Q")), MSG_RIBBON_COUNT, 7); });
  });
  QTimer poll;
  int polls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Keeps waiting while no answer came, for at most 2000 polls of 10 ms, about 20 s; after that
    // the box is accepted so the test cannot hang.
    if (answer == -1 && ++polls < 2000) return;
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->accept();
  });
  poll.start(10);
  // Blocks until the poll timer accepts the box, so join below follows a finished send.
  dlg.ShowAbout();  // its own loop runs until the request was answered
  sender.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(kIdRibbonCount))->text(), "7");
}

// Counts the paints of a control and keeps the text it showed last.
class PaintWatch : public QObject {
 public:
  // Counts every Paint of the watched widget and keeps its text at that moment; returning false
  // lets the paint go on. It must be installed on a QLineEdit only, as the cast assumes.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      painted = qobject_cast<QLineEdit*>(o)->text();
    }
    return false;
  }
  int paints = 0;
  QString painted;
};

TEST_F(WindowTest, ABurstOfEventsIsPaintedOnceAFrameEndingWithTheLatestState) {
  CPrintStateDlg dlg("P", "Q", "", true);
  dlg.show();
  auto* page = qobject_cast<QLineEdit*>(dlg.Control(kIdPageCounter));
  PaintWatch watch;
  page->installEventFilter(&watch);
  // Waits for the first paint so later counts start from a window already on screen.
  QTRY_VERIFY(watch.paints > 0);  // the first paint of the shown window
  constexpr int kEvents = 50;
  const int before = watch.paints;
  for (int i = 1; i <= kEvents; ++i) {
    dlg.HandleRequest(WM_KOVO_PRINTER, MSG_PRINT_ONE_PAGE, i, {});
    // One loop turn per request, in which a paint could happen after each of them.
    QCoreApplication::processEvents();  // what the window's loop does between two requests
  }
  // The last paint must show the final page number, " 50".
  QTRY_COMPARE(watch.painted, QString(" %1").arg(kEvents));
  // Without the frame limit every request would be followed by a paint of its own.
  EXPECT_LT(watch.paints - before, kEvents);
}

TEST_F(WindowTest, ABurstThroughTheChannelLaysTheTextOutOnceAFrameAndShowsTheLatest) {
  ScopedEnv runDir{"KOVO_STATUSMON_DIR", dir.File("run")};
  CPrintStateDlg dlg("P", "Q", "", true);
  dlg.show();
  auto* page = qobject_cast<QLineEdit*>(dlg.Control(kIdPageCounter));
  PaintWatch watch;
  page->installEventFilter(&watch);
  QTRY_VERIFY(watch.paints > 0);
  int textChanges = 0;
  QObject::connect(page, &QLineEdit::textChanged, [&] { ++textChanges; });
  WindowChannel channel(dlg);
  std::string error;
  ASSERT_TRUE(channel.Start(MonitorTitle("P", "Q"), &error)) << error;
  // One connection, each event sent once the previous one is answered, as a driver side does.
  constexpr int kEvents = 200;
  // Written by the sender thread and read here after join, hence atomic.
  std::atomic<int> answered{0};
  QEventLoop loop;
  std::thread sender([&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!ConnectUnix(fd, ChannelPath(MonitorTitle("P", "Q")))) return;
    for (int i = 1; i <= kEvents; ++i) {
      const auto req = EncodeRequest({WM_KOVO_PRINTER, MSG_PRINT_ONE_PAGE, i, {}});
      std::array<uint8_t, kAnswerSize> a{};
      // MSG_WAITALL waits for the whole answer; any short send, short read or non-zero answer ends
      // the burst, and the assertion on answered then fails.
      if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()) ||
          recv(fd, a.data(), a.size(), MSG_WAITALL) != ssize_t(a.size()) || DecodeAnswer(a) != 0)
        break;
      ++answered;
    }
    close(fd);
    // Queued so the quit runs on the loop's own thread once the sender is done.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // Bounds the loop at 20 s should the sender never finish.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();  // the window's loop, as in the program: QTRY's waits would sleep between turns
  sender.join();
  ASSERT_EQ(answered.load(), kEvents);
  QTRY_COMPARE(watch.painted, QString(" %1").arg(kEvents));
  EXPECT_EQ(page->text(), QString(" %1").arg(kEvents));
  // Once a request would be a layout and an update for every event.
  EXPECT_LT(textChanges, kEvents / 4);
}

TEST(GradientProgressCtrl, PaintsBandsUpToThePositionAndTheValue) {
  CGradientProgressCtrl bar;
  // With 510 pixels over a range of 0 to 100, position 50 fills about the first 255 pixels.
  bar.resize(510, 20);
  bar.style.backgroundColor = 0x000000;
  bar.SetRange(0, 100);
  bar.SetPos(50);
  QImage img = bar.Render();
  EXPECT_EQ(img.pixelColor(0, 10), QColor(0xFF, 0xFF, 0x64));  // start colour at the start
  EXPECT_EQ(img.pixelColor(300, 10), QColor(0, 0, 0));         // background beyond
  bar.style.reverse = true;
  img = bar.Render();
  // Reversed, the fill starts at the right edge, so pixel 509 shows a colour next to the start
  // colour and pixel 100 the background.
  EXPECT_EQ(img.pixelColor(509, 10), QColor(0xFF, 0xFE, 0x63));  // anchored at the far end
  EXPECT_EQ(img.pixelColor(100, 10), QColor(0, 0, 0));
  bar.SetPos(100);  // at the upper bound only the button face shows
  img = bar.Render();
  // At the maximum both ends show the palette's button colour rather than any band.
  EXPECT_EQ(img.pixelColor(509, 10), bar.palette().color(QPalette::Button));
  EXPECT_EQ(img.pixelColor(0, 10), bar.palette().color(QPalette::Button));

  bar.style.gradient = false;
  bar.showPosition = true;
  bar.SetPos(42);
  img = bar.Render();
  bool white = false;
  // Any white pixel counts as the drawn value, since its exact place is not fixed here.
  for (int x = 0; x < 510 && !white; ++x)
    for (int y = 0; y < 20 && !white; ++y) white = img.pixelColor(x, y) == QColor(Qt::white);
  EXPECT_TRUE(white);  // the value drawn in the text colour
}

TEST(HyperLink, ColoursTooltipFitAndClickOpensThroughTheDesktop) {
  // The desktop's handler for the scheme, as xdg-open would be.
  UrlCatcher catcher;
  // Routes every https open to the catcher's "open" slot, so a click is recorded instead of
  // starting a browser.
  QDesktopServices::setUrlHandler("https", &catcher, "open");

  QWidget parent;
  auto* link = new CHyperLink(&parent);
  link->setText("Support");
  link->setGeometry(100, 10, 300, 30);
  link->setAlignment(Qt::AlignRight);
  link->SetURL("https://support.example.org/kovo");
  EXPECT_EQ(link->toolTip(), "https://support.example.org/kovo");
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(link->font().underline());
  // The label shrinks to its text plus one pixel.
  const int width = QFontMetrics(link->font()).horizontalAdvance("Support") + 1;
  EXPECT_EQ(link->width(), width);
  // Right alignment keeps the right edge at 100 + 300 − 1 = 399 while the width shrinks.
  EXPECT_EQ(link->geometry().right(), 399);  // right-aligned keeps its right edge
  EXPECT_EQ(link->CurrentColor(), QColor(0, 0, 0xEE));

  parent.show();
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(link, &enter);
  EXPECT_TRUE(link->IsOver());
  EXPECT_EQ(link->CurrentColor(), link->palette().color(QPalette::Highlight));
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0].toString(), "https://support.example.org/kovo");
  EXPECT_TRUE(link->GetVisited());
  QEvent leave(QEvent::Leave);
  // After the click and the leave, the link takes its visited colour rather than the default one.
  QApplication::sendEvent(link, &leave);
  EXPECT_FALSE(link->IsOver());
  EXPECT_EQ(link->CurrentColor(), QColor(0x55, 0x1A, 0x8B));
  // Removed while the local catcher still exists, so no later open reaches a destroyed object.
  QDesktopServices::unsetUrlHandler("https");

  // Attached to a label with text only: the text becomes the address.
  CHyperLink plain;
  plain.setText("https://example.org/");
  // Attach with no URL set takes the label's text as the address.
  plain.Attach();
  EXPECT_EQ(plain.GetURL(), "https://example.org/");
  plain.SetUnderline(false);
  EXPECT_FALSE(plain.font().underline());
}

}  // namespace
}  // namespace kovo::test

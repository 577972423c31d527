/*
 * Builds and runs the status window: a grid of read-only fields, a progress bar, and ribbon and
 * temperature labels, each registered by id so CPrintStateModel can drive them through
 * SetControlText, ShowControl and the progress setters. Driver-side requests enter through
 * HandleRequest or ServeRequest, pass to Dispatch and then to the model, and each one is traced.
 * Within ServeRequest, line-edit texts changed less than a frame after the last paint are queued
 * and written at the frame's end, and every other change flushes that queue first. After EndDialog
 * the window stays hidden and answers each request with 0.
 */
#include "statusmon/ui/print_state_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <utility>

#include "localisation/control_tag.h"
#include "localisation/translate_qt.h"
#include "platform/clock.h"
#include "statusmon/ui/window_place.h"

namespace kovo::smon {
namespace {

// The program's string resources: the About item (101) and the About box's lines.
constexpr const char* kAboutItem = "About statusmon...";
constexpr const char* kProductLine = "Kovo print status monitor";

// The explicit length keeps any embedded zero bytes and does not rely on a terminator.
QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// NoFocus keeps the fields from taking the keyboard focus or showing a text cursor.
QLineEdit* ReadOnlyEdit() {
  auto* e = new QLineEdit;
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::NoFocus);
  return e;
}

}  // namespace

QIcon StatusMonIcon() {
  // The icon is drawn once, on first use. Each size paints the same 64-unit drawing scaled down,
  // so 16 pixels uses a factor of 0.25.
  static const QIcon icon = [] {
    QIcon result;
    for (int size : {16, 32, 48, 64, 128}) {
      QPixmap pm(size, size);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(size / 64.0, size / 64.0);
      // A small printer: paper in, body, a green progress light.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(250, 250, 250));
      p.drawRect(18, 6, 28, 22);
      p.setBrush(QColor(55, 90, 140));
      p.drawRoundedRect(6, 24, 52, 26, 6, 6);
      p.setBrush(QColor(235, 235, 235));
      p.drawRect(16, 44, 32, 14);
      p.setBrush(QColor(80, 200, 100));
      p.drawEllipse(QPointF(48, 32), 3.5, 3.5);
      p.setPen(QPen(QColor(120, 120, 120), 1.5));
      p.drawLine(20, 50, 44, 50);
      p.drawLine(20, 54, 38, 54);
      result.addPixmap(pm);
    }
    return result;
  }();
  return icon;
}

CPrintStateDlg::CPrintStateDlg(const std::string& printerName, const std::string& portName,
                               const std::string& modelExt, bool hideDlg, DeviceDialogs* dialogs)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  // If no dialogs object is given, the model uses the window's own m_noDialogs member, so it
  // always has one to call.
  m_model = std::make_unique<CPrintStateModel>(*this, dialogs ? *dialogs : m_noDialogs, printerName,
                                               portName, modelExt, hideDlg);
  Build();
  setWindowIcon(StatusMonIcon());
  // Build runs before Init so that every control the model addresses by id already exists.
  m_model->Init(TheClock().NowMs());
  setWindowTitle(Q(m_model->Title()));
  m_timer.setInterval(int(CPrintStateModel::TimerPeriodMs()));
  // A coarse timer may fire a little early; the tick would then come late, two at once.
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, [this] { m_model->PumpTimer(TheClock().NowMs()); });
  m_timer.start();
  m_paintTimer.setSingleShot(true);
  connect(&m_paintTimer, &QTimer::timeout, this, &CPrintStateDlg::PaintNow);
  // A dialog still hidden when its loop first runs idle is shown: the window appears at
  // start-up even though it starts hidden.
  QTimer::singleShot(0, this, [this] {
    // The m_ended check keeps a window that was ended before its first idle moment from appearing.
    if (!m_ended && !isVisible()) show();
  });
}

CPrintStateDlg::~CPrintStateDlg() = default;

// The tag is what TranslateWindowItems and tracing rely on; the map lets Control(id) find the
// widget later.
void CPrintStateDlg::AddControl(int id, QWidget* w, const char* role) {
  TagControl(w, id, role);
  m_controls.insert(id, w);
}

void CPrintStateDlg::Build() {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  int row = 0;
  // Each single field spans columns 1 to 3, so it lines up with the Page and Copy pair below.
  auto addRow = [&](const char* label, int id, const char* role) {
    auto* edit = ReadOnlyEdit();
    AddControl(id, edit, role);
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(edit, row, 1, 1, 3);
    ++row;
  };
  addRow("Printer:", kIdPrinterName, "printerName");
  addRow("Port:", kIdPortName, "portName");
  addRow("Document:", kIdInfoText, "infoText");

  auto* page = ReadOnlyEdit();
  auto* copy = ReadOnlyEdit();
  AddControl(kIdPageCounter, page, "pageCounter");
  AddControl(kIdCopyCounter, copy, "copyCounter");
  grid->addWidget(new QLabel("Page:"), row, 0);
  grid->addWidget(page, row, 1);
  grid->addWidget(new QLabel("Copy:"), row, 2);
  grid->addWidget(copy, row, 3);
  ++row;
  addRow("Status:", kIdStatusText, "statusText");
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  m_progress = new QProgressBar;
  m_progress->setTextVisible(false);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  AddControl(kIdProgress, m_progress, "progress");

  auto* ribbonLabel = new QLabel;
  auto* ribbonCount = new QLabel;
  auto* tempLabel = new QLabel;
  auto* temp = new QLabel;
  AddControl(kIdRibbonLabel, ribbonLabel, "ribbonLabel");
  AddControl(kIdRibbonCount, ribbonCount, "ribbonCount");
  AddControl(kIdTemperatureLabel, tempLabel, "temperatureLabel");
  AddControl(kIdTemperature, temp, "temperature");
  // These labels stay hidden until the model calls ShowControl for their ids.
  ribbonLabel->hide();
  ribbonCount->hide();
  tempLabel->hide();
  auto* extras = new QHBoxLayout;
  extras->addWidget(ribbonLabel);
  extras->addWidget(ribbonCount);
  extras->addStretch(1);
  extras->addWidget(tempLabel);
  extras->addWidget(temp);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(14, 12, 14, 12);
  top->addLayout(grid);
  top->addSpacing(4);
  top->addWidget(m_progress);
  top->addLayout(extras);
  setMinimumWidth(440);
}

// Only line edits can be queued; a label is written at once. Within a frame of the last paint, a
// second text for the same id replaces the queued one: "A" then "B" leaves one entry, "B". A text
// equal to what the field already shows is not queued.
void CPrintStateDlg::SetControlText(int id, const std::string& text) {
  QWidget* w = Control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    QString q = Q(text);
    if (m_coalesceTexts && PaintedWithinFrame()) {
      const auto it = std::find_if(m_pendingTexts.begin(), m_pendingTexts.end(),
                                   [id](const auto& p) { return p.first == id; });
      if (it != m_pendingTexts.end())
        it->second = std::move(q);
      else if (e->text() != q)
        m_pendingTexts.emplace_back(id, std::move(q));
      // The paint this change waits for is at most a frame away.
      if (!m_pendingTexts.empty()) PaintAtFrameEnd();
      return;
    }
    // Queued texts are written before this one so that the fields never show a later change beside
    // an older one.
    FlushTexts();
    if (e->text() != q) {
      e->setText(q);
      // Cursor position 0 shows the start of a text too long for the field.
      e->setCursorPosition(0);
    }
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    FlushTexts();
    l->setText(Q(text));
  }
}

void CPrintStateDlg::FlushTexts() {
  for (const auto& [id, text] : m_pendingTexts) {
    auto* e = qobject_cast<QLineEdit*>(Control(id));
    if (e && e->text() != text) {
      e->setText(text);
      e->setCursorPosition(0);
    }
  }
  m_pendingTexts.clear();  // keeps its buffer: a stream of requests allocates no list
}

// Each of the setters below flushes first for the same reason as the direct path in
// SetControlText.
void CPrintStateDlg::ShowControl(int id) {
  FlushTexts();
  if (QWidget* w = Control(id)) w->show();
}

// For example, with position 150 and a new range of 0 to 100, the bar shows 100. A range of 5 to 5
// becomes 0 to 1 with the bar at 0.
void CPrintStateDlg::SetProgressRange(int lower, int upper) {
  FlushTexts();
  // The bar keeps its position (a page added mid-job must not throw it back to the start).
  const int pos = m_progress->value();
  // An empty or reversed range shows an empty bar; Qt would animate a busy bar for 0..0.
  if (upper <= lower)
    m_progress->setRange(0, 1);
  else
    m_progress->setRange(lower, upper);
  m_progress->setValue(std::clamp(pos, m_progress->minimum(), m_progress->maximum()));
}

void CPrintStateDlg::SetProgressPos(int pos) {
  FlushTexts();
  m_progress->setValue(std::clamp(pos, m_progress->minimum(), m_progress->maximum()));
}

// Once the window has ended, nothing shows it again.
void CPrintStateDlg::ShowWindow(bool visible) {
  FlushTexts();
  if (m_ended) return;
  setVisible(visible);
}

void CPrintStateDlg::TranslateItems(const CMultiLang& lang) {
  FlushTexts();
  TranslateWindowItems(this, lang);
}

void CPrintStateDlg::BringToFront() {
  FlushTexts();
  // The size is recomputed first so that centring uses the size the current texts need.
  adjustSize();
  CentreAndRaise(this);
}

// m_ended is set before anything else, so the delayed first show, ShowWindow and Dispatch all do
// nothing from here on.
void CPrintStateDlg::EndDialog(int result) {
  FlushTexts();
  m_ended = true;
  m_timer.stop();
  hide();
  setResult(result);
  emit Ended(result);
}

uint64_t CPrintStateDlg::BeginError(quint32 code, qint64 value,
                                    std::function<void(qint64)> answer) {
  // After the end, an error is answered with 0 at once and gets number 0, which AbortError
  // ignores.
  if (m_ended) {
    Trace(WM_KOVO_PRINTER, code, value, 0);
    answer(0);
    return 0;
  }
  // The answer is wrapped so that the trace records the choice that was finally made, and the
  // callback is copied into the wrapper.
  return m_model->OnErrorEvent(code, value, [this, code, value, answer](int64_t choice) {
    Trace(WM_KOVO_PRINTER, code, value, choice);
    answer(choice);
  });
}

void CPrintStateDlg::AbortError(uint64_t number) {
  if (number) m_model->Dialogs().AbortDeviceError(number);
}

// Asks every open error to stop, then polls every 5 ms until none is pending or kEndGraceMs has
// passed. It then calls then exactly once and deletes the timer.
void CPrintStateDlg::EndErrors(std::function<void()> then) {
  DeviceDialogs& dialogs = m_model->Dialogs();
  dialogs.AbortAllDeviceErrors();
  auto* wait = new QTimer(this);
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  connect(wait, &QTimer::timeout, this, [wait, since, &dialogs, then = std::move(then)] {
    if (dialogs.DeviceErrorsPending() != 0 && since->elapsed() < kEndGraceMs) return;
    wait->stop();
    wait->deleteLater();
    then();
  });
  wait->start(5);
}

// Queued texts are flushed after each request, so a request served here never leaves a text
// waiting for the paint timer.
qint64 CPrintStateDlg::HandleRequest(quint32 message, quint32 wparam, qint64 lparam,
                                     const QByteArray& payload) {
  const qint64 result = Dispatch(message, wparam, lparam, payload);
  FlushTexts();
  Trace(message, wparam, lparam, result);
  return result;
}

qint64 CPrintStateDlg::ServeRequest(quint32 message, quint32 wparam, qint64 lparam,
                                    const QByteArray& payload) {
  // The previous flag is restored rather than cleared, so a request served inside another keeps
  // the outer setting. No flush happens here; queued texts wait for PaintNow unless tracing or
  // snapshots flush them.
  const bool outer = std::exchange(m_coalesceTexts, true);
  const qint64 result = Dispatch(message, wparam, lparam, payload);
  m_coalesceTexts = outer;
  Trace(message, wparam, lparam, result);
  return result;
}

void CPrintStateDlg::Snapshot(quint32 message, quint32 wparam) {
  // The folder is read once. Each image is named dir/statusmon-NNN-name.locale.png; for example,
  // the third image, a record with LANG=de_DE.UTF-8, becomes statusmon-003-record.de_DE.png.
  static const QString dir = QString::fromLocal8Bit(qgetenv("KOVO_STATUSMON_SNAPSHOTS"));
  if (dir.isEmpty() || !isVisible()) return;
  FlushTexts();
  // Printer events are named after their event code, or "event" when the code has no name; every
  // other message is "command".
  const char* name = message == WM_COPYDATA ? "record" : EventCodeName(wparam);
  if (message != WM_COPYDATA && message != WM_KOVO_PRINTER) name = "command";
  QString locale = QString::fromLocal8Bit(qgetenv("LC_ALL"));
  if (locale.isEmpty()) locale = QString::fromLocal8Bit(qgetenv("LANG"));
  locale = locale.section('.', 0, 0);
  if (locale.isEmpty()) locale = "C";
  grab().save(QString("%1/statusmon-%2-%3.%4.png")
                  .arg(dir)
                  .arg(++m_snapshots, 3, 10, QChar('0'))
                  .arg(QString::fromLatin1(name ? name : "event").toLower(), locale));
}

// A line holds the request and result, then one tab-separated entry per control: its id, "h" when
// it is hidden, "=" and its text. The file is opened and closed for every line.
void CPrintStateDlg::Trace(quint32 message, quint32 wparam, qint64 lparam, qint64 result) {
  Snapshot(message, wparam);
  static const QByteArray path = qgetenv("KOVO_STATUSMON_TRACE");
  if (path.isEmpty()) return;
  FlushTexts();  // the line shows what the window shows once painted
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  QString line = QString("request=%1,%2,%3 result=%4 visible=%5 progress=%6/%7")
                     .arg(message)
                     .arg(wparam)
                     .arg(lparam)
                     .arg(result)
                     .arg(isVisible() ? 1 : 0)
                     .arg(m_progress->value())
                     .arg(m_progress->maximum());
  for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
    QString text;
    if (auto* e = qobject_cast<QLineEdit*>(it.value())) text = e->text();
    if (auto* l = qobject_cast<QLabel*>(it.value())) text = l->text();
    line += QString("\t%1%2=%3").arg(it.key()).arg(it.value()->isVisibleTo(this) ? "" : "h", text);
  }
  f.write(line.toUtf8() + "\n");
}

// The payload span points into the caller's array and is valid only for the length of the
// OnCopyData call.
qint64 CPrintStateDlg::Dispatch(quint32 message, quint32 wparam, qint64 lparam,
                                const QByteArray& payload) {
  if (m_ended) return 0;
  switch (message) {
    case WM_COPYDATA:
      m_model->OnCopyData(wparam, std::span(reinterpret_cast<const uint8_t*>(payload.constData()),
                                            size_t(payload.size())));
      return 0;
    case WM_KOVO_PRINTER:
      return m_model->OnPrinterMessage(wparam, lparam);
    case WM_COMMAND:
      // Only IDOK with an lparam of 0 reaches OnOk; any other command is answered with 0 and has
      // no effect.
      if (wparam == IDOK && lparam == 0) m_model->OnOk();
      return 0;
    default:
      return 0;
  }
}

bool CPrintStateDlg::event(QEvent* e) {
  if (e->type() != QEvent::UpdateRequest) return QDialog::event(e);
  // A burst of driver-side events must not wait for a paint after each answer: a paint within
  // a frame of the last one is put off to the end of that frame, which then shows the latest
  // state. The first change after a quiet spell still paints at once.
  if (PaintedWithinFrame()) {
    PaintAtFrameEnd();
    return true;
  }
  // Every paint that actually runs restarts the frame clock that PaintedWithinFrame measures.
  m_sincePaint.start();
  return QDialog::event(e);
}

// The delay is what remains of the frame: kFrameMs minus the time since the last paint, and never
// below zero. A timer that is already running is left as it is, so a burst produces one paint.
void CPrintStateDlg::PaintAtFrameEnd() {
  if (!m_paintTimer.isActive())
    m_paintTimer.start(int(std::max<qint64>(0, kFrameMs - m_sincePaint.elapsed())));
}

// Before the first paint the clock is invalid, so the first change always paints at once.
bool CPrintStateDlg::PaintedWithinFrame() const {
  return m_sincePaint.isValid() && m_sincePaint.elapsed() < kFrameMs;
}

void CPrintStateDlg::PaintNow() {
  FlushTexts();
  m_sincePaint.start();
  QEvent update(QEvent::UpdateRequest);
  // The update goes straight to the base class, skipping this class's event, so it cannot be put
  // off again.
  QDialog::event(&update);
}

void CPrintStateDlg::closeEvent(QCloseEvent* e) {
  // The window cannot be closed from its title bar; only EndDialog hides it for good.
  e->ignore();
}

void CPrintStateDlg::contextMenuEvent(QContextMenuEvent* e) {
  const QString item = Q(m_model->Lang().GetString(kAboutItem));
  // Without the About string in the language data, no menu appears at all.
  if (item.isEmpty()) return;
  QMenu menu(this);
  menu.addAction(StatusMonIcon(), item, this, &CPrintStateDlg::ShowAbout);
  menu.exec(e->globalPos());
}

void CPrintStateDlg::ShowAbout() {
  CAboutDlg about(m_model->Lang(), this);
  about.exec();
}

// Tag 100 and the call to TranslateWindowItems translate the box's texts, and the fixed size is at
// least 300 pixels wide.
CAboutDlg::CAboutDlg(const CMultiLang& lang, QWidget* parent) : QDialog(parent) {
  TagControl(this, 100, "aboutDialog");
  setWindowTitle("About statusmon");
  auto* icon = new QLabel;
  icon->setPixmap(StatusMonIcon().pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop);
  auto* name = new QLabel("statusmon " KOVO_VERSION);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* product = new QLabel(kProductLine);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("ok");
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(product);
  text->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(8);
  row->addLayout(text, 1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(row);
  top->addWidget(buttons);
  TranslateWindowItems(this, lang);
  setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

}  // namespace kovo::smon

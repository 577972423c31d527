/*
 * Implements the Renova update window: a version grid, a message area, a per-printer list and the
 * buttons, plus the view calls through which the session and the plug-and-burn pool report. Work
 * that talks to printers is posted to the session's thread. Results come back to the window's
 * thread by queued invocation or through OnWindowThread. Open must follow construction; its checks
 * end in OnOpened, which starts device watching and switches to plug-and-burn mode when the
 * session says so. In that mode each arriving printer gets a pool worker and a list row; otherwise
 * arrivals go to the session. Exit waits while pool workers run, and the destructor keeps taking
 * events until every worker and the session thread have ended.
 */
#include "renova/ui/renova_dlg.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "localisation/control_tag.h"
#include "localisation/translate_qt.h"
#include "model/model_groups.h"
#include "model/model_table.h"
#include "renova/engine/plug_and_burn_pool.h"
#include "renova/engine/renova_session.h"
#include "renova/engine/write_plan.h"
#include "renova/ui/dialogs/renova_dialogs.h"
#include "renova/ui/update_folder_dlg.h"
#include "renova/ui/widgets.h"
#include "usblink/transport.h"

#ifndef KOVO_VERSION
// Without a defined version, the About box shows "0".
#define KOVO_VERSION "0"
#endif

namespace kovo {

namespace {

// Uses the explicit length, so a view without a terminating NUL, or one with NULs inside, is
// converted as it stands.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Columns of the per-printer list.
enum Column { kColPrinter, kColModel, kColVersion, kColPhase, kColSent, kColOutcome };
// Row data: whether the printer was updated in this window's life, whether its outcome is
// final, and how it counts in the closing line.
constexpr int kRoleUpdated = Qt::UserRole + 1;
// Set from the report's Final(); the closing line waits until every row has it.
constexpr int kRoleFinal = Qt::UserRole + 2;
// The value indexes a three-element array in ShowFinishedLine, so it must stay within 0 to 2.
constexpr int kRoleCount = Qt::UserRole + 3;  // 0 updated, 1 skipped, 2 failed

}  // namespace

// Draws the icon in code at 64 by 64: a rounded blue square holding an orange arrow that points
// down.
QIcon RenovaIcon() {
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3a, 0x5f, 0x8f));
  p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
  p.setBrush(QColor(0xf0, 0x8c, 0x1a));
  QPolygonF arrow{{32, 50}, {16, 32}, {26, 32}, {26, 12}, {38, 12}, {38, 32}, {48, 32}};
  p.drawPolygon(arrow);
  return QIcon(pm);
}

// On the window's thread, f runs at once. From another thread it is queued to this object, and
// with wait set the caller blocks until f has run. Calls from other threads are dropped once
// m_closing is set.
template <class F>
void CRenovaDlg::OnWindowThread(F&& f, bool wait) {
  if (QThread::currentThread() == thread()) {
    f();
    return;
  }
  if (m_closing) return;
  QMetaObject::invokeMethod(this, std::forward<F>(f),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

// m_backend falls back to DefaultBackend when the options name no backend. The user's language
// table and an English table are both loaded for Tr.
CRenovaDlg::CRenovaDlg(const RenovaWindowOptions& opt, QWidget* parent)
    : QDialog(parent), m_opt(opt), m_backend(opt.backend ? opt.backend : &DefaultBackend()) {
  m_lang.LoadIniResource();
  m_lang.SetSection(CMultiLang::GetLanguageCode());
  m_eng.LoadIniResource();
  m_eng.SetSection("eng");
  // The window opens the settings dialogs, the colour-mode chooser and message boxes only through
  // these members, so assigning other callables changes what is shown.
  openSettings = [this](SettingsKind kind, int section) {
    return kind == SettingsKind::kAdvanced ? ShowAdvanceSettingDialog(m_opt.exeDir, section, this)
                                           : ShowSettingDialog(m_opt.exeDir, section, this);
  };
  chooseColorMode = [this](uint32_t model, int section, const std::string& current) {
    int mode = -1;
    // A cancelled chooser gives -1, which ChooseColorMode treats as no change.
    if (!ShowColorModeDialog(m_opt.exeDir, model, section, QString::fromStdString(current), &mode,
                             this))
      return -1;
    return mode;
  };
  showMessageBox = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
    std::unique_ptr<QMessageBox> box(MakeMessageBox(icon, title, text));
    box->exec();
  };
  // The widgets exist before the session and the pool are built with this window as their view.
  Build();
  m_session = std::make_unique<CRenovaSession>(this, opt.backend);
  m_pool = std::make_unique<PlugAndBurnPool>(opt.exeDir, *this, opt.backend);
  // Started by reject while plug-and-burn workers run. Every 100 ms it checks the pool and closes
  // the window once none is left.
  m_exitPoll = new QTimer(this);
  m_exitPoll->setInterval(100);
  connect(m_exitPoll, &QTimer::timeout, this, [this] {
    if (m_pool->Running() == 0) CloseNow();
  });
}

CRenovaDlg::~CRenovaDlg() {
  // Setting m_closing first stops new cross-thread calls and makes the queued window steps return
  // early. Dropping the watch ends device notices before the wait.
  m_closing = true;
  m_watch.reset();
  // Workers may be waiting for this thread to take a report: keep taking them until all end.
  while ((m_pool && m_pool->Running() > 0) || (m_session && m_session->WorkerThreadActive())) {
    // Processing events lets the blocking calls of workers complete so they can end. The short
    // sleep keeps the loop from spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // The pool is destroyed before the session, and both only after every worker has ended.
  m_pool.reset();
  m_session.reset();
}

void CRenovaDlg::Build() {
  setWindowTitle("Renova");
  setWindowIcon(RenovaIcon());
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  // The About entry lives in the window's context menu (ActionsContextMenu).
  auto* about = new QAction("&About Renova...", this);
  TagControl(about, 16, "aboutAction");
  connect(about, &QAction::triggered, this, &CRenovaDlg::ShowAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // Each control gets a numeric id and an object name before TranslateWindowItems runs at the end
  // of Build.
  m_start = TagControl(new QPushButton("START"), 1, "startButton");
  m_exit = TagControl(new QPushButton("Exit"), 2, "exitButton");
  m_colorMode = TagControl(new QPushButton("Change Color Mode"), 1009, "colorModeButton");
  m_messageArea = TagControl(new QLabel, 1001, "messageArea");
  m_animation = TagControl(new CUpdateAnimation, 1002, "animation");
  m_model = TagControl(new QLabel, 1003, "modelName");
  m_newVersion = TagControl(new QLabel, 1004, "newVersion");
  m_curVersion = TagControl(new QLabel("N/A"), 1005, "currentVersion");
  m_binSA = TagControl(new QLabel, 1006, "binStandaloneVersion");
  m_devSA = TagControl(new QLabel, 1007, "deviceStandaloneVersion");
  m_curVersionLabel = TagControl(new CClickLabel("Current Version:"), 1008, "currentVersionLabel");
  m_devCypress = TagControl(new QLabel, 1010, "deviceCypressVersion");
  m_binCypress = TagControl(new QLabel, 1011, "binCypressVersion");
  m_engineLabel = TagControl(new QLabel("Engine:"), 1012, "engineLabel");
  m_cypressLabel = TagControl(new QLabel("Cypress:"), 1013, "cypressLabel");
  m_saLabel = TagControl(new QLabel("SA:"), 1014, "saLabel");
  m_warning = TagControl(new QLabel, 1015, "warningField");
  m_modelCaption = new QLabel("Model:");
  m_newVersionCaption = new QLabel("New Version:");

  m_start->setDefault(true);
  m_curVersionLabel->setCursor(Qt::PointingHandCursor);
  m_messageArea->setWordWrap(true);
  m_messageArea->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_messageArea->setMinimumHeight(96);
  m_messageArea->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont warnFont("Arial", 12);
  m_warning->setFont(warnFont);
  m_warning->setStyleSheet("color: red;");
  m_warning->setWordWrap(true);
  // Version labels can be selected for copying and keep at least 60 pixels of width.
  for (QLabel* l :
       {m_model, m_newVersion, m_curVersion, m_binSA, m_devSA, m_devCypress, m_binCypress}) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumWidth(60);
  }
  QFont bold = m_model->font();
  bold.setBold(true);
  m_model->setFont(bold);

  // Versions: engine column always, standalone and USB-controller columns when asked for.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->addWidget(m_modelCaption, 0, 0);
  grid->addWidget(m_model, 0, 1, 1, 3);
  grid->addWidget(m_engineLabel, 1, 1);
  grid->addWidget(m_saLabel, 1, 2);
  grid->addWidget(m_cypressLabel, 1, 3);
  grid->addWidget(m_newVersionCaption, 2, 0);
  grid->addWidget(m_newVersion, 2, 1);
  grid->addWidget(m_binSA, 2, 2);
  grid->addWidget(m_binCypress, 2, 3);
  grid->addWidget(m_curVersionLabel, 3, 0);
  grid->addWidget(m_curVersion, 3, 1);
  grid->addWidget(m_devSA, 3, 2);
  grid->addWidget(m_devCypress, 3, 3);
  grid->setColumnStretch(3, 1);

  auto* box = new QFrame;
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->addWidget(m_animation, 0, Qt::AlignTop);
  boxRow->addWidget(m_messageArea, 1);

  m_list = TagControl(new QTreeWidget, 0, "printerList");
  m_list->setRootIsDecorated(false);
  m_list->setHeaderLabels({"Printer", "Model", "Version", "Phase", "Sent", "Outcome"});
  m_list->header()->setStretchLastSection(true);
  // Columns are fitted to their texts a moment after reports arrive, not on every report:
  // fitting measures every shown text again, and 128 printers send thousands of reports.
  m_list->header()->setMinimumSectionSize(56);
  m_fitColumns = new QTimer(this);
  m_fitColumns->setSingleShot(true);
  m_fitColumns->setInterval(100);
  connect(m_fitColumns, &QTimer::timeout, this, [this] {
    // The last column is left out because it stretches to the window's edge.
    for (int c = 0; c < m_list->columnCount() - 1; ++c) m_list->resizeColumnToContents(c);
  });
  m_list->setMinimumHeight(140);
  // The list is hidden until OnOpened finds plug-and-burn mode.
  m_list->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_colorMode);
  buttons->addStretch(1);
  buttons->addWidget(m_start);
  buttons->addWidget(m_exit);

  auto* top = new QVBoxLayout(this);
  // The margin keeps the top-left corner free for the hidden settings access.
  top->setContentsMargins(16, 16, 16, 12);
  top->addLayout(grid);
  top->addWidget(box, 1);
  top->addWidget(m_warning);
  top->addWidget(m_list, 2);
  top->addLayout(buttons);

  // These stay hidden until the session asks for them through ShowColorModeButton, ShowCypressRow,
  // ShowStandaloneRow or SetWarning.
  for (QWidget* w : {static_cast<QWidget*>(m_colorMode), static_cast<QWidget*>(m_devCypress),
                     static_cast<QWidget*>(m_binCypress), static_cast<QWidget*>(m_engineLabel),
                     static_cast<QWidget*>(m_cypressLabel), static_cast<QWidget*>(m_saLabel),
                     static_cast<QWidget*>(m_binSA), static_cast<QWidget*>(m_devSA),
                     static_cast<QWidget*>(m_warning)})
    w->hide();

  // START and Exit go through the overridden accept and reject. Enter and Escape on the dialog
  // therefore meet the same refusals.
  connect(m_start, &QPushButton::clicked, this, &CRenovaDlg::accept);
  connect(m_exit, &QPushButton::clicked, this, &CRenovaDlg::reject);
  connect(m_colorMode, &QPushButton::clicked, this, &CRenovaDlg::OnColorMode);
  connect(m_curVersionLabel, &CClickLabel::clicked, this, &CRenovaDlg::OnCurrentVersionClicked);

  TranslateWindowItems(this, m_lang);
  // Set through Tr, so a missing translation falls back to English.
  about->setText(Tr("&About Renova..."));
  setMinimumWidth(480);
}

// A lookup that returns the key unchanged counts as missing. If English lacks the key too, the key
// itself is returned.
QString CRenovaDlg::Tr(const char* key) const {
  std::string t = m_lang.GetString(key);
  // A key the user's language lacks is shown in English, never as the key itself.
  if (t == key) t = m_eng.GetString(key);
  return QString::fromStdString(t);
}

// Returns the text last shown, including any exit note.
QString CRenovaDlg::MessageText() const {
  return m_message;
}

bool CRenovaDlg::AnimationRunning() const {
  return m_animation->IsPlaying();
}

size_t CRenovaDlg::WorkersRunning() const {
  return m_pool->Running();
}

bool CRenovaDlg::PlugAndBurn() const {
  return m_session->Shown().plugAndBurn;
}

// m_bWindowUp is set at once so device notices are accepted. The checks' result reaches OnOpened
// by a queued call to this thread.
void CRenovaDlg::Open() {
  m_bWindowUp = true;
  // The checks talk to the printer: they run on the session's thread and the window follows.
  m_session->Post([this] {
    const bool ok = m_session->Open(m_opt.exeDir);
    QMetaObject::invokeMethod(
        this, [this, ok] { OnOpened(ok); }, Qt::QueuedConnection);
  });
}

void CRenovaDlg::OnOpened(bool ok) {
  if (m_closing) return;
  // In plug-and-burn mode START is never usable, the single printer's current version is hidden,
  // and the per-printer list is shown in a wider window.
  if (PlugAndBurn()) {
    m_nTimeCount = 0;
    m_start->setEnabled(false);
    m_start->setText(Tr("AUTO START"));
    m_curVersionLabel->hide();
    m_curVersion->hide();
    m_list->show();
    setMinimumWidth(640);
  }
  // Notices of every printer of the class; the engine decides which concern it.
  DeviceEvents ev;
  ev.arrived = [this](const std::string& path) {
    QMetaObject::invokeMethod(
        this, [this, path] { OnDeviceArrival(path); }, Qt::QueuedConnection);
  };
  ev.removed = [this](const std::string& path) {
    QMetaObject::invokeMethod(
        this, [this, path] { OnDeviceRemoval(path); }, Qt::QueuedConnection);
  };
  // Notices may come from another thread, so each callback copies the path and queues the handling
  // here. The watch is held in m_watch, which CloseNow and the destructor reset.
  m_watch = m_backend->Watch(std::move(ev));
  // Read by Idle.
  m_opened = true;

  const SessionFacts shown = m_session->Shown();
  // Runs only when preheat was asked for and the image's model is in the preheat list.
  if (m_opt.preheat && models::kPreheat.Has(shown.imageModel)) {
    // A refused downgrade is a failed check here too: an older image is never written.
    const bool checksOk = ok && !shown.refusesDowngrade;
    // Copied now, so the session thread does not read window state later.
    const bool plug = shown.plugAndBurn;
    m_session->Post([this, checksOk, plug] {
      // When the preheat action reports true, the window closes. Otherwise single-printer mode
      // goes straight on to the write; plug-and-burn mode waits for arrivals.
      if (m_session->RunPreheatAction(checksOk))
        QMetaObject::invokeMethod(this, &CRenovaDlg::CloseNow, Qt::QueuedConnection);
      else if (!plug)
        m_session->RunStart(m_opt.autoExit);  // what START does, the checks having passed
    });
  }
}

// True only after OnOpened and while the session is not busy.
bool CRenovaDlg::Idle() const {
  return m_opened && !m_session->Busy();
}

void CRenovaDlg::accept() {
  // Does nothing when START is off, the session is busy, or the window is in plug-and-burn mode,
  // so the default button cannot start a second run.
  if (!m_start->isEnabled() || m_session->Busy() || PlugAndBurn()) return;
  // The files are checked again, off this thread; a refusal shows its message and starts
  // nothing.
  m_session->StartFromWindow(m_opt.autoExit);
}

void CRenovaDlg::reject() {
  // While the session writes, both Exit and Escape are ignored.
  if (m_session->Writing()) return;
  if (m_pool->Running() > 0) {
    // Plug-and-burn printers are mid-write: the window closes when the last one is done.
    m_exitPending = true;
    m_exit->setEnabled(false);
    m_exitPoll->start();
    // Shows the current text again, so ShowMessage adds the note that the window will close.
    ShowMessage(m_countText);
    return;
  }
  CloseNow();
}

// The link is closed on the session thread by a posted task that is not awaited; the dialog closes
// at once.
void CRenovaDlg::CloseNow() {
  m_exitPoll->stop();
  m_watch.reset();
  m_session->Post([this] { m_session->ClosePersistentLink(); });
  QDialog::reject();
}

void CRenovaDlg::OnDeviceArrival(const std::string& path) {
  // Notices are ignored during closing and before Open. Once an exit is pending, new printers are
  // no longer started.
  if (m_closing || !m_bWindowUp) return;
  if (PlugAndBurn()) {
    if (!m_exitPending) StartPlugAndBurnWorker(path);
    return;
  }
  // The plan owns the printer while it runs; its end looks for the printer itself.
  if (m_session->WorkerRunning()) return;
  m_session->Post([this] { m_session->OnDeviceArrival(); });
}

void CRenovaDlg::OnDeviceRemoval(const std::string& path) {
  // While the session's worker runs, a removal is ignored because the plan tracks its own printer.
  if (m_closing || !m_bWindowUp || m_session->WorkerRunning()) return;
  m_session->Post([this, path] { m_session->OnDeviceRemoval(path); });
}

void CRenovaDlg::StartPlugAndBurnWorker(const std::string& devicePath) {
  // Runs on the window's thread and waits, so every change to the pool happens on one thread.
  // Arrive returns true when a worker starts for the path.
  OnWindowThread(
      [this, devicePath] {
        if (m_pool->Arrive(devicePath)) {
          ++m_workersStarted;
          return;
        }
        // Its own worker still runs (a burn leaves the bus and comes back): nothing to say.
        if (!m_pool->RunningFor(devicePath) && m_pool->Running() >= PlugAndBurnPool::kMaxWorkers) {
          PrinterReport r;
          r.devicePath = devicePath;
          r.model = PrinterModelName(devicePath, m_session->Shown().imageModel);
          r.phase = PrinterReport::Phase::kSkipped;
          r.skip = SkipReason::kTooMany;
          PostPrinterReport(r);
        }
      },
      true);
}

void CRenovaDlg::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // Ctrl with a left click inside the 12 by 10 pixel corner opens the settings; with Shift added,
  // the advanced settings for the session's current section. Any other click, or any click while
  // busy, is handled as usual.
  const bool corner = pos.x() >= 0 && pos.x() <= 12 && pos.y() >= 0 && pos.y() <= 10;
  if (e->button() != Qt::LeftButton || !(e->modifiers() & Qt::ControlModifier) || !corner ||
      m_session->Busy()) {
    QDialog::mousePressEvent(e);
    return;
  }
  const bool advanced = e->modifiers() & Qt::ShiftModifier;
  const SettingsKind kind = advanced ? SettingsKind::kAdvanced : SettingsKind::kSettings;
  // A false result from the dialog means nothing changed, so no check runs.
  if (!openSettings(kind, advanced ? m_session->Shown().section : 1)) return;
  // The settings may name other files or another printer: the checks run again.
  m_session->Post([this, advanced] {
    const bool ok = m_session->CheckWithSectionFallback();
    // After the advanced settings the checks run, but START keeps its state.
    if (advanced) return;
    // As at opening, a refused downgrade counts as a failed check.
    const bool startOk = ok && !m_session->Shown().refusesDowngrade;
    QMetaObject::invokeMethod(
        this, [this, startOk] { SetStartAsAtOpening(startOk); }, Qt::QueuedConnection);
  });
}

// Restores the controls that depend on the mode, since the checks may have switched plug-and-burn
// mode on or off.
void CRenovaDlg::SetStartAsAtOpening(bool checksOk) {
  const bool plug = PlugAndBurn();
  m_start->setText(plug ? Tr("AUTO START") : Tr("START"));
  // START stays off after a failed check: it would only write to a printer that is not there.
  m_start->setEnabled(!plug && checksOk);
  m_curVersionLabel->setVisible(!plug);
  m_curVersion->setVisible(!plug);
  m_list->setVisible(plug);
}

void CRenovaDlg::OnCurrentVersionClicked() {
  // The worker owns the record while it writes; the answer comes back through the view.
  if (m_session->Busy()) return;
  m_session->Post([this] { m_session->RefreshDeviceVersions(); });
}

// The current mode is read on the session thread, and the chooser then opens on this thread.
void CRenovaDlg::OnColorMode() {
  if (m_session->Busy()) return;
  m_session->Post([this] {
    const std::string current = m_session->ReadColorMode();
    QMetaObject::invokeMethod(
        this, [this, current] { ChooseColorMode(current); }, Qt::QueuedConnection);
  });
}

void CRenovaDlg::ChooseColorMode(const std::string& current) {
  // The window may have started closing while the mode was being read.
  if (m_closing) return;
  const SessionFacts shown = m_session->Shown();
  const int mode = chooseColorMode(shown.imageModel, shown.section, current);
  if (mode >= 0) m_session->SelectColorMode(mode);
}

// The hook, when set, gets the built dialog instead of exec. The dialog is destroyed when this
// method returns.
void CRenovaDlg::ShowAbout() {
  QDialog dlg(this);
  TagControl(&dlg, 100, "aboutBox");
  dlg.setWindowTitle(Tr("About Renova"));
  auto* icon = new QLabel;
  icon->setPixmap(RenovaIcon().pixmap(48, 48));
  auto* name = new QLabel(QString("%1 %2 %3").arg(Tr("Renova"), Tr("Version"), KOVO_VERSION));
  auto* group = new QGroupBox(Tr("Supported Models:"));
  auto* models = new QPlainTextEdit;
  models->setObjectName("supportedModels");
  models->setReadOnly(true);
  const ModelTable& t = ModelTable::Updater();
  QString list;
  // One name a line (the text field's line end, where the original needed CR LF).
  for (uint32_t m = 1; m <= 86; ++m) list += QString::fromUtf8(t.ShortName(m)) + "\n";
  models->setPlainText(list);
  auto* gl = new QVBoxLayout(group);
  gl->addWidget(models);
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
  ok->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
  connect(ok, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  auto* head = new QHBoxLayout;
  head->addWidget(icon);
  head->addWidget(name, 1);
  auto* v = new QVBoxLayout(&dlg);
  v->addLayout(head);
  v->addWidget(group, 1);
  v->addWidget(ok);
  dlg.resize(360, 380);
  // The dialog is a local, so the hook must finish with it before returning.
  if (aboutShown) {
    aboutShown(dlg);
    return;
  }
  dlg.exec();
}

// The box has this window as parent. The caller owns it, and the default hook deletes it after
// exec.
QMessageBox* CRenovaDlg::MakeMessageBox(QMessageBox::Icon icon, const QString& title,
                                        const QString& text) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
  box->button(QMessageBox::Ok)->setText(Tr("OK"));
  return box;
}

void CRenovaDlg::Box(QMessageBox::Icon icon, const QString& title, const QString& text) {
  showMessageBox(icon, title, text);
}

void CRenovaDlg::ShowMessage(const QString& text) {
  // m_countText keeps the text without the exit note, so reject can show it again without doubling
  // the note.
  m_countText = text;
  // The promise to close stays in view whatever the workers report meanwhile.
  const QString shown = m_exitPending ? text + "\n\n" + Tr("ExitWhenDone") : text;
  m_message = shown;
  m_messageArea->setText(shown);
  emit messageShown(shown);
}

// --- RenovaView ---

void CRenovaDlg::SendProgress(uint32_t wParam, uint32_t lParam) {
  // Callers on other threads wait until the step has run. For kProgressDataSent that includes the
  // modal notice, so the sender stays blocked until the user closes it.
  OnWindowThread(
      [this, wParam, lParam] {
        switch (wParam) {
          case kProgressCountDown:
            // The count-down can end before the printer is back: say so, never "65535".
            ShowMessage(lParam == kCountDownEnd
                            ? Tr("WaitingForPrinter")
                            : Tr("UpdatingFw0") + " " + QString::number(lParam));
            break;
          case kProgressError: {
            std::string text;
            m_lang.GetDevErrorText(m_session->Shown().imageModel, lParam, text);
            // A code without a catalogue row still has to be seen.
            QString shown = text.empty() ? "0x" + QString::number(lParam, 16).toUpper()
                                         : QString::fromStdString(text);
            ShowMessage(shown);
            Box(QMessageBox::Critical, Tr("Error"), shown);
            break;
          }
          case kProgressDataSent:
            m_bWorkerRunning = true;
            Box(QMessageBox::Information, Tr("Notice"),
                Tr("SendFwDataDone1") + "\n" + Tr("SendFwDataDone2") + "\n\n" +
                    Tr("DoNotPowerOff") + "\n\n" + Tr("DoNotOpenCloseDoor") + "\n\n" +
                    Tr("SendFwDataDone3"));
            // Deferred so that reject runs after this step returns and the blocked sender can
            // continue. reject still refuses while the session writes.
            QTimer::singleShot(0, this, &CRenovaDlg::reject);
            break;
          case kProgressWorkerStart:
            // Worker start and end messages keep m_nTimeCount, the number of running workers,
            // which drives the count line and the animation.
            ++m_nTimeCount;
            UpdateCount();
            break;
          case kProgressWorkerEnd:
            --m_nTimeCount;
            UpdateCount();
            break;
          default:
            break;
        }
      },
      true);
}

// The count is replaced by the closing line when that line applies. Otherwise 1 gives UpdatingFw1
// and 3 gives UpdatingFw2. The animation starts when the count goes from zero to positive and
// stops when it returns to zero.
void CRenovaDlg::UpdateCount() {
  if (!ShowFinishedLine())
    ShowMessage(QString::number(m_nTimeCount) + " " +
                Tr(m_nTimeCount > 1 ? "UpdatingFw2" : "UpdatingFw1"));
  if (m_nTimeCount > 0 && !m_animation->IsPlaying()) {
    m_animation->Play();
    m_bWorkerRunning = true;
  } else if (m_nTimeCount == 0 && m_animation->IsPlaying()) {
    m_animation->Stop();
    m_bWorkerRunning = false;
  }
}

// Never waits. On the window's thread the step is deferred until the caller returns; from other
// threads it is queued without blocking.
void CRenovaDlg::PostProgress(uint32_t wParam, uint32_t lParam) {
  if (QThread::currentThread() == thread()) {
    QTimer::singleShot(0, this, [this, wParam, lParam] { SendProgress(wParam, lParam); });
    return;
  }
  OnWindowThread([this, wParam, lParam] { SendProgress(wParam, lParam); }, false);
}

// Queued, so the refusals in reject apply when it runs.
void CRenovaDlg::PostExit() {
  if (m_closing) return;
  QMetaObject::invokeMethod(this, &CRenovaDlg::reject, Qt::QueuedConnection);
}

void CRenovaDlg::SetMessage(const ViewMessage& msg) {
  OnWindowThread(
      [this, msg] {
        QString text;
        // For keys A and B: kEmptyLine gives "A\n\nB", kSingleLine gives "A\nB", and kEachLine
        // gives "A\nB\n". The tail is added untranslated.
        for (size_t i = 0; i < msg.keys.size(); ++i) {
          const QString part = Tr(msg.keys[i].c_str());
          switch (msg.join) {
            case ViewMessage::Join::kEmptyLine:
              text += (i ? "\n\n" : "") + part;
              break;
            case ViewMessage::Join::kSingleLine:
              text += (i ? "\n" : "") + part;
              break;
            case ViewMessage::Join::kEachLine:
              text += part + "\n";
              break;
          }
        }
        ShowMessage(text + Q(msg.tail));
      },
      true);
}

void CRenovaDlg::SetWarning(std::string_view text) {
  OnWindowThread(
      [this, t = std::string(text)] {
        m_warning->setText(Q(t));
        // An empty warning hides the field.
        m_warning->setVisible(!t.empty());
      },
      true);
}

void CRenovaDlg::WorkerStarted() {
  // All three buttons go off, so nothing else starts and Exit cannot be pressed while the worker
  // runs.
  OnWindowThread(
      [this] {
        m_bWorkerRunning = true;
        m_start->setEnabled(false);
        m_exit->setEnabled(false);
        m_colorMode->setEnabled(false);
        m_animation->Play();
      },
      true);
}

void CRenovaDlg::WorkerFinished(bool enableStart) {
  OnWindowThread(
      [this, enableStart] {
        m_bWorkerRunning = false;
        m_animation->Stop();
        // update() repaints the area where the animation was; the caller decides START's state.
        update();
        m_exit->setEnabled(true);
        m_colorMode->setEnabled(true);
        m_start->setEnabled(enableStart);
      },
      true);
}

void CRenovaDlg::EnableStart(bool on) {
  // In plug-and-burn mode START stays off whatever the session asks.
  OnWindowThread([this, on] { m_start->setEnabled(on && !PlugAndBurn()); }, true);
}

void CRenovaDlg::ShowColorModeButton(bool visible) {
  OnWindowThread([this, visible] { m_colorMode->setVisible(visible); }, true);
}

void CRenovaDlg::EnableColorModeButton(bool on) {
  OnWindowThread([this, on] { m_colorMode->setEnabled(on); }, true);
}

void CRenovaDlg::ShowModel(std::string_view name) {
  OnWindowThread([this, n = std::string(name)] { m_model->setText(Q(n)); }, true);
}

void CRenovaDlg::ShowNewVersion(std::string_view version) {
  OnWindowThread([this, v = std::string(version)] { m_newVersion->setText(Q(v)); }, true);
}

void CRenovaDlg::ShowDeviceVersions(std::string_view fw, std::string_view sa) {
  OnWindowThread(
      [this, f = std::string(fw), s = std::string(sa)] {
        m_curVersion->setText(Q(f));
        m_devSA->setText(Q(s));
      },
      true);
}

// Only the printer's columns return to "N/A"; the update files' versions stay.
void CRenovaDlg::ShowDeviceMissing() {
  OnWindowThread(
      [this] {
        for (QLabel* l : {m_curVersion, m_devSA, m_devCypress}) l->setText("N/A");
      },
      true);
}

void CRenovaDlg::ShowCypressRow(bool visible, std::string_view binVer, std::string_view devVer) {
  OnWindowThread(
      [this, visible, b = std::string(binVer), d = std::string(devVer)] {
        m_binCypress->setText(Q(b));
        m_devCypress->setText(Q(d));
        for (QWidget* w : {static_cast<QWidget*>(m_binCypress), static_cast<QWidget*>(m_devCypress),
                           static_cast<QWidget*>(m_cypressLabel)})
          w->setVisible(visible);
        // isVisibleTo(this) reads the other label's own visibility, so it is correct before the
        // window is first shown. The Engine heading shows when either extra column does.
        m_engineLabel->setVisible(visible || m_saLabel->isVisibleTo(this));
      },
      true);
}

void CRenovaDlg::ShowStandaloneRow(bool visible, std::string_view binSA, std::string_view devSA) {
  OnWindowThread(
      [this, visible, b = std::string(binSA), d = std::string(devSA)] {
        m_binSA->setText(Q(b));
        m_devSA->setText(Q(d));
        for (QWidget* w : {static_cast<QWidget*>(m_binSA), static_cast<QWidget*>(m_devSA),
                           static_cast<QWidget*>(m_saLabel)})
          w->setVisible(visible);
        m_engineLabel->setVisible(visible || m_cypressLabel->isVisibleTo(this));
      },
      true);
}

// Applies only when no counted worker runs, the list has rows, and every row is final. For
// example, 5 rows with 3 updated, 1 skipped and 1 failed give the arguments 5, 3, 1, 1.
bool CRenovaDlg::ShowFinishedLine() {
  const int rows = m_list->topLevelItemCount();
  if (m_nTimeCount != 0 || rows == 0) return false;
  int n[3] = {0, 0, 0};
  for (int i = 0; i < rows; ++i) {
    const QTreeWidgetItem* it = m_list->topLevelItem(i);
    if (!it->data(0, kRoleFinal).toBool()) return false;
    ++n[it->data(0, kRoleCount).toInt()];
  }
  ShowMessage(Tr("PlugAndBurnDone").arg(rows).arg(n[0]).arg(n[1]).arg(n[2]));
  return true;
}

// A skip reason decides first, then a completed write, then the failure. kNotBack, kNone and any
// unlisted value give "not back".
QString CRenovaDlg::OutcomeText(const PrinterReport& r) const {
  switch (r.skip) {
    case SkipReason::kNone:
      break;
    case SkipReason::kOtherModel:
      return Tr("RowSkipOtherModel")
          .arg(QString::fromUtf8(ModelTable::Updater().ShortName(m_session->Shown().imageModel)));
    case SkipReason::kNoVersion:
      return Tr("RowSkipNoVersion");
    case SkipReason::kDowngradeRefused:
      return Tr("RowSkipDowngrade");
    case SkipReason::kNotReady:
      return Tr("RowSkipNotReady");
    case SkipReason::kTooMany:
      return Tr("RowSkipTooMany").arg(PlugAndBurnPool::kMaxWorkers);
    case SkipReason::kUpToDate:
      return Tr("RowUpToDate");
    case SkipReason::kBadFiles:
      return Tr("RowSkipBadFiles");
  }
  if (r.phase == PrinterReport::Phase::kDone) return Tr("Updated");
  switch (r.failure) {
    case WriteFailure::kImageFile:
      return Tr("RowFailImage");
    case WriteFailure::kNotFound:
      return Tr("RowFailNotFound");
    case WriteFailure::kNotTaken:
      return Tr("RowFailNotTaken");
    case WriteFailure::kDeviceError: {
      std::string text;
      m_lang.GetDevErrorText(m_session->Shown().imageModel, r.errorCode, text);
      QString what = "0x" + QString::number(r.errorCode, 16).toUpper();
      // simplified() flattens the catalogue text to one line. Code 42, for example, gives "0x2A"
      // followed by that text.
      if (!text.empty()) what += " " + QString::fromStdString(text).simplified();
      return Tr("RowFailDevice").arg(what);
    }
    case WriteFailure::kOldVersion:
      return Tr("RowFailOldVersion").arg(Q(r.versionAfter));
    case WriteFailure::kCpuWrite:
      return Tr("RowFailCpu");
    case WriteFailure::kNotBack:
    case WriteFailure::kNone:
      break;
  }
  return Tr("RowFailNotBack");
}

void CRenovaDlg::PostPrinterReport(const PrinterReport& r) {
  // Does not wait, so workers never block on the list. A row is created on a printer's first
  // report and then found again by its lower-cased path.
  OnWindowThread(
      [this, r] {
        // Device paths compare without letter case.
        QTreeWidgetItem*& item = m_rowByPath[Q(r.devicePath).toLower()];
        if (!item) {
          item = new QTreeWidgetItem(m_list);
          item->setText(kColPrinter, Q(PrinterSerial(r.devicePath)));
          item->setToolTip(kColPrinter, Q(r.devicePath));
        }
        using P = PrinterReport::Phase;
        // A printer updated here comes back after its restart as current: its row stays
        // "Updated" rather than flipping to a new check.
        const bool updated = item->data(0, kRoleUpdated).toBool();
        if (updated && (r.phase == P::kChecking || r.skip == SkipReason::kUpToDate)) return;
        item->setText(kColModel, Q(r.model));
        QString version = Q(r.versionBefore);
        // An arrow shows once the write is done or a later version is known. A completed write
        // without a reported version shows the image's version, for example "1.02 → " followed by
        // that version.
        if (r.phase == P::kDone || !r.versionAfter.empty())
          version += QString::fromUtf8(" \u2192 ") +
                     Q(r.versionAfter.empty() ? m_session->Shown().imageVersion : r.versionAfter);
        if (r.downgrade) version += " (" + Tr("RowDowngrade") + ")";
        item->setText(kColVersion, version);
        QString phase;
        switch (r.phase) {
          case P::kChecking:
            phase = Tr("Checking");
            break;
          case P::kSending:
            phase = Tr("Sending");
            break;
          case P::kBurning:
            phase = Tr("Burning") + " " + QString::number(r.secondsLeft) + " s";
            break;
          case P::kWaitingBack:
            phase = Tr("WaitingBack");
            break;
          case P::kDone:
          case P::kFailed:
          case P::kSkipped:
            break;
        }
        item->setText(kColPhase, phase);
        // Sent stays blank before sending starts. After a failure it keeps the percentage only if
        // some data went.
        const bool sent = r.phase == P::kSending || r.phase == P::kBurning ||
                          r.phase == P::kWaitingBack || r.phase == P::kDone ||
                          (r.phase == P::kFailed && r.percentSent > 0);
        item->setText(kColSent, sent ? QString::number(r.percentSent) + "%" : QString());
        item->setText(kColOutcome, r.Final() ? OutcomeText(r) : QString());
        item->setToolTip(kColOutcome, item->text(kColOutcome));
        item->setForeground(kColOutcome, r.phase == P::kDone     ? QColor(0x1a, 0x7f, 0x37)
                                         : r.phase == P::kFailed ? QColor(Qt::red)
                                                                 : palette().color(QPalette::Text));
        item->setData(0, kRoleFinal, r.Final());
        // Done counts as 0 and failed as 2; skipped and every report that is not final count as 1.
        item->setData(0, kRoleCount, r.phase == P::kDone ? 0 : r.phase == P::kFailed ? 2 : 1);
        // The flag is never cleared, so the printer's reports after its restart are ignored by the
        // check above.
        if (r.phase == P::kDone) item->setData(0, kRoleUpdated, true);
        // Started only when idle, so the columns are fitted 100 ms after the first report of a
        // burst.
        if (!m_fitColumns->isActive()) m_fitColumns->start();
        if (r.Final()) ShowFinishedLine();
      },
      false);
}

// Returns false only when no update folder is given or chosen. Otherwise the modal window runs and
// the result is true whatever happens in it.
bool RunRenovaWindow(RenovaWindowOptions opt, const std::vector<std::string>& looked) {
  // The chooser closing is not the end: the window follows it.
  qApp->setQuitOnLastWindowClosed(false);
  if (opt.exeDir.empty()) opt.exeDir = ChooseUpdateFolder(looked);
  if (opt.exeDir.empty()) return false;
  CRenovaDlg dlg(opt);
  dlg.Open();
  dlg.exec();
  return true;
}

}  // namespace kovo

/*
 * Builds and runs the printer error dialog, a Qt window whose controls are found by number and
 * driven by a CShowMsgDlgModel, which decides what they show and how each input is answered. Open
 * gives the model a DialogThreadView and runs its first step on a detached worker thread. Every
 * view call that worker makes is carried to the dialog's thread and waited for there. While a
 * worker holds the model, m_busy makes Forward drop the user's input and makes the countdown timer
 * save up its ticks; WorkerDone replays those ticks once the worker's completion has been queued
 * back. EndDialog and AbortClose both end the dialog, after which Closed hands the result exactly
 * once to the callback given to Open; exec wraps that callback in a local event loop.
 */
#include "statusmon/ui/show_msg_dlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "localisation/control_tag.h"
#include "localisation/multilang.h"
#include "localisation/translate_qt.h"
#include "statusmon/engine/bmp_file.h"
#include "statusmon/ui/bmp_image.h"
#include "statusmon/ui/hyperlink.h"
#include "statusmon/ui/window_place.h"

namespace kovo::smon {
namespace {

// The dialog's own captions; the language file's "LANGUAGE_MONITOR" section translates them.
constexpr const char* kTitle = "Printer Error";
constexpr const char* kOk = "OK";
constexpr const char* kCancel = "Cancel";
constexpr const char* kDetails = "Details...";
constexpr const char* kHelp = "Help";
constexpr const char* kStop = "Stop";
constexpr const char* kNextStep = "Next Step";
constexpr const char* kCutNo = "Do not cut the paper";
constexpr const char* kCutYes = "Cut the paper";
constexpr const char* kOption4 = "Keep the job waiting";
constexpr const char* kSection = "LANGUAGE_MONITOR";

// A picture taller than this is squeezed to it, so that a hostile file cannot push the buttons
// off every screen.
constexpr int kMaxPictureHeight = 800;

// Passes the length explicitly, so the text is not cut short at an embedded zero byte.
QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A text that selects its option when clicked.
class ClickLabel : public QLabel {
 public:
  ClickLabel(std::function<void()> onClick) : m_onClick(std::move(onClick)) {
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Acts only on a left-button release inside the label while it is enabled, so pressing and then
  // dragging off the text cancels the click, as it would on a button.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled())
      m_onClick();
  }

 private:
  std::function<void()> m_onClick;
};

// Counts the threads started by RunOnWorkerThread that have not yet finished.
std::atomic<int> g_workers{0};

}  // namespace

int ErrorDialogWorkers() {
  return g_workers.load();
}

// The count is raised before the thread starts and lowered only after `then` has been queued, so
// ErrorDialogWorkers never reads zero while a completion is still on its way to qApp's thread.
void RunOnWorkerThread(std::function<void()> job, std::function<void()> then) {
  ++g_workers;
  std::thread([job = std::move(job), then = std::move(then)]() mutable {
    job();
    QMetaObject::invokeMethod(qApp, std::move(then), Qt::QueuedConnection);
    --g_workers;
  }).detach();
}

// The dialog as the model sees it from a worker thread: every call is carried out on the
// dialog's own thread, and waits for it there. Once detached (the dialog aborted) or with the
// dialog gone, calls do nothing and a message box answers Cancel.
class DialogThreadView final : public ErrorDialogView {
 public:
  // Records the dialog's thread once, so that Do can compare threads from a worker without
  // touching the QPointer, which is only safe to read on the dialog's thread.
  explicit DialogThreadView(CShowMsgDlg* dlg) : m_dlg(dlg), m_thread(dlg->thread()) {}
  void Detach() { m_detached = true; }

  void SetControlText(int id, const std::string& text) override {
    Do([&](CShowMsgDlg& d) { d.SetControlText(id, text); });
  }
  void ShowControl(int id, bool visible) override {
    Do([&](CShowMsgDlg& d) { d.ShowControl(id, visible); });
  }
  void EnableControl(int id, bool enabled) override {
    Do([&](CShowMsgDlg& d) { d.EnableControl(id, enabled); });
  }
  void SetChecked(int id, bool checked) override {
    Do([&](CShowMsgDlg& d) { d.SetChecked(id, checked); });
  }
  void SetSelection(int index) override {
    Do([&](CShowMsgDlg& d) { d.SetSelection(index); });
  }
  void SetCutChoice(int index) override {
    Do([&](CShowMsgDlg& d) { d.SetCutChoice(index); });
  }
  void SetLink(const std::string& url) override {
    Do([&](CShowMsgDlg& d) { d.SetLink(url); });
  }
  void TranslateItems(const std::string& langFile) override {
    Do([&](CShowMsgDlg& d) { d.TranslateItems(langFile); });
  }
  // Answers 0 when the call is dropped, that is, when the view is detached or the dialog is gone.
  int ControlHeight(int id) override {
    int h = 0;
    Do([&](CShowMsgDlg& d) { h = d.ControlHeight(id); });
    return h;
  }
  void SetPicture(const std::string& bmpPath, int x, int y, int maxWidth) override {
    Do([&](CShowMsgDlg& d) { d.SetPicture(bmpPath, x, y, maxWidth); });
  }
  void ShowWindow(bool visible) override {
    Do([&](CShowMsgDlg& d) { d.ShowWindow(visible); });
  }
  void BringToFront() override {
    Do([&](CShowMsgDlg& d) { d.BringToFront(); });
  }
  void StartCountdown(uint32_t periodMs) override {
    Do([&](CShowMsgDlg& d) { d.StartCountdown(periodMs); });
  }
  void StopCountdown() override {
    Do([&](CShowMsgDlg& d) { d.StopCountdown(); });
  }
  void OpenWithDesktop(const std::string& target) override {
    Do([&](CShowMsgDlg& d) { d.OpenWithDesktop(target); });
  }
  MsgBoxAnswer MessageBox(const std::string& title, const std::string& text,
                          MsgBoxKind kind) override {
    MsgBoxAnswer answer = MsgBoxAnswer::kCancel;
    Do([&](CShowMsgDlg& d) { answer = d.MessageBox(title, text, kind); });
    return answer;
  }
  void Pump() override {
    // A worker's waits leave the window's thread free; only that thread's own waits pump.
    if (QThread::currentThread() == m_thread) Do([](CShowMsgDlg& d) { d.Pump(); });
  }
  void EndDialog(int result) override {
    Do([&](CShowMsgDlg& d) { d.EndDialog(result); });
  }

 private:
  // On the dialog's thread the call runs at once. From a worker it is queued to qApp's thread, and
  // the worker blocks until it has run, which is why every caller's lambda can capture its
  // arguments and results by reference.
  void Do(const std::function<void(CShowMsgDlg&)>& f) {
    if (m_detached) return;
    if (QThread::currentThread() == m_thread) {
      if (m_dlg) f(*m_dlg);
      return;
    }
    // m_dlg is only looked at on the dialog's thread.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          // Checked again here, because the dialog may have been detached or destroyed while the
          // call was waiting in the queue.
          if (!m_detached && m_dlg) f(*m_dlg);
        },
        Qt::BlockingQueuedConnection);
  }

  QPointer<CShowMsgDlg> m_dlg;
  QThread* m_thread;
  // Atomic, because Detach runs on the dialog's thread while workers read the flag in Do.
  std::atomic<bool> m_detached{false};
};

// The error code line with the guide picture below it: the picture's place is counted from
// the top of the code line.
class PictureArea : public QWidget {
 public:
  explicit PictureArea(CShowMsgDlg& dlg) : m_dlg(dlg) {}

 protected:
  // Reads the dialog's picture fields directly; SetPicture sizes this widget so that the picture
  // fits at its position.
  void paintEvent(QPaintEvent*) override {
    if (m_dlg.m_picture.isNull()) return;
    QPainter p(this);
    p.drawImage(m_dlg.m_picturePos, m_dlg.m_picture);
  }

 private:
  CShowMsgDlg& m_dlg;
};

CShowMsgDlg::CShowMsgDlg(CShowMsgDlgModel& model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_model(model) {
  TagControl(this, 103, "errorDialog");
  setWindowTitle(kTitle);
  Build();
  // The texts come from outside (language file, queue name): never read them as markup.
  for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  // A precise timer keeps each countdown period to the millisecond instead of letting Qt coalesce
  // the ticks.
  m_countdown.setTimerType(Qt::PreciseTimer);
  connect(&m_countdown, &QTimer::timeout, this, [this] {
    // A tick while a worker uses the model is delivered once it is done.
    if (m_busy)
      ++m_missedTicks;
    else if (!m_ended)
      m_model.OnCountdownTick();
  });
}

// Detaching first makes every later view call from a worker a no-op. A local loop that is still
// running ends with the last result, and Closed reports that result if it has not been reported
// yet.
CShowMsgDlg::~CShowMsgDlg() {
  if (m_threadView) m_threadView->Detach();
  if (m_loop) m_loop->exit(m_result);
  Closed();
}

// Input is dropped, not queued, while a worker holds the model or after the dialog has ended.
void CShowMsgDlg::Forward(const std::function<void(CShowMsgDlgModel&)>& input) {
  if (!m_busy && !m_ended) input(m_model);
}

// Control looks widgets up through this map; adding an id a second time replaces the earlier
// widget.
void CShowMsgDlg::AddControl(int id, QWidget* w, const char* role) {
  TagControl(w, id, role);
  m_controls.insert(id, w);
}

void CShowMsgDlg::Build() {
  // Message, printer and error code beside the warning sign.
  auto* icon = new QLabel;
  icon->setObjectName("icon");
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  icon->setFixedWidth(48);

  auto* message = new QLabel;
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message->setMinimumWidth(440);
  message->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  AddControl(kIdMessage, message, "message");

  auto* printerPort = new QLabel;
  printerPort->setForegroundRole(QPalette::PlaceholderText);
  AddControl(kIdPrinterPort, printerPort, "printerPort");

  m_pictureArea = new PictureArea(*this);
  m_pictureArea->setObjectName("pictureArea");
  auto* errorCode = new QLabel;
  QFont bold = errorCode->font();
  bold.setBold(true);
  errorCode->setFont(bold);
  AddControl(kIdErrorCode, errorCode, "errorCode");
  // With zero margins the code label's top sits at the area's origin, which is where SetPicture's
  // x and y are measured from; the stretch keeps the label at the top as the area grows.
  auto* areaLayout = new QVBoxLayout(m_pictureArea);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  areaLayout->addWidget(errorCode);
  areaLayout->addStretch(1);

  // The jam guide: the step's text, the cutting choice at the last step, and the next button.
  auto* stepText = new QLabel;
  stepText->setWordWrap(true);
  AddControl(kIdStepText, stepText, "stepText");
  m_cut = new QButtonGroup(this);
  auto* cutNo = new QRadioButton(kCutNo);
  auto* cutYes = new QRadioButton(kCutYes);
  AddControl(kIdCutNo, cutNo, "cutNo");
  AddControl(kIdCutYes, cutYes, "cutYes");
  // Ids 0 and 1 are the indexes that OnCutChoice receives and SetCutChoice takes.
  m_cut->addButton(cutNo, 0);
  m_cut->addButton(cutYes, 1);
  cutNo->setChecked(true);
  connect(m_cut, &QButtonGroup::idClicked, this,
          [this](int index) { Forward([&](CShowMsgDlgModel& m) { m.OnCutChoice(index); }); });
  auto* next = new QPushButton(kNextStep);
  AddControl(kIdNextStep, next, "nextStep");
  connect(next, &QPushButton::clicked, this, [this] {
    // From step 6 onward, with a cutting choice other than 0, the step runs on a worker, provided
    // Open set up m_threadView; in every other case it runs here on the window's thread.
    Forward([this](CShowMsgDlgModel& m) {
      // Only the end of the guide may cut, which talks to the printer.
      if (m.GuideStep() >= 6 && m.CutChoice() != 0 && m_threadView)
        RunOnWorker([](CShowMsgDlgModel& w) { w.OnNextStep(); }, [] {});
      else
        m.OnNextStep();
    });
  });
  auto* cutRow = new QHBoxLayout;
  cutRow->addWidget(cutNo);
  cutRow->addSpacing(12);
  cutRow->addWidget(cutYes);
  cutRow->addStretch(1);
  cutRow->addWidget(next);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  text->addWidget(message);
  text->addWidget(printerPort);
  text->addWidget(m_pictureArea);
  text->addWidget(stepText);
  text->addLayout(cutRow);
  auto* head = new QHBoxLayout;
  head->addWidget(icon);
  head->addSpacing(6);
  head->addLayout(text, 1);

  // The options: 0 and 2 take their labels from the clickable texts beside them.
  auto* options = new QFrame;
  options->setObjectName("options");
  options->setFrameShape(QFrame::StyledPanel);
  auto* optionLayout = new QGridLayout(options);
  optionLayout->setContentsMargins(10, 8, 10, 8);
  optionLayout->setVerticalSpacing(4);
  optionLayout->setColumnStretch(1, 1);
  // Button ids 0 to 4 are the indexes that OnSelect receives and SetSelection takes.
  m_options = new QButtonGroup(this);
  const struct {
    int id;
    const char* role;
  } radios[] = {{kIdOption0, "option0"},
                {kIdOption1, "option1"},
                {kIdOption2, "option2"},
                {kIdOption3, "option3"},
                {kIdOption4, "option4"}};
  for (int i = 0; i < 5; ++i) {
    auto* radio = new QRadioButton;
    AddControl(radios[i].id, radio, radios[i].role);
    m_options->addButton(radio, i);
    // Grid row i holds option i: rows 0 and 2 put the radio button in column 0 and its wrapping
    // text in column 1, the other options span both columns, and row 5 holds the countdown.
    if (i == 0 || i == 2) {
      const int labelId = i == 0 ? kIdOption0Label : kIdOption2Label;
      auto* label = new ClickLabel(
          [this, labelId] { Forward([&](CShowMsgDlgModel& m) { m.OnLabelClicked(labelId); }); });
      AddControl(labelId, label, i == 0 ? "option0Label" : "option2Label");
      optionLayout->addWidget(radio, i, 0, Qt::AlignTop);
      optionLayout->addWidget(label, i, 1);
    } else {
      optionLayout->addWidget(radio, i, 0, 1, 2);
    }
  }
  // Option 4 is the only option given a caption here.
  qobject_cast<QRadioButton*>(Control(kIdOption4))->setText(kOption4);
  m_options->button(0)->setChecked(true);
  connect(m_options, &QButtonGroup::idClicked, this,
          [this](int index) { Forward([&](CShowMsgDlgModel& m) { m.OnSelect(index); }); });

  auto* countdown = new QLabel;
  countdown->setWordWrap(true);
  AddControl(kIdCountdownText, countdown, "countdownText");
  auto* stop = new QPushButton(kStop);
  AddControl(kIdCountdownStop, stop, "stopCountdown");
  connect(stop, &QPushButton::clicked, this,
          [this] { Forward([](CShowMsgDlgModel& m) { m.OnStopCountdown(); }); });
  auto* countdownRow = new QHBoxLayout;
  countdownRow->addWidget(countdown, 1);
  countdownRow->addWidget(stop);
  optionLayout->addLayout(countdownRow, 5, 0, 1, 2);

  // Confirmations, ticked in order.
  auto* confirms = new QVBoxLayout;
  confirms->setSpacing(4);
  const struct {
    int id;
    const char* role;
  } boxes[] = {{kIdConfirm1, "confirm1"}, {kIdConfirm2, "confirm2"}, {kIdConfirm3, "confirm3"}};
  for (const auto& b : boxes) {
    auto* box = new QCheckBox;
    AddControl(b.id, box, b.role);
    confirms->addWidget(box);
    const int id = b.id;
    // Only ticking a box is reported to the model; unticking it is not forwarded.
    connect(box, &QCheckBox::clicked, this, [this, id](bool checked) {
      if (checked) Forward([&](CShowMsgDlgModel& m) { m.OnConfirm(id); });
    });
  }

  // Link, details and help.
  auto* link = new CHyperLink;
  link->SetAutoSize(false);
  AddControl(kIdSupportLink, link, "supportLink");
  auto* details = new QPushButton(kDetails);
  AddControl(kIdDetails, details, "details");
  connect(details, &QPushButton::clicked, this,
          [this] { Forward([](CShowMsgDlgModel& m) { m.OnDetails(); }); });
  auto* help = new QPushButton(kHelp);
  AddControl(kIdHelp, help, "help");
  connect(help, &QPushButton::clicked, this,
          [this] { Forward([](CShowMsgDlgModel& m) { m.OnHelp(); }); });
  auto* linkRow = new QHBoxLayout;
  linkRow->addWidget(link);
  linkRow->addStretch(1);
  linkRow->addWidget(details);
  linkRow->addWidget(help);

  auto* ok = new QPushButton(kOk);
  ok->setDefault(true);
  AddControl(kIdOk, ok, "ok");
  connect(ok, &QPushButton::clicked, this, [this] {
    Forward([this](CShowMsgDlgModel& m) {
      // When Open has set up a thread view, OK runs on a worker, so the view calls and waits in
      // OnOk do not hold up this thread; without a thread view it runs here.
      if (m_threadView)
        RunOnWorker([](CShowMsgDlgModel& w) { w.OnOk(); }, [] {});
      else
        m.OnOk();
    });
  });
  auto* cancel = new QPushButton(kCancel);
  AddControl(kIdCancel, cancel, "cancel");
  connect(cancel, &QPushButton::clicked, this,
          [this] { Forward([](CShowMsgDlgModel& m) { m.OnCancel(); }); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(16, 14, 16, 12);
  top->setSpacing(10);
  top->addLayout(head);
  top->addWidget(options);
  top->addLayout(confirms);
  top->addLayout(linkRow);
  top->addWidget(line);
  top->addLayout(buttons);
  // A fixed size constraint makes the dialog follow the layout's size hint, so showing or hiding a
  // row resizes the window.
  top->setSizeConstraint(QLayout::SetFixedSize);

  // Shown only when the error asks for them.
  for (int id : {kIdOption3, kIdOption4, kIdCountdownText, kIdCountdownStop, kIdNextStep,
                 kIdStepText, kIdCutNo, kIdCutYes, kIdDetails})
    Control(id)->hide();
  Refit();
}

// Empty rows and frames take no room.
void CShowMsgDlg::Refit() {
  // isHidden(): the frame's own state must not hide what is inside it.
  bool anyOption = false;
  // For example, with options 0 to 4 all hidden but the countdown text shown, the frame stays
  // visible.
  for (int id = kIdOption0; id <= kIdOption4; ++id) anyOption |= !Control(id)->isHidden();
  anyOption |= !Control(kIdCountdownText)->isHidden();
  findChild<QFrame*>("options")->setVisible(anyOption);
}

// Returns an empty rectangle when there is no picture.
QRect CShowMsgDlg::PictureRect() const {
  return m_picture.isNull() ? QRect() : QRect(m_picturePos, m_picture.size());
}

// An id with no control, or a control that is neither a label nor a button, is ignored.
void CShowMsgDlg::SetControlText(int id, const std::string& text) {
  QWidget* w = Control(id);
  if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(Q(text));
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(Q(text));
}

void CShowMsgDlg::ShowControl(int id, bool visible) {
  if (QWidget* w = Control(id)) w->setVisible(visible);
  // Called after every change, so the options frame appears and disappears with its contents.
  Refit();
}

void CShowMsgDlg::EnableControl(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void CShowMsgDlg::SetChecked(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) {
    // Blocking signals keeps a change made by the model from firing the box's toggled signal, as
    // if the user had made it.
    const QSignalBlocker block(b);
    b->setChecked(checked);
  }
}

void CShowMsgDlg::SetSelection(int index) {
  // An index outside 0 to 4 finds no button and is ignored; setting the check from code does not
  // fire idClicked, so the model is not told about its own choice.
  if (QAbstractButton* b = m_options->button(index)) b->setChecked(true);
}

void CShowMsgDlg::SetCutChoice(int index) {
  if (QAbstractButton* b = m_cut->button(index)) b->setChecked(true);
}

void CShowMsgDlg::SetLink(const std::string& url) {
  // Relies on Build having created this control as a CHyperLink.
  auto* link = static_cast<CHyperLink*>(Control(kIdSupportLink));
  link->setText(Q(url));
  link->SetURL(Q(url));
  link->SetUnderline(true);
}

// A new CMultiLang is built on each call and reads only the kSection section of the given file.
void CShowMsgDlg::TranslateItems(const std::string& langFile) {
  CMultiLang lang(Program::kMonitor);
  lang.SetIniFile(langFile);
  lang.SetSection(kSection);
  TranslateWindowItems(this, lang);
}

int CShowMsgDlg::ControlHeight(int id) {
  QWidget* w = Control(id);
  // Uses the size hint, not the current height, so a hidden control still reports its height; an
  // unknown id gives 0.
  return w ? w->sizeHint().height() : 0;
}

// Worked example: a 1000×1200 picture with maxWidth 600 becomes 600×800, with the aspect ratio
// ignored, and at x 10, y 20 the area grows to at least 610×830. A maxWidth of 0 or less keeps the
// picture's width, and an empty path or a failed read clears the picture so the area can shrink to
// nothing.
void CShowMsgDlg::SetPicture(const std::string& bmpPath, int x, int y, int maxWidth) {
  m_picture = QImage();
  BmpPicture pic;
  if (!bmpPath.empty() && ReadBmpFile(bmpPath.c_str(), &pic) == kBmpOk) {
    QImage img = PictureImage(pic);
    const int w = maxWidth > 0 ? std::min(img.width(), maxWidth) : img.width();
    const int h = std::min(img.height(), kMaxPictureHeight);
    if (!img.isNull() && (w != img.width() || h != img.height()))
      img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_picture = img;
  }
  m_picturePos = QPoint(x, y);
  if (m_picture.isNull())
    m_pictureArea->setMinimumSize(0, 0);
  else
    m_pictureArea->setMinimumSize(x + m_picture.width(), y + m_picture.height() + 10);
  m_pictureArea->updateGeometry();
  // A visible dialog is resized and repainted at once; a hidden one picks up the new size from its
  // layout when it is next shown.
  if (isVisible()) {
    adjustSize();
    m_pictureArea->repaint();
  }
}

void CShowMsgDlg::ShowWindow(bool visible) {
  // Once the dialog has ended, the model can no longer show it again, though it can still hide it.
  if (m_ended && visible) return;
  setVisible(visible);
}

void CShowMsgDlg::BringToFront() {
  // The size is settled before centring, so the window is centred at its final size.
  adjustSize();
  CentreAndRaise(this, parentWidget());
}

void CShowMsgDlg::StartCountdown(uint32_t periodMs) {
  // The period is clamped to between 1 ms and 2^30 ms, so 0 becomes 1, and 4,000,000,000 becomes
  // 1,073,741,824, which still fits in a positive int.
  m_countdown.start(int(std::max<uint32_t>(1, std::min<uint32_t>(periodMs, 1u << 30))));
}

void CShowMsgDlg::StopCountdown() {
  m_countdown.stop();
}

void CShowMsgDlg::OpenWithDesktop(const std::string& target) {
  QString t = Q(target);
  QUrl url;
  // A target containing "://" opens as a URL; otherwise, for example, "manual.chm::/jam.htm" is
  // cut to "manual.chm" and opened as a local file.
  if (t.contains("://")) {
    url = QUrl(t);
  } else {
    // A help file with its topic ("file::/topic"): the desktop opens the file.
    const qsizetype topic = t.indexOf("::");
    if (topic >= 0) t.truncate(topic);
    url = QUrl::fromLocalFile(t);
  }
  QDesktopServices::openUrl(url);
}

MsgBoxAnswer CShowMsgDlg::MessageBox(const std::string& title, const std::string& text,
                                     MsgBoxKind kind) {
  // The box is placed over the dialog while the dialog is visible, and over the dialog's parent
  // otherwise.
  QMessageBox box(isVisible() ? this : parentWidget());
  box.setObjectName("messageBox");
  box.setWindowTitle(Q(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(text));
  const bool warning = kind == MsgBoxKind::kWarningOkCancel;
  box.setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
  // The buttons carry the dialog's own (translated) captions.
  QPushButton* ok =
      box.addButton(static_cast<QPushButton*>(Control(kIdOk))->text(), QMessageBox::AcceptRole);
  ok->setObjectName("ok");
  QPushButton* cancel = nullptr;
  if (warning) {
    cancel = box.addButton(static_cast<QPushButton*>(Control(kIdCancel))->text(),
                           QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    box.setEscapeButton(cancel);
  } else {
    box.setEscapeButton(ok);
  }
  box.setDefaultButton(ok);
  // Recorded so that AbortClose can close this box with Cancel while exec is waiting on it.
  m_box = &box;
  box.exec();
  // Closing the box in any way other than pressing OK, including Escape or the title bar, answers
  // kCancel.
  return box.clickedButton() == ok ? MsgBoxAnswer::kOk : MsgBoxAnswer::kCancel;
}

void CShowMsgDlg::Pump() {
  // Handles pending events for at most 50 ms before returning.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// If a worker is running, WorkerDone calls Closed when the worker finishes; otherwise Closed is
// queued, so the callback never runs inside the caller's own stack.
void CShowMsgDlg::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  m_countdown.stop();
  setResult(result);
  hide();
  if (m_loop) m_loop->exit(result);
  // Once the worker that ended it is done (WorkerDone), or now.
  if (!m_busy && m_onClosed)
    QMetaObject::invokeMethod(
        this, [this] { Closed(); }, Qt::QueuedConnection);
}

// The loop is entered only if the callback has not run already. The result defaults to kIdCancel.
int CShowMsgDlg::exec() {
  QEventLoop loop;
  bool closed = false;
  int result = kIdCancel;
  Open([&](int r) {
    closed = true;
    result = r;
    loop.exit();
  });
  if (!closed) loop.exec(QEventLoop::DialogExec);
  return result;
}

void CShowMsgDlg::Open(std::function<void(int)> onClosed, std::shared_ptr<void> keepAlive) {
  // Clearing m_ended lets the same dialog be opened again after it has ended.
  m_ended = false;
  m_onClosed = std::move(onClosed);
  m_keepAlive = std::move(keepAlive);
  m_threadView = std::make_shared<DialogThreadView>(this);
  m_model.SetView(m_threadView.get());
  setWindowModality(Qt::ApplicationModal);
  // The window is shown only after initialisation finishes, and not at all if initialisation ended
  // the dialog, because WorkerDone skips `then` in that case.
  RunOnWorker([](CShowMsgDlgModel& m) { m.OnInitDialog(); },
              [this] {
                if (!isVisible()) show();
              });
}

// Selection is recorded at the start so that Selection() has a stable answer while the worker may
// be changing the model. The worker's captures keep the thread view and m_keepAlive alive until it
// finishes, and the QPointer drops the completion if the dialog has been destroyed by then.
void CShowMsgDlg::RunOnWorker(std::function<void(CShowMsgDlgModel&)> step,
                              std::function<void()> then) {
  m_busy = true;
  m_selectionAtStart = m_model.Selection();
  CShowMsgDlgModel* model = &m_model;
  QPointer<CShowMsgDlg> self(this);
  RunOnWorkerThread(
      // The view and whatever keeps the model alive stay with the worker until it is done.
      [model, view = m_threadView, keep = m_keepAlive, step = std::move(step)] { step(*model); },
      [self, then = std::move(then)] {
        if (self) self->WorkerDone(then);
      });
}

void CShowMsgDlg::WorkerDone(const std::function<void()>& then) {
  m_busy = false;
  if (m_ended) return Closed();
  // Replays the ticks missed during the worker one after another, stopping early if one of them
  // ends the dialog; for example, a worker that ran for 2.5 periods leaves two ticks to replay.
  for (; m_missedTicks > 0 && !m_ended; --m_missedTicks) m_model.OnCountdownTick();
  m_missedTicks = 0;
  if (!m_ended) then();
}

void CShowMsgDlg::Closed() {
  if (!m_onClosed) return;
  // The callback is taken out before it runs, so every later call to Closed returns at once; this
  // matters because the destructor, WorkerDone, EndDialog and AbortClose can all reach this
  // method.
  const std::function<void(int)> onClosed = std::move(m_onClosed);
  m_onClosed = nullptr;
  // The view is cleared only when no worker is still using the model through it.
  if (!m_busy) m_model.SetView(nullptr);
  onClosed(m_result);
}

// Aborts the model, makes the worker's view calls do nothing and closes any open message box; if
// the dialog had not ended yet, it ends now with kIdCancel.
void CShowMsgDlg::AbortClose() {
  m_model.Abort();
  if (m_threadView) m_threadView->Detach();
  if (m_box) m_box->done(QMessageBox::Cancel);
  if (!m_ended) {
    m_ended = true;
    m_result = kIdCancel;
    m_countdown.stop();
    setResult(kIdCancel);
    hide();
    if (m_loop) m_loop->exit(kIdCancel);
  }
  Closed();
}

int CShowMsgDlg::Selection() const {
  // While a worker runs, this answers from the selection recorded when the worker started.
  return m_busy ? m_selectionAtStart : m_model.Selection();
}

// Escape and closing the window are passed to the model as Cancel, so the model decides whether
// the dialog ends.
void CShowMsgDlg::reject() {
  Forward([](CShowMsgDlgModel& m) { m.OnCancel(); });
}

}  // namespace kovo::smon

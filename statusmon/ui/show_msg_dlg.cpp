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
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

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
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled())
      m_onClick();
  }

 private:
  std::function<void()> m_onClick;
};

}  // namespace

// The error code line with the guide picture below it: the picture's place is counted from
// the top of the code line.
class PictureArea : public QWidget {
 public:
  explicit PictureArea(CShowMsgDlg& dlg) : m_dlg(dlg) {}

 protected:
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
  setObjectName("errorDialog");
  setProperty("controlId", 103);
  setWindowTitle(kTitle);
  Build();
  // The texts come from outside (language file, queue name): never read them as markup.
  for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  m_countdown.setTimerType(Qt::PreciseTimer);
  connect(&m_countdown, &QTimer::timeout, this, [this] { m_model.OnCountdownTick(); });
}

CShowMsgDlg::~CShowMsgDlg() {
  if (m_loop) m_loop->exit(m_result);
}

void CShowMsgDlg::AddControl(int id, QWidget* w, const char* role) {
  w->setObjectName(role);
  w->setProperty("controlId", id);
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
  m_cut->addButton(cutNo, 0);
  m_cut->addButton(cutYes, 1);
  cutNo->setChecked(true);
  connect(m_cut, &QButtonGroup::idClicked, this, [this](int index) { m_model.OnCutChoice(index); });
  auto* next = new QPushButton(kNextStep);
  AddControl(kIdNextStep, next, "nextStep");
  connect(next, &QPushButton::clicked, this, [this] { m_model.OnNextStep(); });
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

  // The options: 1028 and 1030 take their labels from the clickable texts beside them.
  auto* options = new QFrame;
  options->setObjectName("options");
  options->setFrameShape(QFrame::StyledPanel);
  auto* optionLayout = new QGridLayout(options);
  optionLayout->setContentsMargins(10, 8, 10, 8);
  optionLayout->setVerticalSpacing(4);
  optionLayout->setColumnStretch(1, 1);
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
    if (i == 0 || i == 2) {
      const int labelId = i == 0 ? kIdOption0Label : kIdOption2Label;
      auto* label = new ClickLabel([this, labelId] { m_model.OnLabelClicked(labelId); });
      AddControl(labelId, label, i == 0 ? "option0Label" : "option2Label");
      optionLayout->addWidget(radio, i, 0, Qt::AlignTop);
      optionLayout->addWidget(label, i, 1);
    } else {
      optionLayout->addWidget(radio, i, 0, 1, 2);
    }
  }
  qobject_cast<QRadioButton*>(Control(kIdOption4))->setText(kOption4);
  m_options->button(0)->setChecked(true);
  connect(m_options, &QButtonGroup::idClicked, this,
          [this](int index) { m_model.OnSelect(index); });

  auto* countdown = new QLabel;
  countdown->setWordWrap(true);
  AddControl(kIdCountdownText, countdown, "countdownText");
  auto* stop = new QPushButton(kStop);
  AddControl(kIdCountdownStop, stop, "stopCountdown");
  connect(stop, &QPushButton::clicked, this, [this] { m_model.OnStopCountdown(); });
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
    connect(box, &QCheckBox::clicked, this, [this, id](bool checked) {
      if (checked) m_model.OnConfirm(id);
    });
  }

  // Link, details and help.
  auto* link = new CHyperLink;
  link->SetAutoSize(false);
  AddControl(kIdSupportLink, link, "supportLink");
  auto* details = new QPushButton(kDetails);
  AddControl(kIdDetails, details, "details");
  connect(details, &QPushButton::clicked, this, [this] { m_model.OnDetails(); });
  auto* help = new QPushButton(kHelp);
  AddControl(kIdHelp, help, "help");
  connect(help, &QPushButton::clicked, this, [this] { m_model.OnHelp(); });
  auto* linkRow = new QHBoxLayout;
  linkRow->addWidget(link);
  linkRow->addStretch(1);
  linkRow->addWidget(details);
  linkRow->addWidget(help);

  auto* ok = new QPushButton(kOk);
  ok->setDefault(true);
  AddControl(kIdOk, ok, "ok");
  connect(ok, &QPushButton::clicked, this, [this] { m_model.OnOk(); });
  auto* cancel = new QPushButton(kCancel);
  AddControl(kIdCancel, cancel, "cancel");
  connect(cancel, &QPushButton::clicked, this, [this] { m_model.OnCancel(); });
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
  for (int id = kIdOption0; id <= kIdOption4; ++id) anyOption |= !Control(id)->isHidden();
  anyOption |= !Control(kIdCountdownText)->isHidden();
  findChild<QFrame*>("options")->setVisible(anyOption);
}

QRect CShowMsgDlg::PictureRect() const {
  return m_picture.isNull() ? QRect() : QRect(m_picturePos, m_picture.size());
}

void CShowMsgDlg::SetControlText(int id, const std::string& text) {
  QWidget* w = Control(id);
  if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(Q(text));
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(Q(text));
}

void CShowMsgDlg::ShowControl(int id, bool visible) {
  if (QWidget* w = Control(id)) w->setVisible(visible);
  Refit();
}

void CShowMsgDlg::EnableControl(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void CShowMsgDlg::SetChecked(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) {
    const QSignalBlocker block(b);
    b->setChecked(checked);
  }
}

void CShowMsgDlg::SetSelection(int index) {
  if (QAbstractButton* b = m_options->button(index)) b->setChecked(true);
}

void CShowMsgDlg::SetCutChoice(int index) {
  if (QAbstractButton* b = m_cut->button(index)) b->setChecked(true);
}

void CShowMsgDlg::SetLink(const std::string& url) {
  auto* link = static_cast<CHyperLink*>(Control(kIdSupportLink));
  link->setText(Q(url));
  link->SetURL(Q(url));
  link->SetUnderline(true);
}

void CShowMsgDlg::TranslateItems(const std::string& langFile) {
  CMultiLang lang(Program::kMonitor);
  lang.SetIniFile(langFile);
  lang.SetSection(kSection);
  TranslateWindowItems(this, lang);
}

int CShowMsgDlg::ControlHeight(int id) {
  QWidget* w = Control(id);
  return w ? w->sizeHint().height() : 0;
}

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
  if (isVisible()) {
    adjustSize();
    m_pictureArea->repaint();
  }
}

void CShowMsgDlg::ShowWindow(bool visible) {
  if (m_ended && visible) return;
  setVisible(visible);
}

void CShowMsgDlg::BringToFront() {
  adjustSize();
  CentreAndRaise(this, parentWidget());
}

void CShowMsgDlg::StartCountdown(uint32_t periodMs) {
  m_countdown.start(int(std::max<uint32_t>(1, std::min<uint32_t>(periodMs, 1u << 30))));
}

void CShowMsgDlg::StopCountdown() {
  m_countdown.stop();
}

void CShowMsgDlg::OpenWithDesktop(const std::string& target) {
  QString t = Q(target);
  QUrl url;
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
  box.exec();
  return box.clickedButton() == ok ? MsgBoxAnswer::kOk : MsgBoxAnswer::kCancel;
}

void CShowMsgDlg::Pump() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void CShowMsgDlg::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  m_countdown.stop();
  setResult(result);
  hide();
  if (m_loop) m_loop->exit(result);
}

int CShowMsgDlg::exec() {
  m_ended = false;
  m_model.SetView(this);
  m_model.OnInitDialog();
  if (m_ended) return m_result;
  setWindowModality(Qt::ApplicationModal);
  if (!isVisible()) show();
  QEventLoop loop;
  m_loop = &loop;
  QPointer<CShowMsgDlg> self(this);
  loop.exec(QEventLoop::DialogExec);
  if (!self) return 2;
  m_loop = nullptr;
  m_model.SetView(nullptr);
  return m_result;
}

void CShowMsgDlg::reject() {
  if (!m_ended) m_model.OnCancel();
}

}  // namespace kovo::smon

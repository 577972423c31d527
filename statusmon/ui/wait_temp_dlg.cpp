/*
 * Builds and drives the temperature dialog. Create() places a wrapping text beside a vertical bar
 * in a framed tube, takes the bar's bounds and start from m_model, and shows the window centred on
 * its screen. OnPrinterMessage then moves the bar through m_model on each reading, or hides the
 * window on the close message. m_model must be filled before Create().
 */
#include "statusmon/ui/wait_temp_dlg.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "localisation/control_tag.h"
#include "localisation/translate_qt.h"
#include "statusmon/engine/clean_dialog.h"
#include "statusmon/engine/messages.h"
#include "statusmon/ui/dialog_buttons.h"
#include "statusmon/ui/gradient_progress.h"
#include "statusmon/ui/window_place.h"

namespace kovo::smon {
namespace {

// The length comes from size(), so the conversion covers exactly the string's bytes, embedded null
// bytes included.
QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

CWaitTempDlg::CWaitTempDlg(const std::string& langFile, QWidget* parent) : QDialog(parent) {
  TagControl(this, kTempDialogId, "waitTempDialog");
  m_Lang.SetIniFile(langFile);
  m_Lang.SetSection(kMonitorDialogSection);
}

bool CWaitTempDlg::Create() {
  // m_bar is set only below, so a second call returns true at once without building or showing the
  // window again.
  if (m_bar) return true;
  m_text = new QLabel;
  TagControl(m_text, kIdTempText, "text");
  m_text->setWordWrap(true);
  m_text->setTextFormat(Qt::PlainText);
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_text->setMinimumWidth(260);

  m_bar = new CGradientProgressCtrl;
  TagControl(m_bar, kIdTempBar, "temperatureBar");
  m_bar->setOrientation(Qt::Vertical);
  m_bar->setFixedSize(26, 130);
  m_bar->style.horizontal = false;
  m_bar->style.reverse = true;
  // The bounds and the start are read from m_model only here; each later reading reaches the bar
  // through OnReading.
  m_bar->SetRange(m_model.RangeLower(), m_model.RangeUpper());
  m_bar->SetPos(m_model.StartPos());
  m_bar->style.backgroundColor = FromQColor(palette().color(QPalette::Base));
  // A thin frame shows the bar's full height, like a thermometer's tube.
  auto* tube = new QFrame;
  tube->setFrameStyle(QFrame::Box | QFrame::Plain);
  tube->setStyleSheet("QFrame { color: #8a94a3; }");
  auto* tubeLayout = new QVBoxLayout(tube);
  tubeLayout->setContentsMargins(1, 1, 1, 1);
  tubeLayout->addWidget(m_bar);

  QDialogButtonBox* buttons = OkCancelButtons(this);

  auto* row = new QHBoxLayout;
  row->setSpacing(18);
  row->addWidget(m_text, 1);
  row->addWidget(tube);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(16, 14, 16, 12);
  top->addLayout(row, 1);
  top->addSpacing(6);
  top->addWidget(buttons);

  // The buttons through the language file like every dialog's; title and text are resources.
  TranslateWindowItems(this, m_Lang);
  setWindowTitle(Q(m_Lang.GetString(kStrTempTitle)));
  m_text->setText(Q(m_Lang.GetString(kStrTempText)));
  adjustSize();

  // Shown after adjustSize(), so the frame has its final size when CentreAndRaise centres it; with
  // no `over` it is centred on the window's screen.
  show();
  CentreAndRaise(this);
  return true;
}

void CWaitTempDlg::OnPrinterMessage(uint32_t code, int64_t value) {
  if (code == MSG_TEMPERATURE) {
    // Before Create() m_bar is null and the reading is dropped; the value is narrowed to 32 bits
    // and m_model turns it into the bar's position.
    if (m_bar) m_bar->SetPos(m_model.OnReading(int32_t(value)));
  } else if (code == MSG_CLOSE_TEMP_DLG) {
    hide();
  }
}

}  // namespace kovo::smon

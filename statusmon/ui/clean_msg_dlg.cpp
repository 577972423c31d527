/*
 * Builds the cleaning dialog. The constructor loads the model's picture first, because the layout
 * reserves a spacer of its size. It then lays out the message and buttons, translates the items
 * and fills the title and message from the language file. paintEvent draws the picture over the
 * reserved corner, at the same point the layout's margins start from, and accept drops the image
 * before closing.
 */
#include "statusmon/ui/clean_msg_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "localisation/control_tag.h"
#include "localisation/translate_qt.h"
#include "statusmon/engine/clean_dialog.h"
#include "statusmon/engine/driver_files.h"
#include "statusmon/ui/bmp_image.h"
#include "statusmon/ui/dialog_buttons.h"
#include "statusmon/ui/window_place.h"

namespace kovo::smon {
namespace {

// The dialog's own title; the language file translates it like any other item.
constexpr const char* kCleanTitle = "Printer Cleaning";

QString Q(const std::string& s) {
  // The size is passed, so the whole string is converted without relying on a terminating zero.
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

CCleanMsgDlg::CCleanMsgDlg(uint32_t model, const std::string& printerName,
                           const std::string& langFile, QWidget* parent)
    : QDialog(parent), m_model(model), m_displayName(CleanDisplayName(model, printerName)) {
  TagControl(this, kCleanDialogId, "cleanDialog");
  setWindowTitle(kCleanTitle);
  // The file and section must be set before TranslateWindowItems and CleanMessage read from them.
  m_lang.SetIniFile(langFile);
  m_lang.SetSection(kMonitorDialogSection);
  // Loaded before the layout, because HasPicture decides whether the spacer is added.
  LoadPicture();

  m_message = new QLabel;
  TagControl(m_message, kIdCleanMessage, "message");
  m_message->setWordWrap(true);
  m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_message->setTextFormat(Qt::PlainText);
  m_message->setMinimumWidth(340);

  QDialogButtonBox* buttons = OkCancelButtons(this);

  // The picture is painted at a fixed place; the layout keeps that corner free for it.
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  if (HasPicture()) row->addSpacerItem(new QSpacerItem(m_image.width(), m_image.height()));
  row->addWidget(m_message, 1);
  auto* top = new QVBoxLayout(this);
  // The left and top margins equal the picture's painting point, so the spacer lies exactly under
  // the painted picture.
  top->setContentsMargins(kCleanPictureX, kCleanPictureY, 14, 12);
  top->addLayout(row, 1);
  top->addSpacing(6);
  top->addWidget(buttons);

  TranslateWindowItems(this, m_lang);
  // The title is translated first and only then combined with the display name.
  setWindowTitle(Q(CleanTitle(windowTitle().toStdString(), m_displayName)));
  // Plain text was set above, so the message is shown as written.
  m_message->setText(Q(CleanMessage(m_model, m_lang)));
  adjustSize();
}

void CCleanMsgDlg::LoadPicture() {
  const std::string_view file = CleanPictureFile(m_model);
  if (file.empty()) return;
  BmpPicture picture;
  // A missing or unreadable picture leaves m_image null: the dialog shows text only and paints
  // nothing.
  if (ReadBmpFile(PicturePath(file).c_str(), &picture) != kBmpOk) return;
  m_image = PictureImage(picture);
}

void CCleanMsgDlg::accept() {
  m_image = {};
  QDialog::accept();
}

void CCleanMsgDlg::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  if (m_image.isNull()) return;
  QPainter p(this);
  p.drawImage(kCleanPictureX, kCleanPictureY, m_image);
}

void CCleanMsgDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreAndRaise(this);
}

}  // namespace kovo::smon

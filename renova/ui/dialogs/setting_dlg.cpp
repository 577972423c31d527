/*
 * Edits one firmware set's section of the settings ini file: the target model, write type,
 * firmware file names, option flags, bin version offset and a list of table files. The constructor
 * builds the controls, translates them and then runs ReadSection, which fills them from the file
 * and records the opening state. Changing the model in the combo re-lays the dialog out through
 * ApplyLayout. accept writes every key back in one Save, and ShownValues plus the opening snapshot
 * let unchanged values keep their bytes. CEditListCtrl and its CCellEdit give the table list
 * in-place cell editing with keyboard moves between cells.
 */
#include "renova/ui/dialogs/setting_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "localisation/profile.h"
#include "localisation/translate_qt.h"
#include "model/model_groups.h"
#include "model/model_table.h"
#include "platform/clock.h"
#include "renova/engine/settings_file.h"
#include "renova/ui/dialogs/dialog_common.h"
#include "renova/ui/dialogs/make_bin_dlg.h"
#include "renova/ui/dialogs/renova_dialogs.h"
#include "renova/ui/dialogs/shown_values.h"

namespace kovo {
namespace {

using models::kSetting2MFiles;
using models::kSetting4MFiles;
using models::kSettingBinVerOffset;
using models::kSettingNewerLayoutFrom;
using models::kSettingSupportModel2;
using models::kSlaveProcessor;

// Pixel widths of the file name and version columns. The description column stretches to the rest.
constexpr int kColumnWidths[] = {150, 65};
// A table row read from the file keeps its value's bytes and what was shown of them, so that an
// untouched row is written back exactly as it was.
constexpr int kRawRole = Qt::UserRole;         // column 0: the whole value as read
constexpr int kShownRole = Qt::UserRole + 1;   // columns 0 and 2: the text shown at opening
constexpr int kLatin1Role = Qt::UserRole + 2;  // column 0: shown as Latin-1
// Description text given to rows added through Add Table File. It is saved as it stands unless the
// user edits it.
const char* const kDescriptionPlaceholder = "Click me to edit description";

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string S(const QString& s) {
  return s.toStdString();
}

}  // namespace

// --- CCellEdit ---

CCellEdit::CCellEdit(CEditListCtrl* list) : QLineEdit(list->viewport()), m_list(list) {
  setObjectName("cellEdit");
  setFrame(true);
  // Hidden until EditCell places and shows it over a cell.
  hide();
  // The editor re-fits its width on each keystroke, so it grows with the text.
  connect(this, &QLineEdit::textChanged, m_list, &CEditListCtrl::FitEditor);
}

// QWidget::event turns Tab into a focus change before keyPressEvent is called, so both tab keys
// are routed to keyPressEvent here.
bool CCellEdit::event(QEvent* e) {
  // Tab and Shift+Tab move between cells instead of between the dialog's controls.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CCellEdit::keyPressEvent(QKeyEvent* e) {
  const int row = m_list->EditRow();
  const int col = m_list->EditColumn();
  // Index of the last row, which is -1 when the list is empty.
  const int last = m_list->rowCount() - 1;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    // Enter keeps the typed text and Escape drops it. Either way the editor closes.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      m_list->EndEdit(true);
      return;
    case Qt::Key_Escape:
      m_list->EndEdit(false);
      return;
    case Qt::Key_Tab:
      // Tab goes to the next column and wraps to column 0 of the next row. At the last cell of the
      // last row it does nothing. With 5 rows, (3,2) goes to (4,0).
      if (col < 2)
        m_list->MoveEdit(row, col + 1);
      else if (row < last)
        m_list->MoveEdit(row + 1, 0);
      return;
    case Qt::Key_Backtab:
      // Shift+Tab does the reverse. (3,0) goes to (2,2), and (0,0) stays put.
      if (col > 0)
        m_list->MoveEdit(row, col - 1);
      else if (row > 0)
        m_list->MoveEdit(row - 1, 2);
      return;
    case Qt::Key_Up:
      if (row > 0) m_list->MoveEdit(row - 1, col);
      return;
    case Qt::Key_Down:
      if (row < last) m_list->MoveEdit(row + 1, col);
      return;
    case Qt::Key_PageUp:
      // Page moves are clamped to the list. With 5 rows per page, PageUp from row 7 gives row 2
      // and from row 3 gives row 0.
      m_list->MoveEdit(std::max(0, row - m_list->PageRows()), col);
      return;
    case Qt::Key_PageDown:
      m_list->MoveEdit(std::min(last, row + m_list->PageRows()), col);
      return;
    case Qt::Key_Home:
      // Ctrl+Home and Ctrl+End jump to the first or last row in the same column. Without Ctrl, the
      // key moves the caret in the text.
      if (ctrl) {
        m_list->MoveEdit(0, col);
        return;
      }
      break;
    case Qt::Key_End:
      if (ctrl) {
        m_list->MoveEdit(last, col);
        return;
      }
      break;
    default:
      break;
  }
  // Every key not handled above edits the text as a normal line edit.
  QLineEdit::keyPressEvent(e);
}

// Losing focus, for example by clicking elsewhere, commits the text as Enter would.
void CCellEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  m_list->EndEdit(true);
}

// --- CEditListCtrl ---

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableWidget(0, 3, parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own item editor never opens. The only way to edit is CCellEdit through EditCell.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setHighlightSections(false);
  setHorizontalHeaderLabels({"Table File Name", "Version", "Description"});
  for (int c = 0; c < 2; ++c) setColumnWidth(c, kColumnWidths[c]);
  m_edit = new CCellEdit(this);
}

// m_row and m_column are -1 while no editor is open. EndEdit resets both.
bool CEditListCtrl::IsEditing() const {
  return m_row >= 0;
}

int CEditListCtrl::PageRows() const {
  // The page size is the visible height divided by the first row's height, or by the default row
  // height when the list is empty. Both max(1, …) guards avoid dividing by zero or returning 0. A
  // 200 px viewport with 24 px rows gives 8.
  const int h = rowCount() > 0 ? rowHeight(0) : verticalHeader()->defaultSectionSize();
  return std::max(1, viewport()->height() / std::max(1, h));
}

void CEditListCtrl::EditCell(int row, int column) {
  // Out-of-range targets are ignored, and an open editor stays on its current cell.
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
  m_row = row;
  m_column = column;
  // The cell is scrolled into view before FitEditor measures its rectangle.
  scrollTo(model()->index(row, column));
  selectRow(row);
  QTableWidgetItem* it = item(row, column);
  // textChanged is blocked while the text is loaded, and FitEditor is run once explicitly below.
  const QSignalBlocker block(m_edit);
  m_edit->setText(it ? it->text() : QString());
  m_edit->setAlignment(it ? Qt::Alignment(it->textAlignment()) : Qt::AlignLeft | Qt::AlignVCenter);
  FitEditor();
  m_edit->show();
  m_edit->setFocus();
  m_edit->selectAll();
}

void CEditListCtrl::FitEditor() {
  if (m_row < 0) return;
  const QRect cell = visualRect(model()->index(m_row, m_column));
  // The width is the text width plus 5 px, at least the cell's width, and at most the room to the
  // viewport's right edge (never less than the cell). A 100 px cell at x=300 in a 500 px viewport
  // with 260 px of text gets min(max(100,265), max(100,200)) = 200.
  const int wanted = m_edit->fontMetrics().horizontalAdvance(m_edit->text()) + 5;
  const int room = std::max(cell.width(), viewport()->width() - cell.left());
  m_edit->setGeometry(cell.left(), cell.top(), std::min(std::max(cell.width(), wanted), room),
                      cell.height());
}

void CEditListCtrl::EndEdit(bool keep) {
  if (m_row < 0) return;
  const int row = m_row, column = m_column;
  m_row = m_column = -1;  // before hiding: hiding takes the focus and would end again
  // The row check stops a write to a row that is no longer in the list.
  if (keep && row < rowCount()) {
    QTableWidgetItem* it = item(row, column);
    if (it == nullptr) setItem(row, column, it = new QTableWidgetItem);
    it->setText(m_edit->text());
  }
  // Focus goes back to the list only if the editor held it. When ending from a focus-out, focus
  // has already gone elsewhere and is left there.
  const bool hadFocus = m_edit->hasFocus();
  m_edit->hide();
  if (hadFocus) setFocus();
}

void CEditListCtrl::MoveEdit(int row, int column) {
  if (m_row < 0) return;
  // The current text is stored even when the target cell is out of range, in which case EditCell
  // then leaves the editor where it is.
  if (QTableWidgetItem* it = item(m_row, m_column))
    it->setText(m_edit->text());
  else
    setItem(m_row, m_column, new QTableWidgetItem(m_edit->text()));
  EditCell(row, column);
}

void CEditListCtrl::mousePressEvent(QMouseEvent* e) {
  // The base class handles selection first. A click in the description column then opens the
  // editor, and a click in the other columns only selects.
  QTableWidget::mousePressEvent(e);
  const QModelIndex at = indexAt(e->position().toPoint());
  if (at.isValid() && at.column() == 2) EditCell(at.row(), 2);
}

void CEditListCtrl::keyPressEvent(QKeyEvent* e) {
  // Delete removes the current row only when that row is selected and no cell is being edited. The
  // key is not passed on in either case.
  if (e->key() == Qt::Key_Delete && !IsEditing()) {
    const int row = currentRow();
    if (row >= 0 && selectionModel()->isRowSelected(row, QModelIndex())) removeRow(row);
    return;
  }
  QTableWidget::keyPressEvent(e);
}

// --- CSettingDlg ---

CSettingDlg::CSettingDlg(std::string exeDir, int section, QWidget* parent)
    : QDialog(parent), m_exeDir(std::move(exeDir)), m_section(section), m_lang(LoadDialogLang()) {
  TagControl(this, 134, "settingDlg");
  // The ini path is derived from the program folder. ReadSection and accept both open this same
  // file.
  m_iniFile = SettingIniFile(m_exeDir);
  BuildControls();
  // Translation runs after every control exists. The per-section title set below replaces the
  // translated default. ReadSection comes last and translates the labels it changes itself through
  // LangText.
  TranslateWindowItems(this, *m_lang);
  // Section 2, for example, gets its translated "Renova Setting for model 2:".
  if (section > 1)
    setWindowTitle(
        LangText(*m_lang, "Renova Setting for model %d:").replace("%d", QString::number(section)));
  ReadSection();
}

CSettingDlg::~CSettingDlg() = default;

void CSettingDlg::BuildControls() {
  setWindowTitle("Renova Setting:");
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  top->addLayout(grid);
  int row = 0;

  grid->addWidget(TagControl(new QLabel("Target Model:"), 1099, "modelLabel"), row, 0);
  m_model = TagControl(new QComboBox, 1100, "model");
  const ModelTable& table = ModelTable::Updater();
  // Model numbers start at 1, so combo index = model − 1. ApplyLayout, ReadSection and accept all
  // rely on this.
  for (uint32_t m = 1; m <= table.LastModel(); ++m)
    m_model->addItem(QString::fromUtf8(SettingModelEntry(m)), m);
  m_model->setMaxVisibleItems(20);
  grid->addWidget(m_model, row++, 1, 1, 2);

  m_writeTypeLabel = TagControl(new QLabel("Write type:"), 1101, "writeTypeLabel");
  m_writeType = TagControl(new QComboBox, 1102, "writeType");
  // The chosen index, 0 to 2, is what the ini stores as the write type.
  m_writeType->addItems({"Whole", "Except Backup", "CPU"});
  grid->addWidget(m_writeTypeLabel, row, 0);
  grid->addWidget(m_writeType, row++, 1, 1, 2);

  const char* const labels[4] = {"File name:", "Table name:", "FW code name:", "Slave FW code:"};
  // Indexes 0–3 are the main rows: code or file, table, FW and slave FW. Indexes 4–6 are the code,
  // table and FW names inside the 2M/4M group.
  const char* const roles[7] = {"codeFile",   "tableFile",   "fwFile",  "slaveFile",
                                "code2MFile", "table2MFile", "fw2MFile"};
  for (int i = 0; i < 7; ++i) {
    m_file[i] = TagControl(new QLineEdit, 1110 + i, roles[i]);
    m_file[i]->setMinimumWidth(260);
    m_browse[i] =
        TagControl(new QPushButton("..."), 1117 + i, (std::string(roles[i]) + "Browse").c_str());
    m_browse[i]->setAutoDefault(false);
    m_browse[i]->setMaximumWidth(40);
    QLineEdit* edit = m_file[i];
    // Capturing the line edit lets one Browse method serve all seven buttons.
    connect(m_browse[i], &QPushButton::clicked, this, [this, edit] { Browse(edit); });
  }
  // Only the first four rows go in the main grid. Rows 4–6 are placed in the group box below.
  for (int i = 0; i < 4; ++i) {
    m_fileLabel[i] = TagControl(new QLabel(labels[i]), 1103 + i, "fileLabel");
    grid->addWidget(m_fileLabel[i], row, 0);
    grid->addWidget(m_file[i], row, 1);
    grid->addWidget(m_browse[i], row++, 2);
  }

  m_group2M = TagControl(new QGroupBox("2M files:"), 1131, "group2M");
  auto* g2 = new QGridLayout(m_group2M);
  const char* const labels2M[3] = {"Code name:", "Table name:", "FW code name:"};
  for (int i = 0; i < 3; ++i) {
    g2->addWidget(TagControl(new QLabel(labels2M[i]), 1107 + i, "label2M"), i, 0);
    g2->addWidget(m_file[4 + i], i, 1);
    g2->addWidget(m_browse[4 + i], i, 2);
  }
  g2->setColumnStretch(1, 1);
  grid->addWidget(m_group2M, row++, 0, 1, 3);
  grid->setColumnStretch(1, 1);

  m_disableOverwrite =
      TagControl(new QCheckBox("NOT allow old FW bin to overwrite newer FW on device."), 1124,
                 "disableOverwriteNewer");
  m_notWaitBurn = TagControl(
      new QCheckBox(
          "NOT wait busy/reset printer/power off printer after transferring formal FW code done."),
      1129, "notWaitBurnOK");
  m_plugAndBurn = TagControl(
      new QCheckBox("AUTO start burning firmware when printer is connected."), 1132, "plugAndBurn");
  m_supportModel2 =
      TagControl(new QCheckBox("Support N7S and N7S+ in the same folder"), 1130, "supportModel2");
  m_tableSwitch = TagControl(new QCheckBox("Enable table switching"), 1125, "enableTableSwitch");
  for (QCheckBox* box :
       {m_disableOverwrite, m_notWaitBurn, m_plugAndBurn, m_supportModel2, m_tableSwitch})
    top->addWidget(box);
  // clicked fires only for user clicks, not for setChecked. So filling the boxes in ReadSection
  // neither toggles the list nor opens the next section.
  connect(m_tableSwitch, &QCheckBox::clicked, this, [this] { UpdateTableSwitch(); });
  // Checking the box opens the next section's dialog modally on top of this one. Unchecking opens
  // nothing.
  connect(m_supportModel2, &QCheckBox::clicked, this, [this](bool checked) {
    if (checked) OpenNextSection();
  });

  auto* buttons = new QHBoxLayout;
  m_addTable = TagControl(new QPushButton("Add Table File"), 1126, "addTableFile");
  m_makeBin = TagControl(new QPushButton("Make BIN"), 1128, "makeBin");
  for (QPushButton* b : {m_addTable, m_makeBin}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  top->addLayout(buttons);
  connect(m_addTable, &QPushButton::clicked, this, [this] { AddTableFile(); });
  connect(m_makeBin, &QPushButton::clicked, this, [this] { ShowMakeBinDialog(m_exeDir, this); });

  m_list = TagControl(new CEditListCtrl, 1127, "tableList");
  m_list->setMinimumHeight(120);
  top->addWidget(m_list, 1);

  m_offsetGroup = TagControl(new QGroupBox("Bin version info offset:"), 1236, "binVerOffsetGroup");
  auto* og = new QHBoxLayout(m_offsetGroup);
  og->addWidget(TagControl(new QLabel("0x"), 1237, "binVerOffsetPrefix"));
  m_binVerOffset = TagControl(new QLineEdit, 1238, "binVerOffset");
  // Limits typing to kBinVerOffsetChars characters. Text set by code can be longer.
  LimitTyping(m_binVerOffset, static_cast<int>(kBinVerOffsetChars));
  og->addWidget(m_binVerOffset, 1);
  top->addWidget(m_offsetGroup);

  auto* box = new QDialogButtonBox;
  QPushButton* ok = TagControl(box->addButton("OK", QDialogButtonBox::AcceptRole), 1, "ok");
  TagControl(box->addButton("Cancel", QDialogButtonBox::RejectRole), 2, "cancel");
  ok->setDefault(true);
  connect(box, &QDialogButtonBox::accepted, this, &CSettingDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &CSettingDlg::reject);
  top->addWidget(box);

  // activated fires only on a user choice. The index is turned into a model number and ApplyLayout
  // is told it came from the combo.
  connect(m_model, &QComboBox::activated, this,
          [this](int index) { ApplyLayout(static_cast<uint32_t>(index) + 1, true); });
}

void CSettingDlg::ApplyLayout(uint32_t model, bool byComboIndex) {
  // With byComboIndex, the test compares the combo index (model − 1) against
  // kSettingNewerLayoutFrom. Otherwise the model is as read from the file, and 0 (no match) counts
  // as the newer layout.
  const bool newer = byComboIndex ? model - 1 >= kSettingNewerLayoutFrom
                                  : (model == 0 || model >= kSettingNewerLayoutFrom);
  // The write type exists only in the older layout. The table and FW rows (1 and 2) exist only in
  // the newer one.
  m_writeTypeLabel->setVisible(!newer);
  m_writeType->setVisible(!newer);
  for (int i = 1; i <= 2; ++i) {
    m_fileLabel[i]->setVisible(newer);
    m_file[i]->setVisible(newer);
    m_browse[i]->setVisible(newer);
  }
  m_fileLabel[0]->setText(LangText(*m_lang, newer ? "Code name:" : "File name:"));

  const bool has4M = kSetting4MFiles.Has(model);
  const bool has2M = kSetting2MFiles.Has(model);
  // One group box serves both sizes. It is titled "4M files:" when the model is in both sets.
  m_group2M->setVisible(has4M || has2M);
  if (has4M || has2M) m_group2M->setTitle(LangText(*m_lang, has4M ? "4M files:" : "2M files:"));
  const bool slave = kSlaveProcessor.Has(model);
  m_fileLabel[3]->setVisible(slave);
  m_file[3]->setVisible(slave);
  m_browse[3]->setVisible(slave);
  // The "support model 2" box is offered only in section 1, and accept writes its key only there.
  m_supportModel2->setVisible(m_section == 1 && kSettingSupportModel2.Has(model));
  // Offset group visibility is set only from the model read at opening. Combo changes leave it as
  // it is.
  if (!byComboIndex) m_offsetGroup->setVisible(kSettingBinVerOffset.Has(model));
}

void CSettingDlg::ReadSection() {
  using namespace fwkey;
  const ProfileFile ini(m_iniFile);
  // The section name is kept for accept, which writes the table values back under it.
  m_sectionName = FwSection(m_section, ini);
  const std::string& sec = m_sectionName;
  // This snapshot of the section's values as read is what accept later compares with, to keep
  // untouched keys' bytes.
  m_shown = std::make_unique<ShownValues>(ini, sec);
  ShownValues& shown = *m_shown;
  const char* const firstModel = ModelTable::Updater().ShortName(1);
  // The returned text is unused here. The model itself is matched from ReadIniText on the next
  // line.
  shown.Text(ini, kModel, firstModel);
  m_openModel = SettingModelByName(ReadIniText(sec, kModel, firstModel, ini));
  // When the model name matches nothing (m_openModel 0), the combo shows the first model.
  m_model->setCurrentIndex(m_openModel > 0 ? static_cast<int>(m_openModel) - 1 : 0);
  ApplyLayout(m_openModel, false);

  const uint32_t m = m_openModel;
  // This is the same newer-layout test as ApplyLayout's file form. The older layout uses the
  // single kFile key.
  if (m == 0 || m >= kSettingNewerLayoutFrom) {
    m_file[0]->setText(shown.Text(ini, kCodeName, ""));
    m_file[1]->setText(shown.Text(ini, kTableName, ""));
    m_file[2]->setText(shown.Text(ini, kFwName, ""));
  } else {
    m_file[0]->setText(shown.Text(ini, kFile, ""));
  }
  if (kSlaveProcessor.Has(m)) m_file[3]->setText(shown.Text(ini, kSlaveFwName, ""));
  if (kSetting4MFiles.Has(m) || kSetting2MFiles.Has(m)) {
    const char* const keys4M[3] = {kCodeName4M, kTableName4M, kFwName4M};
    const char* const keys2M[3] = {kCodeName2M, kTableName2M, kFwName2M};
    for (int i = 0; i < 3; ++i)
      m_file[4 + i]->setText(shown.Text(ini, kSetting4MFiles.Has(m) ? keys4M[i] : keys2M[i], ""));
  }

  const int writeType = shown.Number(ini, kWriteType, 0);
  // A write type outside 0–2 leaves the combo on its first entry.
  if (writeType >= 0 && writeType <= 2) m_writeType->setCurrentIndex(writeType);
  m_tableSwitch->setChecked(shown.Flag(ini, kEnableTableSwitch));
  m_disableOverwrite->setChecked(shown.Flag(ini, kDisableOverwriteNewer));
  m_notWaitBurn->setChecked(shown.Flag(ini, kNotWaitBurnOk));
  m_supportModel2->setChecked(shown.Flag(ini, kSupportModel2));
  m_plugAndBurn->setChecked(shown.Flag(ini, kPlugAndBurn));
  // Shown as it stands, however long: the limit is for typing.
  m_binVerOffset->setText(shown.Text(ini, kBinVerOffset, ""));

  for (const std::string& raw : ReadTableValues(sec, ini)) {
    // Up to a NUL, as the readers see the value.
    const TableFileEntry entry = SplitTableFile(raw.c_str());
    const ShownText name = shown.Decode(entry.file);
    const ShownText description = shown.Decode(entry.description);
    // The version is read from the file under the program folder. Model 1 is used when the opening
    // model matched nothing.
    AddRow(name.text, ReadTableVersion(m_exeDir + "/" + entry.file, m > 0 ? m : 1),
           description.text);
    const int row = m_list->rowCount() - 1;
    QTableWidgetItem* first = m_list->item(row, 0);
    // The raw value and the texts shown are stored on the row, so accept can write an untouched
    // row back byte for byte.
    first->setData(kRawRole, QByteArray::fromStdString(raw));
    first->setData(kShownRole, name.text);
    // One flag covers both parts, so an edited row is re-encoded as Latin-1 if either part was
    // shown that way.
    first->setData(kLatin1Role, name.latin1 || description.latin1);
    m_list->item(row, 2)->setData(kShownRole, description.text);
  }
  // The list and its buttons follow the table switch flag as loaded.
  UpdateTableSwitch();
  // The snapshot is taken only after every control is filled, so it matches the file.
  m_openState = ControlState();
}

CSettingDlg::Controls CSettingDlg::ControlState() const {
  Controls c;
  c.model = m_model->currentIndex();
  c.writeType = m_writeType->currentIndex();
  // Flag order is 0 table switch, 1 no overwrite, 2 no wait, 3 support model 2, 4 plug and burn.
  // accept's flag indexes depend on it.
  c.flags = {m_tableSwitch->isChecked(), m_disableOverwrite->isChecked(),
             m_notWaitBurn->isChecked(), m_supportModel2->isChecked(), m_plugAndBurn->isChecked()};
  return c;
}

void CSettingDlg::UpdateTableSwitch() {
  const bool on = m_tableSwitch->isChecked();
  // Switching off disables the list and its buttons, but the rows stay and are still saved.
  m_addTable->setEnabled(on);
  m_makeBin->setEnabled(on);
  m_list->setEnabled(on);
}

void CSettingDlg::AddRow(const QString& file, const std::string& version,
                         const QString& description) {
  const int row = m_list->rowCount();
  m_list->insertRow(row);
  m_list->setItem(row, 0, new QTableWidgetItem(file));
  m_list->setItem(row, 1, new QTableWidgetItem(Q(version)));
  m_list->setItem(row, 2, new QTableWidgetItem(description));
}

void CSettingDlg::Browse(QLineEdit* edit) {
  FileDialogRequest request{
      LangText(*m_lang, "Select FW File:"), Q(m_exeDir), {"BIN(*.bin)", "(*.*)"}, {}, {}};
  const QString path = ShowFileDialog(this, request);
  // Only the file name is kept, whatever folder it was chosen from.
  if (!path.isEmpty()) edit->setText(QFileInfo(path).fileName());
}

void CSettingDlg::AddTableFile() {
  FileDialogRequest request{
      LangText(*m_lang, "Select FW File"), Q(m_exeDir), {"BIN File(*.bin)"}, "test.bin", "bin"};
  const QString path = ShowFileDialog(this, request);
  if (path.isEmpty()) return;
  const QString name = QFileInfo(path).fileName();
  const uint32_t model = static_cast<uint32_t>(m_model->currentIndex()) + 1;
  // The version is looked up under the program folder by name alone, using the model chosen now
  // (combo index + 1).
  AddRow(name, ReadTableVersion(m_exeDir + "/" + S(name), model), kDescriptionPlaceholder);
}

void CSettingDlg::OpenNextSection() {
  // The next section's dialog is modal and owned by this one. Its result is ignored.
  CSettingDlg next(m_exeDir, m_section + 1, this);
  next.exec();
}

void CSettingDlg::accept() {
  // An open cell edit is committed first, so its text is part of what is saved.
  m_list->EndEdit(true);
  // Saved in one step at the end, so that no failure can leave half of the changes. A key
  // whose control the user left as it was keeps its bytes.
  ProfileFile ini(m_iniFile);
  const ShownValues& shown = *m_shown;
  const Controls now = ControlState();
  bool ok = true;
  auto text = [&](const char* key, const QLineEdit* edit) {
    // Every write runs even after a failure, because the call comes before "&& ok". ok ends up
    // false if any write failed.
    ok = shown.PutText(ini, key, edit->text()) && ok;
  };
  auto put = [&](const char* key, const std::string& value, bool unchanged) {
    ok = shown.Put(ini, key, value, unchanged) && ok;
  };
  auto flag = [&](const char* key, size_t i) {
    // Flags are written as "1" or "0" and count as unchanged when equal to the opening state.
    put(key, now.flags[i] ? "1" : "0", now.flags[i] == m_openState.flags[i]);
  };

  using namespace fwkey;
  const int index = now.model;
  const uint32_t model = static_cast<uint32_t>(index) + 1;
  // The model counts as unchanged when the combo index is the one set at opening.
  put(kModel, ModelTable::Updater().ShortName(model), index == m_openState.model);
  // The layout is chosen by comparing the combo index with kSettingNewerLayoutFrom, as ApplyLayout
  // does for combo changes.
  if (static_cast<uint32_t>(index) >= kSettingNewerLayoutFrom) {
    text(kCodeName, m_file[0]);
    text(kTableName, m_file[1]);
    text(kFwName, m_file[2]);
  } else {
    text(kFile, m_file[0]);
  }
  // Only one file group is written, tried in this order: 4M, then slave, then 2M. A model in both
  // the slave and 2M sets writes only the slave key.
  if (kSetting4MFiles.Has(model)) {
    text(kCodeName4M, m_file[4]);
    text(kTableName4M, m_file[5]);
    text(kFwName4M, m_file[6]);
  } else if (kSlaveProcessor.Has(model)) {
    text(kSlaveFwName, m_file[3]);
  } else if (kSetting2MFiles.Has(model)) {
    text(kCodeName2M, m_file[4]);
    text(kTableName2M, m_file[5]);
    text(kFwName2M, m_file[6]);
  }
  // max(0, …) stops a combo with no selection (-1) from writing "-1".
  put(kWriteType, std::to_string(std::max(0, now.writeType)),
      now.writeType == m_openState.writeType);
  flag(kEnableTableSwitch, 0);
  flag(kDisableOverwriteNewer, 1);
  flag(kNotWaitBurnOk, 2);
  flag(kPlugAndBurn, 4);
  if (m_section == 1) flag(kSupportModel2, 3);
  text(kBinVerOffset, m_binVerOffset);

  std::vector<std::string> rows;
  // A row read from the file whose name and description still equal the texts shown at opening is
  // written with its raw bytes. Any other row, including every added one, is written as
  // "name,description" in the encoding its Latin-1 flag chose.
  for (int r = 0; r < m_list->rowCount(); ++r) {
    auto cell = [&](int c) {
      QTableWidgetItem* it = m_list->item(r, c);
      return it ? it->text() : QString();
    };
    const QTableWidgetItem* first = m_list->item(r, 0);
    const QTableWidgetItem* third = m_list->item(r, 2);
    const bool read = first && first->data(kRawRole).isValid();
    if (read && third && cell(0) == first->data(kShownRole).toString() &&
        cell(2) == third->data(kShownRole).toString()) {
      rows.push_back(first->data(kRawRole).toByteArray().toStdString());
    } else {
      const bool latin1 = read && first->data(kLatin1Role).toBool();
      rows.push_back(shown.Encode(cell(0), latin1) + "," + shown.Encode(cell(2), latin1));
    }
  }
  // The table values and the one Save happen after all keys are set.
  ok = WriteTableValues(m_sectionName, rows, ini) && ok;
  ok = ini.Save() && ok;
  // On any failure the error names the ini file. The dialog still closes as accepted.
  if (!ok) ShowMessage(this, *m_lang, Q(m_iniFile), LangText(*m_lang, "Open File Error!!"), true);

  m_list->setRowCount(0);
  TheClock().SleepMs(300);
  QDialog::accept();
}

// Returns true only when OK closed the dialog through accept.
bool ShowSettingDialog(const std::string& exeDir, int section, QWidget* parent) {
  CSettingDlg dlg(exeDir, section, parent);
  return dlg.exec() == QDialog::Accepted;
}

}  // namespace kovo

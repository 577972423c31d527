/*
 * Builds a modal dialog with four path fields (CVD, heating table, colour table, output file), a
 * browse button for each of the first three, and Combine and Exit buttons. Combine resolves every
 * field through PathOf against the program folder, passes the four paths to CombineBin and shows
 * one message for each CombineResult. The dialog stays open after a combine, so several can be
 * made before Exit. Browse remembers the folder of the last chosen file, and the next file dialog
 * starts there.
 */
#include "renova/ui/dialogs/make_bin_dlg.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "localisation/translate_qt.h"
#include "renova/engine/settings_file.h"
#include "renova/ui/dialogs/dialog_common.h"
#include "renova/ui/dialogs/renova_dialogs.h"

namespace kovo {

CMakeBinDlg::CMakeBinDlg(std::string exeDir, QWidget* parent)
    : QDialog(parent), m_exeDir(std::move(exeDir)), m_lang(LoadDialogLang()) {
  TagControl(this, 137, "makeBinDlg");
  setWindowTitle("Make BIN:");
  // The first file dialog starts in the program folder. m_folder always keeps a trailing slash.
  m_folder = QString::fromStdString(m_exeDir) + "/";
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  top->addLayout(grid);
  const char* const labels[4] = {"CVD:", "Heating Table:", "Color Table:", "Output file:"};
  const char* const roles[4] = {"cvdFile", "heatingFile", "colorFile", "outputFile"};
  for (int row = 0; row < 4; ++row) {
    grid->addWidget(TagControl(new QLabel(labels[row]), 0, "pathLabel"), row, 0);
    // Object ids go up in steps of two per row: 1212, 1214, 1216 and 1218 for the output field.
    m_path[row] = TagControl(new QLineEdit, 1212 + 2 * row, roles[row]);
    m_path[row]->setMinimumWidth(320);
    grid->addWidget(m_path[row], row, 1);
    // Only the three input rows get a browse button. The output file is typed in.
    if (row < 3) {
      auto* b = TagControl(new QPushButton("..."), 1220 + row,
                           (std::string(roles[row]) + "Browse").c_str());
      b->setAutoDefault(false);
      b->setMaximumWidth(40);
      // row is captured by value, so each button browses for its own field.
      connect(b, &QPushButton::clicked, this, [this, row] { Browse(row); });
      grid->addWidget(b, row, 2);
    }
  }
  grid->setColumnStretch(1, 1);
  auto* box = new QDialogButtonBox;
  QPushButton* combine =
      TagControl(box->addButton("Combine", QDialogButtonBox::ActionRole), 1, "combine");
  TagControl(box->addButton("Exit", QDialogButtonBox::RejectRole), 2, "exit");
  combine->setDefault(true);
  connect(combine, &QPushButton::clicked, this, [this] { Combine(); });
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(box);
  TranslateWindowItems(this, *m_lang);
}

CMakeBinDlg::~CMakeBinDlg() = default;

// Resolves a field to the path CombineBin gets. Empty text stays empty, and text starting with '/'
// is used as it is. With exeDir "/opt/r", "cvd.dat" becomes "/opt/r/cvd.dat".
std::string CMakeBinDlg::PathOf(int row) const {
  const std::string text = m_path[row]->text().toStdString();
  // Relative names are the program folder's, as everywhere in the updater.
  if (text.empty() || text.front() == '/') return text;
  return m_exeDir + "/" + text;
}

void CMakeBinDlg::Browse(int row) {
  // The heating table (row 1) is picked from .bin files. The CVD and colour table rows are picked
  // from .dat files.
  const QString filter = row == 1 ? "bin File(*.bin)" : "dat File(*.dat)";
  FileDialogRequest request{QString(), m_folder, {filter}, {}, {}};
  const QString path = ShowFileDialog(this, request);
  // A cancelled dialog leaves both the field and the start folder as they were.
  if (path.isEmpty()) return;
  m_path[row]->setText(path);
  // The next browse, for any row, starts in the folder of the file just chosen.
  m_folder = QFileInfo(path).absolutePath() + "/";
}

void CMakeBinDlg::Combine() {
  // Paths are read from the fields when Combine is clicked, so edits made since the last combine
  // are used. r.path is shown by every case except the success message.
  const CombineOutcome r = CombineBin(PathOf(0), PathOf(1), PathOf(2), PathOf(3));
  const QString path = QString::fromStdString(r.path);
  switch (r.result) {
    case CombineResult::kOk:
      ShowMessage(this, *m_lang, LangText(*m_lang, "Combine OK!"),
                  LangText(*m_lang, "Make BIN file:"), false);
      break;
    case CombineResult::kOpenFailed:
      ShowMessage(this, *m_lang, path, LangText(*m_lang, "Open File Error!!"), true);
      break;
    case CombineResult::kTooLarge:
      ShowMessage(
          this, *m_lang,
          LangText(*m_lang, "The file is larger than its part of the BIN file:") + "\n" + path,
          LangText(*m_lang, "Warning"), true);
      break;
    case CombineResult::kWriteFailed:
      ShowMessage(this, *m_lang, path, LangText(*m_lang, "Write File Error!!"), true);
      break;
  }
}

// exec blocks until Exit or the window is closed. The dialog is destroyed on return.
void ShowMakeBinDialog(const std::string& exeDir, QWidget* parent) {
  CMakeBinDlg dlg(exeDir, parent);
  dlg.exec();
}

}  // namespace kovo

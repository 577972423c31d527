/*
 * Shows the section's alternative colour tables in a list, each with its table's version, and a
 * description of the selected one. The constructor builds the widgets, translates them only if the
 * settings file exists, then reads the table entries and the numbered descriptions into the combo
 * box and m_descriptions in the same order, so one list index selects both. ShowDescription
 * follows the list's selection, and Mode turns the chosen index into the 1-based mode number that
 * ShowColorModeDialog hands back.
 */
#include "renova/ui/dialogs/color_mode_dlg.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "localisation/profile.h"
#include "localisation/translate_qt.h"
#include "renova/engine/settings_file.h"
#include "renova/ui/dialogs/dialog_common.h"
#include "renova/ui/dialogs/renova_dialogs.h"
#include "renova/ui/dialogs/shown_values.h"

namespace kovo {

CColorModeDlg::CColorModeDlg(const std::string& exeDir, uint32_t model, int section,
                             const QString& currentMode, QWidget* parent)
    : QDialog(parent), m_lang(LoadDialogLang()) {
  TagControl(this, 136, "colorModeDlg");
  setWindowTitle("Change Color Mode");
  const std::string iniFile = SettingIniFile(exeDir);

  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  top->addLayout(grid);
  grid->addWidget(TagControl(new QLabel("Current mode:"), 0, "currentModeLabel"), 0, 0);
  // Filled after the translation: the printer's own text is shown as it stands.
  auto* current = TagControl(new QLabel, 1224, "currentMode");
  grid->addWidget(current, 0, 1);
  // The key's spelling, so that the label finds its translation.
  grid->addWidget(TagControl(new QLabel("Change mode to:"), 0, "modeListLabel"), 1, 0);
  m_list = TagControl(new QComboBox, 1211, "modeList");
  m_list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  grid->addWidget(m_list, 1, 1);
  grid->addWidget(TagControl(new QLabel("Description:"), 0, "descriptionLabel"), 2, 0,
                  Qt::AlignTop);
  m_description = TagControl(new QLabel, 1225, "description");
  m_description->setWordWrap(true);
  m_description->setMinimumSize(360, 60);
  m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(m_description, 2, 1);
  grid->setColumnStretch(1, 1);
  auto* box = new QDialogButtonBox;
  m_ok = TagControl(box->addButton("OK", QDialogButtonBox::AcceptRole), 1, "ok");
  TagControl(box->addButton("Cancel", QDialogButtonBox::RejectRole), 2, "cancel");
  m_ok->setDefault(true);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(box);

  // Labels are translated only when the settings file exists; without it they keep their English
  // text.
  struct stat st {};
  if (stat(iniFile.c_str(), &st) == 0) TranslateWindowItems(this, *m_lang);
  current->setText(currentMode);

  const ProfileFile ini(iniFile);
  const std::string sec = FwSection(section, ini);
  const ShownValues shown(ini, sec);
  // Maps a text from the settings file to the user's language, falling back to ShownValues'
  // decoding of the raw bytes.
  auto translated = [&](const std::string& key) {
    const std::string text = m_lang->GetString(key);
    // Text the language file does not know is the settings file's own, in its code page.
    return text == key ? shown.Decode(key).text : QString::fromStdString(text);
  };
  const std::vector<TableFileEntry> entries = ReadTableFiles(sec, ini);
  for (size_t k = 0; k < entries.size(); ++k) {
    const TableFileEntry& e = entries[k];
    // The version is read from each table file beside the program for this model and shown after
    // the description, as description plus two spaces and the version in brackets.
    const std::string version = ReadTableVersion(exeDir + "/" + e.file, model);
    m_list->addItem(translated(e.description) + "  (" + QString::fromStdString(version) + ")");
    // Description k + 1 belongs to entry k, so ColorModeDesc1 goes with the first table entry; a
    // missing key is read as empty.
    const std::string key = NumberedKey(fwkey::kColorModeDesc, static_cast<int>(k) + 1);
    m_descriptions.push_back(translated(ReadIniText(sec, key.c_str(), "", ini)));
  }
  // With no tables the list stays empty and OK is disabled, so the dialog can only be cancelled
  // and Mode is not read.
  if (entries.empty()) {
    m_list->setEnabled(false);
    m_ok->setEnabled(false);
  } else {
    m_list->setCurrentIndex(0);
    ShowDescription(0);
  }
  // Connected after filling, so the first description comes from the explicit call above.
  connect(m_list, &QComboBox::currentIndexChanged, this, &CColorModeDlg::ShowDescription);
}

CColorModeDlg::~CColorModeDlg() = default;

// The first entry is mode 1; with an empty list currentIndex is -1 and this returns 0.
int CColorModeDlg::Mode() const {
  return m_list->currentIndex() + 1;
}

void CColorModeDlg::ShowDescription(int index) {
  // Ignores -1, which the combo box reports when it has no selection.
  if (index >= 0 && static_cast<size_t>(index) < m_descriptions.size())
    m_description->setText(m_descriptions[static_cast<size_t>(index)]);
}

bool ShowColorModeDialog(const std::string& exeDir, uint32_t model, int section,
                         const QString& currentMode, int* mode, QWidget* parent) {
  CColorModeDlg dlg(exeDir, model, section, currentMode, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  // mode may be null when only the answer matters; it is written only on OK.
  if (mode) *mode = dlg.Mode();
  return true;
}

}  // namespace kovo

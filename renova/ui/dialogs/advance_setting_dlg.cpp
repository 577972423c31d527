/*
 * Builds and runs the advanced settings dialog for one firmware section of the settings file. The
 * constructor lays out the check boxes, file rows and delay fields, translates them, then fills
 * them from a ShownValues read of that section and records each flag and delay as it was at open.
 * AddFileRow puts the label, edit and browse button of one row into the parallel m_file arrays,
 * Browse puts a chosen file's name into a row, and UpdateEnabled ties the CPU and Cypress rows to
 * their check boxes. accept checks the delays, writes the values back through the same ShownValues
 * into one ProfileFile and saves it once.
 */
#include "renova/ui/dialogs/advance_setting_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "localisation/profile.h"
#include "localisation/translate_qt.h"
#include "model/model_groups.h"
#include "model/model_table.h"
#include "renova/engine/settings_file.h"
#include "renova/ui/dialogs/dialog_common.h"
#include "renova/ui/dialogs/renova_dialogs.h"
#include "renova/ui/dialogs/shown_values.h"

namespace kovo {
namespace {

// The range the delay arrows keep to, and the range accept demands of a delay the user changed; a
// value read from the file may lie outside it and is still kept.
constexpr int kDelayMin = 0, kDelayMax = 1000;
// The most characters LimitTyping lets the user type into the NVRAM address edit; a longer address
// read from the file is still shown whole.
constexpr int kNvramAddrChars = 4;

// One file row's settings key, with the title and name filter of its browse dialog; Browse passes
// the title through LangText, so it is translated there.
struct FileKey {
  const char* key;
  const char* title;
  const char* filter;
};
// In the order of the FileRow rows.
constexpr FileKey kFileKeys[] = {
    {fwkey::kNvramFile, "Select NVRAM File", "NVRAM BIN File(*.bin)"},
    {fwkey::kControllerFile1, "Select Controller FW File", "Controller BIN File(*.bin)"},
    {fwkey::kControllerFile2, "Select Controller FW File", "Controller BIN File(*.bin)"},
    {fwkey::kCpuFile, "Select CPU FW File", "CPU BIN File(*.bin)"},
    {fwkey::kCpuTable, "Select Table File", "CPU BIN File(*.bin)"},
    {fwkey::kCpuFwCode, "Select FW code File", "CPU BIN File(*.bin)"},
    {fwkey::kCypressFile, "Select Cypress FW File", "Cypress BIN File(*.bin)"},
};

}  // namespace

// Arrow and page steps start from the current value and are clamped to 0..1000. From 995, five
// steps up give 1000; from a typed 2000, one step down gives 1999, which is clamped to 1000. Typed
// values are limited only by the wide range the constructor sets.
void CDelaySpin::stepBy(int steps) {
  setValue(std::clamp(value() + steps, kDelayMin, kDelayMax));
}

CAdvanceSettingDlg::CAdvanceSettingDlg(std::string exeDir, int section, QWidget* parent)
    : QDialog(parent), m_exeDir(std::move(exeDir)), m_lang(LoadDialogLang()) {
  TagControl(this, 135, "advanceSettingDlg");
  setWindowTitle("Advance Settings:");
  m_iniFile = SettingIniFile(m_exeDir);
  const ProfileFile ini(m_iniFile);
  // FwSection turns the section number into the section name; every later read, and the
  // ShownValues object, use that name.
  m_sectionName = FwSection(section, ini);
  const std::string& sec = m_sectionName;
  // ShownValues is kept for the dialog's life because accept writes through the same object that
  // decoded the values shown.
  m_shown = std::make_unique<ShownValues>(ini, sec);
  // A section without a model key falls back to the short name of model 1; the number that
  // SettingModelByName returns decides the layout below and which keys accept saves.
  m_model =
      SettingModelByName(ReadIniText(sec, fwkey::kModel, ModelTable::Updater().ShortName(1), ini));
  // Only from kSettingNewerLayoutFrom on are the table and FW code rows shown, filled and saved.
  const bool newer = m_model >= models::kSettingNewerLayoutFrom;

  auto* top = new QVBoxLayout(this);
  // check adds a tagged check box as its own line of the vertical layout; grid adds an indented
  // grid beneath it whose column 1, the edits, takes the spare width.
  auto check = [&](const char* text, int id, const char* role) {
    auto* box = TagControl(new QCheckBox(text), id, role);
    top->addWidget(box);
    return box;
  };
  auto grid = [&] {
    auto* g = new QGridLayout;
    g->setContentsMargins(20, 0, 0, 0);
    g->setColumnStretch(1, 1);
    top->addLayout(g);
    return g;
  };

  m_updateNvram = check("Modify NVRAM before updating FW", 1239, "updateNvram");
  QGridLayout* g = grid();
  g->addWidget(TagControl(new QLabel("Address: 0x"), 0, "nvramAddrLabel"), 0, 0);
  m_nvramAddr = TagControl(new QLineEdit, 1240, "nvramAddr");
  LimitTyping(m_nvramAddr, kNvramAddrChars);
  // Sized to six wide characters plus padding, not to the four-character typing limit, so that a
  // longer stored address still fits.
  m_nvramAddr->setMaximumWidth(m_nvramAddr->fontMetrics().horizontalAdvance("FFFFFF") + 16);
  g->addWidget(m_nvramAddr, 0, 1);
  AddFileRow(g, 1, kNvram, "NVRAM File:", 1241, 1124, "nvramFile");

  m_updateController = check("Update Controller FW", 1235, "updateControllerFw");
  g = grid();
  AddFileRow(g, 0, kController1, "Controller Code (old):", 1213, 1215, "controllerFile1");
  AddFileRow(g, 1, kController2, "Controller Code (0xA0):", 1217, 1219, "controllerFile2");

  m_cpu1st = check("Enable update CPU FW before update formal FW", 1201, "cpu1st");
  g = grid();
  AddFileRow(g, 0, kCpuFile, "File name:", 1200, 1120, "cpuFile");
  // The CPU file label gets control id 1103 in place of the 0 that AddFileRow gives every label.
  m_fileLabel[kCpuFile]->setProperty(kControlIdProperty, 1103);
  AddFileRow(g, 1, kCpuTable, "Table name:", 1208, 1121, "cpuTable");
  AddFileRow(g, 2, kCpuFwCode, "FW code name:", 1209, 1122, "cpuFwCode");

  m_updateCypress =
      check("Enable update Cypress code FW after update formal FW", 1234, "updateCypressFw");
  g = grid();
  AddFileRow(g, 0, kCypress, "Cypress Code:", 1210, 1123, "cypressFile");

  m_actInfo = check("Show count down when wait burning flash", 1202, "actInfo");
  m_noCheckPid = check("NOT check PID value in BIN (for change PID)", 1203, "noCheckPid");
  m_noWaitBusy = check("NOT wait busy before downloading FW", 1227, "noWaitBusyBeforeWriteFW");
  m_notCheckBusy =
      check("Skip error and busy when startup Renova.exe", 1230, "notCheckBusyAtStartup");
  m_showSA = check("Show Standalone FW version", 1232, "showSAversion");
  m_writeUsbLog = check("Write USB log", 1233, "writeUsbLog");
  m_notReset = check("NOT reset or power off printer after FW updated", 1236, "notResetPrinter");
  m_noCheckDriver = check("NOT check target printer driver existence", 1226, "noCheckDriver");
  // Still created, filled and saved but never shown, so its stored value is written back as
  // unchanged.
  m_noCheckDriver->setVisible(false);

  auto* delays = TagControl(new QGroupBox("Delay:"), 0, "delayGroup");
  auto* dg = new QGridLayout(delays);
  const char* const delayLabels[2] = {"After update CPU code:", "After update normal code:"};
  for (int i = 0; i < 2; ++i) {
    dg->addWidget(TagControl(new QLabel(delayLabels[i]), 0, "delayLabel"), i, 0);
    // Ids 1204 and 1206 for the two fields.
    m_delay[i] = TagControl(new CDelaySpin, 1204 + 2 * i, i == 0 ? "delay1" : "delay2");
    // Wide enough to type a number outside the range, which Apply then refuses.
    m_delay[i]->setRange(-99999, 99999);
    m_delay[i]->setMinimumWidth(80);
    dg->addWidget(m_delay[i], i, 1);
    dg->addWidget(TagControl(new QLabel("seconds"), 0, "secondsLabel"), i, 2);
  }
  dg->setColumnStretch(3, 1);
  top->addWidget(delays);

  auto* box = new QDialogButtonBox;
  QPushButton* apply =
      TagControl(box->addButton("Apply", QDialogButtonBox::AcceptRole), 1, "apply");
  TagControl(box->addButton("Cancel", QDialogButtonBox::RejectRole), 2, "cancel");
  apply->setDefault(true);
  connect(box, &QDialogButtonBox::accepted, this, &CAdvanceSettingDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(box);

  // Runs before any value is set, so text read from the file is left untranslated; the CPU label
  // text set below is translated by hand through LangText.
  TranslateWindowItems(this, *m_lang);

  // Values.
  for (int r : {kCpuTable, kCpuFwCode}) {
    m_fileLabel[r]->setVisible(newer);
    m_fileEdit[r]->setVisible(newer);
    m_fileButton[r]->setVisible(newer);
  }
  m_fileLabel[kCpuFile]->setText(LangText(*m_lang, newer ? "Code name:" : "File name:"));
  const std::pair<QCheckBox*, const char*> flags[] = {
      {m_updateNvram, fwkey::kUpdateNvram},
      {m_updateController, fwkey::kUpdateControllerFw},
      {m_cpu1st, fwkey::kCpu1st},
      {m_updateCypress, fwkey::kUpdateCypressFw},
      {m_actInfo, fwkey::kActInfo},
      {m_noCheckPid, fwkey::kNoCheckPid},
      {m_noWaitBusy, fwkey::kNoWaitBusyBeforeWriteFw},
      {m_notCheckBusy, fwkey::kNotCheckBusyAtStartup},
      {m_showSA, fwkey::kShowSaVersion},
      {m_writeUsbLog, fwkey::kWriteUsbLog},
      {m_notReset, fwkey::kNotResetPrinter},
      {m_noCheckDriver, fwkey::kNoCheckDriver}};
  // The value at open is read back from the box after setChecked, so accept compares the box with
  // itself.
  for (const auto& [boxWidget, key] : flags) {
    boxWidget->setChecked(m_shown->Flag(ini, key));
    m_flagAtOpen[key] = boxWidget->isChecked();
  }
  // Rows hidden for older models keep an empty m_fileValue and are never saved.
  for (int r = 0; r < kFileRows; ++r) {
    if ((r == kCpuTable || r == kCpuFwCode) && !newer) continue;
    m_fileValue[r] = m_shown->Text(ini, kFileKeys[r].key, "");
    m_fileEdit[r]->setText(m_fileValue[r]);
  }
  // Shown as it stands, however long: the limit is for typing.
  m_nvramAddr->setText(m_shown->Text(ini, fwkey::kNvramAddr, ""));
  for (int i = 0; i < 2; ++i) {
    // A delay missing from the file shows 0. The value at open is read back from the spin box,
    // which has already clamped it to -99999..99999.
    m_delay[i]->setValue(m_shown->Number(ini, i == 0 ? fwkey::kDelay1 : fwkey::kDelay2, 0));
    m_delayAtOpen[i] = m_delay[i]->value();
  }
  // Sets the enabled state once for the loaded flags; afterwards user clicks update it, since
  // setChecked does not emit clicked.
  UpdateEnabled();
  connect(m_cpu1st, &QCheckBox::clicked, this, &CAdvanceSettingDlg::UpdateEnabled);
  connect(m_updateCypress, &QCheckBox::clicked, this, &CAdvanceSettingDlg::UpdateEnabled);
}

CAdvanceSettingDlg::~CAdvanceSettingDlg() = default;

QPushButton* CAdvanceSettingDlg::AddFileRow(QGridLayout* grid, int row, FileRow which,
                                            const char* label, int editId, int buttonId,
                                            const char* role) {
  // Fills the three parallel arrays at index which and places them in columns 0 to 2 of the given
  // grid row; the English label text is translated later by TranslateWindowItems.
  m_fileLabel[which] = TagControl(new QLabel(label), 0, "fileLabel");
  m_fileEdit[which] = TagControl(new QLineEdit, editId, role);
  m_fileEdit[which]->setMinimumWidth(240);
  // Only the CPU file is taken as typed; the others change through their browse buttons alone.
  m_fileEdit[which]->setReadOnly(which != kCpuFile);
  // The browse button's role is the row's role with Browse appended, for example cpuFileBrowse.
  m_fileButton[which] =
      TagControl(new QPushButton("..."), buttonId, (std::string(role) + "Browse").c_str());
  // Not auto-default, so Enter in an edit still triggers Apply, the default button.
  m_fileButton[which]->setAutoDefault(false);
  m_fileButton[which]->setMaximumWidth(40);
  connect(m_fileButton[which], &QPushButton::clicked, this, [this, which] { Browse(which); });
  grid->addWidget(m_fileLabel[which], row, 0);
  grid->addWidget(m_fileEdit[which], row, 1);
  grid->addWidget(m_fileButton[which], row, 2);
  return m_fileButton[which];
}

// The three CPU rows follow the Cpu1st box and the Cypress row follows its own box; the NVRAM and
// controller rows are never disabled here.
void CAdvanceSettingDlg::UpdateEnabled() {
  for (int r : {kCpuFile, kCpuTable, kCpuFwCode}) {
    m_fileEdit[r]->setEnabled(m_cpu1st->isChecked());
    m_fileButton[r]->setEnabled(m_cpu1st->isChecked());
  }
  m_fileEdit[kCypress]->setEnabled(m_updateCypress->isChecked());
  m_fileButton[kCypress]->setEnabled(m_updateCypress->isChecked());
}

// Opens in the program folder with test.bin preselected.
void CAdvanceSettingDlg::Browse(FileRow which) {
  FileDialogRequest request{LangText(*m_lang, kFileKeys[which].title),
                            QString::fromStdString(m_exeDir),
                            {kFileKeys[which].filter},
                            "test.bin",
                            "bin"};
  const QString path = ShowFileDialog(this, request);
  // Cancelling leaves the row's value and text as they were.
  if (path.isEmpty()) return;
  const QString name = QFileInfo(path).fileName();
  // Only the file name is kept; the folder part of the chosen path is dropped.
  m_fileValue[which] = name;
  m_fileEdit[which]->setText(name);
}

void CAdvanceSettingDlg::accept() {
  // Read before the check, but used only when both delays pass it, since a refused delay returns
  // early.
  const int delay1 = m_delay[0]->value(), delay2 = m_delay[1]->value();
  for (int i = 0; i < 2; ++i) {
    CDelaySpin* spin = m_delay[i];
    const int v = spin->value();
    // A number the file holds is kept as it is; only a typed one must be in range.
    if (v != m_delayAtOpen[i] && (v < kDelayMin || v > kDelayMax)) {
      ShowMessage(this, *m_lang,
                  LangText(*m_lang, "Enter a number from %1 to %2.").arg(kDelayMin).arg(kDelayMax),
                  windowTitle(), true);
      spin->setFocus();
      spin->selectAll();
      // Returning without QDialog::accept keeps the dialog open, and nothing has been written yet.
      return;
    }
  }
  // Saved in one step at the end, so that no failure can leave half of the changes. A key
  // whose control the user left as it was keeps its bytes.
  ProfileFile ini(m_iniFile);
  const ShownValues& shown = *m_shown;
  bool ok = true;
  // The write is made first and its result folded into ok, so every key is still written after an
  // earlier write failed.
  auto text = [&](const char* key, const QString& value) {
    ok = shown.PutText(ini, key, value) && ok;
  };
  auto flag = [&](const QCheckBox* b, const char* key) {
    const bool on = b->isChecked();
    // at() requires that the constructor's flags loop recorded the key; every key saved here is in
    // that list.
    ok = shown.Put(ini, key, on ? "1" : "0", on == m_flagAtOpen.at(key)) && ok;
  };
  flag(m_cpu1st, fwkey::kCpu1st);
  flag(m_actInfo, fwkey::kActInfo);
  flag(m_noCheckPid, fwkey::kNoCheckPid);
  flag(m_noCheckDriver, fwkey::kNoCheckDriver);
  flag(m_noWaitBusy, fwkey::kNoWaitBusyBeforeWriteFw);
  flag(m_notCheckBusy, fwkey::kNotCheckBusyAtStartup);
  flag(m_showSA, fwkey::kShowSaVersion);
  flag(m_writeUsbLog, fwkey::kWriteUsbLog);
  flag(m_notReset, fwkey::kNotResetPrinter);
  ok = shown.Put(ini, fwkey::kDelay1, std::to_string(delay1), delay1 == m_delayAtOpen[0]) && ok;
  ok = shown.Put(ini, fwkey::kDelay2, std::to_string(delay2), delay2 == m_delayAtOpen[1]) && ok;
  // The CPU file comes from its edit, the only row taken as typed; the other rows use m_fileValue,
  // which only the constructor and Browse set.
  text(fwkey::kCpuFile, m_fileEdit[kCpuFile]->text());
  // Older models never had these rows filled, so their keys are left untouched.
  if (m_model >= models::kSettingNewerLayoutFrom) {
    text(fwkey::kCpuTable, m_fileValue[kCpuTable]);
    text(fwkey::kCpuFwCode, m_fileValue[kCpuFwCode]);
  }
  flag(m_updateCypress, fwkey::kUpdateCypressFw);
  text(fwkey::kCypressFile, m_fileValue[kCypress]);
  flag(m_updateController, fwkey::kUpdateControllerFw);
  text(fwkey::kControllerFile1, m_fileValue[kController1]);
  text(fwkey::kControllerFile2, m_fileValue[kController2]);
  flag(m_updateNvram, fwkey::kUpdateNvram);
  text(fwkey::kNvramAddr, m_nvramAddr->text());
  text(fwkey::kNvramFile, m_fileValue[kNvram]);
  ok = ini.Save() && ok;
  // The failure is reported with the file's path as the message, but the dialog still closes as
  // accepted.
  if (!ok)
    ShowMessage(this, *m_lang, QString::fromStdString(m_iniFile),
                LangText(*m_lang, "Open File Error!!"), true);
  QDialog::accept();
}

// True only when Apply passed the delay check; Cancel and closing the window give false.
bool ShowAdvanceSettingDialog(const std::string& exeDir, int section, QWidget* parent) {
  CAdvanceSettingDlg dlg(exeDir, section, parent);
  return dlg.exec() == QDialog::Accepted;
}

}  // namespace kovo

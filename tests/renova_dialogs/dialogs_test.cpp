// The settings dialogs driven on the offscreen platform against real Renova.ini files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "localisation/control_tag.h"
#include "localisation/profile.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/settings_file.h"
#include "renova/ui/dialogs/advance_setting_dlg.h"
#include "renova/ui/dialogs/color_mode_dlg.h"
#include "renova/ui/dialogs/make_bin_dlg.h"
#include "renova/ui/dialogs/renova_dialogs.h"
#include "renova/ui/dialogs/setting_dlg.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using test::TempDir;

// Looks up a child of type W with the given object name anywhere beneath `dlg`. It uses EXPECT
// rather than ASSERT because gtest's ASSERT macros can only be used in functions returning void. A
// missing control is reported with its name, and the null is handed back to the caller.
template <class W>
W* Ctrl(QWidget* dlg, const char* name) {
  W* w = dlg->findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Runs `act` on the next modal dialog other than `under` once it is shown; the wait is bounded
// and ends with `under`, so that it never reaches into a later test.
void OnNextModal(QWidget* under, std::function<void(QWidget*)> act, int tries = 500) {
  // The first check runs 20 ms later, so the caller can reach the call that opens the modal
  // dialog; the timer then fires inside that dialog's event loop. Because `under` is the timer's
  // context, a pending check is dropped when `under` is destroyed. This is what ends the wait
  // along with the test's dialog. At 500 tries of 20 ms each, the search gives up after about ten
  // seconds.
  QTimer::singleShot(20, under, [under, act, tries] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Message boxes, the widget-based file dialog and the settings dialogs are all QDialog
      // subclasses, so any of them matches. The dialog under test is skipped, because it may
      // itself be modal and visible.
      if (w != under && w->isVisible() && qobject_cast<QDialog*>(w) && w->isModal()) {
        act(w);
        // A dialog that `act` failed to close fails the test instead of hanging it.
        QTimer::singleShot(3000, w, [w] {
          if (w->isVisible()) static_cast<QDialog*>(w)->reject();
        });
        return;
      }
    }
    // This does not recurse on the stack. It arms a fresh single-shot timer with one try fewer, so
    // each attempt runs from the event loop.
    if (tries > 0) OnNextModal(under, act, tries - 1);
  });
}

// Types the file's name into Qt's own file dialog and confirms it, as a user would.
void ChooseFile(QFileDialog* fd, const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  // The dialog is pointed at the file's folder first, so the bare name typed next resolves against
  // it.
  fd->setDirectory(info.absolutePath());
  // "fileNameEdit" is the object name of the name field in Qt's widget-based file dialog. On the
  // offscreen platform no native dialog replaces it.
  auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(info.fileName());
  // accept() is virtual, so the file dialog's own accept runs and takes the name that was typed,
  // as the OK button would.
  static_cast<QDialog*>(fd)->accept();
}

std::string Get(const char* section, const char* key, const std::string& file) {
  return ReadIniText(section, key, "<none>", file);
}

// A lower-case model name still selects index 0. WriteType=2 picks combo entry 2, and the layout
// is the older one: the table-file field is hidden and the write-type combo is shown.
TEST(SettingDlg, ModelNameInOtherCaseSelectsModelOne) {
  TempDir dir;
  dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=p-100\r\nFile=old.bin\r\nWriteType=2\r\n");
  CSettingDlg dlg(dir.Path(), 1);
  EXPECT_EQ(Ctrl<QComboBox>(&dlg, "model")->currentIndex(), 0);
  EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "codeFile")->text(), "old.bin");
  EXPECT_EQ(Ctrl<QComboBox>(&dlg, "writeType")->currentIndex(), 2);
  EXPECT_FALSE(Ctrl<QLineEdit>(&dlg, "tableFile")->isVisibleTo(&dlg));
  EXPECT_TRUE(Ctrl<QComboBox>(&dlg, "writeType")->isVisibleTo(&dlg));
}

// One expected layout. `newer` stands for the table-file field shown, the write-type combo hidden
// and the label reading "Code name:". The other flags give the visibility of the 2M group, slave
// file, SupportModel2 box and offset group. `groupTitle` is checked only when `group` is set.
struct LayoutCase {
  const char* model;
  int section;
  bool newer, group, slave, support2, offset;
  const char* groupTitle;
};

TEST(SettingDlg, LayoutFollowsTheModel) {
  const LayoutCase cases[] = {
      {"P-180", 1, false, false, false, true, false, ""},          // model 9
      {"P-180", 2, false, false, false, false, false, ""},         // only in section 1
      {"P-280", 1, true, false, false, false, false, ""},          // model 19
      {"P-290", 1, true, false, false, true, false, ""},           // model 22
      {"P-420", 1, true, true, false, false, false, "4M files:"},  // 35
      {"P-460", 1, true, true, false, false, false, "2M files:"},  // 41
      {"C-30", 1, true, false, true, false, false, ""},            // 37
      {"P-490", 1, true, false, false, false, true, ""},           // 49
      {"unknown", 1, true, false, false, false, false, ""},        // no match: as 19 and above
  };
  TempDir dir;
  // Each case overwrites the same Renova.ini and builds a fresh dialog, so nothing carries over
  // from the case before.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " section " + std::to_string(c.section));
    dir.Write("Renova.ini",
              "[FW_INFO" + std::to_string(c.section) + "]\r\nModel=" + c.model + "\r\n");
    CSettingDlg dlg(dir.Path(), c.section);
    EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "tableFile")->isVisibleTo(&dlg), c.newer);
    EXPECT_EQ(Ctrl<QComboBox>(&dlg, "writeType")->isVisibleTo(&dlg), !c.newer);
    // Only the first label with this object name is checked, since findChildren may return
    // several.
    EXPECT_EQ(dlg.findChildren<QLabel*>("fileLabel")[0]->text(),
              c.newer ? "Code name:" : "File name:");
    EXPECT_EQ(Ctrl<QGroupBox>(&dlg, "group2M")->isVisibleTo(&dlg), c.group);
    if (c.group) {
      EXPECT_EQ(Ctrl<QGroupBox>(&dlg, "group2M")->title(), c.groupTitle);
    }
    EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "slaveFile")->isVisibleTo(&dlg), c.slave);
    EXPECT_EQ(Ctrl<QCheckBox>(&dlg, "supportModel2")->isVisibleTo(&dlg), c.support2);
    EXPECT_EQ(Ctrl<QGroupBox>(&dlg, "binVerOffsetGroup")->isVisibleTo(&dlg), c.offset);
  }
}

TEST(SettingDlg, ChangingTheModelUsesTheComboIndex) {
  TempDir dir;
  dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=P-490\r\n");  // 49: offset group shown
  CSettingDlg dlg(dir.Path(), 1);
  auto* model = Ctrl<QComboBox>(&dlg, "model");
  // setCurrentIndex alone emits currentIndexChanged, not activated. The test emits activated by
  // hand because that is the signal the layout follows here.
  model->setCurrentIndex(18);  // model 19: index 18 is below the threshold
  emit model->activated(18);
  EXPECT_FALSE(Ctrl<QLineEdit>(&dlg, "tableFile")->isVisibleTo(&dlg));
  // The offset group keeps the visibility it had when the dialog opened; changing the model does
  // not recompute it.
  EXPECT_TRUE(Ctrl<QGroupBox>(&dlg, "binVerOffsetGroup")->isVisibleTo(&dlg));  // as opened
  model->setCurrentIndex(34);                                                  // model 35
  emit model->activated(34);
  EXPECT_TRUE(Ctrl<QLineEdit>(&dlg, "tableFile")->isVisibleTo(&dlg));
  EXPECT_EQ(Ctrl<QGroupBox>(&dlg, "group2M")->title(), "4M files:");
}

TEST(SettingDlg, OkWritesTheSectionAndCancelNothing) {
  TempDir dir;
  const std::string before =
      "; hand notes\r\n[FW_INFO1]\r\nModel=P-280\r\nCodeName=c.bin\r\nTableName=t.bin\r\n"
      "FwName=TableFile1.bin\r\nEnableTableSwitch=1\r\nPlugAndBurn=1\r\nTableFile1=a.bin,A\r\n"
      "TableFile2=b.bin,B\r\nTableFile3=c.bin,C\r\nTableFile4=d.bin,D\r\nTableFile5=e.bin,E";
  const std::string file = dir.Write("Renova.ini", before);
  // The version column shows "V1.00.0" read from inside a.bin. The embedded NUL ends it, and the
  // explicit length of 15 keeps that NUL in the file.
  dir.Write("a.bin", std::string("xxxxxxxV1.00.0\0", 15));
  {
    CSettingDlg dlg(dir.Path(), 1);
    ASSERT_EQ(dlg.List()->rowCount(), 5);
    EXPECT_EQ(dlg.List()->item(0, 1)->text(), "V1.00.0");
    // Cancel must leave the file byte for byte as it was, including the comment line and the last
    // line without a line ending.
    dlg.reject();
  }
  EXPECT_EQ(TempDir::Read(file), before);

  CSettingDlg dlg(dir.Path(), 1);
  // Row 4 is removed before row 3 so that removing the first does not shift the index of the
  // second. Three rows remain, so TableFile4 and TableFile5 must disappear from the file.
  dlg.List()->removeRow(4);
  dlg.List()->removeRow(3);
  Ctrl<QCheckBox>(&dlg, "plugAndBurn")->setChecked(false);
  Ctrl<QLineEdit>(&dlg, "binVerOffset")->setText("1040");
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // Model 19 opened with the code, table and firmware rows, but saves "File" from the first.
  EXPECT_EQ(Get("FW_INFO1", "Model", file), "P-280");
  EXPECT_EQ(Get("FW_INFO1", "File", file), "c.bin");
  EXPECT_EQ(Get("FW_INFO1", "FwName", file), "TableFile1.bin");
  EXPECT_EQ(Get("FW_INFO1", "PlugAndBurn", file), "0");
  EXPECT_EQ(Get("FW_INFO1", "EnableTableSwitch", file), "1");
  EXPECT_EQ(Get("FW_INFO1", "SupportModel2", file), "0");
  EXPECT_EQ(Get("FW_INFO1", "BinVerOffset", file), "1040");
  EXPECT_EQ(Get("FW_INFO1", "TableFile3", file), "c.bin,C");
  EXPECT_EQ(Get("FW_INFO1", "TableFile4", file), "<none>");
  EXPECT_EQ(Get("FW_INFO1", "TableFile5", file), "<none>");
  // rfind with a start position of 0 can match only at the very start, so this checks that the
  // comment line is still the file's first line.
  EXPECT_EQ(TempDir::Read(file).rfind("; hand notes\r\n", 0), 0u);
}

// A file whose first firmware set is the plain [FW_INFO]: both dialogs edit the section the
// updater reads, so that what OK writes is what the next update uses.
TEST(SettingDlg, PlainSectionIsEditedWhereTheUpdaterReadsIt) {
  TempDir dir;
  const std::string file = dir.Write(
      "Renova.ini",
      "[FW_INFO]\r\nModel=P-490\r\nCodeName=c.bin\r\nFwName=fw.bin\r\n"
      "EnableTableSwitch=1\r\nTableFile1=a.bin,A\r\nTableFile2=b.bin,B\r\n[FW_INFO1]\r\n");
  // fw.bin exists so that the firmware file named in the section can be found when the updater
  // reads it back.
  dir.Write("fw.bin", "x");
  {
    CSettingDlg dlg(dir.Path(), 1);
    EXPECT_EQ(Ctrl<QComboBox>(&dlg, "model")->currentIndex(), 48);
    ASSERT_EQ(dlg.List()->rowCount(), 2);
    // Removing the first row makes b.bin the first table file, which SelectColorMode(1) must then
    // pick.
    dlg.List()->removeRow(0);
    // The text "1040" is read back below as 0x1040, so the updater takes the offset as
    // hexadecimal.
    Ctrl<QLineEdit>(&dlg, "binVerOffset")->setText("1040");
    Ctrl<QCheckBox>(&dlg, "plugAndBurn")->setChecked(true);
    dlg.accept();
  }
  {
    CAdvanceSettingDlg dlg(dir.Path(), 1);
    Ctrl<QCheckBox>(&dlg, "notResetPrinter")->setChecked(true);
    dlg.accept();
  }
  CRenovaFn fn;
  fn.SetExePath(dir.Path(), nullptr);
  // The updater is pointed at the same folder and reads firmware set 1. It must land in the plain
  // [FW_INFO] section where the dialogs wrote, while the empty [FW_INFO1] gains no Model key.
  ASSERT_TRUE(fn.ReadFwSection(1));
  EXPECT_EQ(fn.m_set.section, "FW_INFO");
  EXPECT_EQ(fn.m_set.model, "P-490");
  EXPECT_EQ(fn.m_set.binVerOffset, 0x1040u);
  EXPECT_TRUE(fn.m_set.plugAndBurn);
  EXPECT_TRUE(fn.m_set.notResetPrinter);
  ASSERT_TRUE(fn.SelectColorMode(1));
  EXPECT_EQ(fn.m_szColorTableFile, dir.Path() + "/b.bin");
  EXPECT_EQ(Get("FW_INFO1", "Model", file), "<none>");
}

// With no Renova.ini the dialog opens on defaults: the title names the section, the list is empty
// and the add button is disabled. OK creates the file with model P-100.
TEST(SettingDlg, MissingFileGivesDefaultsAndOkCreatesIt) {
  TempDir dir;
  CSettingDlg dlg(dir.Path(), 2);
  EXPECT_EQ(dlg.windowTitle(), "Renova Setting for model 2:");
  EXPECT_EQ(dlg.List()->rowCount(), 0);
  EXPECT_FALSE(Ctrl<QPushButton>(&dlg, "addTableFile")->isEnabled());
  dlg.accept();
  const std::string file = dir.File("Renova.ini");
  EXPECT_EQ(Get("FW_INFO2", "Model", file), "P-100");
  EXPECT_EQ(Get("FW_INFO2", "File", file), "");                 // written empty
  EXPECT_EQ(Get("FW_INFO2", "SupportModel2", file), "<none>");  // section 1 only
}

// Renova.ini is untrusted: whatever it holds, the dialog opens with what it can read, and OK
// either writes a sound file or says that it could not, leaving the old file whole.
TEST(SettingDlg, BadSettingsFiles) {
  // Builds UTF-16 little-endian text: a byte-order mark, then each ASCII byte followed by a zero
  // byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[FW_INFO1]\r\nModel=P-290\r\nTableFile1=t.bin,x\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  std::string binary;
  // Fills 4096 bytes with a repeating pattern that is not text, so no section or key can be read
  // from it.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  // 17u << 20 is 17 × 1,048,576 = 17,825,792 semicolons after a readable section, which is enough
  // to make OK refuse to write.
  std::string huge = "[FW_INFO1]\r\nModel=P-290\r\n" + std::string(17u << 20, ';');
  struct Case {
    const char* name;
    std::string content;
    int modelIndex, rows;
    bool writes;
    const char* model;  // "Model" after OK
  };
  // For the oversized file, the model is still read (index 21) with no rows, but OK writes
  // nothing. For UTF-16, the model and one table row are read and the file keeps its byte-order
  // mark after writing.
  const Case cases[] = {
      {"UTF-16 with byte-order mark", utf16, 21, 1, true, "P-290"},
      {"binary", binary, 0, 0, true, "P-100"},
      // An empty model matches none and is kept, as the user did not choose one.
      {"keys without values", "[FW_INFO1]\r\nModel=\r\nTableFile1=\r\nWriteType\r\n", 0, 0, true,
       ""},
      {"larger than a settings file can be", huge, 21, 0, false, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write("Renova.ini", c.content);
    CSettingDlg dlg(dir.Path(), 1);
    EXPECT_EQ(Ctrl<QComboBox>(&dlg, "model")->currentIndex(), c.modelIndex);
    EXPECT_EQ(dlg.List()->rowCount(), c.rows);
    QString caption;
    // The watcher is armed before accept, because a failed write opens its error box from inside
    // accept. When the write succeeds no modal appears and the caption stays empty. The watcher
    // then ends when `dlg` is destroyed at the end of the iteration, before `caption` goes out of
    // scope.
    OnNextModal(&dlg, [&](QWidget* w) {
      caption = w->windowTitle();
      w->close();
    });
    dlg.accept();
    if (c.writes) {
      EXPECT_EQ(caption, "");
      EXPECT_EQ(Get("FW_INFO1", "Model", file), c.model);
      if (c.content == utf16) {
        EXPECT_EQ(TempDir::Read(file).substr(0, 2), "\xFF\xFE");
      }
    } else {
      EXPECT_EQ(caption, "Open File Error!!");
      // An unchanged size shows the old file was left whole rather than truncated or rewritten.
      EXPECT_EQ(TempDir::Read(file).size(), c.content.size());
    }
  }
}

// An empty model is found and empty: it matches no model, so the dialog opens on the layout for
// no match, not on model 1's.
TEST(SettingDlg, EmptyModelOpensOnTheNoMatchLayout) {
  TempDir dir;
  // An empty Model falls to index 0 but gets the newer layout. The code field shows CodeName, not
  // the older File key.
  dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=\r\nCodeName=c.bin\r\nFile=old.bin\r\n");
  CSettingDlg dlg(dir.Path(), 1);
  EXPECT_EQ(Ctrl<QComboBox>(&dlg, "model")->currentIndex(), 0);
  EXPECT_TRUE(Ctrl<QLineEdit>(&dlg, "tableFile")->isVisibleTo(&dlg));
  EXPECT_FALSE(Ctrl<QComboBox>(&dlg, "writeType")->isVisibleTo(&dlg));
  EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "codeFile")->text(), "c.bin");
}

TEST(AdvanceSettingDlg, NvramAddressIsKeptAndLimitedOnlyWhenTyped) {
  TempDir dir;
  const std::string file =
      dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=P-100\r\nUpdateNvram=1\r\nNvramAddr=01:2A\r\n");
  {
    CAdvanceSettingDlg dlg(dir.Path(), 1);
    // The dialog is shown so that key clicks reach the line edit as they would from a user.
    dlg.show();
    auto* addr = Ctrl<QLineEdit>(&dlg, "nvramAddr");
    EXPECT_EQ(addr->text(), "01:2A");  // longer than can be typed, shown as it stands
    // The cursor goes to the end without selecting, so the key below is appended rather than
    // replacing the text.
    addr->end(false);
    QTest::keyClicks(addr, "B");
    // The appended key is refused, but the stored value is neither cut nor reformatted.
    EXPECT_EQ(addr->text(), "01:2A");
    dlg.accept();
  }
  EXPECT_EQ(Get("FW_INFO1", "NvramAddr", file), "01:2A");
  {
    CAdvanceSettingDlg dlg(dir.Path(), 1);
    dlg.show();
    auto* addr = Ctrl<QLineEdit>(&dlg, "nvramAddr");
    addr->selectAll();
    // Typing after selectAll replaces the text. The fifth character is dropped, leaving "012A" to
    // be written.
    QTest::keyClicks(addr, "012AB");
    EXPECT_EQ(addr->text(), "012A");
    dlg.accept();
  }
  EXPECT_EQ(Get("FW_INFO1", "NvramAddr", file), "012A");
}

// Every dialog's OK on a file written in 8-bit code pages (Big5, GBK, Latin-1, UTF-8 side by
// side) and with values the controls cannot show as they are: the file stays byte for byte; a
// value the user changes is written back in the bytes of the page it was shown in.
TEST(SettingDialogs, OkKeepsTheBytesOfWhatTheUserDidNotChange) {
  TempDir dir;
  const std::string before =
      "; \xB3\x5C written by hand\r\n"
      "[FW_INFO1]\r\nModel=p-490\r\nCodeName=\xAB\xAC\xB8\xB9.bin\r\nTableName=\xE5\x9E\x8B.bin\r\n"
      "FwName = \"\xD0\xCD\xBA\xC5.bin\" \r\nWriteType=7\r\nEnableTableSwitch=1\r\n"
      "DisableOverwriteNewer=yes\r\nNotWaitBurnOK=0\r\nPlugAndBurn=1\r\nSupportModel2=0\r\n"
      "BinVerOffset=" +
      std::string(40, '1') +
      "\r\n"
      "TableFile1=t1.bin,\xA5\x5C\xAF\xE0\r\nTableFile2=t2.bin,caf\xE9\r\n"
      "TableFile3=t3.bin,\xD0\xCD\r\nColorModeDesc1=\xAB\xAC\r\n"
      "Cpu1st=2\r\nActInfo=1\r\nNoCheckPid=0\r\nNoCheckDriver=0\r\nNoWaitBusyBeforeWriteFW=0\r\n"
      "NotCheckBusyAtStartup=0\r\nShowSAversion=0\r\nWriteUsbLog=0\r\nNotResetPrinter=0\r\n"
      "  Delay1 = 5 \r\nDelay2=99999999\r\nCpuFile=\xD0\xCD.bin\r\nCpuTable=\xE9.bin\r\n"
      "CpuFwCode=\r\nUpdateCypressFw=0\r\nCypressFile=caf\xE9.bin\r\nUpdateControllerFw=0\r\n"
      "ControllerFile1=\xAB\xAC\r\nControllerFile2=\r\nUpdateNvram=1\r\nNvramAddr=01:2A\r\n"
      "NvramFile=\xB3\x5C.bin\r\n"
      "[FW_INFO2]\r\nModel=\xAB\xAC\r\n";
  const std::string file = dir.Write("Renova.ini", before);
  {
    CSettingDlg dlg(dir.Path(), 1);
    // UTF-8 text shows as such; bytes that are not are shown one character each, and kept.
    EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "tableFile")->text(), QString::fromUtf8("\xE5\x9E\x8B.bin"));
    EXPECT_EQ(dlg.List()->item(1, 2)->text(), QString::fromUtf8("caf\xC3\xA9"));
    // The forty-digit offset is shown in full rather than cut to what the field would accept when
    // typed.
    EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "binVerOffset")->text().size(), 40);
    dlg.accept();
  }
  // The first OK, with nothing changed, leaves every byte as it was. This covers the spaced key,
  // the quoted value, the out-of-range delay and the 8-bit text.
  EXPECT_EQ(TempDir::Read(file), before);
  {
    CAdvanceSettingDlg dlg(dir.Path(), 1);
    dlg.accept();
  }
  EXPECT_EQ(TempDir::Read(file), before);
  {
    CSettingDlg dlg(dir.Path(), 2);
    dlg.accept();
  }
  // Section 2's OK may add keys at the end of the file, so only the prefix is compared. The file
  // is then restored for the next checks.
  EXPECT_EQ(TempDir::Read(file).substr(0, before.size()), before);  // section 2 is the last
  dir.Write("Renova.ini", before);
  {
    int mode = 0;
    QWidget owner;
    // The watcher clicks OK in the colour-mode dialog. The call must report success with mode 1,
    // and only a read is expected of Renova.ini.
    OnNextModal(&owner, [](QWidget* w) { w->findChild<QPushButton*>("ok")->click(); });
    EXPECT_TRUE(ShowColorModeDialog(dir.Path(), 49, 1, "x", &mode, &owner));
    EXPECT_EQ(mode, 1);
  }
  {
    dir.Write("cvd.dat", "c");
    // Combine runs on a one-byte input, and its message box is closed. What matters here is that
    // Renova.ini is still untouched afterwards.
    CMakeBinDlg dlg(dir.Path());
    for (const char* field : {"cvdFile", "heatingFile", "colorFile"})
      Ctrl<QLineEdit>(&dlg, field)->setText("cvd.dat");
    Ctrl<QLineEdit>(&dlg, "outputFile")->setText("out.bin");
    OnNextModal(&dlg, [](QWidget* w) { w->close(); });
    dlg.Combine();
  }
  EXPECT_EQ(TempDir::Read(file), before);

  // A changed description goes back in Latin-1, the page it was shown in; nothing else moves.
  {
    CSettingDlg dlg(dir.Path(), 1);
    // Row 1 column 2 is TableFile2's description, shown as "café" from its single Latin-1 byte.
    dlg.List()->item(1, 2)->setText(QString::fromUtf8("caf\xC3\xA9 cr\xC3\xA8me"));
    dlg.accept();
  }
  std::string after = before;
  // The length 4 covers "caf" plus its one Latin-1 byte. The CRLF after it stays, so the edited
  // value must come back in Latin-1 bytes with nothing else in the file moved.
  after.replace(after.find("caf\xE9\r\n"), 4, "caf\xE9 cr\xE8me");
  EXPECT_EQ(TempDir::Read(file), after);
}

// The in-place editor: a sequence of keys from a cell, then where the editor is and what the
// cells hold.
TEST(EditList, EditorKeys) {
  TempDir dir;
  std::string ini = "[FW_INFO1]\r\nModel=P-100\r\nEnableTableSwitch=1\r\n";
  // Thirty rows are more than one page, so the page and end keys have somewhere to go.
  for (int k = 1; k <= 30; ++k)
    ini += "TableFile" + std::to_string(k) + "=f" + std::to_string(k) + ".bin,d" +
           std::to_string(k) + "\r\n";
  dir.Write("Renova.ini", ini);
  CSettingDlg dlg(dir.Path(), 1);
  dlg.resize(600, 500);
  dlg.show();
  // PageRows is read only after the window is exposed at its set size, and it must be more than
  // one row for the page cases to mean anything.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  CEditListCtrl* list = dlg.List();
  ASSERT_EQ(list->rowCount(), 30);
  const int page = list->PageRows();
  ASSERT_GT(page, 1);

  struct Step {
    int key;
    Qt::KeyboardModifiers mods;
    int row, column;  // where the editor is afterwards (-1: closed)
  };
  struct Case {
    const char* name;
    int row, column;
    std::vector<Step> steps;
  };
  // The list has three columns, 0 to 2. Tab from the last cell of a row wraps to column 0 of the
  // next row, and Backtab from column 0 wraps to column 2 of the row above.
  const Case cases[] = {
      {"tab to the next row", 0, 1, {{Qt::Key_Tab, {}, 0, 2}, {Qt::Key_Tab, {}, 1, 0}}},
      {"shift tab to the previous row", 1, 0, {{Qt::Key_Backtab, Qt::ShiftModifier, 0, 2}}},
      {"up and down", 5, 2, {{Qt::Key_Up, {}, 4, 2}, {Qt::Key_Down, {}, 5, 2}}},
      {"first and last row",
       5,
       2,
       {{Qt::Key_End, Qt::ControlModifier, 29, 2}, {Qt::Key_Home, Qt::ControlModifier, 0, 2}}},
      {"pages", 0, 2, {{Qt::Key_PageDown, {}, page, 2}, {Qt::Key_PageUp, {}, 0, 2}}},
      {"page down stops at the last row", 29, 2, {{Qt::Key_PageDown, {}, 29, 2}}},
      {"tab stops at the last cell", 29, 2, {{Qt::Key_Tab, {}, 29, 2}}},
      {"escape closes", 3, 2, {{Qt::Key_Escape, {}, -1, -1}}},
      {"enter closes", 3, 2, {{Qt::Key_Return, {}, -1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->EditCell(c.row, c.column);
    for (const Step& s : c.steps) {
      // Keys go to the editor itself, as a user's typing would, not to the list.
      QTest::keyClick(list->Editor(), static_cast<Qt::Key>(s.key), s.mods);
      EXPECT_EQ(list->IsEditing() ? list->EditRow() : -1, s.row);
      EXPECT_EQ(list->IsEditing() ? list->EditColumn() : -1, s.column);
    }
    // Closes any editor a case left open, so the next case starts only from its own cell.
    list->EndEdit(false);
  }
  // A QDialog closes on Escape and accepts on Enter. Its staying visible shows the editor consumed
  // both keys.
  EXPECT_TRUE(dlg.isVisible());  // neither Enter nor Escape reached the dialog

  // Texts: Enter and moving keep what was typed, Escape drops it.
  list->EditCell(2, 2);
  // Opening the editor selects the cell's text, "d3" for TableFile3, so typing replaces it.
  EXPECT_EQ(list->Editor()->selectedText(), "d3");
  QTest::keyClicks(list->Editor(), "new");
  QTest::keyClick(list->Editor(), Qt::Key_Return);
  EXPECT_EQ(list->item(2, 2)->text(), "new");
  list->EditCell(2, 2);
  QTest::keyClicks(list->Editor(), "lost");
  QTest::keyClick(list->Editor(), Qt::Key_Escape);
  EXPECT_EQ(list->item(2, 2)->text(), "new");
  list->EditCell(2, 2);
  QTest::keyClicks(list->Editor(), "moved");
  // Moving down commits the typed text before the editor leaves the cell.
  QTest::keyClick(list->Editor(), Qt::Key_Down);
  EXPECT_EQ(list->item(2, 2)->text(), "moved");
  list->EndEdit(false);

  // A click in the description column opens the editor there; the editor grows with its text
  // but not past the list.
  const QRect cell = list->visualRect(list->model()->index(1, 2));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_TRUE(list->IsEditing());
  EXPECT_EQ(list->EditRow(), 1);
  list->Editor()->setText(QString(300, 'w'));
  // The editor's right edge must stay within the viewport even with 300 characters of text.
  EXPECT_LE(list->Editor()->geometry().right(), list->viewport()->width());
  list->EndEdit(false);

  // Delete removes the selected row.
  list->selectRow(0);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(list->rowCount(), 29);
  // Deleting row 0 drops f1.bin, so f2.bin moves up and 30 rows become 29.
  EXPECT_EQ(list->item(0, 0)->text(), "f2.bin");
}

TEST(SettingDlg, AddTableFileThroughTheFileDialog) {
  TempDir dir;
  dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=P-290\r\nEnableTableSwitch=1\r\n");  // model 22
  // The version column shows "V9.87.6" read from after the four leading dots. The explicit length
  // of 13 keeps the trailing zero bytes in the file.
  dir.Write("mode.bin", std::string("....V9.87.6\0\0", 13));
  CSettingDlg dlg(dir.Path(), 1);
  QString title, folder, filters;
  OnNextModal(&dlg, [&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    title = fd->windowTitle();
    folder = fd->directory().absolutePath();
    filters = fd->nameFilters().join("|");
    ChooseFile(fd, dir.File("mode.bin"));
  });
  // click() runs the file dialog modally. The watcher records its title, folder and filters, then
  // picks mode.bin before click() returns.
  Ctrl<QPushButton>(&dlg, "addTableFile")->click();
  EXPECT_EQ(title, "Select FW File");
  EXPECT_EQ(folder, QString::fromStdString(dir.Path()));
  EXPECT_EQ(filters, "BIN File(*.bin)");
  ASSERT_EQ(dlg.List()->rowCount(), 1);
  EXPECT_EQ(dlg.List()->item(0, 0)->text(), "mode.bin");
  EXPECT_EQ(dlg.List()->item(0, 1)->text(), "V9.87.6");
  // A new row gets its file name, the version read from the file and a fixed prompt as its
  // description.
  EXPECT_EQ(dlg.List()->item(0, 2)->text(), "Click me to edit description");

  // A browse button puts the chosen file's name without its folder into its row.
  OnNextModal(&dlg, [&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    title = fd->windowTitle();
    filters = fd->nameFilters().join("|");
    ChooseFile(fd, dir.File("mode.bin"));
  });
  Ctrl<QPushButton>(&dlg, "tableFileBrowse")->click();
  EXPECT_EQ(title, "Select FW File:");
  // The row's browse button uses a different title and two filters, joined here with "|".
  EXPECT_EQ(filters, "BIN(*.bin)|(*.*)");
  EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "tableFile")->text(), "mode.bin");
}

TEST(AdvanceSettingDlg, DelayOutOfRangeWritesNothing) {
  TempDir dir;
  const std::string before = "[FW_INFO1]\r\nModel=P-100\r\nDelay1=5\r\n";
  const std::string file = dir.Write("Renova.ini", before);
  CAdvanceSettingDlg dlg(dir.Path(), 1);
  dlg.show();
  auto* delay = Ctrl<QSpinBox>(&dlg, "delay1");
  EXPECT_EQ(delay->value(), 5);
  delay->selectAll();
  // The whole text is selected first so the typed digits replace the value 5.
  QTest::keyClicks(delay, "1001");
  QString text;
  OnNextModal(&dlg, [&](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
    w->close();
  });
  Ctrl<QPushButton>(&dlg, "apply")->click();
  EXPECT_EQ(text, "Enter a number from 0 to 1000.");
  // After the range message the dialog stays open and the file keeps its old bytes.
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(TempDir::Read(file), before);
  // The arrows stay in range.
  delay->setValue(1000);
  delay->stepUp();
  // stepUp at 1000 leaves the value at 1000, so the arrows cannot go past the top of the range.
  EXPECT_EQ(delay->value(), 1000);
}

TEST(AdvanceSettingDlg, ApplyWritesSwitchesDelaysAndFiles) {
  TempDir dir;
  const std::string file =
      dir.Write("Renova.ini",
                "[FW_INFO1]\r\nModel=P-100\r\nCpu1st=2\r\nActInfo=1\r\nCypressFile=cy.bin\r\n"
                "ControllerFile2=ctl.bin\r\nCpuTable=keep.bin\r\n");
  CAdvanceSettingDlg dlg(dir.Path(), 1);
  EXPECT_FALSE(Ctrl<QCheckBox>(&dlg, "cpu1st")->isChecked());  // only 1 counts
  // The CPU file field stays disabled until the Cpu1st box is checked; the click below enables it.
  EXPECT_FALSE(Ctrl<QLineEdit>(&dlg, "cpuFile")->isEnabled());
  EXPECT_FALSE(Ctrl<QLineEdit>(&dlg, "cpuTable")->isVisibleTo(&dlg));  // model below 19
  EXPECT_FALSE(Ctrl<QCheckBox>(&dlg, "noCheckDriver")->isVisibleTo(&dlg));
  Ctrl<QCheckBox>(&dlg, "cpu1st")->click();
  EXPECT_TRUE(Ctrl<QLineEdit>(&dlg, "cpuFile")->isEnabled());
  Ctrl<QLineEdit>(&dlg, "cpuFile")->setText("cpu.bin");
  Ctrl<QSpinBox>(&dlg, "delay2")->setValue(1000);
  Ctrl<QLineEdit>(&dlg, "nvramAddr")->setText("012A");
  dlg.accept();
  EXPECT_EQ(Get("FW_INFO1", "Cpu1st", file), "1");
  EXPECT_EQ(Get("FW_INFO1", "ActInfo", file), "1");
  EXPECT_EQ(Get("FW_INFO1", "NoCheckDriver", file), "0");
  // Delay1 was absent from the file and is written from the control's value, 0.
  EXPECT_EQ(Get("FW_INFO1", "Delay1", file), "0");
  EXPECT_EQ(Get("FW_INFO1", "Delay2", file), "1000");
  EXPECT_EQ(Get("FW_INFO1", "CpuFile", file), "cpu.bin");
  EXPECT_EQ(Get("FW_INFO1", "CpuTable", file), "keep.bin");  // not shown, not written
  EXPECT_EQ(Get("FW_INFO1", "CypressFile", file), "cy.bin");
  EXPECT_EQ(Get("FW_INFO1", "ControllerFile2", file), "ctl.bin");
  // A file field with no value in the file is still written, with an empty value.
  EXPECT_EQ(Get("FW_INFO1", "ControllerFile1", file), "");  // written empty
  EXPECT_EQ(Get("FW_INFO1", "NvramAddr", file), "012A");
}

TEST(AdvanceSettingDlg, BrowseButtonsTitlesFiltersAndFolder) {
  TempDir dir;
  const std::string file =
      dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=P-280\r\nCpu1st=1\r\nUpdateCypressFw=1\r\n");
  dir.Write("pick.bin", "x");
  struct Case {
    const char* button;
    const char* edit;
    const char* key;
    const char* title;
    const char* filter;
  };
  const Case cases[] = {
      {"cpuFileBrowse", "cpuFile", "CpuFile", "Select CPU FW File", "CPU BIN File(*.bin)"},
      {"cpuTableBrowse", "cpuTable", "CpuTable", "Select Table File", "CPU BIN File(*.bin)"},
      {"cpuFwCodeBrowse", "cpuFwCode", "CpuFwCode", "Select FW code File", "CPU BIN File(*.bin)"},
      {"cypressFileBrowse", "cypressFile", "CypressFile", "Select Cypress FW File",
       "Cypress BIN File(*.bin)"},
      {"controllerFile1Browse", "controllerFile1", "ControllerFile1", "Select Controller FW File",
       "Controller BIN File(*.bin)"},
      {"controllerFile2Browse", "controllerFile2", "ControllerFile2", "Select Controller FW File",
       "Controller BIN File(*.bin)"},
      {"nvramFileBrowse", "nvramFile", "NvramFile", "Select NVRAM File", "NVRAM BIN File(*.bin)"},
  };
  // One dialog serves every case, so the fields chosen earlier stay set until the final accept.
  CAdvanceSettingDlg dlg(dir.Path(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QString title, filters, folder, initial;
    OnNextModal(&dlg, [&](QWidget* w) {
      auto* fd = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(fd, nullptr);
      title = fd->windowTitle();
      filters = fd->nameFilters().join("|");
      folder = fd->directory().absolutePath();
      initial = fd->findChild<QLineEdit*>("fileNameEdit")->text();
      ChooseFile(fd, dir.File("pick.bin"));
    });
    Ctrl<QPushButton>(&dlg, c.button)->click();
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(filters, c.filter);
    EXPECT_EQ(folder, QString::fromStdString(dir.Path()));
    // Each browse opens in the program folder with "test.bin" already in the name field.
    EXPECT_EQ(initial, "test.bin");
    // Only the chosen file's name, without its folder, goes into the field.
    EXPECT_EQ(Ctrl<QLineEdit>(&dlg, c.edit)->text(), "pick.bin");
  }
  dlg.accept();
  // After one OK, all seven keys must hold the picked name.
  for (const Case& c : cases) EXPECT_EQ(Get("FW_INFO1", c.key, file), "pick.bin") << c.key;
}

TEST(MakeBinDlg, BrowseStartsWhereTheLastFileWas) {
  TempDir dir;
  // A subfolder is made so the second browse can show that the start folder followed the first
  // pick.
  mkdir(dir.File("tables").c_str(), 0755);
  dir.Write("tables/cvd.dat", "c");
  dir.Write("tables/heat.bin", "h");
  CMakeBinDlg dlg(dir.Path());
  QString folder, filters;
  auto pick = [&](const char* button, const std::string& path) {
    // `path` is copied into the deferred lambda, so it does not depend on the lifetime of the
    // string the caller passed in.
    OnNextModal(&dlg, [&, path](QWidget* w) {
      auto* fd = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(fd, nullptr);
      folder = fd->directory().absolutePath();
      filters = fd->nameFilters().join("|");
      ChooseFile(fd, path);
    });
    Ctrl<QPushButton>(&dlg, button)->click();
  };
  pick("cvdFileBrowse", dir.File("tables/cvd.dat"));
  EXPECT_EQ(folder, QString::fromStdString(dir.Path()));
  EXPECT_EQ(filters, "dat File(*.dat)");
  EXPECT_EQ(Ctrl<QLineEdit>(&dlg, "cvdFile")->text(),
            QString::fromStdString(dir.File("tables/cvd.dat")));
  pick("heatingFileBrowse", dir.File("tables/heat.bin"));
  // The second browse opens in tables, the folder of the file picked before.
  EXPECT_EQ(folder, QString::fromStdString(dir.File("tables")));
  EXPECT_EQ(filters, "bin File(*.bin)");
}

TEST(SettingDlg, SupportModel2OpensTheNextSection) {
  TempDir dir;
  const std::string file = dir.Write("Renova.ini", "[FW_INFO1]\r\nModel=P-180\r\n");  // model 9
  CSettingDlg dlg(dir.Path(), 1);
  auto* box = Ctrl<QCheckBox>(&dlg, "supportModel2");
  ASSERT_TRUE(box->isVisibleTo(&dlg));
  QString title;
  // Clicking the box opens a nested settings dialog for section 2. Its own SupportModel2 box is
  // hidden, and accepting it writes [FW_INFO2] with default model P-100 at once.
  OnNextModal(&dlg, [&](QWidget* w) {
    auto* next = qobject_cast<CSettingDlg*>(w);
    ASSERT_NE(next, nullptr);
    title = next->windowTitle();
    EXPECT_FALSE(next->findChild<QCheckBox*>("supportModel2")->isVisibleTo(next));
    next->accept();
  });
  box->click();
  EXPECT_EQ(title, "Renova Setting for model 2:");
  EXPECT_EQ(Get("FW_INFO2", "Model", file), "P-100");  // the nested dialog wrote its own section
  // The outer dialog writes nothing until its own OK, so section 1 has no SupportModel2 key yet.
  EXPECT_EQ(Get("FW_INFO1", "SupportModel2", file), "<none>");  // the outer one not yet
}

TEST(ColorModeDlg, EntriesUpToTheGapAndTheChosenMode) {
  TempDir dir;
  dir.Write("Renova.ini",
            "[FW_INFO1]\r\nTableFile1=g.bin,Gentle Style\r\nTableFile2=c.bin,Classical Style\r\n"
            "TableFile3=m.bin,Glamorous Style\r\nTableFile5=x.bin,Other\r\n"
            "ColorModeDesc1=D1\r\nColorModeDesc2=D2\r\n");
  dir.Write("c.bin", std::string("V2.1\0abc", 8));
  CColorModeDlg dlg(dir.Path(), 1, 1, "Gentle Style");
  auto* list = Ctrl<QComboBox>(&dlg, "modeList");
  EXPECT_EQ(ControlId(&dlg), 136);
  EXPECT_EQ(ControlId(list), 1211);
  // Only three entries appear: TableFile4 is missing, so TableFile5 after the gap is never read.
  ASSERT_EQ(list->count(), 3);
  // Each entry is "description  (version)". g.bin does not exist, so its parentheses are empty;
  // c.bin gives "V2.1", which ends at the NUL.
  EXPECT_EQ(list->itemText(0), "Gentle Style  ()");
  EXPECT_EQ(list->itemText(1), "Classical Style  (V2.1)");
  EXPECT_EQ(Ctrl<QLabel>(&dlg, "description")->text(), "D1");
  EXPECT_EQ(Ctrl<QLabel>(&dlg, "currentMode")->text(), "Gentle Style");
  list->setCurrentIndex(1);
  EXPECT_EQ(Ctrl<QLabel>(&dlg, "description")->text(), "D2");
  // Mode() counts from 1, so combo index 1 is mode 2.
  EXPECT_EQ(dlg.Mode(), 2);

  int mode = 0;
  QWidget owner;
  OnNextModal(&owner, [](QWidget* w) {
    auto* modes = w->findChild<QComboBox*>("modeList");
    ASSERT_NE(modes, nullptr);
    modes->setCurrentIndex(2);
    w->findChild<QPushButton*>("ok")->click();
  });
  // The watcher picks entry 2 and clicks OK, so the call returns true and stores mode 3.
  EXPECT_TRUE(ShowColorModeDialog(dir.Path(), 1, 1, "x", &mode, &owner));
  EXPECT_EQ(mode, 3);
}

TEST(ColorModeDlg, ThePrintersCurrentModeIsShownAsItStands) {
  TempDir dir;
  dir.Write("Renova.ini", "[FW_INFO1]\r\nTableFile1=g.bin,Gentle Style\r\n");
  // LC_ALL is set only for this test's scope and selects the translated texts.
  test::ScopedEnv lang("LC_ALL", "zh_TW.UTF-8");
  CColorModeDlg dlg(dir.Path(), 1, 1, "Gentle Style");
  EXPECT_EQ(Ctrl<QLabel>(&dlg, "currentModeLabel")->text(), QString::fromUtf8("目前模式："));
  EXPECT_EQ(Ctrl<QComboBox>(&dlg, "modeList")->itemText(0), QString::fromUtf8("柔和風格  ()"));
  // The label and the list entry are translated, but the printer's current mode is shown exactly
  // as passed in.
  EXPECT_EQ(Ctrl<QLabel>(&dlg, "currentMode")->text(), "Gentle Style");
}

TEST(ColorModeDlg, NoEntriesDisablesTheChoice) {
  TempDir dir;
  // With no Renova.ini there are no entries, so neither the list nor OK can be used.
  CColorModeDlg dlg(dir.Path(), 1, 1, "");
  EXPECT_FALSE(Ctrl<QComboBox>(&dlg, "modeList")->isEnabled());
  EXPECT_FALSE(Ctrl<QPushButton>(&dlg, "ok")->isEnabled());
}

TEST(MakeBinDlg, CombinesTheFilesOfTheFields) {
  TempDir dir;
  dir.Write("cvd.dat", "0123456789");
  dir.Write("heat.bin", "\x7f");
  dir.Write("color.dat", "");
  CMakeBinDlg dlg(dir.Path());
  Ctrl<QLineEdit>(&dlg, "cvdFile")->setText(QString::fromStdString(dir.File("cvd.dat")));
  // A relative name is taken from the program folder, while the absolute path above is used as it
  // stands.
  Ctrl<QLineEdit>(&dlg, "heatingFile")->setText("heat.bin");  // relative: the program folder
  Ctrl<QLineEdit>(&dlg, "colorFile")->setText("color.dat");
  Ctrl<QLineEdit>(&dlg, "outputFile")->setText("out.bin");
  QString text, caption;
  OnNextModal(&dlg, [&](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
    caption = w->windowTitle();
    w->close();
  });
  dlg.Combine();
  EXPECT_EQ(text, "Combine OK!");
  EXPECT_EQ(caption, "Make BIN file:");
  // The output size is checked against a fixed 149504 bytes from inputs of 10, 1 and 0 bytes.
  EXPECT_EQ(TempDir::Read(dir.File("out.bin")).size(), 149504u);

  // A 2049-byte CVD file makes Combine warn instead of writing.
  dir.Write("big.dat", std::string(2049, 'x'));
  Ctrl<QLineEdit>(&dlg, "cvdFile")->setText("big.dat");
  Ctrl<QLineEdit>(&dlg, "outputFile")->setText("out2.bin");
  OnNextModal(&dlg, [&](QWidget* w) {
    caption = w->windowTitle();
    w->close();
  });
  dlg.Combine();
  EXPECT_EQ(caption, "Warning");
  // Read gives an empty string for out2.bin, as no output is written.
  EXPECT_EQ(TempDir::Read(dir.File("out2.bin")), "");  // no output
}

}  // namespace
}  // namespace kovo

int main(int argc, char** argv) {
  // The last argument, 0, keeps any QT_QPA_PLATFORM already set. It has to be set before
  // QApplication is constructed, since the platform plugin is chosen then.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // QApplication takes the arguments it knows out of argc and argv before gtest parses the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

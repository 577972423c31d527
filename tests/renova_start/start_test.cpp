// The updater's start with a window: a way on when no update folder is found, and Qt's own
// dialog texts in the user's language. Real widgets on the offscreen platform.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "localisation/qt_start.h"
#include "renova/engine/update_folder.h"
#include "renova/ui/renova_dlg.h"
#include "renova/ui/update_folder_dlg.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

// Runs `act` on the next modal window that opens while the caller waits in its own exec().
void OnNextModal(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      poll->deleteLater();
      poll->stop();
      act(w);
    }
  });
  poll->start(10);
}

void Choose(QWidget* w, const std::string& dir) {
  auto* dlg = qobject_cast<QFileDialog*>(w);
  ASSERT_NE(dlg, nullptr) << w->metaObject()->className();
  dlg->setDirectory(QString::fromStdString(dir));
  dlg->selectFile(QString::fromStdString(dir));
  static_cast<QDialog*>(dlg)->accept();  // the file dialog checks the choice first
}

TEST(UpdateFolderChooser, InsistsOnAFolderWithTheUpdateAndRemembersIt) {
  test::TempDir home("renova-home"), empty("renova-empty"), update("renova-update");
  test::ScopedEnv config("XDG_CONFIG_HOME", home.Path());
  update.Write("Renova.ini", "[FW_INFO1]\r\nFwName=fw.bin\r\n");

  // The first choice holds no Renova.ini: said so, and the chooser comes back.
  bool warned = false;
  OnNextModal([&](QWidget* w) {
    Choose(w, empty.Path());
    OnNextModal([&](QWidget* box) {
      warned =
          box->objectName() == "updateFolderEmpty" &&
          qobject_cast<QMessageBox*>(box)->text().contains(QString::fromStdString(empty.Path()));
      qobject_cast<QDialog*>(box)->accept();
      OnNextModal([&](QWidget* again) { Choose(again, update.Path()); });
    });
  });
  EXPECT_EQ(ChooseUpdateFolder({empty.Path()}), update.Path());
  EXPECT_TRUE(warned);
  EXPECT_EQ(RememberedUpdateFolder(), update.Path());
  EXPECT_EQ(UpdateFolderSettingsFile(), home.Path() + "/kovo/renova.conf");

  // Next start: found without asking, after the folders of the program and the current one.
  test::ScopedEnv noDir("KOVO_RENOVA_DIR", empty.Path());
  UpdateFolder f = FindUpdateFolder(true);
  EXPECT_EQ(f.found, update.Path());
  EXPECT_EQ(f.looked.back(), update.Path());
  EXPECT_EQ(FindUpdateFolder(false).found, "");

  // Cancel is no choice.
  OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(ChooseUpdateFolder({}), "");
}

// Started from the menu with no update found: once the folder is chosen, the window opens on it;
// cancelled, no window. (Only a real X server shows the closing chooser ending the application:
// RenovaOnAnXServer in the program tests.)
TEST(UpdateFolderChooser, TheWindowFollowsTheChosenFolder) {
  test::TempDir home("renova-home"), update("renova-update");
  test::ScopedEnv config("XDG_CONFIG_HOME", home.Path());
  update.Write("Renova.ini", "[FW_INFO1]\r\nFwName=fw.bin\r\n");
  QString window;
  OnNextModal([&](QWidget* w) {
    Choose(w, update.Path());
    OnNextModal([&](QWidget* next) {
      window = next->metaObject()->className();
      qobject_cast<QDialog*>(next)->reject();
    });
  });
  RenovaWindowOptions opt;
  EXPECT_TRUE(RunRenovaWindow(opt, {}));
  EXPECT_EQ(window, "kovo::CRenovaDlg");

  // Cancelled: no window.
  OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(RunRenovaWindow(opt, {}));
}

TEST(QtTranslations, QtsOwnButtonsSpeakTheProgramsLanguage) {
  {
    test::ScopedEnv lang("LC_ALL", "en_US.UTF-8");
    EXPECT_FALSE(InstallQtTranslations(*qApp));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
  }
  test::ScopedEnv lang("LC_ALL", "zh_TW.UTF-8");
  ASSERT_TRUE(InstallQtTranslations(*qApp)) << "qt6-translations-l10n is not installed";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
}

}  // namespace
}  // namespace kovo

// TranslateWindowItems on real widgets (offscreen platform).

#include "localisation/translate_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "localisation/multilang.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

// Builds expected texts from UTF-8 literals so they compare as QString against widget texts.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Loads the built-in language resource and selects section "cht". The checks are non-fatal, so a
// failed load shows up later as mismatched texts in each test. Every test below translates with
// this object.
CMultiLang Chinese() {
  CMultiLang lang;
  EXPECT_TRUE(lang.LoadIniResource());
  EXPECT_TRUE(lang.SetSection("cht"));
  return lang;
}

// The title, plain controls, a group box and its child, a button-box button, combo items and a
// nested menu tree are all translated. A text with no key is left unchanged.
TEST(TranslateWindow, TitleControlsAndMenu) {
  QDialog dlg;
  dlg.setWindowTitle("Change Color Mode");
  auto* layout = new QVBoxLayout(&dlg);
  auto* label = new QLabel("Current mode:");
  auto* ok = new QPushButton("OK");
  auto* unknown = new QPushButton("Not a key");
  // The text in a line edit is expected to be translated too.
  auto* edit = new QLineEdit("Exit");
  auto* combo = new QComboBox;
  combo->addItem("Gentle Style", 1);
  combo->addItem("Classical Style");
  combo->addItem("Glamorous Style", QString("glam"));
  // Index 2 and the per-item data are set before translating. The checks below require items
  // renamed in place: data kept, the current index kept and no currentIndexChanged signal.
  combo->setCurrentIndex(2);
  auto* group = new QGroupBox("Description:");
  auto* inner = new QLabel("Cancel", group);
  (new QVBoxLayout(group))->addWidget(inner);
  auto* buttons = new QDialogButtonBox;
  QPushButton* boxed = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  for (QWidget* w :
       std::initializer_list<QWidget*>{label, ok, unknown, edit, combo, group, buttons})
    layout->addWidget(w);

  QMenuBar* bar = new QMenuBar(&dlg);
  QMenu* file = bar->addMenu("Exit");
  QAction* first = file->addAction("OK");
  file->addSeparator();
  QMenu* sub = file->addMenu("Error");
  QAction* deep = sub->addAction("Notice");
  // An action with empty text must stay empty. The separator must stay at position 1 of the three
  // actions.
  QAction* untitled = sub->addAction(QString());

  // The spy is attached before the translation call, so any index change the call emits is
  // counted.
  QSignalSpy changed(combo, &QComboBox::currentIndexChanged);
  TranslateWindowItems(&dlg, Chinese());

  EXPECT_EQ(dlg.windowTitle(), U("變更色彩模式"));
  EXPECT_EQ(label->text(), U("目前模式："));
  EXPECT_EQ(ok->text(), U("確定"));
  EXPECT_EQ(unknown->text(), "Not a key");
  EXPECT_EQ(edit->text(), U("結束"));
  EXPECT_EQ(group->title(), U("說明："));
  EXPECT_EQ(inner->text(), U("取消"));
  EXPECT_EQ(boxed->text(), U("取消"));

  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), U("柔和風格"));
  EXPECT_EQ(combo->itemText(1), U("經典風格"));
  EXPECT_EQ(combo->itemText(2), U("亮麗風格"));
  EXPECT_EQ(combo->itemData(0), QVariant(1));
  EXPECT_FALSE(combo->itemData(1).isValid());
  EXPECT_EQ(combo->itemData(2), QVariant(QString("glam")));
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_EQ(changed.count(), 0);

  EXPECT_EQ(file->title(), U("結束"));
  EXPECT_EQ(first->text(), U("確定"));
  EXPECT_EQ(sub->title(), U("錯誤"));
  EXPECT_EQ(deep->text(), U("注意"));
  EXPECT_TRUE(untitled->text().isEmpty());
  EXPECT_EQ(file->actions().size(), 3);
  EXPECT_TRUE(file->actions()[1]->isSeparator());
}

// Controls are reached inside a tab page, a scroll area, a splitter and a stacked widget. A spin
// box's suffix is translated and its value kept, and text-edit contents are translated. A model's
// header labels are translated, but its cell data and an editable combo's typed text are not.
TEST(TranslateWindow, ReachesControlsInEveryContainer) {
  QDialog dlg;
  auto* layout = new QVBoxLayout(&dlg);
  auto* tabs = new QTabWidget;
  auto* page = new QWidget;
  auto* onPage = new QLabel("OK", page);
  tabs->addTab(page, "Error");
  auto* scroll = new QScrollArea;
  auto* scrolled = new QLabel("Cancel");
  scroll->setWidget(scrolled);
  auto* splitter = new QSplitter;
  auto* split = new QPushButton("Exit");
  splitter->addWidget(split);
  auto* stack = new QStackedWidget;
  auto* stacked = new QCheckBox("Notice");
  stack->addWidget(stacked);
  auto* spin = new QSpinBox;
  spin->setSuffix("Exit");
  spin->setValue(7);
  auto* text = new QTextEdit("Notice");
  auto* plain = new QPlainTextEdit("Error");
  // The model is parented to the dialog, not to a widget, so the translation can reach it only
  // through the view.
  auto* model = new QStandardItemModel(1, 2, &dlg);
  model->setHorizontalHeaderLabels({"Version:", "Other"});
  model->setItem(0, 0, new QStandardItem("OK"));
  auto* view = new QTableView;
  view->setModel(model);
  auto* emptyCombo = new QComboBox;
  emptyCombo->setEditable(true);
  emptyCombo->setEditText("OK");  // what the user typed is data, not a label
  for (QWidget* w : std::initializer_list<QWidget*>{tabs, scroll, splitter, stack, spin, text,
                                                    plain, view, emptyCombo})
    layout->addWidget(w);

  TranslateWindowItems(&dlg, Chinese());

  EXPECT_EQ(tabs->tabText(0), U("錯誤"));
  EXPECT_EQ(onPage->text(), U("確定"));
  EXPECT_EQ(scrolled->text(), U("取消"));
  EXPECT_EQ(split->text(), U("結束"));
  EXPECT_EQ(stacked->text(), U("注意"));
  EXPECT_EQ(spin->suffix(), U("結束"));
  EXPECT_EQ(spin->value(), 7);
  EXPECT_EQ(text->toPlainText(), U("注意"));
  EXPECT_EQ(plain->toPlainText(), U("錯誤"));
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), U("版本："));
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Other");
  EXPECT_EQ(model->item(0, 0)->text(), "OK");  // the view's data stays as it is
  EXPECT_EQ(emptyCombo->currentText(), "OK");
}

TEST(TranslateWindow, ListsKeepTheirItems) {
  QDialog dlg;
  auto* list = new QListWidget(&dlg);
  list->addItems({"OK", "Cancel", "Other"});
  list->setCurrentRow(1);
  auto* tree = new QTreeWidget(&dlg);
  tree->setHeaderLabels({"Model:", "Version:"});
  // Each tree row also carries "Version:" in its second column, and that cell is expected to be
  // translated as well.
  for (const char* t : {"Exit", "Error", "Notice"}) new QTreeWidgetItem(tree, {t, "Version:"});
  auto* table = new QTableWidget(2, 2, &dlg);
  table->setHorizontalHeaderLabels({"New Version:", "Current Version:"});
  table->setItem(1, 1, new QTableWidgetItem("OK"));

  TranslateWindowItems(&dlg, Chinese());

  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), U("確定"));
  EXPECT_EQ(list->item(2)->text(), "Other");
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(tree->headerItem()->text(0), U("機型："));
  EXPECT_EQ(tree->headerItem()->text(1), U("版本："));
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), U("錯誤"));
  EXPECT_EQ(tree->topLevelItem(2)->text(1), U("版本："));
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), U("新版本："));
  EXPECT_EQ(table->item(1, 1)->text(), U("確定"));
  EXPECT_EQ(table->rowCount(), 2);
}

// The title and the menu from menuBar() are translated, but a child dialog keeps its own title.
TEST(TranslateWindow, MainWindowMenuAndChildWindows) {
  QMainWindow win;
  win.setWindowTitle("Renova");
  QMenu* menu = win.menuBar()->addMenu("Exit");
  menu->addAction("Cancel");
  auto* child = new QDialog(&win);  // a window of its own: translated by its own code
  child->setWindowTitle("Error");

  TranslateWindowItems(&win, Chinese());
  EXPECT_EQ(win.windowTitle(), U("Kovo 韌體更新程式"));
  EXPECT_EQ(menu->title(), U("結束"));
  EXPECT_EQ(menu->actions()[0]->text(), U("取消"));
  EXPECT_EQ(child->windowTitle(), "Error");
}

// Uses a language file on disk, read by a monitor-program CMultiLang, instead of the built-in
// resource. The dialog has no menu bar, a title with no key, a pixmap label and a long text.
TEST(TranslateWindow, WithoutMenuFromALanguageFileAndLongTexts) {
  test::TempDir dir;
  // The file uses CRLF line ends. The label check expects the value without the carriage return.
  std::string file =
      dir.Write("Kvchsabc.ini", "[Printing_Status_Dialog]\r\nPrinting...=正在打印...\r\n");
  CMultiLang lang(Program::kMonitor);
  lang.SetIniFile(file);
  lang.SetSection("Printing_Status_Dialog");

  QDialog dlg;
  dlg.setWindowTitle("printer :: port");
  auto* status = new QLabel("Printing...", &dlg);
  // A 1500-character text must come back unchanged.
  const QString longText(1500, 'x');
  auto* big = new QLabel(longText, &dlg);
  auto* picture = new QLabel(&dlg);
  QPixmap pixmap(4, 4);
  pixmap.fill(Qt::red);
  picture->setPixmap(pixmap);
  TranslateWindowItems(&dlg, lang);
  // Translating must not drop a label's pixmap.
  EXPECT_FALSE(picture->pixmap().isNull());
  EXPECT_EQ(dlg.windowTitle(), "printer :: port");
  EXPECT_EQ(status->text(), U("正在打印..."));
  EXPECT_EQ(big->text(), longText);
  // A null window must simply be accepted. The test passes only if this call returns.
  TranslateWindowItems(nullptr, lang);
}

}  // namespace
}  // namespace kovo

// setenv is called with overwrite 0, so a platform already chosen by the caller wins. The
// offscreen platform lets widgets exist without a display. QApplication must exist before any
// widget, so it is built before the tests run.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

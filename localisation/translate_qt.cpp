/*
 * Walks a window's widget tree once and replaces each visible text with its translation from a
 * CMultiLang, which is looked up by the English text itself. Window translates the title, recurses
 * through the direct children that are not windows of their own, and then walks the menu bar and
 * its submenus. Control decides, by kind of widget, which texts count: item texts of combos,
 * lists, trees and tables, column titles of other views, tab texts, spin-box affixes, and
 * otherwise the single text of a button, label, group, editor or dock. The Translator holds only a
 * reference to the CMultiLang, which must outlive the call.
 */
#include "localisation/translate_qt.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include "localisation/multilang.h"

namespace kovo {
namespace {

constexpr qsizetype kWorkChars = 1023;

class Translator {
 public:
  explicit Translator(const CMultiLang& lang) : m_lang(lang) {}

  QString Tr(const QString& text) const {
    // Empty text skips the lookup. Text longer than kWorkChars (1023, the length a translation is
    // cut to) is returned untouched rather than looked up.
    if (text.isEmpty() || text.size() > kWorkChars) return text;
    const QByteArray utf8 = text.toUtf8();
    // The key is passed with its length, so an embedded NUL does not cut it. An untranslated text
    // comes back as the key itself, which means equal to the input.
    return QString::fromStdString(m_lang.GetString(std::string_view(utf8.data(), utf8.size())));
  }

  void Window(QWidget* window) const {
    window->setWindowTitle(Tr(window->windowTitle()));
    Children(window);
    QMenuBar* bar = nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
      // A main window's menu comes from menuWidget, which may be a widget other than a menu bar;
      // in that case no menu is walked. Other windows use only a menu bar that is a direct child.
      bar = main->menuWidget() ? qobject_cast<QMenuBar*>(main->menuWidget()) : nullptr;
    } else {
      bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    }
    if (bar) Menu(bar, bar->actions());
  }

 private:
  void Children(QWidget* parent) const {
    const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
      // Child windows, such as dialogs parented here, are skipped and left for a call of their
      // own.
      if (child->isWindow()) continue;
      Control(child);
      if (!OwnsItsInside(child)) Children(child);
    }
  }

  // Controls whose child widgets are their own working parts (an in-place editor, the line of
  // a spin box, scroll bars): their texts are translated through the control, never the parts,
  // which hold the user's data. Every other widget is entered, whatever container it is.
  static bool OwnsItsInside(const QWidget* w) {
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
  }

  void Control(QWidget* w) const {
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // An empty combo returns at once, so its selection is never touched.
      if (combo->count() != 0) Combo(combo);
      return;
    }
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int i = 0; i < list->count(); ++i) list->item(i)->setText(Tr(list->item(i)->text()));
      return;
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
      if (QTreeWidgetItem* header = tree->headerItem())
        for (int c = 0; c < header->columnCount(); ++c) header->setText(c, Tr(header->text(c)));
      for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        // Only top-level items are translated; child rows of a tree keep their texts.
        for (int c = 0; c < item->columnCount(); ++c) item->setText(c, Tr(item->text(c)));
      }
      return;
    }
    if (auto* table = qobject_cast<QTableWidget*>(w)) {
      for (int c = 0; c < table->columnCount(); ++c)
        if (QTableWidgetItem* h = table->horizontalHeaderItem(c)) h->setText(Tr(h->text()));
      for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
          if (QTableWidgetItem* item = table->item(r, c)) item->setText(Tr(item->text()));
      return;
    }
    // This test must come after the list, tree and table tests, since those widgets are also item
    // views and would otherwise get only their column titles translated.
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
      // Views on other models: their column titles, where the model lets them change.
      if (QAbstractItemModel* model = view->model()) {
        for (int c = 0; c < model->columnCount(); ++c) {
          const QString title = model->headerData(c, Qt::Horizontal).toString();
          const QString translated = Tr(title);
          // setHeaderData runs only on a real change. A model that refuses the change keeps its
          // title, and the returned false is ignored.
          if (translated != title) model->setHeaderData(c, Qt::Horizontal, translated);
        }
      }
      return;
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) tabs->setTabText(i, Tr(tabs->tabText(i)));
      return;
    }
    // An empty prefix, suffix or special text goes through Tr unchanged, since Tr returns empty
    // text as it is.
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      spin->setPrefix(Tr(spin->prefix()));
      spin->setSuffix(Tr(spin->suffix()));
      spin->setSpecialValueText(Tr(spin->specialValueText()));
      return;
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
      spin->setPrefix(Tr(spin->prefix()));
      spin->setSuffix(Tr(spin->suffix()));
      spin->setSpecialValueText(Tr(spin->specialValueText()));
      return;
    }
    // Setters run only on a change: setting a label's text would drop its picture.
    auto apply = [this](const QString& text, auto&& set) {
      const QString translated = Tr(text);
      if (translated != text) set(translated);
    };
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      apply(button->text(), [button](const QString& t) { button->setText(t); });
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      apply(label->text(), [label](const QString& t) { label->setText(t); });
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      apply(group->title(), [group](const QString& t) { group->setTitle(t); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      apply(edit->text(), [edit](const QString& t) { edit->setText(t); });
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
      apply(text->toPlainText(), [text](const QString& t) { text->setPlainText(t); });
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
      apply(plain->toPlainText(), [plain](const QString& t) { plain->setPlainText(t); });
    } else if (auto* dock = qobject_cast<QDockWidget*>(w)) {
      apply(dock->windowTitle(), [dock](const QString& t) { dock->setWindowTitle(t); });
    }
  }

  // Texts are replaced in place, so item data, icons and the selection stay as they were.
  void Combo(QComboBox* combo) const {
    // With signals blocked, neither the text changes nor the restored index emit change signals. A
    // combo on item 2 is still on item 2 afterwards, even if setItemText moved the current index
    // in between.
    const int selected = combo->currentIndex();
    const QSignalBlocker block(combo);
    for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, Tr(combo->itemText(i)));
    combo->setCurrentIndex(selected);
  }

  void Menu(QWidget* menu, const QList<QAction*>& actions) const {
    for (QAction* action : actions) {
      // Separators and empty texts are skipped. The menu is repainted after each action so that
      // the new texts show.
      if (!action->isSeparator() && !action->text().isEmpty()) action->setText(Tr(action->text()));
      menu->update();
      // Each submenu is walked with itself as the widget to repaint, down to any depth.
      if (QMenu* sub = action->menu()) Menu(sub, sub->actions());
    }
  }

  const CMultiLang& m_lang;
};

}  // namespace

// A null window does nothing. Each call builds a fresh Translator, so nothing is kept between
// windows.
void TranslateWindowItems(QWidget* window, const CMultiLang& lang) {
  if (window == nullptr) return;
  Translator(lang).Window(window);
}

}  // namespace kovo

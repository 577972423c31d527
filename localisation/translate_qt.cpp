#include "localisation/translate_qt.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTreeWidget>

#include "localisation/multilang.h"

namespace kovo {
namespace {

constexpr qsizetype kWorkChars = 1023;

class Translator {
 public:
  explicit Translator(const CMultiLang& lang) : m_lang(lang) {}

  QString Tr(const QString& text) const {
    if (text.isEmpty() || text.size() > kWorkChars) return text;
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(m_lang.GetString(std::string_view(utf8.data(), utf8.size())));
  }

  void Window(QWidget* window) const {
    window->setWindowTitle(Tr(window->windowTitle()));
    Children(window);
    QMenuBar* bar = nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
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
      if (child->isWindow()) continue;
      Control(child);
      if (IsContainer(child)) Children(child);
    }
  }

  static bool IsContainer(const QWidget* w) {
    const QMetaObject* mo = w->metaObject();
    // A button box holds the dialog's own OK and Cancel buttons.
    return mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject ||
           mo == &QGroupBox::staticMetaObject || mo == &QDialogButtonBox::staticMetaObject;
  }

  void Control(QWidget* w) const {
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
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
    }
  }

  // Texts are replaced in place, so item data, icons and the selection stay as they were.
  void Combo(QComboBox* combo) const {
    const int selected = combo->currentIndex();
    const QSignalBlocker block(combo);
    for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, Tr(combo->itemText(i)));
    combo->setCurrentIndex(selected);
  }

  void Menu(QWidget* menu, const QList<QAction*>& actions) const {
    for (QAction* action : actions) {
      if (!action->isSeparator() && !action->text().isEmpty()) action->setText(Tr(action->text()));
      menu->update();
      if (QMenu* sub = action->menu()) Menu(sub, sub->actions());
    }
  }

  const CMultiLang& m_lang;
};

}  // namespace

void TranslateWindowItems(QWidget* window, const CMultiLang& lang) {
  if (window == nullptr) return;
  Translator(lang).Window(window);
}

}  // namespace kovo

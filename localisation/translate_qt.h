#pragma once
// Translation of a Qt window in place through a CMultiLang.

class QWidget;

namespace kovo {

class CMultiLang;

// Translates the window's title, the texts of its child controls (combo boxes item by item
// with their data and selection kept; list, tree and table widgets their header and item texts
// with the item count kept) and its menu bar depth first. Layout containers without a text of
// their own (plain widgets, frames, group boxes, button boxes) count as part of the window, so
// their children are translated too; child windows are left to their own translation. Texts longer
// than the original work buffer (1023 characters) are left as they are.
void TranslateWindowItems(QWidget* window, const CMultiLang& lang);

}  // namespace kovo

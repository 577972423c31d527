#pragma once
// Translation of a Qt window in place through a CMultiLang.

class QWidget;

namespace kovo {

class CMultiLang;

// Translates the window's title, the texts of its controls wherever they sit (in group boxes,
// frames, tab pages, scroll areas, splitters, button boxes...): combo boxes item by item with
// their data and selection kept; list, tree and table widgets their header and item texts with
// the item count kept; other item views their column titles; tab bars, spin box prefixes and
// suffixes, text edits, labels, buttons; and its menu bar depth first. The working parts of a
// control (a spin box's line, a view's editor) are not entered; child windows are left to
// their own translation. Texts longer than the translation's work buffer (1023 characters) are
// left as they are.
void TranslateWindowItems(QWidget* window, const CMultiLang& lang);

}  // namespace kovo

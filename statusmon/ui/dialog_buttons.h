#pragma once
// The OK and Cancel row of the monitor's small dialogs.

class QDialog;
class QDialogButtonBox;

namespace kovo::smon {

// OK (the default, object name "ok") accepts the dialog and Cancel ("cancel") rejects it; their
// texts go through the language file with the dialog's other items.
QDialogButtonBox* OkCancelButtons(QDialog* dialog);

}  // namespace kovo::smon

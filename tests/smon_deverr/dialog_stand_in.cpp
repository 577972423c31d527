// Only while the error dialog's logic is not in the engine yet: enough of it for the device
// error path (its own copy of the record, the selection) so that these tests link and run.

#include "statusmon/engine/error_dialog.h"

namespace kovo::smon {

struct CShowMsgDlgModel::Impl {
  StateInfoBytes record{};
  ErrorComposition composition;
  int selection = 0;
};

CShowMsgDlgModel::CShowMsgDlgModel(const ErrorDialogArgs& args) : m(std::make_unique<Impl>()) {
  if (args.devErrInfo) m->record = *args.devErrInfo;
}
CShowMsgDlgModel::~CShowMsgDlgModel() = default;
StateInfoBytes& CShowMsgDlgModel::Record() {
  return m->record;
}
void CShowMsgDlgModel::GetErrorString(uint32_t, bool, std::string*) {}
const ErrorComposition& CShowMsgDlgModel::Composition() const {
  return m->composition;
}
void CShowMsgDlgModel::SetView(ErrorDialogView*) {}
void CShowMsgDlgModel::OnInitDialog() {}
void CShowMsgDlgModel::OnSelect(int index) {
  m->selection = index;
}
void CShowMsgDlgModel::OnOk() {}
void CShowMsgDlgModel::OnCancel() {}
int CShowMsgDlgModel::Selection() const {
  return m->selection;
}

}  // namespace kovo::smon

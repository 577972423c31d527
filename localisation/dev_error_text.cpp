/*
 * Translates a device error's message: the catalogue row for program, model and code gives a key,
 * which is looked up in the model's driver language file.
 */
#include "localisation/multilang.h"
#include "model/model_table.h"
#include "protocol/catalogue/error_catalogue.h"

namespace kovo {

void CMultiLang::GetDevErrorText(uint32_t model, uint32_t code, std::string& out) const {
  // out keeps its earlier contents when code is 0 or no catalogue row matches.
  if (code == 0) return;
  const ModelTable& view =
      m_program == Program::kMonitor ? ModelTable::Monitor() : ModelTable::Updater();
  CMultiLang lang(m_program);
  lang.SetIniFile(DriverLanguageFile(GetLanguageCode(), view.ExtCode(model)));
  lang.SetSection("LANGUAGE_MONITOR");
  std::optional<ErrorText> row = LookupError(m_program, model, code, ErrorLookup::kDevErrorText);
  if (row) out = lang.GetString(row->message);
}

}  // namespace kovo

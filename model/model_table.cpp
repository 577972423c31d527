/*
 * Serves one constant array of model rows through two views that differ only in their last model
 * number: Updater (86) and Monitor (80). Each view is a function-local static built on first call.
 * Lookups by number check the view's limit. The searches scan rows in order and return the first
 * match. Those returning numbers start at row 1 and give 0 when nothing matches; those returning
 * row pointers also consider row 0 and the terminating row.
 */
#include "model/model_table.h"

#include <strings.h>

#include <cstring>

namespace kovo {

namespace {

constexpr ModelRow kRows[] = {
#include "model_rows.inc"
};
constexpr int kRowCount = KOVO_MODEL_ROW_COUNT;
// Rows 0 to 86 plus the terminating row must exist so that every index up to either view's last
// model is inside kRows.
static_assert(kRowCount == static_cast<int>(kLastModelUpdater) + 2,
              "the model table needs rows 0 to 86 and the terminating row");

constexpr LegacyExtRow kLegacy[] = {KOVO_LEGACY_EXT_ROWS{0, nullptr}};

// The length check comes first, so strncasecmp compares exactly n bytes and never reads past the
// end of a.
bool EqualNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

}  // namespace

const ModelTable& ModelTable::Updater() {
  static const ModelTable t(kLastModelUpdater);
  return t;
}

const ModelTable& ModelTable::Monitor() {
  static const ModelTable t(kLastModelMonitor);
  return t;
}

const ModelTable& ModelTable::ForLastModel(uint32_t lastModel) {
  // Any value other than 80 gives the updater view.
  return lastModel == kLastModelMonitor ? Monitor() : Updater();
}

const ModelRow* ModelTable::Row(uint32_t model) const {
  // Row 0 is reachable here, unlike Has, which starts at 1.
  return model <= m_last ? &kRows[model] : nullptr;
}

const ModelRow& ModelTable::EndRow() const {
  return kRows[kRowCount - 1];
}

uint32_t ModelTable::UsbId(uint32_t model) const {
  // Uses Has, so model 0 gives 0, while the name getters still return row 0's texts.
  return Has(model) ? kRows[model].usbId : 0;
}

const char* ModelTable::ShortName(uint32_t model) const {
  return model <= m_last ? kRows[model].shortName : "";
}

const char* ModelTable::FullName(uint32_t model) const {
  return model <= m_last ? kRows[model].fullName : "";
}

const char* ModelTable::ExtCode(uint32_t model) const {
  return model <= m_last ? kRows[model].ext : "";
}

uint32_t ModelTable::ModelByUsbId(uint32_t usbId) const {
  // Starting at 1 keeps row 0 out of the search; with duplicate identifiers the lowest model
  // number wins.
  for (uint32_t m = 1; m <= m_last; ++m)
    if (kRows[m].usbId == usbId) return m;
  return 0;
}

const ModelRow* ModelTable::RowByUsbIdAll(uint32_t usbId) const {
  for (uint32_t m = 0; m <= m_last; ++m)
    if (kRows[m].usbId == usbId) return &kRows[m];
  return EndRow().usbId == usbId ? &EndRow() : nullptr;
}

uint32_t ModelTable::ModelByShortName(std::string_view name) const {
  for (uint32_t m = 1; m <= m_last; ++m)
    if (name == kRows[m].shortName) return m;
  return 0;
}

const ModelRow* ModelTable::RowByShortNameNoCase(std::string_view name) const {
  for (uint32_t m = 0; m <= m_last; ++m)
    if (EqualNoCase(name, kRows[m].shortName)) return &kRows[m];
  return EqualNoCase(name, EndRow().shortName) ? &EndRow() : nullptr;
}

uint32_t ModelTable::ModelByFullNameNoCase(std::string_view name) const {
  for (uint32_t m = 1; m <= m_last; ++m)
    if (EqualNoCase(name, kRows[m].fullName)) return m;
  return 0;
}

const LegacyExtRow* ModelTable::LegacyExtRows(int* count) {
  // The count includes the terminating all-zero row.
  if (count) *count = static_cast<int>(sizeof(kLegacy) / sizeof(kLegacy[0]));
  return kLegacy;
}

}  // namespace kovo

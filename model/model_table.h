#pragma once
// The printer model table: row index = model number. The rows come from data/models.csv.

#include <cstdint>
#include <string_view>

namespace kovo {

struct ModelRow {
  uint32_t model;  // row index; 0xFFFFFFFF in the terminating row
  uint32_t family;
  uint32_t usbId;  // vendor ID << 16 | product ID
  uint32_t resolution;
  uint32_t width;
  uint32_t height;
  uint32_t num7;
  uint32_t num8;
  uint32_t count;  // put into the monitor's cleaning message
  const char* shortName;
  const char* fullName;
  const char* ext;  // three characters; names language and help files
  const char* series;
};

struct LegacyExtRow {
  uint32_t model;
  const char* ext;
};

inline constexpr uint32_t kLastModelUpdater = 86;
inline constexpr uint32_t kLastModelMonitor = 80;

// One table; a view knows the model numbers of one program (1 to 86 or 1 to 80).
class ModelTable {
 public:
  static const ModelTable& Updater();
  static const ModelTable& Monitor();
  static const ModelTable& ForLastModel(uint32_t lastModel);

  uint32_t LastModel() const { return m_last; }
  bool Has(uint32_t model) const { return model >= 1 && model <= m_last; }
  // Row 0 to LastModel(), else nullptr.
  const ModelRow* Row(uint32_t model) const;
  const ModelRow& EndRow() const;
  uint32_t UsbId(uint32_t model) const;         // 0 outside the view
  const char* ShortName(uint32_t model) const;  // "" outside the view
  const char* FullName(uint32_t model) const;
  const char* ExtCode(uint32_t model) const;

  // Rows 1..last: first model with these identifiers, 0 when none.
  uint32_t ModelByUsbId(uint32_t usbId) const;
  // Rows 0..last then the terminating row: the first row with these identifiers, or nullptr.
  const ModelRow* RowByUsbIdAll(uint32_t usbId) const;
  // Rows 1..last, exact comparison: model number or 0.
  uint32_t ModelByShortName(std::string_view name) const;
  // Rows 0..last then the terminating row, ignoring ASCII case; nullptr when none.
  const ModelRow* RowByShortNameNoCase(std::string_view name) const;
  // Rows 1..last, ignoring ASCII case: model number or 0.
  uint32_t ModelByFullNameNoCase(std::string_view name) const;

  // The older extension codes of models 1 and 2: rows 0 to 2, then an all-zero row.
  static const LegacyExtRow* LegacyExtRows(int* count);

 private:
  constexpr explicit ModelTable(uint32_t last) : m_last(last) {}
  uint32_t m_last;
};

}  // namespace kovo

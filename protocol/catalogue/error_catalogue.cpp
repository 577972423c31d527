/*
 * Maps a program and model number to one of seven error tables, turns a code into the model's
 * variant, then scans that table's rows for it. LookupError runs ErrorTableFor, AdjustErrorCode,
 * ErrorTableRows and FindErrorRow in that order. The monitor and the updater each have their own
 * row arrays, picked by the program; nothing is shared or changed between calls.
 */
#include "protocol/catalogue/error_catalogue.h"

#include "model/model_groups.h"
#include "model/model_table.h"

namespace kovo {

namespace {

#include "error_rows.inc"

constexpr uint32_t kPaperOut = 0x8000;
// Equals kPaperOut | kVariantBit, the same variant bit the jam codes get.
constexpr uint32_t kPaperOutVariant = 0x10008000;
constexpr uint32_t kVariantBit = 0x10000000;

// Any program other than the monitor uses the updater's model table; the model sets test
// membership against this view.
const ModelTable& View(Program program) {
  return program == Program::kMonitor ? ModelTable::Monitor() : ModelTable::Updater();
}

}  // namespace

ErrorTable ErrorTableFor(Program program, uint32_t model) {
  // The order of the tests matters: a model in two lists takes the first.
  const ModelTable& view = View(program);
  if (models::kCardPrinter.Has(model, view)) return ErrorTable::kCardPrinter;
  if (models::kErrorTableModel39.Has(model, view)) return ErrorTable::kModel39;
  if (models::kErrorTableModel71.Has(model, view)) return ErrorTable::kModel71;
  if (models::kErrorTableRoll.Has(model, view)) return ErrorTable::kRollPrinter;
  if (models::kErrorTableModel75.Has(model, view)) return ErrorTable::kModel75;
  // Reached only by models in none of the lists above.
  if (model < models::kErrorTableOlderBelow) return ErrorTable::kOlderModels;
  return ErrorTable::kGeneral;
}

// kGeneral, and any value outside the enum, leaves the switch and takes the general rows below.
std::span<const ErrorRow> ErrorTableRows(Program program, ErrorTable table) {
  const bool monitor = program == Program::kMonitor;
  switch (table) {
    case ErrorTable::kCardPrinter:
      return monitor ? std::span<const ErrorRow>(kMonitor_card) : kUpdater_card;
    case ErrorTable::kModel39:
      return monitor ? std::span<const ErrorRow>(kMonitor_model39) : kUpdater_model39;
    case ErrorTable::kModel71:
      return monitor ? std::span<const ErrorRow>(kMonitor_model71) : kUpdater_model71;
    case ErrorTable::kRollPrinter:
      return monitor ? std::span<const ErrorRow>(kMonitor_roll) : kUpdater_roll;
    case ErrorTable::kModel75:
      return monitor ? std::span<const ErrorRow>(kMonitor_model75) : kUpdater_model75;
    case ErrorTable::kOlderModels:
      return monitor ? std::span<const ErrorRow>(kMonitor_older) : kUpdater_older;
    case ErrorTable::kGeneral:
      break;
  }
  return monitor ? std::span<const ErrorRow>(kMonitor_general) : kUpdater_general;
}

uint32_t AdjustErrorCode(Program program, uint32_t model, uint32_t code, ErrorLookup how) {
  // Checked before the jam test and for both programs; uses the set's one-argument Has, without a
  // program view.
  if (code == kPaperOut && models::kErrorPaperOutVariant.Has(model)) return kPaperOutVariant;
  const bool monitor = program == Program::kMonitor;
  // For example, 0x30400 becomes 0x10030400 only for a monitor dialog look-up on a listed model;
  // the updater keeps 0x30400.
  const bool jam = code == 0x30000 || code == 0x30200 ||
                   (monitor && how == ErrorLookup::kDialog && code == 0x30400);
  const ModelSet& variants =
      monitor ? models::kErrorJamVariantMonitor : models::kErrorJamVariantUpdater;
  if (jam && variants.Has(model)) return code | kVariantBit;
  return code;
}

const ErrorRow* FindErrorRow(std::span<const ErrorRow> rows, uint32_t code) {
  if (code == 0 || code == kErrorTableEnd) return nullptr;
  // Starts at 1 to skip the header row, so an empty or header-only span gives nullptr.
  for (size_t i = 1; i < rows.size() && rows[i].code != kErrorTableEnd; ++i)
    if (rows[i].code == code) return &rows[i];
  return nullptr;
}

std::optional<ErrorText> LookupError(Program program, uint32_t model, uint32_t code,
                                     ErrorLookup how) {
  const ErrorTable table = ErrorTableFor(program, model);
  const uint32_t adjusted = AdjustErrorCode(program, model, code, how);
  const ErrorRow* row = FindErrorRow(ErrorTableRows(program, table), adjusted);
  if (!row) return std::nullopt;
  // The result carries the adjusted code, not the one passed in.
  ErrorText text{adjusted, table, row->message, std::nullopt};
  // A null solution leaves the optional empty, while "" gives an empty view.
  if (row->solution) text.solution = std::string_view(row->solution);
  return text;
}

const char* ErrorTableName(ErrorTable table) {
  switch (table) {
    case ErrorTable::kCardPrinter:
      return "card";
    case ErrorTable::kModel39:
      return "model39";
    case ErrorTable::kModel71:
      return "model71";
    case ErrorTable::kRollPrinter:
      return "roll";
    case ErrorTable::kModel75:
      return "model75";
    case ErrorTable::kOlderModels:
      return "older";
    case ErrorTable::kGeneral:
      // Values outside the enum also end up named "general".
      break;
  }
  return "general";
}

}  // namespace kovo

#pragma once
// The error catalogue: the English message and suggested solution of every code the programs
// report about a printer. Seven tables, one per printer family, with the status monitor's own
// variants of three of them. The rows are generated from data/error_catalogue.txt.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/velcmd.h"  // kovo::Program

namespace kovo {

enum class ErrorTable : uint8_t {
  kCardPrinter,
  kModel39,
  kModel71,
  kRollPrinter,
  kModel75,
  kOlderModels,
  kGeneral,
};
inline constexpr int kErrorTableCount = 7;

// One row. A table starts with a header row (code 0) and ends with a terminating row
// (code 0xFFFFFFFF); both have an empty message and no solution.
struct ErrorRow {
  uint32_t code;
  const char* message;
  const char* solution;  // nullptr when the row has none; "" is a solution that is empty
};

inline constexpr uint32_t kErrorTableEnd = 0xFFFFFFFFu;

// The monitor's error dialog also moves 0x30400 to its model variant; the monitor's
// GetDevErrorText (cutting warning) does not. The updater has one look-up and ignores this.
enum class ErrorLookup { kDialog, kDevErrorText };

// What a look-up found. The texts are English keys for the driver's language file.
struct ErrorText {
  uint32_t code;  // the code as looked up, after the model's adjustment
  ErrorTable table;
  std::string_view message;
  std::optional<std::string_view> solution;  // empty optional: the row has no solution
};

// The table a program uses for a model number.
ErrorTable ErrorTableFor(Program program, uint32_t model);

// All rows of a program's table, header row first and terminating row last.
std::span<const ErrorRow> ErrorTableRows(Program program, ErrorTable table);

// The model-specific variant of a code (0x8000 -> 0x10008000, jams -> 0x1003xxxx), or the code.
uint32_t AdjustErrorCode(Program program, uint32_t model, uint32_t code,
                         ErrorLookup how = ErrorLookup::kDialog);

// The first row after the header row and before the terminating row that has the code, or
// nullptr. Codes 0 and 0xFFFFFFFF are never found. Stops at the end of `rows` as well.
const ErrorRow* FindErrorRow(std::span<const ErrorRow> rows, uint32_t code);

// The whole look-up: table by model, code adjustment, then FindErrorRow. No value when no row
// has the code; the caller keeps its own default text then.
std::optional<ErrorText> LookupError(Program program, uint32_t model, uint32_t code,
                                     ErrorLookup how = ErrorLookup::kDialog);

// Short stable name of a table ("card", "model39", "model71", "roll", "model75", "older",
// "general"), for logs and tools.
const char* ErrorTableName(ErrorTable table);

}  // namespace kovo

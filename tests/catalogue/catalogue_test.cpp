/*
 * Tests the error catalogue. A parameterised list of cases runs LookupError for a program, model,
 * code and kind of lookup, and checks the table found, the code the row carries, the message and
 * the solution. Further tests pin which table each model gets in each program, the shape of every
 * table (a code-0 header, a terminating row, unique codes), each table's row count, rows all
 * tables share, and where FindErrorRow stops.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "protocol/catalogue/error_catalogue.h"

namespace kovo {
namespace {

constexpr Program U = Program::kUpdater;
constexpr Program M = Program::kMonitor;
constexpr ErrorLookup kDialog = ErrorLookup::kDialog;
constexpr ErrorLookup kDevText = ErrorLookup::kDevErrorText;

// kNoSolution is compared by pointer at the check below, not by text, so an expected empty string
// "" still means a row whose solution is the empty text.
constexpr const char* kNoRow = nullptr;      // expect no row
constexpr const char* kNoSolution = "\x01";  // expect a row without a solution

// looked is the code the found row carries, which can differ from the code asked for: model 29
// asking for 0x8000 is answered by the row 0x10008000.
struct Case {
  Program program;
  uint32_t model;
  uint32_t code;
  ErrorLookup how;
  const char* table;     // expected table name (checked when a row is found)
  uint32_t looked;       // expected code as looked up
  const char* message;   // kNoRow: nothing found
  const char* solution;  // kNoSolution: the row has none
};

// gtest finds this by argument-dependent lookup and uses it to name a failing case, e.g. "updater
// model 29 code 0x8000".
void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.program == U ? "updater" : "monitor") << " model " << c.model << " code 0x" << std::hex
      << c.code << (c.how == kDevText ? " (GetDevErrorText)" : "");
}

class LookupCase : public testing::TestWithParam<Case> {};

TEST_P(LookupCase, GivesTheRow) {
  const Case& c = GetParam();
  std::optional<ErrorText> got = LookupError(c.program, c.model, c.code, c.how);
  if (c.message == kNoRow) {
    // When a row is found against expectation, its message is put into the failure text.
    EXPECT_FALSE(got.has_value()) << "found: " << got->message;
    return;
  }
  ASSERT_TRUE(got.has_value());
  // Only checked once a row is found, so the table name and looked of kNoRow cases are never
  // compared.
  EXPECT_STREQ(ErrorTableName(got->table), c.table);
  EXPECT_EQ(got->code, c.looked);
  EXPECT_EQ(got->message, std::string_view(c.message));
  // Pointer comparison: only the kNoSolution sentinel means no solution; any other pointer, the
  // empty text included, demands one with exactly that text.
  if (c.solution == kNoSolution) {
    EXPECT_FALSE(got->solution.has_value()) << *got->solution;
  } else {
    ASSERT_TRUE(got->solution.has_value());
    EXPECT_EQ(*got->solution, std::string_view(c.solution));
  }
}

// Solution texts shared by several cases below.
constexpr const char* S4 = "Please follow the procedure.";
constexpr const char* S7 = "Please reload a new ribbon cartridge.";
constexpr const char* S9 =
    "Please pull out the paper cassette and insert again after papers refill or sorting.";
constexpr const char* S25 = "Please remove the jammed paper from the printer manually.";
constexpr const char* S35 =
    "Please remove the card by following the instructions on printer LCD monitor before "
    "continuing the print job.";
constexpr const char* S69 =
    "Please turn on the power again. If status remain happen, please contact customer "
    "sevices.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Catalogue, LookupCase, testing::Values(
    // A jam reads differently per family; card printers take their table before any other.
    Case{U, 20, 0x30000, kDialog, "card", 0x30000, "Card jam in card path.", S35},
    Case{M, 20, 0x30000, kDialog, "card", 0x30000, "Card jam in card path.", S35},
    Case{U, 50, 0x30000, kDialog, "card", 0x30000, "Card jam in card path.", S35},
    Case{U, 3, 0x30000, kDialog, "older", 0x30000, "Paper Jam!", S4},
    Case{U, 35, 0x30000, kDialog, "roll", 0x30000, "Paper Jam!", kNoSolution},
    Case{U, 39, 0x501, kDialog, "model39", 0x501, "Paper Jam 01.",
         "Please reload paper after removing jammed paper."},
    Case{U, 71, 0x604, kDialog, "model71", 0x604, "Ribbon Empty.", kNoSolution},
    Case{U, 71, 0x60C, kDialog, "model71", 0x60C, "Take Out paper.", kNoSolution},
    // Models 27 to 31: paper out is looked up as its variant, in both programs.
    Case{U, 29, 0x8000, kDialog, "general", 0x10008000, "Paper out or paper low.", S9},
    Case{M, 29, 0x8000, kDevText, "general", 0x10008000, "Paper out or paper low.", S9},
    Case{U, 26, 0x8000, kDialog, "general", 0x8000, "Paper out or feeding error.", S9},
    Case{U, 3, 0x8000, kDialog, "older", 0x8000, "Paper out or feeding error.", S9},
    Case{U, 20, 0x8000, kDialog, "card", 0x8000, "Card out or feeding error.", kNoSolution},
    // Jam variants: each program has its own model list and codes.
    Case{U, 41, 0x30000, kDialog, "general", 0x10030000, "Paper Jam!", S25},
    Case{M, 41, 0x30000, kDialog, "general", 0x10030000, "Paper Jam!", S25},
    Case{U, 41, 0x30200, kDialog, "general", 0x10030200,
         "Paper jam occurred and removed successfully!", kNoSolution},
    Case{M, 41, 0x30400, kDialog, "general", 0x10030400, "Paper Jam!", S25},
    Case{M, 41, 0x30400, kDevText, "", 0, kNoRow, nullptr},
    Case{U, 41, 0x30400, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 41, 0x30200, kDevText, "general", 0x10030200,
         "Paper jam occurred and removed successfully!", kNoSolution},
    Case{U, 70, 0x30000, kDialog, "general", 0x10030000, "Paper Jam!", S25},
    Case{M, 70, 0x30000, kDialog, "general", 0x30000, "Paper Jam!", S4},
    Case{U, 86, 0x30000, kDialog, "general", 0x10030000, "Paper Jam!", S25},
    Case{U, 40, 0x30000, kDialog, "general", 0x30000, "Paper Jam!", S4},
    // Never found: header and terminator codes, a code no row has.
    Case{U, 3, 0, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 20, 0, kDialog, "", 0, kNoRow, nullptr},
    Case{U, 40, 0xFFFFFFFF, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 75, 0xFFFFFFFF, kDialog, "", 0, kNoRow, nullptr},
    Case{U, 40, 0x12345, kDialog, "", 0, kNoRow, nullptr},
    Case{U, 39, 0x30000, kDialog, "", 0, kNoRow, nullptr},
    // Status lines keep trailing blanks and the backslash.
    Case{U, 40, 0xF0000025, kDialog, "general", 0xF0000025, "waiting to relink Usb....\\ ",
         kNoSolution},
    Case{M, 71, 0xF0000021, kDialog, "model71", 0xF0000021, "waiting to relink Usb....| ",
         kNoSolution},
    Case{U, 3, 0xF0000011, kDialog, "older", 0xF0000011, " Test AAAAA... ", kNoSolution},
    Case{U, 20, 0x5, kDialog, "card", 0x5, " ", kNoSolution},
    // A solution that is the empty text is still a solution.
    Case{U, 3, 0x11000001, kDialog, "older", 0x11000001,
         "Can not execute heating table function", ""},
    Case{U, 40, 0x80103, kDialog, "general", 0x80103, "Out of ribbon!", S7},
    Case{U, 40, 0x803FE, kDialog, "general", 0x803FE, "Ribbon is not authenticated yet", S7},
    Case{U, 3, 0x803FE, kDialog, "older", 0x803FE, "Ribbon is not authenticated yet.", S7},
    // The monitor's general table.
    Case{U, 40, 0x504, kDialog, "general", 0x504, "0504 Paper jam.", kNoSolution},
    Case{M, 40, 0x504, kDialog, "general", 0x504, "0504 Eject Jam Error.", kNoSolution},
    Case{U, 40, 0x505, kDialog, "general", 0x505, "0505 Paper jam.", kNoSolution},
    Case{M, 40, 0x505, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 40, 0x50B, kDialog, "", 0, kNoRow, nullptr},
    Case{U, 40, 0x600, kDialog, "general", 0x600, "0600 Paper mismatch.", kNoSolution},
    Case{M, 40, 0x600, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 40, 0x503, kDialog, "general", 0x503, "0503 Paper jam.", kNoSolution},
    // The monitor's roll-printer table.
    Case{U, 36, 0x11000021, kDialog, "roll", 0x11000021, "The printer is not supported.",
         kNoSolution},
    Case{M, 36, 0x11000021, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 68, 0x1500, kDialog, "roll", 0x1500, "1500 Cutter error.", S69},
    // Model 75: the roll printers' rows with its own jams and cutter codes.
    Case{U, 75, 0x1500, kDialog, "model75", 0x1500, "1500 Cutter error 01.", S69},
    Case{M, 75, 0x1500, kDialog, "model75", 0x1500, "1500 Cutter error.", S69},
    Case{U, 75, 0x1501, kDialog, "model75", 0x1501, "1501 Cutter error 02.", S69},
    Case{M, 75, 0x1501, kDialog, "", 0, kNoRow, nullptr},
    Case{U, 75, 0x102, kDialog, "model75", 0x102, "0102 Jam door is open.",
         "Please close the jam door."},
    Case{M, 75, 0x102, kDialog, "", 0, kNoRow, nullptr},
    Case{U, 75, 0x11000021, kDialog, "", 0, kNoRow, nullptr},
    Case{M, 75, 0x500, kDialog, "model75", 0x500, "0500 Front Paper Jam 01.",
         "Open the front cover, pull out and cut off jammed paper."},
    Case{U, 75, 0x7540, kDialog, "model75", 0x7540, "Printer is at Standalone Mode!",
         "Please exit Standalone Mode before continue printing."},
    // The updater knows models 81 to 86; to the monitor they are unknown numbers.
    Case{U, 81, 0x30000, kDialog, "card", 0x30000, "Card jam in card path.", S35},
    Case{M, 81, 0x30000, kDialog, "general", 0x30000, "Paper Jam!", S4}));
// clang-format on

TEST(ErrorTableFor, FollowsTheModelLists) {
  // One model's expected table in each program; rows with a different updater and monitor value
  // mark a model only one program's lists know.
  struct Expect {
    uint32_t model;
    ErrorTable updater;
    ErrorTable monitor;
  };
  using T = ErrorTable;
  // Boundaries included: 18 is the last older model, 19 already general; models 81 and 85 are card
  // printers to the updater but general to the monitor, and unlisted numbers such as 127 or
  // 0x12345678 fall to general in both.
  const Expect cases[] = {
      {0, T::kOlderModels, T::kOlderModels},  {1, T::kOlderModels, T::kOlderModels},
      {18, T::kOlderModels, T::kOlderModels}, {19, T::kGeneral, T::kGeneral},
      {20, T::kCardPrinter, T::kCardPrinter}, {34, T::kGeneral, T::kGeneral},
      {35, T::kRollPrinter, T::kRollPrinter}, {37, T::kCardPrinter, T::kCardPrinter},
      {39, T::kModel39, T::kModel39},         {46, T::kCardPrinter, T::kCardPrinter},
      {47, T::kRollPrinter, T::kRollPrinter}, {49, T::kRollPrinter, T::kRollPrinter},
      {50, T::kCardPrinter, T::kCardPrinter}, {51, T::kRollPrinter, T::kRollPrinter},
      {54, T::kRollPrinter, T::kRollPrinter}, {55, T::kCardPrinter, T::kCardPrinter},
      {56, T::kRollPrinter, T::kRollPrinter}, {57, T::kGeneral, T::kGeneral},
      {62, T::kCardPrinter, T::kCardPrinter}, {64, T::kRollPrinter, T::kRollPrinter},
      {65, T::kGeneral, T::kGeneral},         {66, T::kCardPrinter, T::kCardPrinter},
      {67, T::kRollPrinter, T::kRollPrinter}, {68, T::kRollPrinter, T::kRollPrinter},
      {69, T::kGeneral, T::kGeneral},         {71, T::kModel71, T::kModel71},
      {75, T::kModel75, T::kModel75},         {80, T::kCardPrinter, T::kCardPrinter},
      {81, T::kCardPrinter, T::kGeneral},     {82, T::kGeneral, T::kGeneral},
      {85, T::kCardPrinter, T::kGeneral},     {86, T::kGeneral, T::kGeneral},
      {127, T::kGeneral, T::kGeneral},        {0x12345678, T::kGeneral, T::kGeneral},
  };
  for (const Expect& e : cases) {
    EXPECT_EQ(ErrorTableFor(U, e.model), e.updater) << "model " << e.model;
    EXPECT_EQ(ErrorTableFor(M, e.model), e.monitor) << "model " << e.model;
  }
}

// All seven tables, so the shape tests below cover every table of both programs.
constexpr ErrorTable kAllTables[] = {ErrorTable::kCardPrinter, ErrorTable::kModel39,
                                     ErrorTable::kModel71,     ErrorTable::kRollPrinter,
                                     ErrorTable::kModel75,     ErrorTable::kOlderModels,
                                     ErrorTable::kGeneral};

// Rows between the header and the terminating row.
size_t ContentRows(Program p, ErrorTable t) {
  // Subtracts the header and the terminating row: the updater's older table, expected to hold 98
  // content rows, has 100 rows in all.
  return ErrorTableRows(p, t).size() - 2;
}

// Each content row must carry neither 0 nor kErrorTableEnd, hold a non-empty message and a code no
// earlier row has, and be the very row FindErrorRow returns for its code.
TEST(ErrorTableRows, HaveHeaderTerminatorAndUniqueCodes) {
  for (Program p : {U, M}) {
    for (ErrorTable t : kAllTables) {
      std::span<const ErrorRow> rows = ErrorTableRows(p, t);
      SCOPED_TRACE(ErrorTableName(t));
      ASSERT_GE(rows.size(), 2u);
      EXPECT_EQ(rows.front().code, 0u);
      EXPECT_STREQ(rows.front().message, "");
      EXPECT_EQ(rows.front().solution, nullptr);
      EXPECT_EQ(rows.back().code, kErrorTableEnd);
      EXPECT_STREQ(rows.back().message, "");
      EXPECT_EQ(rows.back().solution, nullptr);
      std::set<uint32_t> seen;
      // subspan(1, size - 2) skips the header and the terminator; the assertion above guarantees
      // at least two rows.
      for (const ErrorRow& r : rows.subspan(1, rows.size() - 2)) {
        EXPECT_NE(r.code, 0u);
        EXPECT_NE(r.code, kErrorTableEnd);
        EXPECT_TRUE(seen.insert(r.code).second) << "0x" << std::hex << r.code;
        ASSERT_NE(r.message, nullptr);
        EXPECT_NE(std::string_view(r.message), "");
        // Compared by address, so the search must reach this row itself, not an equal copy
        // elsewhere.
        EXPECT_EQ(FindErrorRow(rows, r.code), &r);
      }
    }
  }
}

TEST(ErrorTableRows, HaveTheirRowCounts) {
  using T = ErrorTable;
  // Fixed counts: adding or dropping a row in the catalogue's data changes one of these.
  EXPECT_EQ(ContentRows(U, T::kOlderModels), 98u);
  EXPECT_EQ(ContentRows(U, T::kGeneral), 161u);
  EXPECT_EQ(ContentRows(U, T::kCardPrinter), 169u);
  EXPECT_EQ(ContentRows(U, T::kModel39), 124u);
  EXPECT_EQ(ContentRows(U, T::kModel71), 136u);
  EXPECT_EQ(ContentRows(U, T::kRollPrinter), 159u);
  EXPECT_EQ(ContentRows(U, T::kModel75), 163u);
  // The monitor drops 0x505 to 0x50B and 0x600 from the general table.
  EXPECT_EQ(ContentRows(M, T::kGeneral), 153u);
  // One row fewer than the updater's 159: 0x11000021 is missing from the monitor's roll table, as
  // the lookup cases show.
  EXPECT_EQ(ContentRows(M, T::kRollPrinter), 158u);
  // Two fewer than the updater's 163: among the missing are 0x1501 and 0x102, both found only by
  // the updater in the cases above.
  EXPECT_EQ(ContentRows(M, T::kModel75), 161u);
  // The remaining four tables have the same count in both programs.
  for (T t : {T::kOlderModels, T::kCardPrinter, T::kModel39, T::kModel71})
    EXPECT_EQ(ContentRows(M, t), ContentRows(U, t)) << ErrorTableName(t);
}

TEST(ErrorTableRows, ShareTheCommonRows) {
  // A few rows every table of both programs carries, with the same text.
  const std::pair<uint32_t, std::string_view> common[] = {
      {0x13, "Write pointer is invalid."},
      {0x42, "Read/Write pipe has been closed!"},
      {0x274D, "Connection refused."},
      {0x11000008, "System resource is insufficient to print this page."},
      {0xA5, "Sending KKK...."},
      {0xF0000013, "Before WaitRelinkUsb.... "},
  };
  // Two programs, seven tables and six codes: 84 lookups, each needing a row with exactly the
  // given text.
  for (Program p : {U, M})
    for (ErrorTable t : kAllTables)
      for (const auto& [code, text] : common) {
        const ErrorRow* r = FindErrorRow(ErrorTableRows(p, t), code);
        ASSERT_NE(r, nullptr) << ErrorTableName(t) << " 0x" << std::hex << code;
        EXPECT_EQ(std::string_view(r->message), text);
      }
}

// The terminator is the third row, so the row with code 9 after it must never be found.
TEST(FindErrorRow, StopsAtTheTerminatorAndTheEnd) {
  const ErrorRow rows[] = {{0, "", nullptr},
                           {7, "seven", nullptr},
                           {kErrorTableEnd, "", nullptr},
                           {9, "after the end", nullptr}};
  EXPECT_STREQ(FindErrorRow(rows, 7)->message, "seven");
  // Code 9 lies past the terminator, so the search has already stopped.
  EXPECT_EQ(FindErrorRow(rows, 9), nullptr);
  // Code 0 matches only the header, which the search does not return; kErrorTableEnd likewise
  // matches only the terminator.
  EXPECT_EQ(FindErrorRow(rows, 0), nullptr);
  EXPECT_EQ(FindErrorRow(rows, kErrorTableEnd), nullptr);
  // Without a terminating row the search ends with the rows.
  EXPECT_STREQ(FindErrorRow(std::span(rows, 2), 7)->message, "seven");
  // Two rows without a terminator: code 8 is in neither, so the search runs to the end of the span
  // and finds nothing.
  EXPECT_EQ(FindErrorRow(std::span(rows, 2), 8), nullptr);
  // An empty span has no rows to search and gives nullptr.
  EXPECT_EQ(FindErrorRow({}, 7), nullptr);
}

}  // namespace
}  // namespace kovo

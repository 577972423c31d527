#pragma once
// What the error dialog shows for an error: message, option labels, confirmations and flags,
// composed from the catalogue and the per-code rules without a window or a printer.

#include <cstdint>
#include <string>

namespace kovo {
class CMultiLang;
}

namespace kovo::smon {

// The model family of the error dialog: 1 card printers, 2 roll printers, 0 every other model.
inline constexpr int kFamilyCard = 1;
inline constexpr int kFamilyRoll = 2;
int ModelFamily(uint32_t model);

// What the composition decided, for the window and for tests.
struct ErrorComposition {
  std::string message;
  std::string labels[3];
  int options = 1;
  int selection = 0;
  bool confirm[3] = {false, false, false};
  std::string confirmText[3];
  int supportLink = 0;  // 0 none, 1 supplies page, 2 questions-and-answers page
  bool details = false;
  bool recheckJam = false;
  bool resetJob = false;
  bool resetAfter = false;
  bool yesNo = false;  // options 0 and 1 are only labels of the yes/no procedure
};

struct ErrorFacts {
  uint32_t model = 0;
  uint32_t code = 0;
  bool display = false;  // the per-code rules apply
  int selection = 0;     // kept unless a rule chooses
  // From the status record.
  std::string printerName;
  uint8_t ribbonColor = 0;
  bool otherJobQueued = false;
};

// Texts are translated through lang. The message before a transport error replaces it goes to
// *text when given.
ErrorComposition ComposeError(const ErrorFacts& facts, const CMultiLang& lang,
                              std::string* text = nullptr);

}  // namespace kovo::smon

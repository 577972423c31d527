#pragma once
// What the error dialog shows for an error: message, option labels, confirmations and flags,
// composed from the catalogue and the per-code rules, and which of its controls it opens with;
// all without a window or a printer.

#include <cstdint>
#include <set>
#include <span>
#include <string>

namespace kovo {
class CMultiLang;
}

namespace kovo::smon {

// The model family of the error dialog: 1 card printers, 2 roll printers, 0 every other model.
inline constexpr int kFamilyCard = 1;
inline constexpr int kFamilyRoll = 2;
int ModelFamily(uint32_t model);

// The model groups the dialog's tables name (its rules and its OK actions), spelled once.
enum class ModelGroup : uint8_t {
  kAny,
  kCard,
  kRoll,
  kRollNotSpc,
  kCardOrSpc,
  kYesNo,  // the yes/no recovery procedure
  kNotYesNo,
  kCutPaper,  // roll printers that cut their paper from the dialog
  kCamE006,   // 0x30501 is answered with 0xE006
  kPaperOutVariant,
  kJamGuide,         // a jam walks the user through the picture guide
  kJamWithoutGuide,  // a jam only drops its check boxes
};
bool InModelGroup(ModelGroup group, uint32_t model);

// How a paper jam is handled in the dialog.
enum class JamGuide : uint8_t { kNone, kPictures, kWithoutPictures };

// What the composition decided, for the window and for tests.
struct ErrorComposition {
  std::string message;
  std::string labels[3];
  int options = 1;
  int selection = 0;  // the option the code's rule chooses
  bool confirm[3] = {false, false, false};
  std::string confirmText[3];
  int supportLink = 0;  // 0 none, 1 supplies page, 2 questions-and-answers page
  bool details = false;
  bool recheckJam = false;
  bool resetJob = false;
  bool resetAfter = false;
  bool yesNo = false;     // options 0 and 1 are only labels of the yes/no procedure
  bool noCancel = false;  // option 0 is left out and the dialog starts on option 2
  JamGuide jamGuide = JamGuide::kNone;
  // A printer that has just been relinked is asked first whether it still holds jobs.
  bool checkQueue = false;
};

struct ErrorFacts {
  uint32_t model = 0;
  uint32_t code = 0;
  bool display = false;  // the per-code rules apply
  // From the status record.
  std::string printerName;
  uint8_t ribbonColor = 0;
  bool otherJobQueued = false;
};

// Texts are translated through lang. The message before a transport error replaces it goes to
// *text when given.
ErrorComposition ComposeError(const ErrorFacts& facts, const CMultiLang& lang,
                              std::string* text = nullptr);

// How the dialog opens: which controls it leaves out, which wait for the confirmations, and
// what it starts with.
struct DialogLayout {
  std::set<int> hidden;
  std::set<int> disabled;
  int selection = 0;
  bool countdown = false;       // the choice falls to option 0 after a while
  bool countdownEnded = false;  // only option 0 is left: the countdown's end is said at once
  bool jamGuide = false;        // the picture guide starts at its first step
  bool cutQuestion = false;     // the user is asked whether the printer should cut
};

struct LayoutFacts {
  uint32_t model = 0;
  uint8_t errorMode = 0;     // the record's byErrorMode
  bool printerGone = false;  // the relinked printer did not come back for the queue check
  bool noJobQueued = false;  // the printer holds no other job
};

// The error mode counts the choice down (it also holds without a printer).
bool CountsDown(const ErrorComposition& comp, uint8_t errorMode);
DialogLayout LayOutDialog(const ErrorComposition& comp, const LayoutFacts& facts);

// Every control of the dialog a layout may leave out or disable.
std::span<const int> LayoutControls();

}  // namespace kovo::smon

// The cleaning dialog's decisions: message by model, picture by model, title name, and the
// translated texts used as formats.
#include <gtest/gtest.h>

#include <string>

#include "localisation/multilang.h"
#include "statusmon/engine/clean_dialog.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using namespace kovo::smon;

// English texts by resource id; the same texts serve as the keys looked up in a language file, as
// the second test shows.
constexpr StringResource kStrings[] = {
    {259, "Use a new cleaning kit."}, {261, "Insert the card."},    {265, "Clean after %d cards."},
    {266, "Clean after %d prints."},  {275, "Press OK when done."},
};

// One expected message per model; `why` names the case when the comparison fails.
struct MessageCase {
  uint32_t model;
  const char* why;
  const char* message;
};

TEST(CleanMessage, ComposedByModelWithTheCountNumber) {
  // With no language file set, CleanMessage builds every text from kStrings alone.
  CMultiLang lang(Program::kMonitor);
  lang.SetStringResources(kStrings);
  const MessageCase cases[] = {
      {20, "card printer",
       "Clean after 400 cards.\n\nInsert the card.\n\n  -- Use a new cleaning kit.\n\n"
       "  -- Press OK when done."},
      {50, "card printer without the remark",
       "Clean after 400 cards.\n\nInsert the card.\n\n\n\n  -- Press OK when done."},
      {47, "roll printer", "Clean after 200 prints.\n\n  -- Press OK when done."},
      {41, "listed with the roll printers", "Clean after 120 prints.\n\n  -- Press OK when done."},
      {40, "other model",
       "Clean after 100 prints.\n\n  -- Use a new cleaning kit.\n\n  -- Press OK when done."},
      {39, "alternative command set: an other model",
       "Clean after 200 prints.\n\n  -- Use a new cleaning kit.\n\n  -- Press OK when done."},
      {0, "no model: count 0",
       "Clean after 0 prints.\n\n  -- Use a new cleaning kit.\n\n  -- Press OK when done."},
  };
  // The count and format depend on the model: 20 and 50 give 400 through the cards format, 47 and
  // 39 give 200, 41 gives 120 and 40 gives 100. Model 0 still gets a message, with 0. Model 50
  // keeps an empty paragraph where 20 has the cleaning-kit remark.
  for (const MessageCase& c : cases) EXPECT_EQ(CleanMessage(c.model, lang), c.message) << c.why;
}

TEST(CleanMessage, TranslationsComeFromTheMonitorSectionOfTheLanguageFile) {
  TempDir dir("cleanmsg");
  // The same key also appears under Printing_Status_Dialog, so the expectation below shows that
  // the section set by SetSection decides which translation is used.
  const std::string file =
      dir.Write("Kvchtk40.ini",
                "[Printing_Status_Dialog]\r\nClean after %d prints.=wrong section\r\n"
                "[LANGUAGE_MONITOR]\r\nClean after %d prints.=每列印 %d 張請清潔一次。\r\n"
                "Press OK when done.=完成後請按確定。\r\n");
  CMultiLang lang(Program::kMonitor);
  lang.SetStringResources(kStrings);
  lang.SetIniFile(file);
  lang.SetSection(kMonitorDialogSection);
  // Model 47 gives 200, put into the translated format's %d. As in the English roll-printer
  // message, no kit remark is added.
  EXPECT_EQ(CleanMessage(47, lang), "每列印 200 張請清潔一次。\n\n  -- 完成後請按確定。");
}

TEST(FormatCount, OnlyTheFirstIntegerConversionTakesTheNumber) {
  const struct {
    const char* format;
    const char* result;
  } cases[] = {
      {"every %d prints", "every 400 prints"},
      {"%5d|%-5d|", "  400|%-5d|"},
      {"%i %u %x %X %ld", "400 %u %x %X %ld"},
      {"%04X", "0190"},
      {"100%% sure, %d", "100% sure, 400"},
      {"%s and %n and %d", "%s and %n and 400"},  // never a pointer read or write
      {"%999d", "%999d"},                         // no width that could flood the output
      {"%.3d", "400"},
      {"ends with %", "ends with %"},
      {"", ""},
  };
  // For example, %04X of 400 gives 0190, since 400 is 0x190. %5d pads to "  400" while the later
  // %-5d stays literal. %999d and a trailing lone % are copied unchanged.
  for (const auto& c : cases) EXPECT_EQ(FormatCount(c.format, 400), c.result) << c.format;
  EXPECT_EQ(FormatCount("%d/%u", -1), "-1/%u");
  // Through %u, -1 is read as unsigned 32-bit: 2^32 - 1 = 4294967295.
  EXPECT_EQ(FormatCount("%u", -1), "4294967295");
}

TEST(CleanPicture, ChosenByModel) {
  const struct {
    uint32_t model;
    const char* file;
  } cases[] = {{1, "clnVma.bmp"},  {16, "clnVma.bmp"}, {12, "clnVmb.bmp"}, {18, "clnVmc.bmp"},
               {22, "clnVmd.bmp"}, {20, "clnVme.bmp"}, {46, "clnVme.bmp"}, {24, "clnVmf.bmp"},
               {40, "clnVmg.bmp"}, {27, "clnVmh.bmp"}, {31, "clnVmh.bmp"}, {39, "clnVmi.bmp"},
               {41, "clnVmj.bmp"}, {47, "clnVmk.bmp"}, {57, "clnVml.bmp"}, {60, "clnVmm.bmp"},
               {61, "clnVmn.bmp"}, {65, "clnVmo.bmp"}, {71, "clnVmp.bmp"}, {0, ""},
               {19, ""},           {32, ""},           {50, ""},           {80, ""},
               {200, ""}};
  // Some models share a picture (1 and 16, 20 and 46, 27 and 31). An unlisted model gets an empty
  // name, not a default file.
  for (const auto& c : cases) EXPECT_EQ(CleanPictureFile(c.model), c.file) << c.model;
}

TEST(CleanTitle, CardPrintersShowTheirShortNameOthersThePrinterName) {
  EXPECT_EQ(CleanDisplayName(20, "Office queue"), "C-10");
  EXPECT_EQ(CleanDisplayName(80, "Office queue"), "C-180");
  EXPECT_EQ(CleanDisplayName(47, "Office queue"), "Office queue");
  // A card printer that the monitor's model table does not know is named by its queue.
  EXPECT_EQ(CleanDisplayName(81, "Office queue"), "Office queue");
  // The title and the name are joined by a colon and two spaces.
  EXPECT_EQ(CleanTitle("Printer Cleaning", "C-10"), "Printer Cleaning:  C-10");
}

}  // namespace
}  // namespace kovo::test

/*
 * Holds the status monitor's built-in English texts by resource number and hands them out as one
 * read-only span. The numbers have gaps, so a text is found by its number and not by its position;
 * CMultiLang::LoadString does this through FindStringResource. Because GetString(resourceId) uses
 * the English text as both key and fall-back, rewording an entry changes which language-file line
 * translates it. A file keyed on the old wording then shows the English text. Entries 211 and 227
 * share one text, so they always get the same translation.
 */
#include "localisation/resources.h"

namespace kovo {
namespace {

// The status monitor's English string resources; each text is also the key of its translation
// in the driver's language file. Texts with "%d" are formats with one number.
const StringResource kMonitorStrings[] = {
    {206, "Printer Recovery Failed"},
    {207,
     "The printer could not recover from this error. Please turn the printer off, wait 10 seconds "
     "and turn it on again. If the error remains, contact your dealer or a Kovo service centre."},
    {209, "The printer still reports this error after two recovery attempts."},
    {210, "How do you want to go on?"},
    {211, "Cancel printing"},
    {212, "Print again in Direct Printing mode"},
    {213, "To avoid this error, open the printing preferences of the printer"},
    {214, "and turn on Direct Printing mode, then print the job again."},
    {215, "Step 1: Remove the paper from the paper feeder and close all covers."},
    {216, "Step 2: Put the paper back, then press OK so that the printer can recover."},
    {217, "Genuine Kovo ribbons and paper are available from the page below."},
    {218, "The ribbon ran out or broke in the middle of a colour panel"},
    {219,
     "Please check the ribbon as follows. More answers are on the questions-and-answers page "
     "below."},
    {220, "1. Open the printer door."},
    {221, "2. Take out the ribbon cassette and wind the ribbon until it is tight."},
    {222, "3. Put the ribbon cassette back and close the printer door."},
    {223, "2. Remove the jammed paper and close the printer door."},
    {224, "Ignore this warning and continue printing"},
    {225, "Continue printing"},
    {226, "Communication error between the computer and the printer"},
    {227, "Cancel printing"},
    {228, "Try again after solving the problem"},
    {229, "Ignore this error and continue printing"},
    {230, "Please Wait"},
    {231,
     "The print head is reaching its working temperature. Printing goes on by itself when it is "
     "ready."},
    {235, "1. Open the printer cover."},
    {236, "Skip this card and print the next job"},
    {237, "Print this card again"},
    {243, "The printer has to restart to recover from this error."},
    {244,
     "Choose the second option to restart the printer and try again. If the error keeps coming "
     "back, please contact your dealer or a Kovo service centre."},
    {245, "all cards of this job"},
    {246,
     "Remove the jammed card as the printer's screen shows, then choose how to go on. The printer "
     "checks that the card path is clear before it continues."},
    {247, "Loading Cards"},
    {248, "Please check the following:"},
    {249, "- There are cards in the card hopper."},
    {250, "- The cards are standard CR-80 cards and are not stuck together."},
    {251, "- The card thickness setting matches the cards."},
    {252, "How to load cards:"},
    {253, "1. Fan the cards so that they do not stick together, holding them by their edges."},
    {254,
     "2. Put the cards into the hopper with the side to print facing up, then close the hopper "
     "cover."},
    {255, "If the cards still do not feed:"},
    {256, "- Set the card thickness to match the cards."},
    {257, "- Clean the card feed rollers with a cleaning card."},
    {259, "Follow the cleaning steps in the user's manual."},
    {261, "Use a cleaning card to clean the card path and the rollers."},
    {265,
     "Please clean the card printer. It should be cleaned after every %d cards to keep the print "
     "quality high."},
    {266,
     "Please clean the print head and the rollers. They should be cleaned after every %d prints to "
     "keep the print quality high."},
    {267, "If you do nothing, printing will be cancelled in %d seconds."},
    {268, "The print job will be cancelled. Press OK to close this message."},
    {269, "Step 1: Turn the printer off and open the printer door."},
    {270, "Step 2: Take out the ribbon cassette."},
    {271, "Step 3: Take out the paper roll and gently remove the jammed paper."},
    {272, "Step 4: Put the paper roll back and make sure the paper runs straight."},
    {273, "Step 5: Put the ribbon cassette back, close the door and turn the printer on."},
    {274, "Step 6: Do you want the printer to cut the paper now?"},
    {275, "Press OK when you have finished cleaning."},
    {276, "The paper jam is cleared. Press OK to go on."},
    {277, "No other job is waiting in the printer. Do you want the printer to cut the paper?"},
    {278, "Error Code"},
    {279,
     "The printer cannot be reached. Check that it is turned on and connected, then press OK to "
     "try again, or Cancel to skip cutting."},
    {280,
     "Please solve this problem first, then press OK to try again, or Cancel to skip cutting."},
    {281, "No other print job is waiting in the printer."},
    {282, "Please check that the printer is turned on."},
    {283, "Check that the USB or network cable connects the printer to the computer."},
    {284, "If the printer shows an error on its panel, solve it first and then try again."},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run, and CMultiLang keeps it in
// m_strings as a view.
std::span<const StringResource> MonitorStringResources() {
  return kMonitorStrings;
}

}  // namespace kovo

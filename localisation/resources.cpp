/*
 * Holds the updater's built-in resources in two tables, one of binary resources and one of
 * numbered English strings, and hands them out as spans, with linear searches over any such table.
 * The binary table has one entry: the language text from the included builtin_langtext.inc, typed
 * and numbered by kIniFileResourceType and kIniFileResourceId. Both searches return the first row
 * that matches in table order, so a duplicated id would only ever give its first row. They return
 * nullptr when no row matches or the span is empty.
 */
#include "localisation/resources.h"

namespace kovo {
namespace {

#include "builtin_langtext.inc"

// The data span takes the included array's sizeof as its length, so it covers the array whole.
const Resource kUpdaterResources[] = {
    {kIniFileResourceType, kIniFileResourceId, {kRenovaLangText, sizeof(kRenovaLangText)}},
};

// Where these differ from the [eng] text (15 and 16), the resource is what languages without a
// section of their own show.
const StringResource kUpdaterStrings[] = {
    {1, "Can't find Renova.ini!"},
    {2, "Please download the file again."},
    {3, "Can't open firmware bin file!"},
    {4, "Please download the file again."},
    {5, "The file is not valid firmware file!"},
    {6, "Please download the file again."},
    {7, "There is no printer driver installed!"},
    {8, "Please install correct printer driver first before you run this program."},
    {9, "Printer is not connected!"},
    {10, "Please plug in the printer to continue."},
    {11, "Ready to work. Press START to go!"},
    {12, "Notice! Don't plug out USB until finish updating firmware."},
    {13, "Writing firmware...."},
    {14, "This needs some minutes. Please wait."},
    {15, "Write firmware done!"},
    {16, "Write firmware fail!"},
    {17, "Please restart the printer and then run this program again."},
    {18, "Writing CPU firmware...."},
    {19, "This needs some minutes. Please wait."},
    {20, "Write flash CPU code done!"},
    {21, "Write flash CPU code fail!"},
    {22, "Please restart the printer and then run this program again."},
    {23, "Waiting to write formal FW code..."},
    {24, "Gentle Style"},
    {25, "Classical Style"},
    {26, "Glamorous Style"},
    {27, "Make the printout with the soft and tranquil feeling by using a little yellowish tone."},
    {28,
     "The best color expression defined by Kovo's professional color engineers combining the "
     "color preference collection from worldwide users."},
    {29,
     "Make the printout attracting your eyes and demonstrate the vivid color effect by enhancing "
     "the saturation."},
    {102, "The firmware on device is newer than this version, you can not downgrade the firmware."},
    {103, "The firmware data is sent to printer."},
    {104, "Please wait until the printer doing reset."},
    {105, "This program will exit now."},
    {106, "Please do not power off printer."},
    {107, "Please do not open or close door."},
    {108, "Writing Cypress firmware...."},
    {109, "This needs some minutes. Please wait."},
    {110, "Please connect power adaptor to the printer and then run this program again."},
    {111, "Please reboot the printer and check firmware version."},
    {112, "Please remove power adaptor to finish updating firmware."},
    {113, "Warning! Firmware update process have not completed yet."},
    {114, "Please REMOVE the DC jack first."},
    {115, "Reboot the printer again."},
    {116, "Then execute update firmware procedure again."},
    {128, "Firmware update process has completed!"},
    {129, "Please reboot the printer."},
    {130, "printer is updating firmware..."},
    {131, "printers are updating firmware..."},
    {132, "Updating firmware..."},
};

}  // namespace

// The span views a static array that lives as long as the program, so a caller may keep it.
std::span<const Resource> UpdaterResources() {
  return kUpdaterResources;
}

// Like UpdaterResources, this returns a view of a static table that stays valid for the whole run.
std::span<const StringResource> UpdaterStringResources() {
  return kUpdaterStrings;
}

// Both the number and the type text must agree. The type is compared by content, so any
// string_view spelling "INI_FILE" matches, whatever its storage.
const Resource* FindResource(std::span<const Resource> module, uint32_t id, std::string_view type) {
  for (const Resource& r : module)
    if (r.id == id && r.type == type) return &r;
  return nullptr;
}

// The stored pointer is returned as it is. The table has gaps: ids such as 30 or 101 have no row
// and give nullptr.
const char* FindStringResource(std::span<const StringResource> table, uint32_t id) {
  for (const StringResource& s : table)
    if (s.id == id) return s.text;
  return nullptr;
}

}  // namespace kovo

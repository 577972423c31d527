#pragma once
// The cleaning dialog's decisions without a toolkit: which name its title carries, which picture
// it shows and the message it composes for a model.

#include <cstdint>
#include <string>
#include <string_view>

namespace kovo {
class CMultiLang;
}

namespace kovo::smon {

// The section of the language file that the monitor's dialogs read.
inline constexpr const char* kMonitorDialogSection = "LANGUAGE_MONITOR";

// Dialog 105 and its message control.
inline constexpr int kCleanDialogId = 105;
inline constexpr int kIdCleanMessage = 1034;
// Where the picture sits in the dialog.
inline constexpr int kCleanPictureX = 10;
inline constexpr int kCleanPictureY = 10;

// String resources the message is made of.
inline constexpr uint32_t kStrCleanRemark = 259;
inline constexpr uint32_t kStrCleanCardSteps = 261;
inline constexpr uint32_t kStrCleanCardRequest = 265;
inline constexpr uint32_t kStrCleanRequest = 266;
inline constexpr uint32_t kStrCleanClosing = 275;

// The name the title shows: the model's short name for a card printer, else the spooler
// printer's name.
std::string CleanDisplayName(uint32_t model, const std::string& printerName);

// The title: the dialog's translated title, ":  " and the display name.
std::string CleanTitle(std::string_view translatedTitle, std::string_view displayName);

// The picture file of a model in the driver folder, "" when the model has none.
std::string_view CleanPictureFile(uint32_t model);

// The message for a model, its texts translated through lang (string resources by number).
std::string CleanMessage(uint32_t model, const CMultiLang& lang);

// A translated text used as a format whose one argument is a signed number: the first integer
// conversion (%d, %i, %u, %x, %X with flags, width and an l or h size) takes the number, "%%"
// is one percent sign, and every other conversion stays as written. Translations come from the
// driver's files, so they may never steer a real printf.
std::string FormatCount(std::string_view format, int32_t count);

}  // namespace kovo::smon

#pragma once
// What both programs do before and right after their Qt application exists: make sure a window
// can be shown at all, and let Qt's own dialogs speak the user's language.

#include <functional>
#include <string>

class QCoreApplication;

namespace kovo {

// True when the toolkit can start; otherwise writes "PROGRAM: no display to show WHAT on
// (REASON)" and `hint` as one line on standard error and returns false.
bool DisplayUsableOrSay(const char* program, const char* what, const char* hint);

// Drops the toolkit's messages that tell a user nothing (the offscreen platform's
// "does not support propagateSizeHints()"); every other message is passed on.
void QuietToolkitNoise();

// Loads the distribution's translations of Qt's own texts (file dialog, message box buttons)
// for the language the program's own texts use. False when none are installed for it.
bool InstallQtTranslations(QCoreApplication& app);

// Serves the calling thread's events until `done` holds, at most `ms` milliseconds; false when
// the time ran out. For picture makers, benchmarks and tests that drive a window from outside.
bool ServeEventsUntil(const std::function<bool()>& done, int ms = 30000);

}  // namespace kovo

#pragma once
// Where the update (Renova.ini, the images and their checksums) is looked for: a folder named by
// KOVO_RENOVA_DIR, the program's own folder (a copied bundle), the current folder and, for the
// window, the folder the user chose last time.

#include <string>
#include <vector>

namespace kovo {

struct UpdateFolder {
  std::string found;                // "" when no folder holds Renova.ini
  std::vector<std::string> looked;  // every folder asked, in order
};

// `remembered`: also the folder saved by RememberUpdateFolder.
UpdateFolder FindUpdateFolder(bool remembered);

// Whether `dir` holds a readable Renova.ini.
bool HoldsUpdate(const std::string& dir);

// The user's own settings file that keeps the chosen folder.
std::string UpdateFolderSettingsFile();
std::string RememberedUpdateFolder();
bool RememberUpdateFolder(const std::string& dir);

// "A, B, C" for a sentence in any language.
std::string FolderList(const std::vector<std::string>& dirs);

}  // namespace kovo

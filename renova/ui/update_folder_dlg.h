#pragma once
// The way on when no update folder was found: the user points at the folder the update was
// unpacked into, and it is remembered for the next start.

#include <string>
#include <vector>

class QWidget;

namespace kovo {

struct RenovaWindowOptions;

// Offers a folder chooser until the chosen folder holds Renova.ini (then remembers it and
// returns it) or the user cancels (returns ""). `looked`: the folders already searched.
std::string ChooseUpdateFolder(const std::vector<std::string>& looked, QWidget* parent = nullptr);

// The window's whole run on the application: on opt.exeDir, or when that is empty on the folder
// the user chooses (`looked`: the folders already searched). False when the user chose none.
bool RunRenovaWindow(RenovaWindowOptions opt, const std::vector<std::string>& looked);

}  // namespace kovo

#pragma once
// The way on when no update folder was found: the user points at the folder the update was
// unpacked into, and it is remembered for the next start.

#include <string>
#include <vector>

class QWidget;

namespace kovo {

// Offers a folder chooser until the chosen folder holds Renova.ini (then remembers it and
// returns it) or the user cancels (returns ""). `looked`: the folders already searched.
std::string ChooseUpdateFolder(const std::vector<std::string>& looked, QWidget* parent = nullptr);

}  // namespace kovo

#pragma once
// The backend's listing: what `lpinfo -v` and printer settings offer.

#include <string>
#include <vector>

namespace kovo::cups {

// One listing line per attached printer (CUPS's backend listing form), and one for entering a
// network printer by hand.
std::vector<std::string> ListPrinters();

}  // namespace kovo::cups

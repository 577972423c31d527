#pragma once
// How a network printer's address is written wherever a port name or URI names one.

#include <string_view>

namespace kovo {

// An IPv4 address or a host name: letters, digits, dots and hyphens, not starting with a hyphen
// (nothing the name lookup could take for an option, a blank or an end of text).
bool IsHostName(std::string_view host);

// A TCP port written as 1 to 5 decimal digits and nothing else (no sign, no blank), at most
// 65535. 0 passes; what it means is the caller's.
bool ParsePortDigits(std::string_view digits, int* port);

}  // namespace kovo

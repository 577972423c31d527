/*
 * Checks the text of a network printer address: a host name, and a decimal port of at most 65535.
 */
#include "usblink/net_address.h"

#include <algorithm>

namespace kovo {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool IsHostName(std::string_view host) {
  return !host.empty() && host.front() != '-' && std::all_of(host.begin(), host.end(), [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
  });
}

bool ParsePortDigits(std::string_view digits, int* port) {
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), IsDigit))
    return false;
  int n = 0;
  // Five digits at most keep n under 100000, so it cannot overflow; "70000" is refused below.
  for (char c : digits) n = n * 10 + (c - '0');
  if (n > 65535) return false;
  *port = n;
  return true;
}

}  // namespace kovo

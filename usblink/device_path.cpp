/*
 * Builds printer device paths from vendor ID, product ID and instance, and parses them back out.
 * ParseDevicePath relies on ParseVidPid for the IDs and takes the instance from between the second
 * and third '#'.
 */
#include <cctype>
#include <cstdio>
#include <utility>

#include "usblink/transport.h"

namespace kovo {

std::string MakeDevicePath(uint16_t vid, uint16_t pid, const std::string& instance) {
  char head[40];
  std::snprintf(head, sizeof(head), "\\\\?\\usb#vid_%04x&pid_%04x#", vid, pid);
  return std::string(head) + instance + "#" + kPrinterClassGuid;
}

namespace {

// The hex number that starts four characters after the first `tag`, as the system scans it.
bool HexAfter(const std::string& lower, const char* tag, uint32_t* value) {
  size_t at = lower.find(tag);
  if (at == std::string::npos) return false;
  // Skips the three tag letters and one separator, e.g. "vid_".
  size_t i = at + 4;
  uint64_t v = 0;
  int digits = 0;
  // At most eight digits are read, so v always fits 32 bits. No digits still returns true with
  // value 0.
  while (i < lower.size() && std::isxdigit(static_cast<unsigned char>(lower[i])) && digits < 8) {
    char c = lower[i++];
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ParseVidPid(const std::string& path, uint16_t* vid, uint16_t* pid) {
  std::string lower(path);
  // Lower-casing lets "VID_" and "vid_" both match.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint32_t v = 0, p = 0;
  if (!HexAfter(lower, "vid", &v) || !HexAfter(lower, "pid", &p)) return false;
  // A number wider than 16 bits names no model; keep it unmatchable rather than truncated.
  if (v > 0xFFFF || p > 0xFFFF) return false;
  *vid = static_cast<uint16_t>(v);
  *pid = static_cast<uint16_t>(p);
  return true;
}

bool ParseDevicePath(const std::string& path, DevicePathParts* parts) {
  const size_t a = path.find('#');
  const size_t b = a == std::string::npos ? a : path.find('#', a + 1);
  const size_t c = b == std::string::npos ? b : path.find('#', b + 1);
  if (c == std::string::npos) return false;
  DevicePathParts p;
  if (!ParseVidPid(path, &p.vid, &p.pid)) return false;
  p.instance = path.substr(b + 1, c - b - 1);
  *parts = std::move(p);
  return true;
}

}  // namespace kovo

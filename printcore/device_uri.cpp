#include "printcore/device_uri.h"

#include "usblink/net_address.h"
#include "usblink/transport.h"

namespace kovo::print {

namespace {

constexpr const char kScheme[] = "kovo://";

std::string Encode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return r;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // A '%' needs two more characters: for "%4", i+2 equals the size and decoding fails.
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::string MakeUsbUri(const std::string& model, const std::string& serial) {
  return std::string(kScheme) + "usb/" + Encode(model) + "?serial=" + Encode(serial);
}

std::string MakeNetUri(const std::string& host, int port) {
  return std::string(kScheme) + Encode(host) + ":" + std::to_string(port);
}

bool ParseDeviceUri(const std::string& uri, DeviceUri* out) {
  *out = DeviceUri{};
  const std::string scheme = kScheme;
  if (uri.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string rest = uri.substr(scheme.size());
  if (rest.compare(0, 4, "usb/") == 0) {
    const size_t q = rest.find('?');
    if (q == std::string::npos || !Decode(rest.substr(4, q - 4), &out->model)) return false;
    size_t pos = q + 1;
    // After a trailing '&' or an empty query pos equals the size, giving an empty item that is
    // skipped; the loop ends once pos passes the end.
    while (pos <= rest.size()) {
      size_t end = rest.find('&', pos);
      if (end == std::string::npos) end = rest.size();
      const std::string item = rest.substr(pos, end - pos);
      if (item.compare(0, 7, "serial=") == 0 && !Decode(item.substr(7), &out->serial)) return false;
      pos = end + 1;
    }
    // Other parameters are ignored; a missing or empty serial rejects the address.
    return !out->serial.empty();
  }
  out->network = true;
  std::string hostPort = rest.substr(0, rest.find_first_of("/?#"));
  // The last colon splits off the port, and Encode turns colons in the host into %3A, so
  // "printer:9100" gives host "printer" and port 9100; a port of 0 is refused.
  const size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos) {
    if (!ParsePortDigits(std::string_view(hostPort).substr(colon + 1), &out->port) ||
        out->port == 0)
      return false;
    hostPort.resize(colon);
  }
  // Decoded, the host must still be one the link can look up: "%00" would cut it short.
  return Decode(hostPort, &out->host) && IsHostName(out->host);
}

std::string ReadablePort(const DeviceUri& uri, size_t capacity) {
  if (capacity < 2) return {};
  if (uri.network) {
    const std::string port = ":" + std::to_string(uri.port);
    if (uri.host.size() + port.size() <= capacity) return uri.host + port;
    if (port.size() + 2 > capacity) return uri.host.substr(0, capacity - 1) + "~";
    // Host "printer.local", port 9100, capacity 12: the 18 characters do not fit, so the host
    // keeps 12-5-1 = 6 characters, giving "printe~:9100".
    return uri.host.substr(0, capacity - port.size() - 1) + "~" + port;
  }
  const std::string both = uri.model + " " + uri.serial;
  if (!uri.model.empty() && both.size() <= capacity) return both;
  if (uri.serial.size() <= capacity) return uri.serial;
  // Only the serial's tail fits: capacity 5 and serial "ABC12345" give "~2345".
  return "~" + uri.serial.substr(uri.serial.size() - (capacity - 1));
}

std::string DeviceInstance(const std::string& devicePath) {
  DevicePathParts parts;
  return ParseDevicePath(devicePath, &parts) ? parts.instance : std::string();
}

}  // namespace kovo::print

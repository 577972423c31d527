#pragma once
// The device URIs of the backend `kovo`:
//   kovo://usb/MODEL?serial=SERIAL   an attached printer, MODEL its short model name
//   kovo://HOST:PORT                 a network printer (PORT defaults to 9100); HOST an IPv4
//                                    address or a host name, PORT decimal digits only
// Model, serial and host are percent-encoded where needed, so a URI made here parses back to
// the same fields.

#include <string>

namespace kovo::print {

struct DeviceUri {
  bool network = false;
  std::string model;   // USB: the short model name
  std::string serial;  // USB: the device path's instance
  std::string host;    // network
  int port = 9100;     // network
};

std::string MakeUsbUri(const std::string& model, const std::string& serial);
std::string MakeNetUri(const std::string& host, int port);
// False when the text is not a URI of this backend or lacks a serial or a host.
bool ParseDeviceUri(const std::string& uri, DeviceUri* out);

// The port as the user reads it where only `capacity` characters fit: "MODEL SERIAL" of a USB
// printer (the serial alone when both do not fit), "HOST:PORT" of a network printer. What still
// does not fit keeps the end of a serial and the start of a host, cut with "~".
std::string ReadablePort(const DeviceUri& uri, size_t capacity);

// The instance (serial) of a device path \\?\usb#vid_XXXX&pid_YYYY#INSTANCE#{guid}; "" when the
// path has no such part.
std::string DeviceInstance(const std::string& devicePath);

}  // namespace kovo::print

/*
 * Works out how the monitor reaches a printer and fills the CUsbLink's public fields before
 * calling OpenUsb. OpenUsbPrinter2k is the main path: an IPv4 printer name opens a TCP link
 * directly. Otherwise the CUPS queue's make-and-model picks the model, and its device URI gives
 * either a network host and port (CheckIfTcpipPort) or a USB serial number (UsbUriSerial) that is
 * matched against the backend's enumerated devices. InitMonitorLink prepares a link from a device
 * path handed over by the driver side, and OpenByName opens either such a path or a printer name.
 */
#include "statusmon/engine/port_resolve.h"

#include <arpa/inet.h>
#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/model_groups.h"
#include "model/model_table.h"
#include "usblink/net_address.h"
#include "usblink/transport.h"

namespace kovo {

namespace {

constexpr int kSocketDefaultPort = 9100;
constexpr int kAltNetPort = 54321;
constexpr uint32_t kAddressTimeOutMs = 10000;
constexpr uint32_t kPortTimeOutMs = 30000;

bool IsAltPortModel(uint32_t model) {
  return models::kNetAltPort.Has(model);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && Lower(s.substr(0, n)) == Lower(prefix);
}

bool IsIpv4(const std::string& s) {
  in_addr a;
  // inet_pton would read only up to a NUL and pass the rest unseen.
  return s.find('\0') == std::string::npos && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes %XX escapes with hex digits of either case; a '%' without two hex digits after it, as in
// a trailing "%4" or "%zz", is copied literally. For example "AB%20C" becomes "AB C".
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 &&
        (lo = HexDigit(s[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

bool IsNetworkPortName(const std::string& portName) {
  return portName.find("IP_") != std::string::npos || StartsWithNoCase(portName, "socket://") ||
         (StartsWithNoCase(portName, "kovo://") && !StartsWithNoCase(portName, "kovo://usb/"));
}

void InitMonitorLink(CUsbLink& link, const std::string& symbolicLink) {
  link.m_szSymbolicLink = Lower(symbolicLink);
  link.m_szVIDPID.clear();
  link.m_dwModelSN = 0;
  // The path was lower-cased first, so an upper-case "VID_" is found too; the 17 characters taken
  // are the length of "vid_xxxx&pid_yyyy". Without "vid", m_szVIDPID stays empty and the model
  // stays 0.
  const size_t v = link.m_szSymbolicLink.find("vid");
  if (v == std::string::npos) return;
  link.m_szVIDPID = link.m_szSymbolicLink.substr(v, 17);
  uint16_t vid = 0, pid = 0;
  if (ParseVidPid(link.m_szVIDPID, &vid, &pid))
    link.m_dwModelSN = ModelTable::Monitor().ModelByUsbId(static_cast<uint32_t>(vid) << 16 | pid);
}

// Seven characters is the "\\?\" prefix plus "usb"; only the "usb" part is compared without regard
// to case.
uint32_t OpenByName(CUsbLink& link, const std::string& name) {
  if (name.size() >= 7 && name.compare(0, 4, "\\\\?\\") == 0 &&
      StartsWithNoCase(name.substr(4), "usb"))
    return link.OpenUsbByLink(name, ModelTable::Monitor());
  return OpenUsbPrinter2k(link, name);
}

bool GetPrinterDriverAndPort(const std::string& printerName, std::string* driver,
                             std::string* port) {
  driver->clear();
  port->clear();
  if (printerName.empty()) return false;
  // The returned destination is allocated and freed below with cupsFreeDests; an option the queue
  // lacks leaves its output empty while the result is still true.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.c_str(), nullptr);
  if (!dest) return false;
  if (const char* v = cupsGetOption("printer-make-and-model", dest->num_options, dest->options))
    *driver = v;
  if (const char* v = cupsGetOption("device-uri", dest->num_options, dest->options)) *port = v;
  cupsFreeDests(1, dest);
  return true;
}

bool CheckIfTcpipPort(const std::string& port, std::string* address, int* portNumber) {
  // The backend `kovo` names a network printer kovo://HOST:PORT, as socket:// does.
  const bool kovoNet = StartsWithNoCase(port, "kovo://") && !StartsWithNoCase(port, "kovo://usb/");
  if (!StartsWithNoCase(port, "socket://") && !kovoNet) return false;
  std::string rest = port.substr(kovoNet ? 7 : 9);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string host = rest;
  int number = kSocketDefaultPort;
  // The last colon splits off the port, giving host "printer.local" and 9101; a part starting with
  // '[' is not split. Without a colon the number stays 9100.
  if (const size_t colon = rest.rfind(':'); colon != std::string::npos && rest[0] != '[') {
    host = rest.substr(0, colon);
    if (!ParsePortDigits(std::string_view(rest).substr(colon + 1), &number)) return false;
  }
  // Looked up when the link connects.
  if (!IsHostName(host)) return false;
  *address = host;
  // A number of 0 leaves the caller's *portNumber as it was.
  if (number != 0) *portNumber = number;
  return true;
}

std::string UsbUriSerial(const std::string& uri) {
  if (!StartsWithNoCase(uri, "usb://") && !StartsWithNoCase(uri, "kovo://usb/")) return {};
  const size_t q = uri.find('?');
  if (q == std::string::npos) return {};
  std::string query = uri.substr(q + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(pos, end - pos);
    if (item.compare(0, 7, "serial=") == 0) return PercentDecode(item.substr(7));
    pos = end + 1;
  }
  return {};
}

uint32_t OpenUsbPrinter2k(CUsbLink& link, const std::string& printerName) {
  if (printerName.empty()) return kOpenNoName;

  // An IPv4 address used as the printer name skips the spooler entirely: port 9100, the short
  // timeout, and kModelNetByAddress set only once the open succeeds.
  if (IsIpv4(printerName)) {
    link.m_bUseTcpip = true;
    link.m_szIP = printerName;
    link.m_nPort = kSocketDefaultPort;
    link.SetTimeOut(kAddressTimeOutMs, kAddressTimeOutMs);
    const uint32_t code = link.OpenUsb();
    if (code == kOpenOk) link.m_dwModelSN = kModelNetByAddress;
    return code;
  }

  std::string driver, port;
  // A failed lookup leaves both strings empty, which the network test below never accepts; the
  // result itself is checked only on the USB path.
  const bool queue = GetPrinterDriverAndPort(printerName, &driver, &port);
  // A driver name matching no model keeps whatever model InitMonitorLink or the caller set.
  if (const uint32_t model = ModelTable::Monitor().ModelByFullNameNoCase(driver); model != 0)
    link.m_dwModelSN = model;

  std::string address;
  // Starts from the link's current port so that CheckIfTcpipPort's 0 case keeps it.
  int portNumber = link.m_nPort;
  link.m_bUseTcpip = CheckIfTcpipPort(port, &address, &portNumber);
  if (link.m_bUseTcpip) {
    link.m_szIP = address;
    // Models in the alternate-port group always use 54321, whatever port the URI names.
    link.m_nPort = IsAltPortModel(link.m_dwModelSN) ? kAltNetPort : portNumber;
    const uint32_t code = link.OpenUsb();
    link.SetTimeOut(kPortTimeOutMs, kPortTimeOutMs);
    return code;
  }

  // Checked only after the network test, which an empty port cannot pass.
  if (!queue) return kOpenNoQueue;
  const std::string serial = UsbUriSerial(port);
  if (serial.empty()) return kOpenNoSerial;
  const std::string wanted = Lower(serial);
  std::string path;
  // The serial is compared without regard to case against the instance part of each enumerated
  // device path; a path that does not parse is skipped and the first match wins.
  for (const DeviceEntry& e : link.GetBackend().Enumerate()) {
    DevicePathParts parts;
    if (ParseDevicePath(e.path, &parts) && Lower(parts.instance) == wanted) {
      path = e.path;
      break;
    }
  }
  if (path.empty()) return kOpenNotAttached;

  link.m_szSymbolicLink = path;
  uint16_t vid = 0, pid = 0;
  if (ParseVidPid(path, &vid, &pid)) {
    if (const uint32_t model =
            ModelTable::Monitor().ModelByUsbId(static_cast<uint32_t>(vid) << 16 | pid)) {
      link.m_dwModelSN = model;
      char buf[32];
      // Rebuilds the identifiers as "VID_1A2B&PID_003C", upper-case hex, only when they name a
      // known model; otherwise m_szVIDPID keeps its old value.
      std::snprintf(buf, sizeof(buf), "VID_%04X&PID_%04X", vid, pid);
      link.m_szVIDPID = buf;
    }
  }
  return link.OpenUsb();
}

}  // namespace kovo

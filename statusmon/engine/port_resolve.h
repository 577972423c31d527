#pragma once
// How the monitor reaches the printer of a spooler queue: a queue named by an IPv4 address is a
// network printer on port 9100; otherwise the CUPS queue's make-and-model names the model and
// its device URI the port (socket:// a network printer, usb:// a printer found by its serial).

#include <cstdint>
#include <string>

#include "usblink/usb_link.h"

namespace kovo {

// Codes that opening by printer name adds to those of the link.
inline constexpr uint32_t kOpenNoName = 87;         // no printer name given
inline constexpr uint32_t kOpenNoQueue = 1801;      // no spooler queue of that name
inline constexpr uint32_t kOpenNoSerial = 1010;     // the queue's USB URI names no serial number
inline constexpr uint32_t kOpenNotAttached = 1;     // no attached printer has that serial number
inline constexpr uint32_t kModelNetByAddress = 50;  // a printer named by its address

// Whether a job record's port names a network port: an "IP_" port, or a socket:// URI.
bool IsNetworkPortName(const std::string& portName);

// Set up a monitor link on the device path the driver side handed over: the path lower-cased,
// "vid_xxxx&pid_yyyy" taken from it, and the model of those identifiers (0 when none).
void InitMonitorLink(CUsbLink& link, const std::string& symbolicLink);

// "\\?\usb..." (any case) opens that device path; anything else is a printer name.
uint32_t OpenByName(CUsbLink& link, const std::string& name);
uint32_t OpenUsbPrinter2k(CUsbLink& link, const std::string& printerName);

// The queue's driver name (printer-make-and-model) and port (device-uri). False, with both
// empty, when the spooler has no such queue.
bool GetPrinterDriverAndPort(const std::string& printerName, std::string* driver,
                             std::string* port);

// A socket://HOST[:PORT] port: true with HOST as the address when it is an IPv4 address or a
// host name (letters, digits, dots and hyphens; the link looks it up when it connects). A port in
// the URI replaces *portNumber (socket:// without one means 9100). Other ports change nothing.
bool CheckIfTcpipPort(const std::string& port, std::string* address, int* portNumber);

// The serial number a usb:// URI names (percent-decoded); empty when it names none.
std::string UsbUriSerial(const std::string& uri);

}  // namespace kovo

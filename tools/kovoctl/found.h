#pragma once
// The printers kovoctl can see, in the order the enumeration rules find them.

#include <cstdint>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {

struct FoundPrinter {
  uint32_t instance;  // 1-based, in the order found
  uint32_t model;     // 0 when the identifiers name no model
  std::string path;
  std::string serial;
  std::string location;  // the port as Linux names it ("1-4.2"), "" when unknown
};

// The port of every attached printer, by device path.
inline std::string LocationOf(const std::vector<DeviceEntry>& entries, const std::string& path) {
  for (const DeviceEntry& e : entries)
    if (e.path == path) return e.location;
  return "";
}

// The serial is the device path's instance ("" when there is none).
inline std::string SerialOfPath(const std::string& path) {
  DevicePathParts parts;
  return ParseDevicePath(path, &parts) ? parts.instance : std::string();
}

// Every printer of the class, or only those of one model (the updater's rules).
inline std::vector<FoundPrinter> FindPrinters(uint32_t model) {
  const uint32_t mode = model ? 0x102 : 0x002;
  const uint32_t usbId = model ? ModelTable::Updater().UsbId(model) : 0;
  CUsbLink link;
  std::vector<FoundPrinter> found;
  const uint32_t count = link.EnumDeviceNum(model, mode);
  const std::vector<DeviceEntry> entries = DefaultBackend().Enumerate();
  for (uint32_t i = 0; i < count; ++i) {
    std::string path;
    uint32_t linked = 0;
    link.m_dwModelSN = model;  // found printers of other models correct it
    // The list may shrink while it is walked; what is gone is not listed.
    if (link.GetLinkByInterface(i, &path, &linked, mode, usbId) != 0) break;
    found.push_back({i + 1, link.m_dwModelSN, path, SerialOfPath(path), LocationOf(entries, path)});
  }
  return found;
}

inline const char* ModelName(uint32_t model) {
  const ModelTable& t = ModelTable::Updater();
  return t.Has(model) ? t.Row(model)->shortName : "unknown";
}

}  // namespace kovo

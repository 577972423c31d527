/*
 * Builds the backend's device list: each enumerated USB device whose vendor and product id map to
 * a known model and which reports a serial becomes a "direct" entry with a USB URI and a 1284 ID,
 * then one fixed "network" entry follows.
 */
#include "cupsdriver/list.h"

#include <cups/backend.h>

#include "model/model_table.h"
#include "printcore/device_uri.h"
#include "usblink/transport.h"

namespace kovo::cups {

using print::DeviceInstance;
using print::MakeUsbUri;

std::string DeviceId(uint32_t model, const std::string& serial) {
  const std::string full = ModelTable::Monitor().FullName(model);
  // An unknown model or model 0 has no full name, so it yields "".
  if (full.empty()) return {};
  std::string id = "MFG:Kovo;MDL:" + full + ";CMD:KOVO;CLS:PRINTER;DES:" + full + ";";
  if (!serial.empty()) id += "SN:" + serial + ";";
  return id;
}

std::vector<ListedDevice> ListDevices() {
  std::vector<ListedDevice> devices;
  const ModelTable& models = ModelTable::Monitor();
  for (const DeviceEntry& e : DefaultBackend().Enumerate()) {
    uint16_t vid = 0, pid = 0;
    if (!ParseVidPid(e.path, &vid, &pid)) continue;
    // The vendor id fills the high 16 bits, e.g. vid 0x1234 and pid 0x0005 give 0x12340005.
    const uint32_t model = models.ModelByUsbId(static_cast<uint32_t>(vid) << 16 | pid);
    if (model == 0) continue;
    const std::string serial = DeviceInstance(e.path);
    // The serial is part of the URI, so a device without one is left out.
    if (serial.empty()) continue;
    const std::string full = models.FullName(model);
    devices.push_back({"direct", MakeUsbUri(models.ShortName(model), serial), full,
                       full + " (USB " + serial + ")", DeviceId(model, serial)});
  }
  // Always added last, even when no USB printer was found.
  devices.push_back({"network", "kovo", "Unknown", "Kovo network printer", ""});
  return devices;
}

void ReportDevices(const std::vector<ListedDevice>& devices) {
  // An empty device ID is passed as null.
  for (const ListedDevice& d : devices)
    cupsBackendReport(d.scheme.c_str(), d.uri.c_str(), d.makeAndModel.c_str(), d.info.c_str(),
                      d.deviceId.empty() ? nullptr : d.deviceId.c_str(), nullptr);
}

}  // namespace kovo::cups

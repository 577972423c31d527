#include "cupsdriver/list.h"

#include "model/model_table.h"
#include "printcore/device_uri.h"
#include "usblink/transport.h"

namespace kovo::cups {

using print::DeviceInstance;
using print::MakeUsbUri;

namespace {

// Listing fields are quoted; a quote or backslash inside one would end it early.
std::string Quoted(const std::string& s) {
  std::string r = "\"";
  for (char c : s)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) r += c;
  return r + "\"";
}

}  // namespace

std::vector<std::string> ListPrinters() {
  std::vector<std::string> lines;
  const ModelTable& models = ModelTable::Monitor();
  for (const DeviceEntry& e : DefaultBackend().Enumerate()) {
    uint16_t vid = 0, pid = 0;
    if (!ParseVidPid(e.path, &vid, &pid)) continue;
    const uint32_t model = models.ModelByUsbId(static_cast<uint32_t>(vid) << 16 | pid);
    if (model == 0) continue;
    const std::string serial = DeviceInstance(e.path);
    if (serial.empty()) continue;
    const std::string full = models.FullName(model);
    const std::string id =
        "MFG:Kovo;MDL:" + full + ";CMD:KOVO;CLS:PRINTER;DES:" + full + ";SN:" + serial + ";";
    lines.push_back("direct " + MakeUsbUri(models.ShortName(model), serial) + " " + Quoted(full) +
                    " " + Quoted(full + " (USB " + serial + ")") + " " + Quoted(id));
  }
  lines.push_back("network kovo \"Unknown\" \"Kovo network printer\"");
  return lines;
}

}  // namespace kovo::cups

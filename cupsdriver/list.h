#pragma once
// The backend's listing: what `lpinfo -v` and printer settings offer.

#include <cstdint>
#include <string>
#include <vector>

namespace kovo::cups {

// One device as cupsBackendReport(3) takes it.
struct ListedDevice {
  std::string scheme;  // "direct" or "network"
  std::string uri;
  std::string makeAndModel;
  std::string info;
  std::string deviceId;  // IEEE 1284
};

// The IEEE 1284 device ID of a model (with its serial where known); "" for no model.
std::string DeviceId(uint32_t model, const std::string& serial);

// Every attached printer, then the entry for entering a network printer by hand.
std::vector<ListedDevice> ListDevices();

// Writes the listing to standard output in CUPS's form, quoted by CUPS.
void ReportDevices(const std::vector<ListedDevice>& devices);

}  // namespace kovo::cups

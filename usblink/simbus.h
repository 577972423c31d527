#pragma once
// Names of the virtual USB bus.

#include <cstdint>
#include <memory>
#include <string>

#include "usblink/transport.h"

namespace kovo {

// Whether `name` is a printer file name vid_XXXX&pid_YYYY#SERIAL; fills the parts when so.
bool IsSimBusName(const std::string& name, uint16_t* vid, uint16_t* pid, std::string* serial);
// The bus file name a device path stands for; false for a path of another form.
bool SimBusNameFromPath(const std::string& path, std::string* name);
// Arrival and removal notices for the printers of one bus folder (inotify); callbacks run on
// the watch's own thread. nullptr when the folder cannot be watched.
std::unique_ptr<DeviceWatch> MakeSimBusWatch(const std::string& dir, DeviceEvents events);

}  // namespace kovo

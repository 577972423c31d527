// Finding a printer interface by model and instance, and opening it. One set of rules above
// every back end: the back end only lists interfaces (Backend::Enumerate) and opens paths.

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

// The device list is looked at through member indexes 0 to 99 only.
constexpr size_t kMaxInterfaces = 100;
// An instance ID is read into 260 characters; a longer one cannot be read.
constexpr size_t kMaxInstanceId = 260;
// "no more items": the member index lies beyond the list.
constexpr uint32_t kErrorNoMoreItems = 259;

constexpr uint32_t kEnumPresent = 0x02;
constexpr uint32_t kEnumByUsbId = 0x100;
constexpr uint32_t kEnumByPort = 0x200;

const ModelTable& Models() {
  return ModelTable::Updater();
}

// The device-information set of the class with the mode's flags: present interfaces only when
// the mode asks for it, at most 100 members.
std::vector<DeviceEntry> InterfaceSet(Backend& backend, uint32_t enumMode) {
  std::vector<DeviceEntry> all = backend.Enumerate();
  std::vector<DeviceEntry> set;
  set.reserve(all.size() < kMaxInterfaces ? all.size() : kMaxInterfaces);
  for (DeviceEntry& e : all) {
    if ((enumMode & kEnumPresent) && !e.active) continue;
    set.push_back(std::move(e));
    if (set.size() == kMaxInterfaces) break;
  }
  return set;
}

std::string InstancePrefix(uint32_t usbId) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X", usbId >> 16, usbId & 0xFFFF);
  return buf;
}

bool InstanceIdMatches(const DeviceEntry& e, const std::string& prefix) {
  if (e.instanceId.size() >= kMaxInstanceId) return false;
  return e.instanceId.size() >= prefix.size() &&
         strncasecmp(e.instanceId.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The identifier that a device's instance ID names (vendor high, product low), 0 when it names
// none.
uint32_t UsbIdOf(const std::string& instanceId) {
  uint16_t vid = 0, pid = 0;
  if (!ParseVidPid(instanceId, &vid, &pid)) return 0;
  return (uint32_t{vid} << 16) | pid;
}

// Choosing by port number. Every interface found here is a USB interface, so the base-name test
// of the newer systems always holds; the oldest systems' "VID&PID" value is the identifier the
// device reports. An interface without a port number has no such value and never matches.
bool PortEntryMatches(const DeviceEntry& e, uint32_t usbId, uint16_t osVersion) {
  if (e.portNumber == 0) return false;
  if (osVersion < 5) return false;
  if (osVersion == 5) return UsbIdOf(e.instanceId) == usbId;
  return true;
}

}  // namespace

uint32_t CUsbLink::EnumDeviceNum(uint32_t modelSN, uint32_t enumMode) {
  const uint32_t usbId = (enumMode & kEnumByUsbId) ? Models().UsbId(modelSN) : 0;
  const std::string prefix = InstancePrefix(usbId);
  uint32_t count = 0;
  for (const DeviceEntry& e : InterfaceSet(*m_backend, enumMode)) {
    if (!(enumMode & kEnumByUsbId))
      ++count;
    else if (usbId != 0 && InstanceIdMatches(e, prefix))
      ++count;
  }
  return count;
}

uint32_t CUsbLink::GetLinkByInterface(uint32_t index, std::string* symbolicLink, uint32_t* linked,
                                      uint32_t enumMode, uint32_t usbId) {
  const std::string prefix = InstancePrefix(usbId);
  const std::vector<DeviceEntry> set = InterfaceSet(*m_backend, enumMode);

  size_t member = set.size();  // none chosen
  if ((enumMode & kEnumByUsbId) && usbId != 0) {
    uint32_t n = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      if (!InstanceIdMatches(set[i], prefix)) continue;
      if (n++ == index) {
        member = i;
        break;
      }
    }
  } else if (enumMode & kEnumByPort) {
    for (size_t i = 0; i < set.size(); ++i) {
      if (PortEntryMatches(set[i], usbId, m_wOSVersion) &&
          uint64_t{set[i].portNumber} == uint64_t{index} + 1) {
        member = i;
        break;
      }
    }
  } else {
    member = index;
  }

  if (member >= set.size()) {
    if (linked) *linked = 0;
    return kErrorNoMoreItems;
  }
  const DeviceEntry& e = set[member];
  if (symbolicLink) *symbolicLink = e.path;
  if (linked) *linked = e.active ? 1 : 0;

  // A mode without the identifier may have found a printer of another model: follow it.
  const uint32_t found = e.instanceId.size() < kMaxInstanceId ? UsbIdOf(e.instanceId) : 0;
  if (found != 0 && found != Models().UsbId(m_dwModelSN)) {
    const uint32_t model = Models().ModelByUsbId(found);
    if (model != 0) m_dwModelSN = model;
  }
  return 0;
}

uint32_t CUsbLink::OpenIOChannel() {
  const uint32_t usbId = Models().UsbId(m_dwModelSN);
  const uint32_t devNum = EnumDeviceNum(m_dwModelSN, m_dwEnumMode);
  m_log.Message(2,
                "In OpenIOChannel, m_dwModelSN = %d, m_dwInstIndex = %d, m_dwEnumMode = %d, "
                "dwDevNum = %d,\n",
                m_dwModelSN, m_dwInstIndex, m_dwEnumMode, devNum);
  if (devNum == 0) return kOpenNoModel;
  GetLinkByInterface(m_dwInstIndex - 1, &m_szSymbolicLink, &m_dwLinked, m_dwEnumMode,
                     (m_dwEnumMode & kEnumByUsbId) ? usbId : 0);
  if (!m_dwLinked) return kOpenNotLinked;
  return CreatePipes();
}

uint32_t CUsbLink::OpenUsb(uint32_t modelSN, uint32_t instIndex, uint32_t enumMode,
                           uint8_t openMode) {
  if (modelSN == 0 || modelSN > kLastModelUpdater) return kOpenNoModel;
  m_byOpenMode = openMode;
  m_dwInstIndex = instIndex;
  m_dwEnumMode = enumMode;
  m_dwModelSN = modelSN;
  const uint32_t usbId = Models().UsbId(modelSN);
  char buf[32];
  std::snprintf(buf, sizeof buf, "VID_%04X&PID_%04X", usbId >> 16, usbId & 0xFFFF);
  m_szVIDPID = buf;
  CloseUsb();
  return TakeRightOrClose(OpenIOChannel());
}

}  // namespace kovo

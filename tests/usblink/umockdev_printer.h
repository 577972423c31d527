#pragma once
// A USB printer for libusb without hardware: umockdev puts the device into a mock sysfs and
// answers the usbfs ioctls of its device node here. The printer has one printer-class
// interface with 64-byte bulk endpoints; each write may queue one answer packet, and reads
// take packets as a real bulk IN pipe does (a packet larger than the read's buffer overflows).
// The interface is claimed per open file, so a second opener is refused while the first
// holds it, as the kernel does.

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kovo::test {

using Bytes = std::vector<uint8_t>;

struct UsbDescription {
  std::string name = "1-1";  // sysfs name: bus 1, port 1
  int devnum = 2;
  uint16_t vid = 0x2e7a, pid = 0x4101;
  uint8_t interfaceClass = 7;  // printer
  std::string serial = "KV0001";
};

class FakeUsbPrinter {
 public:
  // What the printer answers to the bytes of one write (empty: nothing).
  std::function<Bytes(const Bytes& written)> answer;
  // Bytes the printer still takes; a write beyond them hangs until it is cancelled.
  size_t outRoom = SIZE_MAX;
  // Bytes a hanging read has received when it is cancelled (given once).
  Bytes inOnCancel;

  // Binds or unbinds the kernel's printer driver.
  void SetDriverBound(bool bound) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_driver = bound;
  }
  bool DriverBound() {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_driver;
  }

  Bytes Written() {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_written;
  }
  int ClaimsRefused() {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_refused;
  }

  gboolean Handle(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lk(m_mu);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const gulong request = umockdev_ioctl_client_get_request(client);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES:
        *Target<uint32_t>(arg) = 0;
        return Done(client, 0);
      case USBDEVFS_GETDRIVER: {
        if (!m_driver) return Fail(client, ENODATA);
        auto* d = Target<usbdevfs_getdriver>(arg);
        std::snprintf(d->driver, sizeof d->driver, "usblp");
        return Done(client, 0);
      }
      case USBDEVFS_IOCTL: {
        const int code = Target<usbdevfs_ioctl>(arg)->ioctl_code;
        if (code == static_cast<int>(USBDEVFS_DISCONNECT) && m_driver) {
          m_driver = false;
          return Done(client, 0);
        }
        if (code == static_cast<int>(USBDEVFS_CONNECT) && !m_driver && m_claimer.empty()) {
          m_driver = true;
          return Done(client, 0);
        }
        return Fail(client, code == static_cast<int>(USBDEVFS_CONNECT) ? EBUSY : ENODATA);
      }
      case USBDEVFS_CLAIMINTERFACE: {
        if (m_driver) return Fail(client, EBUSY);
        const uint32_t number = *Target<uint32_t>(arg);
        auto it = m_claimer.find(number);
        if (it != m_claimer.end() && it->second != client) {
          ++m_refused;
          return Fail(client, EBUSY);
        }
        m_claimer[number] = client;
        return Done(client, 0);
      }
      case USBDEVFS_RELEASEINTERFACE: {
        auto it = m_claimer.find(*Target<uint32_t>(arg));
        if (it == m_claimer.end() || it->second != client) return Fail(client, EINVAL);
        m_claimer.erase(it);
        return Done(client, 0);
      }
      case USBDEVFS_CLEAR_HALT:
        return Done(client, 0);
      case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg);
      case USBDEVFS_DISCARDURB:
        return Discard(client, arg);
      default:
        return Fail(client, ENOTTY);
    }
  }

  void Vanished(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lk(m_mu);
    for (auto it = m_claimer.begin(); it != m_claimer.end();)
      it = it->second == client ? m_claimer.erase(it) : std::next(it);
    for (Urb& u : m_pending)
      if (u.client == client) g_object_unref(u.data);
    std::erase_if(m_pending, [&](const Urb& u) { return u.client == client; });
  }

 private:
  struct Urb {
    UMockdevIoctlClient* client;
    UMockdevIoctlData* data;  // referenced; the usbdevfs_urb with its buffer resolved
    UMockdevIoctlData* buffer;
    bool done = false;
  };

  static usbdevfs_urb* UrbOf(const Urb& u) { return reinterpret_cast<usbdevfs_urb*>(u.data->data); }

  // The structure the ioctl's argument points to.
  template <typename T>
  static T* Target(UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr);
    return d ? reinterpret_cast<T*>(d->data) : nullptr;
  }

  static gboolean Done(UMockdevIoctlClient* client, long result) {
    umockdev_ioctl_client_complete(client, result, 0);
    return TRUE;
  }
  static gboolean Fail(UMockdevIoctlClient* client, int err) {
    umockdev_ioctl_client_complete(client, -1, err);
    return TRUE;
  }

  gboolean Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!data) return Fail(client, EFAULT);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
    if (!buffer) return Fail(client, EFAULT);
    Urb u{client, static_cast<UMockdevIoctlData*>(g_object_ref(data)), buffer};
    urb->status = 0;
    urb->actual_length = 0;
    if (urb->endpoint & 0x80) {
      m_pending.push_back(u);
    } else {
      const size_t took = std::min<size_t>(outRoom, static_cast<size_t>(urb->buffer_length));
      outRoom -= took;
      urb->actual_length = static_cast<int>(took);
      Bytes out(buffer->data, buffer->data + took);
      m_written.insert(m_written.end(), out.begin(), out.end());
      u.done = took == static_cast<size_t>(urb->buffer_length);
      m_pending.push_back(u);
      if (u.done && answer) {
        Bytes a = answer(out);
        if (!a.empty()) m_packets.push_back(std::move(a));
      }
    }
    FillReads();
    return Done(client, 0);
  }

  // Hands waiting packets to pending reads, one packet per read.
  void FillReads() {
    for (Urb& u : m_pending) {
      if (u.done || !(UrbOf(u)->endpoint & 0x80) || m_packets.empty()) continue;
      usbdevfs_urb* urb = UrbOf(u);
      Bytes p = std::move(m_packets.front());
      m_packets.pop_front();
      const size_t room = static_cast<size_t>(urb->buffer_length);
      const size_t n = std::min(room, p.size());
      std::memcpy(u.buffer->data, p.data(), n);
      urb->actual_length = static_cast<int>(n);
      urb->status = p.size() > room ? -EOVERFLOW : 0;
      u.done = true;
    }
  }

  gboolean Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      if (it->client != client || !it->done) continue;
      Urb u = *it;
      m_pending.erase(it);
      // The argument points to the caller's URB pointer, which is set to the reaped URB.
      UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
      if (!out || !umockdev_ioctl_data_set_ptr(out, 0, u.data)) {
        g_object_unref(u.data);
        return Fail(client, EFAULT);
      }
      g_object_unref(u.data);
      return Done(client, 0);
    }
    return Fail(client, EAGAIN);
  }

  gboolean Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    for (Urb& u : m_pending) {
      // The argument is the URB's address itself.
      if (u.client != client || u.done ||
          u.data->client_addr != *reinterpret_cast<gulong*>(arg->data))
        continue;
      usbdevfs_urb* urb = UrbOf(u);
      if (urb->endpoint & 0x80) {
        const size_t n = std::min(inOnCancel.size(), static_cast<size_t>(urb->buffer_length));
        std::memcpy(u.buffer->data, inOnCancel.data(), n);
        urb->actual_length = static_cast<int>(n);
        inOnCancel.clear();
      }
      urb->status = -ENOENT;
      u.done = true;
      return Done(client, 0);
    }
    return Fail(client, EINVAL);
  }

  std::mutex m_mu;
  std::vector<Urb> m_pending;  // submitted, not reaped; done ones wait for the reap
  std::deque<Bytes> m_packets;
  std::map<uint32_t, UMockdevIoctlClient*> m_claimer;
  Bytes m_written;
  int m_refused = 0;
  bool m_driver = false;
};

// A testbed with printers (and other USB devices) plugged in.
class UsbTestbed {
 public:
  UsbTestbed() : m_tb(umockdev_testbed_new()) {}
  ~UsbTestbed() {
    for (auto& [node, h] : m_handlers) {
      umockdev_testbed_detach_ioctl(m_tb, node.c_str(), nullptr);
      g_object_unref(h);
    }
    g_object_unref(m_tb);
  }
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Plugs a device in; the returned printer answers its usbfs node.
  FakeUsbPrinter& Add(const UsbDescription& d) {
    char ids[128], node[64];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", d.devnum);
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nE: DEVNUM=%03d\n", d.vid,
                  d.pid, d.devnum);
    std::string record = "P: /devices/" + d.name + "\nN: " + node +
                         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/" + node +
                         "\nE: BUSNUM=001\nE: ID_USB_INTERFACES=:" + Hex2(d.interfaceClass) +
                         "0102:\n" + ids + "A: busnum=1\nA: devnum=" + std::to_string(d.devnum) +
                         "\nA: speed=12\nA: bConfigurationValue=1\nH: descriptors=";
    for (uint8_t b : Descriptors(d)) record += Hex2(b);
    record += "\n";
    if (!d.serial.empty()) record += "A: serial=" + d.serial + "\n";
    umockdev_testbed_add_from_string(m_tb, record.c_str(), nullptr);
    auto printer = std::make_unique<FakeUsbPrinter>();
    UMockdevIoctlBase* h = umockdev_ioctl_base_new();
    g_signal_connect(h, "handle-ioctl", G_CALLBACK(&UsbTestbed::OnIoctl), printer.get());
    g_signal_connect(h, "client-vanished", G_CALLBACK(&UsbTestbed::OnVanished), printer.get());
    const std::string dev = std::string("/dev/") + node;
    umockdev_testbed_attach_ioctl(m_tb, dev.c_str(), h, nullptr);
    m_handlers.emplace_back(dev, h);
    m_syspaths.push_back("/sys/devices/" + d.name);
    m_printers.push_back(std::move(printer));
    return *m_printers.back();
  }

  // Plugs a device in with the notice a running system would send.
  FakeUsbPrinter& Plug(const UsbDescription& d) {
    FakeUsbPrinter& p = Add(d);
    umockdev_testbed_uevent(m_tb, m_syspaths.back().c_str(), "add");
    return p;
  }

  // Unplugs the device of a sysfs name, with its notice.
  void Unplug(const std::string& name) {
    for (const std::string& sys : m_syspaths)
      if (sys.size() >= name.size() &&
          sys.compare(sys.size() - name.size(), name.size(), name) == 0) {
        umockdev_testbed_uevent(m_tb, sys.c_str(), "remove");
        umockdev_testbed_remove_device(m_tb, sys.c_str());
        return;
      }
  }

 private:
  static std::string Hex2(uint8_t v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", v);
    return b;
  }

  // Device descriptor and one configuration: one interface of the class with bulk OUT 0x01
  // and bulk IN 0x81, 64-byte packets; string 3 is the serial.
  static Bytes Descriptors(const UsbDescription& d) {
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<uint8_t>(d.vid),
            static_cast<uint8_t>(d.vid >> 8), static_cast<uint8_t>(d.pid),
            static_cast<uint8_t>(d.pid >> 8), 0x00, 0x01, 1, 2,
            static_cast<uint8_t>(d.serial.empty() ? 0 : 3), 1,
            // configuration
            9, 2, 32, 0, 1, 1, 0, 0xc0, 50,
            // interface 0, alternate 0, two endpoints
            9, 4, 0, 0, 2, d.interfaceClass, 1, 2, 0,
            // endpoints
            7, 5, 0x01, 2, 64, 0, 0, 7, 5, 0x81, 2, 64, 0, 0};
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<FakeUsbPrinter*>(self)->Handle(client);
  }
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<FakeUsbPrinter*>(self)->Vanished(client);
  }

  UMockdevTestbed* m_tb;
  std::vector<std::pair<std::string, UMockdevIoctlBase*>> m_handlers;
  std::vector<std::string> m_syspaths;
  std::vector<std::unique_ptr<FakeUsbPrinter>> m_printers;
};

}  // namespace kovo::test

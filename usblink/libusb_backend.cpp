// Real USB printers through libusb: every device with an interface of the printer class, in
// bus and port order; transfers are asynchronous bulk transfers on that interface's endpoints,
// completed by driving libusb's event handling inside Wait.

#include <libusb.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "usblink/transport.h"

namespace kovo {

namespace {

// One libusb context, shared by the back end and every pipe it opened.
class Context {
 public:
  static std::shared_ptr<Context> Make() {
    libusb_context* c = nullptr;
    if (libusb_init(&c) != 0) return nullptr;
    return std::shared_ptr<Context>(new Context(c));
  }
  ~Context() { libusb_exit(m_ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  libusb_context* get() const { return m_ctx; }

 private:
  explicit Context(libusb_context* c) : m_ctx(c) {}
  libusb_context* m_ctx;
};

// The device list of a context, freed with its references.
class DeviceList {
 public:
  explicit DeviceList(libusb_context* ctx) {
    ssize_t n = libusb_get_device_list(ctx, &m_list);
    m_count = n > 0 ? static_cast<size_t>(n) : 0;
  }
  ~DeviceList() {
    if (m_list) libusb_free_device_list(m_list, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  libusb_device* const* begin() const { return m_list; }
  libusb_device* const* end() const { return m_list + m_count; }

 private:
  libusb_device** m_list = nullptr;
  size_t m_count = 0;
};

int ErrnoOf(int usbError) {
  switch (usbError) {
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
      return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND:
      return ENOENT;
    case LIBUSB_ERROR_BUSY:
      return EBUSY;
    case LIBUSB_ERROR_TIMEOUT:
      return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW:
      return EOVERFLOW;
    case LIBUSB_ERROR_PIPE:
      return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED:
      return EINTR;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case LIBUSB_ERROR_INVALID_PARAM:
      return EINVAL;
    default:
      return EIO;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The printer interface of a device: the first alternate setting of class 7, preferring one
// with both bulk endpoints.
struct PrinterIf {
  int number = -1;
  int alt = 0;
  uint8_t epOut = 0;
  uint8_t epIn = 0;
  uint16_t inPacket = 0;  // wMaxPacketSize of the IN endpoint
};

bool FindPrinterInterface(libusb_device* dev, PrinterIf* out) {
  libusb_config_descriptor* cfg = nullptr;
  if (libusb_get_active_config_descriptor(dev, &cfg) != 0 &&
      libusb_get_config_descriptor(dev, 0, &cfg) != 0)
    return false;
  PrinterIf best;
  bool bidirectional = false;
  for (int i = 0; i < cfg->bNumInterfaces && !bidirectional; ++i) {
    const libusb_interface& itf = cfg->interface[i];
    for (int a = 0; a < itf.num_altsetting && !bidirectional; ++a) {
      const libusb_interface_descriptor& d = itf.altsetting[a];
      if (d.bInterfaceClass != LIBUSB_CLASS_PRINTER) continue;
      PrinterIf p;
      p.number = d.bInterfaceNumber;
      p.alt = d.bAlternateSetting;
      for (int e = 0; e < d.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = d.endpoint[e];
        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
          if (!p.epIn) {
            p.epIn = ep.bEndpointAddress;
            p.inPacket = ep.wMaxPacketSize & 0x7FF;
          }
        } else if (!p.epOut) {
          p.epOut = ep.bEndpointAddress;
        }
      }
      bidirectional = p.epIn && p.epOut;
      if (best.number < 0 || bidirectional) best = p;
    }
  }
  libusb_free_config_descriptor(cfg);
  if (best.number < 0) return false;
  *out = best;
  return true;
}

bool IsInstanceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool UsableInstance(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && std::all_of(s.begin(), s.end(), IsInstanceChar);
}

// A printer as the device list shows it.
struct UsbPrinter {
  libusb_device* dev = nullptr;  // owned by the list it came from
  uint8_t bus = 0;
  uint8_t address = 0;
  std::vector<uint8_t> ports;
  uint16_t vid = 0, pid = 0;
  uint8_t iSerial = 0;
  PrinterIf itf;
  std::string instance;

  std::string PortPath() const {
    std::string path = std::to_string(bus);
    for (size_t i = 0; i < ports.size(); ++i) path += (i ? "." : "-") + std::to_string(ports[i]);
    return path;
  }
  std::string Path() const { return MakeDevicePath(vid, pid, instance); }
  std::string InstanceId() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X\\", vid, pid);
    return buf + instance;
  }
};

// The kernel's copy of the serial number, read without opening the device, so that a printer
// busy with another program still gives the same name.
std::string SysfsSerial(const std::string& portPath) {
  std::string text;
  if (FILE* f = std::fopen(("/sys/bus/usb/devices/" + portPath + "/serial").c_str(), "re")) {
    char buf[256];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    text.assign(buf, n);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// A printer's serial number: the kernel's copy when there is one, else the string descriptor,
// read once and kept for the device's life, since a read that fails once (device busy) must not
// give the printer a second name. A device is known by its IDs, bus, address and port path;
// entries of devices that left the bus are dropped.
class SerialCache {
 public:
  static SerialCache& Get() {
    static SerialCache* c = new SerialCache;  // outlives every back end and watch thread
    return *c;
  }

  std::string Serial(const UsbPrinter& p) {
    std::string s = SysfsSerial(p.PortPath());
    if (!s.empty() || p.iSerial == 0) return s;
    const std::string key = Key(p);
    {
      std::lock_guard<std::mutex> lk(m_mu);
      auto it = m_serials.find(key);
      if (it != m_serials.end()) return it->second;
    }
    libusb_device_handle* h = nullptr;
    if (libusb_open(p.dev, &h) == 0) {
      unsigned char buf[128];
      int n = libusb_get_string_descriptor_ascii(h, p.iSerial, buf, sizeof buf);
      libusb_close(h);
      if (n > 0) s.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    // Only a serial is remembered: a failed read is tried again next time.
    if (!s.empty()) {
      std::lock_guard<std::mutex> lk(m_mu);
      m_serials[key] = s;
    }
    return s;
  }

  void KeepOnly(const std::vector<UsbPrinter>& present) {
    std::set<std::string> keys;
    for (const UsbPrinter& p : present) keys.insert(Key(p));
    std::lock_guard<std::mutex> lk(m_mu);
    for (auto it = m_serials.begin(); it != m_serials.end();)
      it = keys.count(it->first) ? std::next(it) : m_serials.erase(it);
  }

 private:
  static std::string Key(const UsbPrinter& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x:%04x@%u.%u/", p.vid, p.pid, p.bus, p.address);
    return buf + p.PortPath();
  }
  std::mutex m_mu;
  std::map<std::string, std::string> m_serials;
};

bool DescribePrinter(libusb_device* dev, UsbPrinter* out) {
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(dev, &desc) != 0) return false;
  UsbPrinter p;
  if (!FindPrinterInterface(dev, &p.itf)) return false;
  p.dev = dev;
  p.bus = libusb_get_bus_number(dev);
  p.address = libusb_get_device_address(dev);
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n > 0) p.ports.assign(ports, ports + n);
  p.vid = desc.idVendor;
  p.pid = desc.idProduct;
  p.iSerial = desc.iSerialNumber;
  *out = std::move(p);
  return true;
}

// The printers of a device list in bus and port order, each with its instance: the serial
// number when it is made of safe characters (it becomes part of a path and a lock name), else
// the bus and port path such as "1-4.2". Printers of one model whose instances collide all add
// their port path, so no path names two printers.
std::vector<UsbPrinter> ListPrinters(const DeviceList& list) {
  std::vector<UsbPrinter> printers;
  for (libusb_device* dev : list) {
    UsbPrinter p;
    if (DescribePrinter(dev, &p)) printers.push_back(std::move(p));
  }
  std::sort(printers.begin(), printers.end(), [](const UsbPrinter& a, const UsbPrinter& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.ports < b.ports;
  });
  SerialCache& cache = SerialCache::Get();
  cache.KeepOnly(printers);
  std::map<std::string, int> uses;
  for (UsbPrinter& p : printers) {
    const std::string serial = cache.Serial(p);
    p.instance = UsableInstance(serial) ? serial : p.PortPath();
    ++uses[Lower(p.Path())];
  }
  for (UsbPrinter& p : printers)
    if (uses[Lower(p.Path())] > 1) p.instance += "_" + p.PortPath();
  return printers;
}

// One open printer, shared by every link of the process that opens it: usbfs lets one handle
// claim an interface, so the links share the handle and claim it in turn. The kernel's printer
// driver stays detached while the printer is open here and gets it back with the last close.
class SharedDevice {
 public:
  SharedDevice(std::shared_ptr<Context> ctx, libusb_device_handle* h, const PrinterIf& itf,
               bool detached)
      : m_ctx(std::move(ctx)), m_h(h), m_itf(itf), m_detached(detached) {}
  ~SharedDevice() {
    if (m_claims > 0) libusb_release_interface(m_h, m_itf.number);
    if (m_detached) libusb_attach_kernel_driver(m_h, m_itf.number);
    libusb_close(m_h);
  }
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  // 0 or an errno value; EBUSY when another program holds the interface.
  int Claim() {
    std::lock_guard<std::mutex> lk(m_mu);
    if (m_claims == 0) {
      // Another program may have given the interface back to the kernel with its last close.
      if (libusb_kernel_driver_active(m_h, m_itf.number) == 1) {
        const int r = libusb_detach_kernel_driver(m_h, m_itf.number);
        if (r != 0) return ErrnoOf(r);
        m_detached = true;
      }
      int r = libusb_claim_interface(m_h, m_itf.number);
      if (r == 0 && m_itf.alt != 0) {
        r = libusb_set_interface_alt_setting(m_h, m_itf.number, m_itf.alt);
        if (r != 0) libusb_release_interface(m_h, m_itf.number);
      }
      if (r != 0) return ErrnoOf(r);
    }
    ++m_claims;
    return 0;
  }

  void Unclaim() {
    std::lock_guard<std::mutex> lk(m_mu);
    if (m_claims > 0 && --m_claims == 0) libusb_release_interface(m_h, m_itf.number);
  }

  libusb_context* ctx() const { return m_ctx->get(); }
  libusb_device_handle* handle() const { return m_h; }
  const PrinterIf& itf() const { return m_itf; }

 private:
  std::shared_ptr<Context> m_ctx;
  libusb_device_handle* m_h;
  PrinterIf m_itf;
  std::mutex m_mu;
  int m_claims = 0;
  bool m_detached;
};

// One transfer slot. A read lands in the slot's own buffer, rounded up to whole packets, and
// is copied out when its result is taken, so a transfer that outlives its caller never writes
// into the caller's memory.
struct Slot {
  enum class State { kIdle, kRunning, kDone };
  libusb_transfer* xfer = nullptr;
  std::atomic<State> state{State::kIdle};
  int completed = 1;  // what libusb's event loop watches: 0 while the transfer runs
  std::vector<uint8_t> buf;
  uint8_t* user = nullptr;  // the caller's read buffer
  uint32_t userLen = 0;
  bool taken = false;  // the result (and a read's bytes) went to the caller
  uint32_t count = 0;

  Slot() : xfer(libusb_alloc_transfer(0)) {}
  ~Slot() {
    if (xfer) libusb_free_transfer(xfer);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// Transfers whose cancel never completed: libusb or the kernel may still write into them, so
// they, and the handle they refer to, are kept for the rest of the process.
void Bury(std::shared_ptr<SharedDevice> dev, std::unique_ptr<Slot> slot) {
  static std::mutex mu;
  static auto* graveyard = new std::vector<std::pair<std::shared_ptr<SharedDevice>, Slot*>>;
  std::fprintf(stderr, "kovo usblink: a cancelled USB transfer did not end; its memory is kept\n");
  std::lock_guard<std::mutex> lk(mu);
  graveyard->emplace_back(std::move(dev), slot.release());
}

// One pipe handle on a shared printer, with one transfer slot per direction. The interface is
// claimed while the pipe holds the I/O right (or from its first transfer, when the right is
// not in use) and released with the right.
class LibusbPipe final : public Pipe {
 public:
  explicit LibusbPipe(std::shared_ptr<SharedDevice> dev) : m_dev(std::move(dev)) {
    static std::atomic<int> next{1};
    m_id = next++;
    for (auto& s : m_slot) s = std::make_unique<Slot>();
  }

  ~LibusbPipe() override {
    Cancel();
    if (m_claimed) m_dev->Unclaim();
  }

  IoStatus StartWrite(const uint8_t* data, uint32_t len, uint32_t* done) override {
    return Start(IoDir::kWrite, const_cast<uint8_t*>(data), len, done);
  }
  IoStatus StartRead(uint8_t* buf, uint32_t len, uint32_t* done) override {
    *done = 0;
    if (m_surplusAt < m_surplus.size()) {
      // Bytes of an earlier packet come first, at once.
      const uint32_t n =
          static_cast<uint32_t>(std::min<size_t>(len, m_surplus.size() - m_surplusAt));
      std::memcpy(buf, m_surplus.data() + m_surplusAt, n);
      m_surplusAt += n;
      *done = n;
      return IoStatus::kOk;
    }
    return Start(IoDir::kRead, buf, len, done);
  }

  uint32_t Wait(IoDir dir, uint32_t timeoutMs) override {
    Slot& s = *m_slot[Index(dir)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s.state == Slot::State::kRunning) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 258;
      timeval tv{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
      libusb_handle_events_timeout_completed(m_dev->ctx(), &tv, &s.completed);
    }
    return 0;
  }

  IoStatus Result(IoDir dir, uint32_t* done) override {
    Slot& s = *m_slot[Index(dir)];
    *done = 0;
    if (s.state == Slot::State::kRunning) Poll(s);
    switch (s.state) {
      case Slot::State::kIdle:
        return IoStatus::kFailed;  // nothing started: the start's error stands
      case Slot::State::kRunning:
        return IoStatus::kIncomplete;
      case Slot::State::kDone:
        break;
    }
    if (!s.taken) Take(s);
    *done = s.count;
    switch (s.xfer->status) {
      case LIBUSB_TRANSFER_COMPLETED:
        return IoStatus::kOk;
      case LIBUSB_TRANSFER_ERROR:
        m_err = EIO;
        return IoStatus::kCrcError;
      case LIBUSB_TRANSFER_OVERFLOW:
        m_err = EOVERFLOW;
        return IoStatus::kCrcError;
      case LIBUSB_TRANSFER_STALL:
        m_err = EPIPE;
        libusb_clear_halt(m_dev->handle(), s.xfer->endpoint);
        return IoStatus::kFailed;
      case LIBUSB_TRANSFER_NO_DEVICE:
        m_err = ENODEV;
        return IoStatus::kFailed;
      default:  // cancelled after a time-out, or timed out
        m_err = ETIMEDOUT;
        return IoStatus::kFailed;
    }
  }

  // Returns when no transfer can still write into a caller's buffer. libusb always completes a
  // cancelled transfer; should it not within a minute, the transfer is kept for good.
  void Cancel() override {
    for (auto& s : m_slot)
      if (s->state == Slot::State::kRunning) libusb_cancel_transfer(s->xfer);
    for (auto& s : m_slot) {
      for (int i = 0; i < 600 && s->state == Slot::State::kRunning; ++i) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(m_dev->ctx(), &tv, &s->completed);
      }
      if (s->state == Slot::State::kRunning) {
        Bury(m_dev, std::move(s));
        s = std::make_unique<Slot>();
      }
    }
  }

  IoStatus WriteBlocking(const uint8_t* data, uint32_t len, uint32_t* done) override {
    return Blocking(m_dev->itf().epOut, const_cast<uint8_t*>(data), len, done);
  }
  IoStatus ReadBlocking(uint8_t* buf, uint32_t len, uint32_t* done) override {
    *done = 0;
    if (m_surplusAt < m_surplus.size()) return StartRead(buf, len, done);
    // Whole packets, like the asynchronous reads.
    std::vector<uint8_t> tmp(RoundUp(len));
    IoStatus st = Blocking(m_dev->itf().epIn, tmp.data(), static_cast<uint32_t>(tmp.size()), done);
    Keep(tmp.data(), *done, buf, len, done);
    return st;
  }

  int LastError() const override { return m_err; }
  int Id() const override { return m_id; }

  int OnRightTaken() override { return ClaimOnce(); }
  void OnRightReleased() override {
    if (!m_claimed) return;
    Cancel();
    m_claimed = false;
    m_dev->Unclaim();
  }

 private:
  static size_t Index(IoDir dir) { return dir == IoDir::kWrite ? 1 : 0; }

  static void LIBUSB_CALL OnDone(libusb_transfer* t) {
    Slot* s = static_cast<Slot*>(t->user_data);
    s->state = Slot::State::kDone;
    s->completed = 1;
  }

  int ClaimOnce() {
    if (m_claimed) return 0;
    const int err = m_dev->Claim();
    m_claimed = err == 0;
    return err;
  }

  uint32_t RoundUp(uint32_t len) const {
    const uint32_t packet = m_dev->itf().inPacket ? m_dev->itf().inPacket : 512;
    return len == 0 ? packet : (len + packet - 1) / packet * packet;
  }

  // Gives the caller up to len bytes of what a read brought and keeps the rest for the next.
  void Keep(const uint8_t* got, uint32_t n, uint8_t* user, uint32_t len, uint32_t* done) {
    const uint32_t mine = std::min(n, len);
    std::memcpy(user, got, mine);
    m_surplus.assign(got + mine, got + n);
    m_surplusAt = 0;
    *done = mine;
  }

  void Take(Slot& s) {
    s.taken = true;
    const uint32_t n = static_cast<uint32_t>(std::max(s.xfer->actual_length, 0));
    if (s.user)
      Keep(s.buf.data(), n, s.user, s.userLen, &s.count);
    else
      s.count = n;
    s.user = nullptr;
  }

  // Lets libusb finish whatever has completed, without waiting.
  void Poll(Slot& s) {
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(m_dev->ctx(), &zero, &s.completed);
  }

  IoStatus Start(IoDir dir, uint8_t* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    Slot& s = *m_slot[Index(dir)];
    const PrinterIf& itf = m_dev->itf();
    const uint8_t ep = dir == IoDir::kWrite ? itf.epOut : itf.epIn;
    if (!s.xfer || !ep || s.state == Slot::State::kRunning || len > INT_MAX / 2) {
      m_err = !ep ? ENOTSUP : EBUSY;
      return !ep ? IoStatus::kInvalidFunction : IoStatus::kFailed;
    }
    s.state = Slot::State::kIdle;  // a start that fails leaves no earlier result behind
    if (const int err = ClaimOnce()) {
      m_err = err;
      return IoStatus::kFailed;
    }
    uint8_t* data = buf;
    uint32_t size = len;
    s.user = nullptr;
    if (dir == IoDir::kRead) {
      s.buf.resize(RoundUp(len));
      data = s.buf.data();
      size = static_cast<uint32_t>(s.buf.size());
      s.user = buf;
      s.userLen = len;
    }
    libusb_fill_bulk_transfer(s.xfer, m_dev->handle(), ep, data, static_cast<int>(size),
                              &LibusbPipe::OnDone, &s, 0);
    s.taken = false;
    s.count = 0;
    s.state = Slot::State::kRunning;
    s.completed = 0;
    const int r = libusb_submit_transfer(s.xfer);
    if (r != 0) {
      s.state = Slot::State::kIdle;
      s.completed = 1;
      s.user = nullptr;
      m_err = ErrnoOf(r);
      return r == LIBUSB_ERROR_NOT_SUPPORTED ? IoStatus::kInvalidFunction : IoStatus::kFailed;
    }
    return IoStatus::kPending;
  }

  IoStatus Blocking(uint8_t ep, uint8_t* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    if (!ep || len > INT_MAX) {
      m_err = !ep ? ENOTSUP : EINVAL;
      return !ep ? IoStatus::kInvalidFunction : IoStatus::kFailed;
    }
    if (const int err = ClaimOnce()) {
      m_err = err;
      return IoStatus::kFailed;
    }
    int n = 0;
    const int r = libusb_bulk_transfer(m_dev->handle(), ep, buf, static_cast<int>(len), &n, 0);
    *done = static_cast<uint32_t>(n);
    if (r == 0) return IoStatus::kOk;
    m_err = ErrnoOf(r);
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) return IoStatus::kInvalidFunction;
    if (r == LIBUSB_ERROR_IO || r == LIBUSB_ERROR_OVERFLOW) return IoStatus::kCrcError;
    return IoStatus::kFailed;
  }

  std::shared_ptr<SharedDevice> m_dev;
  std::unique_ptr<Slot> m_slot[2];
  std::vector<uint8_t> m_surplus;  // bytes of the last read beyond what its caller asked for
  size_t m_surplusAt = 0;
  int m_err = 0;
  int m_id = 0;
  bool m_claimed = false;
};

// Hotplug notices on a context of their own, handled by the watch's own event thread.
struct HotplugState {
  std::shared_ptr<Context> ctx;
  DeviceEvents events;
  std::atomic<bool> stopping{false};
  std::atomic<bool> registering{false};
  libusb_hotplug_callback_handle handle = 0;
  std::mutex mu;
  struct Notice {
    libusb_device* dev;  // referenced
    bool arrived;
    bool present;  // reported by the registration itself: known, not announced
  };
  std::deque<Notice> queue;
  std::map<libusb_device*, std::string> known;  // referenced printers and their paths

  ~HotplugState() {
    for (Notice& n : queue) libusb_unref_device(n.dev);
    for (auto& [dev, path] : known) libusb_unref_device(dev);
  }

  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event ev,
                                   void* user) {
    auto* self = static_cast<HotplugState*>(user);
    // Nothing that talks to the device here: the event thread looks at it after the callback.
    std::lock_guard<std::mutex> lk(self->mu);
    self->queue.push_back(Notice{libusb_ref_device(dev), ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                 self->registering.load()});
    return 0;
  }

  void Remember(libusb_device* dev, std::string path) {
    auto it = known.find(dev);
    if (it != known.end()) {
      it->second = std::move(path);
      return;
    }
    known.emplace(libusb_ref_device(dev), std::move(path));
  }

  // The path of a device as the whole list names it (colliding serials depend on the others);
  // false when it is no printer or already gone again.
  bool PathOf(libusb_device* dev, std::string* path) {
    DeviceList list(ctx->get());
    for (const UsbPrinter& p : ListPrinters(list))
      if (p.dev == dev) {
        *path = p.Path();
        return true;
      }
    return false;
  }

  void Deliver() {
    for (;;) {
      Notice item;
      {
        std::lock_guard<std::mutex> lk(mu);
        if (queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      libusb_device* dev = item.dev;
      std::string path;
      if (item.arrived) {
        if (!stopping && PathOf(dev, &path)) {
          Remember(dev, path);
          if (!item.present && !stopping && events.arrived) events.arrived(path);
        }
      } else {
        auto it = known.find(dev);
        if (it != known.end()) {
          path = std::move(it->second);
          libusb_unref_device(it->first);
          known.erase(it);
          if (!stopping && events.removed) events.removed(path);
        }
      }
      libusb_unref_device(dev);
    }
  }

  void Run() {
    while (!stopping) {
      timeval tv{0, 250000};
      libusb_handle_events_timeout_completed(ctx->get(), &tv, nullptr);
      Deliver();
    }
  }
};

class LibusbWatch final : public DeviceWatch {
 public:
  explicit LibusbWatch(std::shared_ptr<HotplugState> state) : m_state(std::move(state)) {
    m_thread = std::thread([s = m_state] { s->Run(); });
  }
  ~LibusbWatch() override {
    m_state->stopping = true;
    libusb_hotplug_deregister_callback(m_state->ctx->get(), m_state->handle);
    libusb_interrupt_event_handler(m_state->ctx->get());
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();  // destroyed from a callback: the thread ends when it returns
    else
      m_thread.join();
  }

 private:
  std::shared_ptr<HotplugState> m_state;
  std::thread m_thread;
};

class LibusbBackend final : public Backend {
 public:
  LibusbBackend() : m_ctx(Context::Make()) {}
  const char* Name() const override { return "libusb"; }

  std::vector<DeviceEntry> Enumerate() override {
    std::vector<DeviceEntry> out;
    if (!m_ctx) return out;
    DeviceList list(m_ctx->get());
    for (const UsbPrinter& p : ListPrinters(list)) {
      DeviceEntry e;
      e.path = p.Path();
      e.instanceId = p.InstanceId();
      e.portNumber = libusb_get_port_number(p.dev);
      e.location = p.PortPath();
      e.active = true;
      out.push_back(std::move(e));
    }
    return out;
  }

  std::unique_ptr<Pipe> Open(const std::string& path, bool /*async*/, int* err) override {
    *err = ENOENT;
    if (!m_ctx) return nullptr;
    DeviceList list(m_ctx->get());
    for (const UsbPrinter& p : ListPrinters(list)) {
      if (strcasecmp(p.Path().c_str(), path.c_str()) != 0) continue;
      std::shared_ptr<SharedDevice> dev = Share(p, err);
      if (!dev) return nullptr;
      *err = 0;
      return std::make_unique<LibusbPipe>(std::move(dev));
    }
    return nullptr;
  }

  std::unique_ptr<DeviceWatch> Watch(DeviceEvents events) override {
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return nullptr;
    auto state = std::make_shared<HotplugState>();
    state->ctx = Context::Make();
    if (!state->ctx) return nullptr;
    state->events = std::move(events);
    // Registered before the present printers are listed (by the registration itself), so no
    // plug or unplug falls between the two.
    const int events_mask = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    state->registering = true;
    const int r = libusb_hotplug_register_callback(
        state->ctx->get(), events_mask, LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &HotplugState::OnHotplug, state.get(),
        &state->handle);
    state->registering = false;
    if (r != 0) return nullptr;
    state->Deliver();  // the present printers become known before any later notice
    return std::make_unique<LibusbWatch>(std::move(state));
  }

 private:
  // The process's open handle on the printer, or a new one. A handle left from an earlier
  // connection of the printer (unplugged since) is not reused.
  std::shared_ptr<SharedDevice> Share(const UsbPrinter& p, int* err) {
    std::lock_guard<std::mutex> lk(m_mu);
    const std::string key = Lower(p.Path());
    if (std::shared_ptr<SharedDevice> dev = m_open[key].lock())
      if (libusb_get_device(dev->handle()) == p.dev) return dev;
    libusb_device_handle* h = nullptr;
    int r = libusb_open(p.dev, &h);
    if (r != 0) {
      *err = ErrnoOf(r);
      return nullptr;
    }
    bool detached = false;
    if (libusb_kernel_driver_active(h, p.itf.number) == 1) {
      r = libusb_detach_kernel_driver(h, p.itf.number);
      if (r != 0) {
        *err = ErrnoOf(r);
        libusb_close(h);
        return nullptr;
      }
      detached = true;
    }
    auto dev = std::make_shared<SharedDevice>(m_ctx, h, p.itf, detached);
    m_open[key] = dev;
    for (auto it = m_open.begin(); it != m_open.end();)
      it = it->second.expired() ? m_open.erase(it) : std::next(it);
    return dev;
  }

  std::shared_ptr<Context> m_ctx;
  std::mutex m_mu;
  std::map<std::string, std::weak_ptr<SharedDevice>> m_open;  // by lower-case path
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() {
  return std::make_unique<LibusbBackend>();
}

}  // namespace kovo

// Real USB printers through libusb: every device with an interface of the printer class, in
// bus and port order; transfers are asynchronous bulk transfers on that interface's endpoints,
// completed by driving libusb's event handling inside Wait.

#include <libusb.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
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

// The printer interface of a device: the first alternate setting of class 7, preferring one
// with both bulk endpoints.
struct PrinterIf {
  int number = -1;
  int alt = 0;
  uint8_t epOut = 0;
  uint8_t epIn = 0;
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
          if (!p.epIn) p.epIn = ep.bEndpointAddress;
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

// A printer as the device list shows it.
struct UsbPrinter {
  libusb_device* dev = nullptr;  // owned by the list it came from
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  uint16_t vid = 0, pid = 0;
  PrinterIf itf;
  std::string instance;

  std::string Path() const { return MakeDevicePath(vid, pid, instance); }
  std::string InstanceId() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X\\", vid, pid);
    return buf + instance;
  }
};

// The serial number when the device gives one made of safe characters (it becomes part of a
// path and a lock name), else the bus and port path such as "1-4.2".
std::string InstanceOf(libusb_device* dev, const libusb_device_descriptor& desc, uint8_t bus,
                       const std::vector<uint8_t>& ports) {
  if (desc.iSerialNumber != 0) {
    libusb_device_handle* h = nullptr;
    if (libusb_open(dev, &h) == 0) {
      unsigned char buf[128];
      int n = libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, buf, sizeof buf);
      libusb_close(h);
      if (n > 0) {
        std::string s(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        if (std::all_of(s.begin(), s.end(), IsInstanceChar) && s != "." && s != "..") return s;
      }
    }
  }
  std::string path = std::to_string(bus);
  for (size_t i = 0; i < ports.size(); ++i) path += (i ? "." : "-") + std::to_string(ports[i]);
  return path;
}

bool DescribePrinter(libusb_device* dev, UsbPrinter* out, bool wantInstance = true) {
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(dev, &desc) != 0) return false;
  UsbPrinter p;
  if (!FindPrinterInterface(dev, &p.itf)) return false;
  p.dev = dev;
  p.bus = libusb_get_bus_number(dev);
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n > 0) p.ports.assign(ports, ports + n);
  p.vid = desc.idVendor;
  p.pid = desc.idProduct;
  if (wantInstance) p.instance = InstanceOf(dev, desc, p.bus, p.ports);
  *out = std::move(p);
  return true;
}

std::vector<UsbPrinter> ListPrinters(const DeviceList& list) {
  std::vector<UsbPrinter> printers;
  for (libusb_device* dev : list) {
    UsbPrinter p;
    if (DescribePrinter(dev, &p)) printers.push_back(std::move(p));
  }
  std::sort(printers.begin(), printers.end(), [](const UsbPrinter& a, const UsbPrinter& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.ports < b.ports;
  });
  return printers;
}

// One pipe handle: the claimed printer interface with one transfer slot per direction.
class LibusbPipe final : public Pipe {
 public:
  LibusbPipe(std::shared_ptr<Context> ctx, libusb_device_handle* h, const PrinterIf& itf,
             bool reattach)
      : m_ctx(std::move(ctx)), m_h(h), m_itf(itf), m_reattach(reattach) {
    static std::atomic<int> next{1};
    m_id = next++;
    for (Slot& s : m_slot) s.xfer = libusb_alloc_transfer(0);
  }

  ~LibusbPipe() override {
    Cancel();
    if (m_stuck) return;  // a live transfer still refers to the handle: leave both alone
    for (Slot& s : m_slot)
      if (s.xfer) libusb_free_transfer(s.xfer);
    libusb_release_interface(m_h, m_itf.number);
    if (m_reattach) libusb_attach_kernel_driver(m_h, m_itf.number);
    libusb_close(m_h);
  }

  IoStatus StartWrite(const uint8_t* data, uint32_t len, uint32_t* done) override {
    return Start(IoDir::kWrite, const_cast<uint8_t*>(data), len, done);
  }
  IoStatus StartRead(uint8_t* buf, uint32_t len, uint32_t* done) override {
    return Start(IoDir::kRead, buf, len, done);
  }

  uint32_t Wait(IoDir dir, uint32_t timeoutMs) override {
    Slot& s = m_slot[Index(dir)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s.state == State::kRunning) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 258;
      timeval tv{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
      libusb_handle_events_timeout_completed(m_ctx->get(), &tv, &s.completed);
    }
    return 0;
  }

  IoStatus Result(IoDir dir, uint32_t* done) override {
    Slot& s = m_slot[Index(dir)];
    *done = 0;
    if (s.state == State::kRunning) Poll(s);
    switch (s.state) {
      case State::kIdle:
        m_err = EINVAL;
        return IoStatus::kFailed;
      case State::kRunning:
        return IoStatus::kIncomplete;
      case State::kDone:
        break;
    }
    *done = static_cast<uint32_t>(s.xfer->actual_length);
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
        libusb_clear_halt(m_h, s.xfer->endpoint);
        return IoStatus::kFailed;
      case LIBUSB_TRANSFER_NO_DEVICE:
        m_err = ENODEV;
        return IoStatus::kFailed;
      case LIBUSB_TRANSFER_CANCELLED:
        m_err = ECANCELED;
        return IoStatus::kFailed;
      default:
        m_err = ETIMEDOUT;
        return IoStatus::kFailed;
    }
  }

  // Returns when no transfer can still write into a caller's buffer. libusb always completes a
  // cancelled transfer; should it not within a minute, the transfer is never freed.
  void Cancel() override {
    for (Slot& s : m_slot)
      if (s.state == State::kRunning) libusb_cancel_transfer(s.xfer);
    for (Slot& s : m_slot) {
      for (int i = 0; i < 600 && s.state == State::kRunning; ++i) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(m_ctx->get(), &tv, &s.completed);
      }
      if (s.state == State::kRunning) m_stuck = true;
    }
  }

  IoStatus WriteBlocking(const uint8_t* data, uint32_t len, uint32_t* done) override {
    return Blocking(m_itf.epOut, const_cast<uint8_t*>(data), len, done);
  }
  IoStatus ReadBlocking(uint8_t* buf, uint32_t len, uint32_t* done) override {
    return Blocking(m_itf.epIn, buf, len, done);
  }

  int LastError() const override { return m_err; }
  int Id() const override { return m_id; }

 private:
  enum class State { kIdle, kRunning, kDone };
  struct Slot {
    libusb_transfer* xfer = nullptr;
    std::atomic<State> state{State::kIdle};
    int completed = 1;  // what libusb's event loop watches: 0 while the transfer runs
  };

  static size_t Index(IoDir dir) { return dir == IoDir::kWrite ? 1 : 0; }

  static void LIBUSB_CALL OnDone(libusb_transfer* t) {
    Slot* s = static_cast<Slot*>(t->user_data);
    s->state = State::kDone;
    s->completed = 1;
  }

  // Lets libusb finish whatever has completed, without waiting.
  void Poll(Slot& s) {
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(m_ctx->get(), &zero, &s.completed);
  }

  IoStatus Start(IoDir dir, uint8_t* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    Slot& s = m_slot[Index(dir)];
    const uint8_t ep = dir == IoDir::kWrite ? m_itf.epOut : m_itf.epIn;
    if (!s.xfer || !ep || s.state == State::kRunning || len > INT_MAX) {
      m_err = !ep ? ENOTSUP : EBUSY;
      return !ep ? IoStatus::kInvalidFunction : IoStatus::kFailed;
    }
    libusb_fill_bulk_transfer(s.xfer, m_h, ep, buf, static_cast<int>(len), &LibusbPipe::OnDone, &s,
                              0);
    s.state = State::kRunning;
    s.completed = 0;
    const int r = libusb_submit_transfer(s.xfer);
    if (r != 0) {
      s.state = State::kIdle;
      s.completed = 1;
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
    int n = 0;
    const int r = libusb_bulk_transfer(m_h, ep, buf, static_cast<int>(len), &n, 0);
    *done = static_cast<uint32_t>(n);
    if (r == 0) return IoStatus::kOk;
    m_err = ErrnoOf(r);
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) return IoStatus::kInvalidFunction;
    if (r == LIBUSB_ERROR_IO || r == LIBUSB_ERROR_OVERFLOW) return IoStatus::kCrcError;
    return IoStatus::kFailed;
  }

  std::shared_ptr<Context> m_ctx;
  libusb_device_handle* m_h;
  PrinterIf m_itf;
  bool m_reattach;
  Slot m_slot[2];
  int m_err = 0;
  int m_id = 0;
  bool m_stuck = false;
};

// Hotplug notices on a context of their own, handled by the watch's own event thread.
struct HotplugState {
  std::shared_ptr<Context> ctx;
  DeviceEvents events;
  std::atomic<bool> stopping{false};
  libusb_hotplug_callback_handle handle = 0;
  std::mutex mu;
  std::deque<std::pair<libusb_device*, bool>> queue;  // referenced devices, arrived or left
  std::map<libusb_device*, std::string> known;        // referenced printers and their paths

  ~HotplugState() {
    for (auto& [dev, arrived] : queue) libusb_unref_device(dev);
    for (auto& [dev, path] : known) libusb_unref_device(dev);
  }

  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event ev,
                                   void* user) {
    auto* self = static_cast<HotplugState*>(user);
    // Nothing that talks to the device here: the event thread looks at it after the callback.
    std::lock_guard<std::mutex> lk(self->mu);
    self->queue.emplace_back(libusb_ref_device(dev), ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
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

  void Deliver() {
    for (;;) {
      std::pair<libusb_device*, bool> item;
      {
        std::lock_guard<std::mutex> lk(mu);
        if (queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      libusb_device* dev = item.first;
      if (item.second) {
        UsbPrinter p;
        if (!stopping && DescribePrinter(dev, &p)) {
          const std::string path = p.Path();
          Remember(dev, path);
          if (!stopping && events.arrived) events.arrived(path);
        }
      } else {
        auto it = known.find(dev);
        if (it != known.end()) {
          const std::string path = std::move(it->second);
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
      e.active = true;
      out.push_back(std::move(e));
    }
    return out;
  }

  std::unique_ptr<Pipe> Open(const std::string& path, bool /*async*/, int* err) override {
    *err = ENOENT;
    uint16_t vid = 0, pid = 0;
    if (!m_ctx || !ParseVidPid(path, &vid, &pid)) return nullptr;
    DeviceList list(m_ctx->get());
    for (libusb_device* dev : list) {
      UsbPrinter p;
      if (!DescribePrinter(dev, &p, false) || p.vid != vid || p.pid != pid) continue;
      libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(dev, &desc) != 0) continue;
      p.instance = InstanceOf(dev, desc, p.bus, p.ports);
      if (strcasecmp(p.Path().c_str(), path.c_str()) != 0) continue;
      return OpenPrinter(p, err);
    }
    return nullptr;
  }

  std::unique_ptr<DeviceWatch> Watch(DeviceEvents events) override {
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return nullptr;
    auto state = std::make_shared<HotplugState>();
    state->ctx = Context::Make();
    if (!state->ctx) return nullptr;
    state->events = std::move(events);
    {
      // Printers present now are known, not announced; their removal is.
      DeviceList list(state->ctx->get());
      for (libusb_device* dev : list) {
        UsbPrinter p;
        if (DescribePrinter(dev, &p)) state->Remember(dev, p.Path());
      }
    }
    const int events_mask = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    if (libusb_hotplug_register_callback(state->ctx->get(), events_mask, LIBUSB_HOTPLUG_NO_FLAGS,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &HotplugState::OnHotplug,
                                         state.get(), &state->handle) != 0)
      return nullptr;
    return std::make_unique<LibusbWatch>(std::move(state));
  }

 private:
  std::unique_ptr<Pipe> OpenPrinter(const UsbPrinter& p, int* err) {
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
    r = libusb_claim_interface(h, p.itf.number);
    if (r == 0 && p.itf.alt != 0) {
      r = libusb_set_interface_alt_setting(h, p.itf.number, p.itf.alt);
      if (r != 0) libusb_release_interface(h, p.itf.number);
    }
    if (r != 0) {
      *err = ErrnoOf(r);
      if (detached) libusb_attach_kernel_driver(h, p.itf.number);
      libusb_close(h);
      return nullptr;
    }
    *err = 0;
    return std::make_unique<LibusbPipe>(m_ctx, h, p.itf, detached);
  }

  std::shared_ptr<Context> m_ctx;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() {
  return std::make_unique<LibusbBackend>();
}

}  // namespace kovo

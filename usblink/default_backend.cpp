#include <cstdlib>
#include <map>
#include <mutex>

#include "usblink/transport.h"

namespace kovo {

namespace {

// Follows KOVO_SIMBUS at every call, so one process can move between bus folders (tests do).
class DefaultSwitch final : public Backend {
 public:
  const char* Name() const override { return "default"; }
  std::vector<DeviceEntry> Enumerate() override { return Current().Enumerate(); }
  std::unique_ptr<Pipe> Open(const std::string& path, bool async, int* err) override {
    return Current().Open(path, async, err);
  }
  std::unique_ptr<DeviceWatch> Watch(DeviceEvents events) override {
    return Current().Watch(std::move(events));
  }

 private:
  Backend& Current() {
    const char* dir = std::getenv("KOVO_SIMBUS");
    std::lock_guard<std::mutex> lk(m_mu);
    if (dir && *dir) {
      // Earlier folders stay alive: a caller may still hold the reference it was given.
      std::unique_ptr<Backend>& b = m_sims[dir];
      if (!b) b = MakeSimBusBackend(dir);
      return *b;
    }
    if (!m_usb) m_usb = MakeLibusbBackend();
    return *m_usb;
  }

  std::mutex m_mu;
  std::map<std::string, std::unique_ptr<Backend>> m_sims;
  std::unique_ptr<Backend> m_usb;
};

}  // namespace

Backend& DefaultBackend() {
  static DefaultSwitch b;
  return b;
}

}  // namespace kovo

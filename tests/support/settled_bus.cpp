/*
 * Wraps the virtual-bus back end so that every pipe it opens cuts short its read waits against the
 * in-process emulator. SettledBackend passes each call to the back end from MakeSimBusBackend and
 * wraps only the pipes that Open returns. SettledPipe forwards everything except read waits, which
 * it polls in short real slices; once the emulator stays quiet, it finishes them by advancing the
 * shared SteppedClock by the whole time-out. Server and clock are held by reference, so both must
 * outlive the back end and every pipe it opened.
 */
#include "tests/support/settled_bus.h"

namespace kovo::test {

namespace {

// Real time a read waits between two looks at the emulator.
constexpr uint32_t kSliceMs = 2;
// Real time after which a read gives up on the shortcut and waits as a plain pipe would (an
// emulator that never settles must not hang a test).
constexpr uint32_t kRealBoundMs = 20000;

class SettledPipe final : public Pipe {
 public:
  SettledPipe(std::unique_ptr<Pipe> inner, sim::Server& server, sim::SteppedClock& clock)
      : m_inner(std::move(inner)), m_server(server), m_clock(clock) {}

  IoStatus StartWrite(const uint8_t* data, uint32_t len, uint32_t* done) override {
    return m_inner->StartWrite(data, len, done);
  }
  IoStatus StartRead(uint8_t* buf, uint32_t len, uint32_t* done) override {
    return m_inner->StartRead(buf, len, done);
  }
  uint32_t Wait(IoDir dir, uint32_t timeoutMs) override {
    // Only reads are shortened; other directions wait exactly as the inner pipe does.
    if (dir != IoDir::kRead) return m_inner->Wait(dir, timeoutMs);
    // A zero from a slice is passed on at once. spent grows by one slice per pass, so the loop
    // makes at most 10000 passes; if the emulator never stays quiet, the last wait uses the
    // caller's time-out in real time.
    for (uint32_t spent = 0; spent < kRealBoundMs; spent += kSliceMs) {
      if (m_inner->Wait(dir, kSliceMs) == 0) return 0;
      // Quiet twice, a slice apart: an answer already on its way has arrived by then.
      if (m_server.Quiet() && m_inner->Wait(dir, kSliceMs) != 0 && m_server.Quiet()) {
        // The whole time-out passes on the virtual clock, then a zero-length wait reads the
        // outcome, so an answer produced while its timers fire is still seen.
        m_clock.SleepMs(timeoutMs);
        return m_inner->Wait(dir, 0);
      }
    }
    return m_inner->Wait(dir, timeoutMs);
  }
  IoStatus Result(IoDir dir, uint32_t* done) override { return m_inner->Result(dir, done); }
  void Cancel() override { m_inner->Cancel(); }
  IoStatus WriteBlocking(const uint8_t* data, uint32_t len, uint32_t* done) override {
    return m_inner->WriteBlocking(data, len, done);
  }
  IoStatus ReadBlocking(uint8_t* buf, uint32_t len, uint32_t* done) override {
    return m_inner->ReadBlocking(buf, len, done);
  }
  int LastError() const override { return m_inner->LastError(); }
  int Id() const override { return m_inner->Id(); }
  int OnRightTaken() override { return m_inner->OnRightTaken(); }
  void OnRightReleased() override { m_inner->OnRightReleased(); }

 private:
  std::unique_ptr<Pipe> m_inner;
  sim::Server& m_server;
  sim::SteppedClock& m_clock;
};

class SettledBackend final : public Backend {
 public:
  SettledBackend(const std::string& dir, sim::Server& server, sim::SteppedClock& clock)
      : m_inner(MakeSimBusBackend(dir)), m_server(server), m_clock(clock) {}
  const char* Name() const override { return m_inner->Name(); }
  std::vector<DeviceEntry> Enumerate() override { return m_inner->Enumerate(); }
  std::unique_ptr<Pipe> Open(const std::string& path, bool async, int* err) override {
    std::unique_ptr<Pipe> p = m_inner->Open(path, async, err);
    // A failed open returns the null pipe, with err as the inner back end set it.
    if (!p) return p;
    return std::make_unique<SettledPipe>(std::move(p), m_server, m_clock);
  }
  std::unique_ptr<DeviceWatch> Watch(DeviceEvents events) override {
    return m_inner->Watch(std::move(events));
  }

 private:
  std::unique_ptr<Backend> m_inner;
  sim::Server& m_server;
  sim::SteppedClock& m_clock;
};

}  // namespace

std::unique_ptr<Backend> MakeSettledBusBackend(const std::string& dir, sim::Server& server,
                                               sim::SteppedClock& clock) {
  return std::make_unique<SettledBackend>(dir, server, clock);
}

}  // namespace kovo::test

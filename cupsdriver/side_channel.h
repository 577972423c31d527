#pragma once
// CUPS's side channel as the backend answers it while a job runs, as CUPS's own USB backend
// does: a filter may ask for the printer's IEEE 1284 device ID, its state and whether the backend
// is connected to it, and may ask the backend to drain its output. The first three are answered
// on a thread of the channel's own from what the job last learnt; a drain is answered by the job
// itself, once everything the filter wrote has gone to the printer.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "printcore/print_job.h"

namespace kovo::cups {

class SideChannel : public print::DrainRequests {
 public:
  SideChannel() = default;
  ~SideChannel() override { Stop(); }
  SideChannel(const SideChannel&) = delete;
  SideChannel& operator=(const SideChannel&) = delete;

  // Serves CUPS's side channel descriptor when the backend has one (cupsd gives it to the
  // backends it runs); false, and nothing started, without one.
  bool Start();
  void Stop();

  void SetDeviceId(const std::string& id);
  void SetState(int cupsScState);  // cups_sc_state_t bits
  void SetConnected(bool connected);

  // A drain asked for and not yet answered; the print core answers it.
  bool Pending() const override { return m_drain.load(); }
  int WakeFd() const override { return m_wake[0]; }
  void Answer(bool drained) override;

 private:
  void Serve();

  std::thread m_thread;
  int m_stop[2] = {-1, -1};
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_drain{false};
  mutable std::mutex m_mu;
  std::string m_deviceId;
  int m_state = 0;
  bool m_connected = false;
};

}  // namespace kovo::cups

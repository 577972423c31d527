#pragma once
// The job owner's status monitor, as a print job sees it (the relay implements it; tests may
// record it). Every call returns within its bound: a monitor that does not answer in time, or
// has gone away, answers as if there were none, and the job goes on without it.

#include <cstdint>
#include <string>

namespace kovo::print {

class JobMonitor {
 public:
  virtual ~JobMonitor() = default;
  // The printer is open: its model and device path (empty for a network printer).
  virtual void Begin(uint32_t model, const std::string& devicePath) = 0;
  // A job event (printing status, reconnecting, ...).
  virtual void Event(uint32_t code, int64_t value) = 0;
  // A device error; the user's choice of option, or -1 when nobody answered.
  virtual int64_t Error(uint32_t errorCode) = 0;
  // The job is over (printed, cancelled or given back to the spooler).
  virtual void End() = 0;
};

}  // namespace kovo::print

#pragma once
// PlugAndBurnPool: a worker thread for each arriving printer, each running the plug-and-burn plan.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "renova/engine/renova_view.h"

namespace kovo {

class Backend;

// Plug-and-burn: one worker per device path, at most 128 at once.
class PlugAndBurnPool {
 public:
  static constexpr size_t kMaxWorkers = 128;
  PlugAndBurnPool(std::string exeDir, RenovaView& view, Backend* backend = nullptr)
      : m_dir(std::move(exeDir)), m_view(view), m_backend(backend) {}
  ~PlugAndBurnPool() { JoinAll(); }
  // An arrival: starts a worker unless one runs for this path or all entries are busy.
  bool Arrive(const std::string& devicePath);
  void JoinAll();
  // Workers whose plan has not ended yet.
  size_t Running();
  // Whether a worker for this device path (compared without case) has not ended yet.
  bool RunningFor(const std::string& devicePath);
  // Results of finished workers, in no particular order.
  std::vector<bool> Results();

 private:
  struct Entry {
    std::string path;
    std::thread thread;
    std::shared_ptr<std::atomic<int>> state;  // 0 running, 1 ok, 2 failed
  };
  std::string m_dir;
  RenovaView& m_view;
  Backend* m_backend;
  std::mutex m_mu;
  std::vector<Entry> m_entries;
  std::vector<bool> m_results;
};

}  // namespace kovo

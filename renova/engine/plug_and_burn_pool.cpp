// The plug-and-burn workers: one per device path.

#include "renova/engine/plug_and_burn_pool.h"

#include <strings.h>

#include "renova/engine/update_plan.h"

namespace kovo {

// Scans every entry once under the lock. An entry with the same path (compared without case) whose
// worker has ended is joined, its result is recorded and its path is cleared, so it can become the
// free slot for this arrival. Returns false when a worker for the path still runs, or when all
// kMaxWorkers entries hold running workers.
bool PlugAndBurnPool::Arrive(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mu);
  Entry* free = nullptr;
  for (Entry& e : m_entries) {
    if (strcasecmp(e.path.c_str(), path.c_str()) == 0) {
      // State 0 means the plan has not ended, so a second arrival for a live path starts nothing.
      if (*e.state == 0) return false;  // its worker still runs
      if (e.thread.joinable()) e.thread.join();
      m_results.push_back(*e.state == 1);
      e.path.clear();
    }
    if (e.path.empty() && !free) free = &e;
  }
  if (!free) {
    // Below the cap the vector grows instead. At the cap, the first entry with an ended worker is
    // joined and taken over, and its result is kept.
    if (m_entries.size() >= kMaxWorkers) {
      // Reuse an entry whose worker has ended; with every entry busy the arrival is ignored.
      for (Entry& e : m_entries)
        if (*e.state != 0) {
          if (e.thread.joinable()) e.thread.join();
          m_results.push_back(*e.state == 1);
          free = &e;
          break;
        }
      if (!free) return false;
    } else {
      m_entries.emplace_back();
      free = &m_entries.back();
    }
  }
  free->path = path;
  // Each start gets a fresh state object, and the thread holds its own shared copy of it.
  free->state = std::make_shared<std::atomic<int>>(0);
  auto state = free->state;
  // The worker captures only these copies. It never touches the Entry, which emplace_back may move
  // when the vector reallocates.
  std::string dir = m_dir;
  RenovaView* view = &m_view;
  Backend* backend = m_backend;
  free->thread = std::thread([dir, path, view, backend, state] {
    *state = RunPlugAndBurnPlan(dir, path, *view, backend) ? 1 : 2;
  });
  return true;
}

// Holds the lock while it joins, so Arrive and the queries wait until every running plan has
// ended. Every path is cleared afterwards; the destructor relies on this.
void PlugAndBurnPool::JoinAll() {
  std::lock_guard<std::mutex> lock(m_mu);
  for (Entry& e : m_entries) {
    if (e.thread.joinable()) {
      e.thread.join();
      m_results.push_back(*e.state == 1);
    }
    e.path.clear();
  }
}

// Counts entries that still have a path and whose state is still 0.
size_t PlugAndBurnPool::Running() {
  std::lock_guard<std::mutex> lock(m_mu);
  size_t n = 0;
  for (const Entry& e : m_entries)
    if (!e.path.empty() && *e.state == 0) ++n;
  return n;
}

bool PlugAndBurnPool::RunningFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mu);
  for (const Entry& e : m_entries)
    if (*e.state == 0 && strcasecmp(e.path.c_str(), path.c_str()) == 0) return true;
  return false;
}

// Returns a copy, so callers can read it without the lock.
std::vector<bool> PlugAndBurnPool::Results() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_results;
}

}  // namespace kovo

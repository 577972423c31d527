#pragma once
// Cross-process named lock: a lock file in a shared folder taken with flock(LOCK_EX).
// Stands in for a machine-wide named mutex; a crashed owner releases it with its descriptor.

#include <string>
#include <string_view>

namespace kovo {

// KOVO_LOCK_DIR, else /run/lock/kovo, else /tmp/kovo-lock (the first that can be created).
std::string LockDirectory();

// A file name for a lock name: bytes outside [A-Za-z0-9._-] (and a leading '.') become %XX.
std::string EscapeFileName(std::string_view name);

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { Close(); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Creates or opens the lock file for `name`; 0 or an errno value.
  int Open(std::string_view name);
  bool IsOpen() const { return m_fd >= 0; }
  // Waits without limit. Re-entrant on the same object, like a mutex owned by its thread.
  void Lock();
  void Unlock();
  // Closing releases a held lock (an abandoned mutex).
  void Close();
  const std::string& Path() const { return m_path; }
  const std::string& Name() const { return m_name; }
  bool Held() const { return m_depth > 0; }

 private:
  int m_fd = -1;
  int m_depth = 0;
  std::string m_path;
  std::string m_name;
};

// A lock held for the life of the process (single-instance rule). Returns false when another
// process holds it already, or when the lock file cannot be used (*errOut then gets the errno
// value; 0 means another process holds it).
bool TryHoldProcessLock(std::string_view name, int* fdOut, int* errOut = nullptr);

}  // namespace kovo

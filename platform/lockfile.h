#pragma once
// Cross-process named lock: a lock file in a shared folder taken with flock(LOCK_EX).
// Stands in for a machine-wide named mutex; a crashed owner releases it with its descriptor.

#include <atomic>
#include <string>
#include <string_view>

namespace kovo {

// The folder of the lock files: KOVO_LOCK_DIR, else /run/lock/kovo where the machine has
// /run/lock, else /tmp/kovo-lock. The choice depends on the machine only, never on what one
// process may do, so that every process of the machine meets in the same folder.
std::string LockDirectory();

// Creates `dir` with its parents (the folder itself sticky and world-writable, mode 1777) and
// refuses one that another user could subvert: not a folder, a symlink in a folder others may
// write, owned by another user than root or this process's own (sticky or not: the owner may
// delete the lock files of others), or writable by others without the sticky bit. 0 or an
// errno value; *why (if given) then says what is wrong.
int PrepareLockDirectory(const std::string& dir, std::string* why = nullptr);

// A file name for a lock name: bytes outside [A-Za-z0-9._-] (and a leading '.') become %XX.
std::string EscapeFileName(std::string_view name);

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { Close(); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Creates or opens the lock file for `name` and makes sure flock works on it; 0 or an errno
  // value, with a message in Error().
  int Open(std::string_view name);
  bool IsOpen() const { return m_fd >= 0; }
  // Waits without limit, unless the calling thread set one (LimitLockWaitsOnThisThread) or
  // EndLockWaits() was called. Re-entrant on the same object, like a mutex owned by its
  // thread. False (with Error() set) when the wait was ended or flock fails.
  bool Lock();
  void Unlock();
  // Closing releases a held lock (an abandoned mutex).
  void Close();
  const std::string& Path() const { return m_path; }
  const std::string& Name() const { return m_name; }
  const std::string& Error() const { return m_error; }
  bool Held() const { return m_depth > 0; }

 private:
  int m_fd = -1;
  int m_depth = 0;
  std::string m_path;
  std::string m_name;
  std::string m_error;
};

// The process holding a flock on the file of `fd` (from /proc/locks), 0 when the system
// cannot tell.
long FlockHolder(int fd);

// Told once per wait, on the waiting thread, when a lock has been held by another for a second.
struct LockWaitNotice {
  std::string name;  // the lock's name
  std::string path;  // its file
  long holder = 0;   // the holder's process id, 0 when unknown
};
using LockWaitObserver = void (*)(const LockWaitNotice&);
// Set once, before other threads start; nullptr for none.
void SetLockWaitObserver(LockWaitObserver observer);

// Ends every lock wait of the process at once and refuses new ones; async-signal-safe, so a
// SIGTERM handler may call it. ResumeLockWaits() undoes it.
void EndLockWaits();
void ResumeLockWaits();
bool LockWaitsEnded();

// Ends the lock waits of the calling thread once *flag is true (a job that is cancelled);
// nullptr removes it. The flag must outlive the thread's waits.
void EndLockWaitsOnThisThreadWhen(const std::atomic<bool>* flag);

// Bounds the lock waits of the calling thread (a window's thread must not freeze behind another
// program); 0 removes the bound.
void LimitLockWaitsOnThisThread(unsigned ms);
// The bound of a window's thread: past it the exchange fails as with a printer that is busy.
inline constexpr unsigned kWindowLockWaitMs = 1000;

// A lock held for the life of the process (single-instance rule). Returns false when another
// process holds it already, or when the lock file cannot be used (*errOut then gets the errno
// value; 0 means another process holds it).
bool TryHoldProcessLock(std::string_view name, int* fdOut, int* errOut = nullptr);

}  // namespace kovo

/*
 * Keeps one record file per hold, named from a hash of the spooler server and queue plus the
 * holder's pid, in a folder whose directory lock (LockedFolder) serialises every process that
 * changes the records. HoldQueue writes the record before asking the spooler to hold, ReleaseQueue
 * releases only when no other live holder remains, and FreeOrphanedHolds releases queues whose
 * recorded holders are gone. Liveness rests on HolderId: pid, start time from /proc/PID/stat and
 * the kernel's boot id, so a reused pid or a reboot reads as a dead holder.
 */
#include "statusmon/engine/queue_hold.h"

#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/file_replace.h"
#include "statusmon/engine/spooler.h"
#include "statusmon/engine/user_folders.h"

namespace kovo::smon {
namespace {

constexpr const char* kSuffix = ".hold";
constexpr size_t kMaxRecord = 4096;
constexpr uint32_t kHoldNotRecorded = 31;
// Spooler answers after which a record is done with: released, or nothing left to release.
constexpr uint32_t kDoneCodes[] = {0, 87, 1801, 5};

bool ReadSmallFile(const std::string& path, std::string* out) {
  // O_NOFOLLOW refuses a symbolic link as the last path part and O_NONBLOCK keeps a FIFO from
  // stalling the open. True only means the file opened; a read error just ends the text early.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[kMaxRecord];
  out->clear();
  ssize_t n;
  // Reading stops once 4096 bytes or more are held, so a large file cannot grow the string without
  // bound.
  while (out->size() < kMaxRecord && (n = read(fd, buf, sizeof buf)) > 0)
    out->append(buf, static_cast<size_t>(n));
  close(fd);
  return true;
}

std::string CurrentServer() {
  const char* s = cupsServer();
  return s ? s : "";
}

// 64-bit FNV-1a: a short file name for a queue of a server.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string RecordPath(const std::string& dir, const std::string& server, const std::string& queue,
                       int pid) {
  char name[64];
  // The "\n" between server and queue keeps ("ab","c") and ("a","bc") apart; the pid gives each
  // process holding the same queue its own file, named as sixteen hex digits, a dot, the pid and
  // ".hold".
  std::snprintf(name, sizeof name, "%016llx.%d",
                static_cast<unsigned long long>(Fnv1a(server + "\n" + queue)), pid);
  return dir + "/" + name + kSuffix;
}

bool SameHolder(const HolderId& a, const HolderId& b) {
  return a.pid == b.pid && a.startTicks == b.startTicks && a.bootId == b.bootId;
}

// The records' folder, locked against the other holders for as long as the object lives.
class LockedFolder {
 public:
  LockedFolder() : m_dir(HoldRecordDirectory()) {
    std::string error;
    if (!MakePrivateFolder(m_dir, &error)) return;
    m_fd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // The flock on the directory's descriptor lasts until the destructor closes it; a failed lock
    // counts as not Ok, as does a folder that could not be made.
    if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~LockedFolder() {
    if (m_fd >= 0) close(m_fd);
  }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  bool Ok() const { return m_fd >= 0; }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
  int m_fd = -1;
};

bool WriteRecord(const std::string& path, const HoldRecord& r) {
  const std::string text =
      "queue=" + r.queue + "\nserver=" + r.server + "\npid=" + std::to_string(r.holder.pid) +
      "\nstart=" + std::to_string(r.holder.startTicks) + "\nboot=" + r.holder.bootId + "\n";
  // One key=value pair per line, mode 0600; a queue name holding '\n' would split its line, which
  // is why HoldQueue refuses such names.
  return ReplaceFile(path, text, 0600);
}

// 0 is success; 87, 1801 and 5 are spooler.cpp's invalid-parameter, unknown-queue and
// access-denied codes, answers a retry would repeat. An unreachable server (1722) or any other
// failure keeps the record.
bool Done(uint32_t code) {
  for (uint32_t c : kDoneCodes)
    if (c == code) return true;
  return false;
}

// Whether a holder other than `except` that is still alive holds the queue.
bool OtherLiveHolder(const std::vector<HoldRecord>& records, const std::string& server,
                     const std::string& queue, const HolderId& except) {
  for (const HoldRecord& r : records)
    if (r.server == server && r.queue == queue && !SameHolder(r.holder, except) &&
        HolderAlive(r.holder))
      return true;
  return false;
}

std::string BootId() {
  std::string boot;
  if (!ReadSmallFile("/proc/sys/kernel/random/boot_id", &boot)) return {};
  return boot.substr(0, boot.find('\n'));
}

// A /proc/PID/stat line: the process state and its start time (field 22, in clock ticks).
bool ParseStat(const std::string& stat, char* state, uint64_t* startTicks) {
  // The command name in parentheses may itself hold spaces and parentheses.
  const size_t paren = stat.rfind(')');
  // The state letter sits two bytes after the last ')', past one space; a line ending there is
  // rejected.
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  *state = stat[paren + 2];
  const char* p = stat.c_str() + paren + 1;
  // p starts at the space before field 3 (the state); each turn skips one space-separated field,
  // so after fields 3 to 21 the scan below reads field 22, the start time.
  for (int field = 3; field < 22 && *p; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  unsigned long long start = 0;
  if (std::sscanf(p, " %llu", &start) != 1) return false;
  *startTicks = start;
  return true;
}

}  // namespace

HolderId CurrentHolder() {
  HolderId id;
  id.pid = static_cast<int>(getpid());
  std::string stat;
  char state = 0;
  // An unreadable or malformed stat leaves startTicks at 0, the value HolderAlive later compares
  // against.
  if (ReadSmallFile("/proc/self/stat", &stat)) ParseStat(stat, &state, &id.startTicks);
  id.bootId = BootId();
  return id;
}

bool HolderAlive(const HolderId& holder) {
  if (holder.pid <= 0) return false;
  // A different boot id means the machine restarted since the record was written; when the current
  // boot id cannot be read, this test is skipped.
  if (const std::string boot = BootId(); !boot.empty() && boot != holder.bootId) return false;
  std::string stat;
  // No stat file means no process with that pid.
  if (!ReadSmallFile("/proc/" + std::to_string(holder.pid) + "/stat", &stat)) return false;
  char state = 0;
  uint64_t start = 0;
  // What cannot be read is taken as alive: a hold freed under a live holder is worse.
  if (!ParseStat(stat, &state, &start)) return true;
  // A live process with another start time has reused the pid.
  return state != 'Z' && state != 'X' && start == holder.startTicks;
}

std::string HoldRecordDirectory() {
  return UserRuntimeDirectory() + "/kovo-holds";
}

std::vector<HoldRecord> ReadHoldRecords() {
  std::vector<HoldRecord> records;
  const std::string dir = HoldRecordDirectory();
  DIR* d = opendir(dir.c_str());
  if (!d) return records;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Only names longer than ".hold" and ending with it are read; other files in the folder are
    // ignored.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, kSuffix) != 0) continue;
    HoldRecord r;
    r.path = dir + "/" + name;
    std::string text;
    if (!ReadSmallFile(r.path, &text)) continue;
    bool havePid = false;
    // Lines without '=' and unknown keys are skipped; a repeated key keeps its last value.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "queue") r.queue = value;
      if (key == "server") r.server = value;
      if (key == "boot") r.holder.bootId = value;
      if (key == "pid") havePid = (r.holder.pid = std::atoi(value.c_str())) > 0;
      if (key == "start") r.holder.startTicks = std::strtoull(value.c_str(), nullptr, 10);
    }
    // A record without a positive pid or a queue name is left out of the list, though its file
    // stays.
    if (havePid && !r.queue.empty()) records.push_back(std::move(r));
  }
  closedir(d);
  return records;
}

uint32_t HoldQueue(const std::string& queue) {
  // An empty name goes straight to the spooler, which answers 87, and no record is written.
  if (queue.empty()) return SetPrinterStatus(queue, kSplHold);
  LockedFolder folder;
  HoldRecord r;
  r.queue = queue;
  r.server = CurrentServer();
  r.holder = CurrentHolder();
  const std::string path = RecordPath(folder.Dir(), r.server, queue, r.holder.pid);
  // Without a record nobody could free the hold after us: better not to hold at all.
  if (queue.find('\n') != std::string::npos || !folder.Ok() || !WriteRecord(path, r))
    return kHoldNotRecorded;
  const uint32_t code = SetPrinterStatus(queue, kSplHold);
  // A failed hold must not leave a record that would later release a queue this process never
  // held.
  if (code != 0) unlink(path.c_str());
  return code;
}

uint32_t ReleaseQueue(const std::string& queue) {
  if (queue.empty()) return SetPrinterStatus(queue, kSplRelease);
  LockedFolder folder;
  const std::string server = CurrentServer();
  const HolderId self = CurrentHolder();
  const std::string path = RecordPath(folder.Dir(), server, queue, self.pid);
  // Another live holder keeps the queue held: only this process's record goes and 0 is returned.
  // If the folder cannot be locked, the queue is released without that check.
  if (folder.Ok() && OtherLiveHolder(ReadHoldRecords(), server, queue, self)) {
    unlink(path.c_str());
    return 0;
  }
  const uint32_t code = SetPrinterStatus(queue, kSplRelease);
  // A failure outside kDoneCodes keeps the record, so a later FreeOrphanedHolds retries the
  // release once this process has ended.
  if (Done(code)) unlink(path.c_str());
  return code;
}

std::vector<std::string> FreeOrphanedHolds(const std::string& queue) {
  std::vector<std::string> freed;
  LockedFolder folder;
  if (!folder.Ok()) return freed;
  const std::string server = CurrentServer();
  const std::vector<HoldRecord> records = ReadHoldRecords();
  std::set<std::string> released, kept;
  for (const HoldRecord& r : records) {
    // Records of live holders, of other servers, and, when `queue` is given, of other queues are
    // left alone.
    if (r.server != server || (!queue.empty() && r.queue != queue) || HolderAlive(r.holder))
      continue;
    // A queue whose release failed earlier in this pass keeps all its dead records for the next
    // look.
    if (kept.count(r.queue)) continue;
    // Each queue is released at most once per pass: with two dead records for Q and no live
    // holder, the first releases Q and lists it, the second only loses its file. When a live
    // holder remains, the dead record goes without a release.
    if (!released.count(r.queue) && !OtherLiveHolder(records, server, r.queue, r.holder)) {
      if (!Done(SetPrinterStatus(r.queue, kSplRelease))) {
        kept.insert(r.queue);
        continue;
      }
      released.insert(r.queue);
      freed.push_back(r.queue);
    }
    unlink(r.path.c_str());
  }
  return freed;
}

}  // namespace kovo::smon

#pragma once
// Holds on spooler queues that survive their holder's death. Each hold is recorded in a file of
// the user's runtime folder, with the holder's process id, start time and boot, before the
// queue is held; the record goes once the queue is released. A hold whose holder is gone (killed,
// crashed, its session lost) is freed by whoever looks next: a monitor that starts, a request for
// that queue, or the driver side's session agent. No Qt.

#include <cstdint>
#include <string>
#include <vector>

namespace kovo::smon {

// A process, told apart from a later one that reuses its id.
struct HolderId {
  int pid = 0;
  uint64_t startTicks = 0;  // start time after boot, in clock ticks
  std::string bootId;
};

HolderId CurrentHolder();
// False once the process has ended (a zombie counts as ended) or the machine has restarted.
bool HolderAlive(const HolderId& holder);

struct HoldRecord {
  std::string queue;
  std::string server;  // the spooler server the queue belongs to (cupsServer())
  HolderId holder;
  std::string path;  // the record's file
};

// The records' folder: "kovo-holds" in the user's runtime folder.
std::string HoldRecordDirectory();
// Every readable record in the folder.
std::vector<HoldRecord> ReadHoldRecords();

// Records the hold for this process, then holds the queue (Hold-New-Jobs). The spooler's code;
// 31, and no hold, when the record cannot be written.
uint32_t HoldQueue(const std::string& queue);
// Releases this process's hold: the queue is released (Release-Held-New-Jobs) unless another
// live holder still holds it, then the record goes. A spooler that cannot be reached keeps the
// record, so that a later look frees the queue.
uint32_t ReleaseQueue(const std::string& queue);
// Frees the holds of the current spooler server whose holder is gone (only those of `queue`
// when it is not empty); returns the queues released.
std::vector<std::string> FreeOrphanedHolds(const std::string& queue = {});

}  // namespace kovo::smon

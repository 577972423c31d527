#pragma once
// What CUsbLink needs from a platform: open device handles whose transfers either complete at
// once or are pending, can be waited for with a time-out, queried without waiting, and
// cancelled. Each back end (virtual bus, libusb, TCP) is one implementation of these.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovo {

enum class IoStatus {
  kOk,               // completed (at once, or by the time of the query); count is valid
  kPending,          // started, not complete yet
  kIncomplete,       // query without waiting: still running
  kInvalidFunction,  // the system refuses this kind of transfer
  kCrcError,         // the device or driver ended the transfer with a CRC error
  kFailed,           // any other error (device gone, refused, closed)
};

enum class IoDir { kRead = 0, kWrite = 1 };

// One open handle on a printer; at most one outstanding transfer per direction.
class Pipe {
 public:
  virtual ~Pipe() = default;
  // Asynchronous transfers. kOk with *done when complete at once, kPending, or an error.
  virtual IoStatus StartWrite(const uint8_t* data, uint32_t len, uint32_t* done) = 0;
  virtual IoStatus StartRead(uint8_t* buf, uint32_t len, uint32_t* done) = 0;
  // Waits for the outstanding transfer of `dir` for at most timeoutMs; returns 0 when it
  // completed, 258 (a time-out) otherwise. The value is only logged.
  virtual uint32_t Wait(IoDir dir, uint32_t timeoutMs) = 0;
  // The result without waiting: kOk with *done, kIncomplete, kCrcError or kFailed.
  virtual IoStatus Result(IoDir dir, uint32_t* done) = 0;
  // Cancels outstanding transfers in both directions; their buffers are no longer written.
  virtual void Cancel() = 0;
  // Blocking transfers, for pipes opened without time-outs.
  virtual IoStatus WriteBlocking(const uint8_t* data, uint32_t len, uint32_t* done) = 0;
  virtual IoStatus ReadBlocking(uint8_t* buf, uint32_t len, uint32_t* done) = 0;
  // System error number of the last failure, for logs.
  virtual int LastError() const = 0;
  // A number that identifies the handle in logs.
  virtual int Id() const = 0;
  // The I/O right was taken, or is about to be given back. A back end whose device serves one
  // user at a time takes the device here and lets it go on release, so that holders of the
  // right take turns. Returns 0, or an errno value when the device is held elsewhere.
  virtual int OnRightTaken() { return 0; }
  virtual void OnRightReleased() {}
};

// One printer interface as enumeration finds it.
struct DeviceEntry {
  std::string path;         // \\?\usb#vid_xxxx&pid_yyyy#INSTANCE#{28d78fad-...}
  std::string instanceId;   // USB\VID_XXXX&PID_YYYY\INSTANCE
  uint32_t portNumber = 0;  // USB port number (virtual bus: 1-based position)
  std::string location;     // as a Linux user knows the port: "1-4.2" (bus-ports), "virtual-2"
  bool active = true;
};

// Arrival and removal of printer interfaces.
struct DeviceEvents {
  std::function<void(const std::string& path)> arrived;
  std::function<void(const std::string& path)> removed;
};

// A registration for notices; destroying it unregisters (safe while events fire).
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  // Printer interfaces present now, in a stable order.
  virtual std::vector<DeviceEntry> Enumerate() = 0;
  // Opens a device path; nullptr with *err set (an errno value) when it cannot be opened.
  virtual std::unique_ptr<Pipe> Open(const std::string& path, bool async, int* err) = 0;
  // Notices about printers of the class; nullptr when the platform cannot give them.
  virtual std::unique_ptr<DeviceWatch> Watch(DeviceEvents events) = 0;
};

// The virtual USB bus when KOVO_SIMBUS names a folder, else libusb. Lives for the process.
Backend& DefaultBackend();
std::unique_ptr<Backend> MakeSimBusBackend(const std::string& dir);
std::unique_ptr<Backend> MakeLibusbBackend();

// A pipe over a connected stream socket (virtual bus and TCP share it). Takes the descriptor.
std::unique_ptr<Pipe> MakeSocketPipe(int fd);

// Device-path helpers.
inline constexpr const char* kPrinterClassGuid = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
std::string MakeDevicePath(uint16_t vid, uint16_t pid, const std::string& instance);
// Vendor and product IDs read as the system reads them: the hex number four characters after
// the first "vid" and after the first "pid", case-insensitively. False when either is missing.
bool ParseVidPid(const std::string& path, uint16_t* vid, uint16_t* pid);
// What MakeDevicePath put together: the IDs as ParseVidPid reads them and the instance, the text
// between the second and the third '#'. False when either is missing.
struct DevicePathParts {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string instance;
};
bool ParseDevicePath(const std::string& path, DevicePathParts* parts);

}  // namespace kovo

#pragma once
// The driver-side channel of the monitor: a Unix-domain stream socket in place of the window
// messages that the driver side sends to the status window. Wire forms: channel_protocol.h.
//
// The answer is written once the handler has returned, so the sender waits as for a sent window
// message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "statusmon/engine/channel_protocol.h"
#include "statusmon/engine/channel_socket.h"
#include "statusmon/engine/messages.h"

namespace kovo::smon {

// Receives the requests of every connection.
class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;
  // Called on the connection's own thread, one request of that connection at a time; calls
  // for different connections may overlap (so a handler blocked in a modal dialog does not
  // stop other connections from reaching it). The returned value is sent as the answer.
  virtual int64_t Handle(const ChannelRequest& request) = 0;
  // Called on the same thread once the answer has been written (or could not be written
  // because the peer went away). The place to end the program after the OK command, so that
  // the sender has its answer first.
  virtual void AfterAnswer(const ChannelRequest& /*request*/, int64_t /*result*/) {}
  // Loop servers only: true takes the request to be answered later through
  // ChannelServer::Answer(ticket, ...), so that a long wait (an error dialog) holds no loop of
  // its own; false hands it to Handle at once.
  virtual bool HandleLater(const ChannelRequest& /*request*/, uint64_t /*ticket*/) { return false; }
  // The peer of a request taken by HandleLater closed its connection before the answer.
  virtual void PeerGone(uint64_t /*ticket*/) {}
};

// The folder of the sockets: KOVO_STATUSMON_DIR, else "kovo-statusmon" in the user's runtime
// folder (UserRuntimeDirectory).
std::string ChannelDirectory();
// The monitor's command line keeps this many characters of the printer's and the port's names.
inline constexpr size_t kPrinterNameChars = 127;
inline constexpr size_t kPortNameChars = 31;
// The monitor's window title "PRINTER :: PORT" for a printer and port as the driver side knows
// them: both are cut to the command line's capacities first, so that the monitor and its senders
// derive the same title (and socket name) from the same names.
std::string MonitorTitle(std::string_view printerName, std::string_view portName);
// The socket's file name: the title with every byte outside A-Z a-z 0-9 . _ - written as %XX
// (upper-case hex), then ".sock". A title whose name would pass 80 bytes, more than a socket
// address can reach, keeps its first bytes and ends in "~" and a 16-digit hex digest of the title.
std::string ChannelFileName(std::string_view windowTitle);
// ChannelDirectory() + "/" + ChannelFileName(windowTitle).
std::string ChannelPath(std::string_view windowTitle);

// A served connection may stay open while it is quiet, but one that has not finished its first
// request, or that stops in the middle of one, is closed after this long.
inline constexpr uint32_t kIdleTimeoutMs = 10000;
// Open connections at most. Over the cap, a loop server closes its oldest peer that has not
// sent a byte yet to make room, or else the newcomer; a server with threads closes the newcomer.
// Either is closed without an answer.
inline constexpr size_t kMaxConnections = 64;

// An event loop that serves the channel on its own thread (ChannelServer::StartInLoop). Every
// call comes from that thread.
class ChannelLoop {
 public:
  virtual ~ChannelLoop() = default;
  // Report each time fd can be read, through ChannelServer::OnReadable, until Unwatch(fd).
  virtual void Watch(int fd) = 0;
  // Pause (false) or resume (true) the reports of a watched fd.
  virtual void Enable(int fd, bool on) = 0;
  // Forget fd; it is closed right after.
  virtual void Unwatch(int fd) = 0;
  // Call ChannelServer::SweepIdle about every periodMs from now on (a loop that never does
  // leaves idle peers open).
  virtual void StartSweep(uint32_t /*periodMs*/) {}
};

// The server. Start opens the socket and an accept thread; every connection gets its own thread.
// Peers are accepted when they run as our own user or root; any other peer is closed without an
// answer. A malformed or oversized request closes its connection and
// never reaches the handler; message numbers other than WM_COPYDATA, WM_KOVO_PRINTER and
// WM_COMMAND are answered 0 without reaching it.
class ChannelServer {
 public:
  ChannelServer();
  ~ChannelServer();  // Stop()
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Serves ChannelPath(windowTitle). The folder is created 0700 when missing and must be a real
  // folder owned by us with no group or other access. Refuses (false, *error set) when a live
  // server already answers at that path; a stale socket file of ours is replaced. The handler
  // must outlive the server (or Stop()).
  bool Start(const std::string& windowTitle, ChannelHandler* handler, std::string* error);
  // The same at an explicit path (its folder is checked the same way).
  bool StartAtPath(const std::string& path, ChannelHandler* handler, std::string* error);
  // The same, served on the loop's thread instead of by threads of its own: the handler runs
  // there, inside OnReadable, so a request reaches it with one thread switch instead of two. A
  // loop nested in the handler (a modal dialog) keeps serving the other connections; a request
  // that arrives in pieces waits without blocking the loop. Stop() belongs on the loop's thread.
  bool StartInLoop(const std::string& windowTitle, ChannelHandler* handler, ChannelLoop* loop,
                   std::string* error);
  bool StartInLoopAtPath(const std::string& path, ChannelHandler* handler, ChannelLoop* loop,
                         std::string* error);
  // The loop's report that fd can be read.
  void OnReadable(int fd);
  // The loop's periodic call: closes the connections idle past the time-out.
  void SweepIdle();
  // Sends the answer of a request taken by HandleLater; false when its peer has gone (or the
  // server stopped). Call on the loop's thread.
  bool Answer(uint64_t ticket, int64_t result);

  // Stops accepting, removes the socket file, shuts every connection down and waits for every
  // connection thread to end, including a handler call in progress: do not call it from a
  // thread that such a call is waiting for. Safe to call twice and from AfterAnswer (it then
  // does not wait for the calling connection's own thread).
  void Stop();
  // Stops accepting and removes the socket file at once, without waiting (any thread, e.g. a
  // signal watcher); Stop() or the destructor finishes the job.
  void Close();

  bool Running() const;
  // True once Close() or Stop() began: a handler that waits on another thread may give up.
  bool Stopping() const;
  const std::string& Path() const;
  // Connections currently open (for tests and diagnostics).
  size_t ConnectionCount() const;

  // For tests: the idle time-out and the cap (defaults kIdleTimeoutMs, kMaxConnections); take
  // effect at the next Start.
  void SetLimits(uint32_t idleTimeoutMs, size_t maxConnections);

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace kovo::smon

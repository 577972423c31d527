#pragma once
// The driver side's end of the monitor's channel: connects to the monitor of one spooler
// printer and sends it state records, events and the OK command, waiting for each answer.

#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_fd.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/state_info.h"

namespace kovo::smon {

enum class SendStatus {
  kOk,            // answered; *result holds the answer
  kNotConnected,  // Connect* has not succeeded
  kTooLarge,      // payload over 65536 bytes; nothing was sent
  kSendFailed,    // the request could not be written (the monitor went away)
  kClosed,        // the monitor closed the connection without an answer
  kTimeout,       // no answer within the time-out; the connection is closed
};

const char* SendStatusName(SendStatus s);

class DriverSideClient {
 public:
  // Waits for an answer without limit: an error dialog waits for the user.
  static constexpr int kNoTimeout = -1;

  DriverSideClient() = default;
  ~DriverSideClient();
  DriverSideClient(const DriverSideClient&) = delete;
  DriverSideClient& operator=(const DriverSideClient&) = delete;

  // Connects to the monitor whose window title is "printer :: port" (the names cut as the
  // monitor's command line cuts them). A monitor that is still starting is waited for up to
  // timeoutMs (0: one try). Only the user's own monitor is trusted: the socket's folder must be
  // a private folder of the user (mode 0700) and the server must run as the user.
  bool Connect(const std::string& printerName, const std::string& portName, int timeoutMs,
               std::string* error);
  bool ConnectPath(const std::string& socketPath, int timeoutMs, std::string* error);
  void Close();
  bool Connected() const { return m_fd.valid(); }

  // Time-out for each answer in milliseconds (kNoTimeout by default).
  void SetAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

  SendStatus Send(const ChannelRequest& request, int64_t* result);
  // WM_COPYDATA 0x6F with a record (or any leading part of one, or raw bytes).
  SendStatus SendStateInfo(std::span<const uint8_t> record, int64_t* result);
  SendStatus SendStateInfo(const StateInfo& info, int64_t* result);
  // WM_KOVO_PRINTER with code and value.
  SendStatus SendEvent(uint32_t code, int64_t value, int64_t* result);
  // The OK command that ends the monitor.
  SendStatus SendOk(int64_t* result);

  // The socket, for tests that need to write malformed bytes themselves.
  int Fd() const { return m_fd.get(); }

 private:
  UniqueFd m_fd;
  int m_answerTimeoutMs = kNoTimeout;
};

}  // namespace kovo::smon

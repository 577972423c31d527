/*
 * Talks to one status monitor over a Unix stream socket. ConnectPath retries until a deadline,
 * checks the socket's folder before each try and the peer after connecting, and keeps the
 * descriptor only when both checks pass. Send writes one encoded request and reads a fixed-size
 * answer. Any failed write or read closes the descriptor, so later sends report kNotConnected
 * until the next connect. The helpers only fill a ChannelRequest for Send.
 */
#include "statusmon/driverside/client.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/clock.h"
#include "statusmon/engine/command_line.h"
#include "statusmon/engine/stream_io.h"

namespace kovo::smon {

const char* SendStatusName(SendStatus s) {
  switch (s) {
    case SendStatus::kOk:
      return "ok";
    case SendStatus::kNotConnected:
      return "not connected";
    case SendStatus::kTooLarge:
      return "payload too large";
    case SendStatus::kSendFailed:
      return "send failed";
    case SendStatus::kClosed:
      return "closed without an answer";
    case SendStatus::kTimeout:
      return "no answer in time";
  }
  // Reached only for a value outside the enum.
  return "?";
}

DriverSideClient::~DriverSideClient() {
  Close();
}

void DriverSideClient::Close() {
  m_fd.reset();
}

bool DriverSideClient::Connect(const std::string& printerName, const std::string& portName,
                               int timeoutMs, std::string* error) {
  return ConnectPath(ChannelPath(MonitorTitle(printerName, portName)), timeoutMs, error);
}

bool DriverSideClient::ConnectPath(const std::string& socketPath, int timeoutMs,
                                   std::string* error) {
  // Closing first leaves the client disconnected whenever this connect fails.
  Close();
  // A negative time-out counts as 0, which gives a single try; with 5000 the loop retries every 20
  // ms for about five seconds.
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    std::string why;
    bool missing = false;
    // Only the user's own monitor may see the job's records and choose the error answers.
    if (!SocketFolderTrusted(socketPath, &missing, &why) && !missing) {
      if (error) *error = "refusing to connect to " + socketPath + ": " + why;
      return false;
    }
    // Each try uses a new socket; a failed one is closed when fd goes out of scope at the end of
    // the loop.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
      if (error) *error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    // When the socket file is missing, connect is not tried and the error is taken as ENOENT.
    if (!missing && ConnectUnix(fd.get(), socketPath)) {
      // A peer that fails the check ends the call at once, without a retry.
      if (!ServerTrusted(fd.get(), &why)) {
        if (error) *error = "refusing to talk to " + socketPath + ": " + why;
        return false;
      }
      m_fd = std::move(fd);
      return true;
    }
    const int err = missing ? ENOENT : errno;
    // Missing or not yet listening: the monitor may still be starting.
    const bool retry = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
    if (!retry || MonotonicMs() >= deadline) {
      if (error) *error = "cannot connect to " + socketPath + ": " + std::strerror(err);
      return false;
    }
    usleep(20 * 1000);
  }
}

SendStatus DriverSideClient::Send(const ChannelRequest& request, int64_t* result) {
  if (!m_fd) return SendStatus::kNotConnected;
  // An over-long payload is refused before anything is written, and the connection stays open.
  if (request.payload.size() > kMaxPayload) return SendStatus::kTooLarge;
  const std::vector<uint8_t> wire = EncodeRequest(request);
  if (!WriteFull(m_fd.get(), wire.data(), wire.size())) {
    Close();
    return SendStatus::kSendFailed;
  }
  std::array<uint8_t, kAnswerSize> answer{};
  const ReadResult read =
      ReadFull(m_fd.get(), answer.data(), answer.size(), {.totalMs = m_answerTimeoutMs});
  // Closing here means a late answer can never be read as the answer to the next request.
  if (read != ReadResult::kOk) {
    Close();
    return read == ReadResult::kTimeout ? SendStatus::kTimeout : SendStatus::kClosed;
  }
  if (result) *result = DecodeAnswer(answer);
  return SendStatus::kOk;
}

SendStatus DriverSideClient::SendStateInfo(std::span<const uint8_t> record, int64_t* result) {
  ChannelRequest r;
  r.message = WM_COPYDATA;
  r.wparam = kCopyDataStateInfo;
  r.payload.assign(record.begin(), record.end());
  return Send(r, result);
}

SendStatus DriverSideClient::SendStateInfo(const StateInfo& info, int64_t* result) {
  const StateInfoBytes bytes = BuildStateInfo(info);
  return SendStateInfo(std::span<const uint8_t>(bytes), result);
}

SendStatus DriverSideClient::SendEvent(uint32_t code, int64_t value, int64_t* result) {
  ChannelRequest r;
  r.message = WM_KOVO_PRINTER;
  r.wparam = code;
  r.lparam = value;
  return Send(r, result);
}

SendStatus DriverSideClient::SendOk(int64_t* result) {
  ChannelRequest r;
  r.message = WM_COMMAND;
  r.wparam = IDOK;
  return Send(r, result);
}

}  // namespace kovo::smon

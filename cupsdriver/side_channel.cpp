/*
 * Serves CUPS's side channel on a thread of its own, answering queries for the device ID, state,
 * connection and bidirectional support from fields the job sets under a mutex. A drain request is
 * not answered there. The thread sets a flag and writes a byte to a wake pipe, and the print core
 * later calls Answer once the output has gone. Stop writes to a stop pipe, which ends the thread's
 * poll so the thread can be joined.
 */
#include "cupsdriver/side_channel.h"

#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kovo::cups {

namespace {

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

void CloseBoth(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

bool SideChannel::Start() {
  struct stat st {};
  // A second start is refused, and so is a side-channel descriptor that is missing or not a
  // socket.
  if (m_thread.joinable() || fstat(CUPS_SC_FD, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (pipe2(m_stop, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseBoth(m_stop);
    return false;
  }
  // Signals (cupsd's SIGTERM) are the job's: they must interrupt its waits, so the thread is
  // born with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  m_thread = std::thread([this] { Serve(); });
  // The thread keeps the full block it was created with, and restoring the old mask at once leaves
  // the calling thread's signals unchanged.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

void SideChannel::Stop() {
  if (m_thread.joinable()) {
    const char x = 'x';
    if (write(m_stop[1], &x, 1) < 0) {
    }
    m_thread.join();
  }
  CloseBoth(m_stop);
  CloseBoth(m_wake);
}

void SideChannel::SetDeviceId(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_deviceId = id;
}

void SideChannel::SetState(int cupsScState) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_state = cupsScState;
}

void SideChannel::SetConnected(bool connected) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_connected = connected;
}

void SideChannel::Answer(bool drained) {
  // exchange clears the flag in one step, so a second call finds it false and writes nothing.
  // Draining the wake pipe keeps an old byte from waking a later wait.
  if (!m_drain.exchange(false)) return;
  Drain(m_wake[0]);
  cupsSideChannelWrite(CUPS_SC_CMD_DRAIN_OUTPUT,
                       drained ? CUPS_SC_STATUS_OK : CUPS_SC_STATUS_IO_ERROR, nullptr, 0, 1.0);
}

void SideChannel::Serve() {
  for (;;) {
    pollfd p[2] = {{CUPS_SC_FD, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    // A poll error, EINTR included, just polls again. A byte on the stop pipe, or an error on the
    // channel, ends the thread.
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    cups_sc_command_t command = CUPS_SC_CMD_NONE;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    char data[2048];
    int length = sizeof data;
    if (cupsSideChannelRead(&command, &status, data, &length, 1.0) != 0) {
      // The filters' end of the channel is gone.
      if (p[0].revents & POLLHUP) return;
      continue;
    }
    std::string answer;
    status = CUPS_SC_STATUS_OK;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      switch (command) {
        case CUPS_SC_CMD_GET_DEVICE_ID:
          answer = m_deviceId;
          if (answer.empty()) status = CUPS_SC_STATUS_NOT_IMPLEMENTED;
          break;
        case CUPS_SC_CMD_GET_STATE:
          // The state and connection answers are one byte each, the value cast to char.
          answer.assign(1, static_cast<char>(m_state));
          break;
        case CUPS_SC_CMD_GET_CONNECTED:
          answer.assign(1,
                        static_cast<char>(m_connected ? CUPS_SC_CONNECTED : CUPS_SC_NOT_CONNECTED));
          break;
        case CUPS_SC_CMD_GET_BIDI:
          // Nothing the printer says comes back to the filters.
          answer.assign(1, static_cast<char>(CUPS_SC_BIDI_NOT_SUPPORTED));
          break;
        case CUPS_SC_CMD_DRAIN_OUTPUT: {
          m_drain = true;
          const char x = 'x';
          if (write(m_wake[1], &x, 1) < 0) {
          }
          // continue skips the reply at the end of the loop, because the drain is answered later
          // through Answer.
          continue;
        }
        default:
          status = CUPS_SC_STATUS_NOT_IMPLEMENTED;
          break;
      }
    }
    cupsSideChannelWrite(command, status, answer.data(), static_cast<int>(answer.size()), 1.0);
  }
}

}  // namespace kovo::cups

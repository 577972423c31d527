// A Pipe over a connected stream socket: the virtual USB bus and TCP printers. Transfers behave
// as bulk transfers do: a write completes when every byte is out, a read completes with what
// the printer has sent so far (at most the length asked).

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "usblink/transport.h"

namespace kovo {

namespace {

// Keeps one transfer slot per direction, indexed by IoDir (0 read, 1 write). Start tries the
// transfer at once without blocking, Wait pumps it further whenever poll reports the socket ready,
// and Result or a new Start clears the slot.
class SocketPipe final : public Pipe {
 public:
  explicit SocketPipe(int fd) : m_fd(fd) {}
  // Owns the descriptor and closes it here; a negative value is never closed.
  ~SocketPipe() override {
    if (m_fd >= 0) close(m_fd);
  }

  IoStatus StartWrite(const uint8_t* data, uint32_t len, uint32_t* done) override {
    *done = 0;
    // Slot 1 matches IoDir::kWrite; starting a write throws away whatever the slot held, counted
    // or not.
    Op& op = m_op[1];
    op = Op{};
    // A zero-length write completes at once and leaves the slot inactive.
    if (len == 0) return IoStatus::kOk;
    op.wbuf = data;
    op.len = len;
    op.active = true;
    // A broken connection leaves the slot complete and failed, so Wait returns 0 and Result
    // reports kFailed.
    if (!PumpWrite(op)) return Fail(op);
    // Finished within the first attempt: the count goes out through *done and the slot is cleared.
    // For example, a 100-byte write the socket takes whole returns kOk with 100.
    if (op.complete) {
      *done = op.count;
      op = Op{};
      return IoStatus::kOk;
    }
    return IoStatus::kPending;
  }

  IoStatus StartRead(uint8_t* buf, uint32_t len, uint32_t* done) override {
    *done = 0;
    // Slot 0 is the read slot; a read completes as soon as any bytes are there, so a 512-byte read
    // that finds 20 waiting returns kOk with 20.
    Op& op = m_op[0];
    op = Op{};
    if (len == 0) return IoStatus::kOk;
    op.rbuf = buf;
    op.len = len;
    op.active = true;
    if (!PumpRead(op)) return Fail(op);
    if (op.complete) {
      *done = op.count;
      op = Op{};
      return IoStatus::kOk;
    }
    return IoStatus::kPending;
  }

  uint32_t Wait(IoDir dir, uint32_t timeoutMs) override {
    Op& op = m_op[static_cast<int>(dir)];
    // There is nothing to wait for when no transfer is outstanding or it has already ended.
    if (!op.active || op.complete) return 0;
    // The deadline is fixed once, so repeated polls after EINTR or after progress without
    // completion all share one time budget.
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
      uint64_t now = MonotonicMs();
      // Once the deadline has passed, poll gets 0 and only checks readiness.
      int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
      struct pollfd p {
        m_fd, static_cast<short>(dir == IoDir::kRead ? POLLIN : POLLOUT), 0
      };
      int r = poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      // On a poll time-out or a poll error other than EINTR, the transfer stays outstanding and
      // 258, the interface's time-out value, is returned.
      if (r <= 0) return op.complete ? 0 : 258;
      // A write may need several ready signals before every byte is out; a read ends with its
      // first bytes.
      bool ok = dir == IoDir::kRead ? PumpRead(op) : PumpWrite(op);
      if (!ok) {
        op.failed = true;
        op.complete = true;
      }
      if (op.complete) return 0;
      // The last pass used a zero wait, so a time-out is reported instead of polling again.
      if (left == 0) return 258;
    }
  }

  IoStatus Result(IoDir dir, uint32_t* done) override {
    Op& op = m_op[static_cast<int>(dir)];
    *done = op.count;
    // A slot never started, or already cleared by Start or an earlier Result, reports kFailed with
    // a count of 0.
    if (!op.active) return IoStatus::kFailed;
    if (!op.complete) return IoStatus::kIncomplete;
    IoStatus st = op.failed ? IoStatus::kFailed : IoStatus::kOk;
    // Clearing the slot means each completed transfer is reported once.
    op = Op{};
    return st;
  }

  // A cancelled transfer ends as failed and keeps its count for the next Result.
  void Cancel() override {
    // No socket call is made here; only the slots change.
    for (Op& op : m_op)
      if (op.active && !op.complete) {
        op.failed = true;
        op.complete = true;
      }
  }

  // Blocks until every byte is sent; MSG_NOSIGNAL turns a closed peer into an EPIPE error instead
  // of a signal.
  IoStatus WriteBlocking(const uint8_t* data, uint32_t len, uint32_t* done) override {
    *done = 0;
    while (*done < len) {
      ssize_t k = send(m_fd, data + *done, len - *done, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      // The poll result is not checked; the send that follows reports any error.
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p {
          m_fd, POLLOUT, 0
        };
        poll(&p, 1, -1);
        continue;
      }
      // A send that returns 0 counts as a broken pipe, so the loop cannot spin.
      if (k <= 0) {
        m_err = k < 0 ? errno : EPIPE;
        return IoStatus::kFailed;
      }
      *done += static_cast<uint32_t>(k);
    }
    return IoStatus::kOk;
  }

  IoStatus ReadBlocking(uint8_t* buf, uint32_t len, uint32_t* done) override {
    *done = 0;
    // Needed because a zero-length recv returns 0, which would be taken for a closed connection.
    if (len == 0) return IoStatus::kOk;
    for (;;) {
      ssize_t k = recv(m_fd, buf, len, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p {
          m_fd, POLLIN, 0
        };
        poll(&p, 1, -1);
        continue;
      }
      // recv returns 0 when the peer has closed; that is recorded as ECONNRESET.
      if (k <= 0) {
        m_err = k < 0 ? errno : ECONNRESET;
        return IoStatus::kFailed;
      }
      *done = static_cast<uint32_t>(k);
      return IoStatus::kOk;
    }
  }

  int LastError() const override { return m_err; }
  int Id() const override { return m_fd; }

 private:
  // active lasts from Start until Result clears the slot, complete is set once the transfer ends
  // or is cancelled, failed is set when it ended in error, and count holds the bytes moved.
  struct Op {
    bool active = false;
    bool complete = false;
    bool failed = false;
    const uint8_t* wbuf = nullptr;
    uint8_t* rbuf = nullptr;
    uint32_t len = 0;
    uint32_t count = 0;
  };

  // Called only when the first attempt inside a Start finds the connection broken.
  IoStatus Fail(Op& op) {
    // The transfer was refused at the start; its result reports the failure.
    op.failed = true;
    op.complete = true;
    return IoStatus::kFailed;
  }

  // Sends what the socket takes now; false on a broken connection.
  bool PumpWrite(Op& op) {
    while (op.count < op.len) {
      // MSG_DONTWAIT keeps each send from blocking even on a blocking descriptor, so Start and
      // Wait return on time.
      ssize_t k = send(m_fd, op.wbuf + op.count, op.len - op.count, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k < 0 && errno == EINTR) continue;
      // The socket is full: the transfer stays pending with what was sent so far.
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (k <= 0) {
        m_err = k < 0 ? errno : EPIPE;
        return false;
      }
      op.count += static_cast<uint32_t>(k);
    }
    op.complete = true;
    return true;
  }

  // Takes what has arrived; false when the printer closed the connection or it broke.
  bool PumpRead(Op& op) {
    for (;;) {
      // Each attempt receives into the start of the buffer, and one successful recv ends the
      // transfer.
      ssize_t k = recv(m_fd, op.rbuf, op.len, MSG_DONTWAIT);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (k <= 0) {
        m_err = k < 0 ? errno : ECONNRESET;
        return false;
      }
      op.count = static_cast<uint32_t>(k);
      op.complete = true;
      return true;
    }
  }

  int m_fd;
  // errno of the last failure; later successes do not reset it.
  int m_err = 0;
  Op m_op[2];
};

}  // namespace

// Takes ownership of fd; the pipe closes it when destroyed.
std::unique_ptr<Pipe> MakeSocketPipe(int fd) {
  return std::make_unique<SocketPipe>(fd);
}

}  // namespace kovo

/*
 * Implements CUsbLink's transfer loops, its cross-process I/O right, and opening and closing a
 * printer by path or by TCP address. WriteData and ReadData split a request into pieces of at most
 * m_dwMaxTransfer bytes and pass each to SingleWrite or SingleRead. Those either block (time-out
 * 0) or start an asynchronous Pipe transfer, Wait for it, and turn the Pipe's status into a
 * one-byte result code. Opening runs CreatePipes and then TakeRightOrClose, which opens the named
 * lock through EnableMutex; WaitIORight and ReleaseIORight lock and unlock it around exchanges.
 * CloseUsb drops the pipes and parks a lock that is still held in m_heldRight, so that a reopen
 * under the same name takes it back.
 */
#include "usblink/usb_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "model/model_table.h"
#include "platform/osversion.h"

namespace kovo {

namespace {

// Consecutive attempts that complete at once with nothing before a transfer gives up.
constexpr int kMaxEmptyCompletions = 64;

// Handle number for logs; 0 when the pipe is absent.
int PipeId(const std::shared_ptr<Pipe>& p) {
  return p ? p->Id() : 0;
}

// Pointer for the 0x%08X log fields; on 64-bit builds only its low 32 bits appear.
uint32_t Addr32(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

CUsbLink::CUsbLink(Backend* backend)
    : m_wOSVersion(GetWindowsVersionCode()), m_backend(backend ? backend : &DefaultBackend()) {
  // The version code picks the piece size: 4096 bytes when it is 5, 0x40000 otherwise. WriteData
  // and ReadData never hand one transfer more than this.
  m_dwMaxTransfer = m_wOSVersion == 5 ? 4096 : 0x40000;
}

CUsbLink::~CUsbLink() {
  CloseUsb();
  // CloseUsb may park a still-held right in m_heldRight; resetting it here lets that lock go with
  // the link.
  m_heldRight.reset();
}

// ---------------------------------------------------------------------------------------------
// Data path

uint8_t CUsbLink::WriteData(const uint8_t* data, uint32_t length, uint32_t* written) {
  m_log.Message(
      2, "Begin CUsbLink::WriteData, dwBytesToWrite = %d, m_hPipeW = %d, m_dwTimeOutW = %d,\n",
      length, PipeId(m_hPipeW), m_dwTimeOutW);
  *written = 0;
  if (!data) return kRcNoWriteBuffer;
  // A network link bypasses the pipes entirely.
  if (m_bUseTcpip) return NetWriteData(data, length, written);
  if (!m_hPipeW) return kRcWritePipeClosed;
  uint8_t code = kRcWritten;
  uint32_t remaining = length;
  const uint8_t* pos = data;
  int empty = 0;
  // Example: 0x50000 bytes with the 0x40000 limit go out as 0x40000 and then 0x10000, each through
  // its own SingleWrite; a piece only partly sent continues from where it stopped.
  while (remaining > 0) {
    uint32_t n = std::min(remaining, m_dwMaxTransfer);
    m_log.HexDump(5, pos, n, kHexOut);
    uint32_t k = 0;
    code = SingleWrite(m_hPipeW, pos, n, &k, m_OverlappedW, m_dwTimeOutW);
    *written += k;
    m_log.Message(2,
                  "CUsbLink::WriteData(), SingleWrite() return 0x%02X, dwWriteLen = %d, "
                  "BytesWritten = %d, dwWriteAmount = %d,\n",
                  code, n, k, *written);
    // An attempt that moved nothing and reported an error ends the loop with that code; one that
    // moved bytes goes on even if its code is an error.
    if (k == 0 && code != kRcWritten && code != kRcWritePartial) break;
    // Zero-byte completions reported as success are tolerated up to kMaxEmptyCompletions in a row;
    // any progress resets the run.
    if (k == 0 && ++empty >= kMaxEmptyCompletions) {
      code = *written == 0 ? kRcWriteNothing : kRcWritePartial;
      break;
    }
    if (k != 0) empty = 0;
    pos += k;
    remaining -= k;
  }
  // Only the first 256 bytes are dumped at level 1; for longer transfers the totals line follows.
  m_log.HexDump(1, data, std::min<uint32_t>(*written, 256), kHexOut);
  if (*written > 256) m_log.Message(1, "     dwDataLen = %d, dwSendRtrn = %d,\n", length, *written);
  // The code is the last piece's code or the give-up code; a length of 0 returns kRcWritten with
  // nothing written.
  return code;
}

uint8_t CUsbLink::ReadData(uint8_t* buffer, uint32_t length, uint32_t* read) {
  m_log.Message(2,
                "Begin CUsbLink::ReadData, dwBytesToRead = %d, m_hPipeR = %d, m_dwTimeOutR = %d,\n",
                length, PipeId(m_hPipeR), m_dwTimeOutR);
  *read = 0;
  if (!buffer) return kRcNoReadBuffer;
  if (m_bUseTcpip) return NetReadData(buffer, length, read);
  if (!m_hPipeR) return kRcReadPipeClosed;
  // Cleared so that bytes past what arrives read as zero.
  std::memset(buffer, 0, length);
  uint8_t code = kRcRead;
  uint32_t remaining = length;
  uint8_t* pos = buffer;
  int empty = 0;
  // Keeps reading until the whole length has arrived: a 100-byte request answered with 40 and then
  // 60 returns kRcRead with 100.
  while (remaining > 0) {
    uint32_t n = std::min(remaining, m_dwMaxTransfer);
    uint32_t k = 0;
    code = SingleRead(m_hPipeR, pos, n, &k, m_OverlappedR, m_dwTimeOutR);
    m_log.Message(
        2, "CUsbLink::ReadData:: SingleRead() return 0x%02X, dwReadLen = %d, BytesRead = %d\n",
        code, n, k);
    *read += k;
    // A failed attempt that brought nothing ends the loop with its code and whatever arrived
    // before.
    if (k == 0 && code != kRcRead && code != kRcReadShort) break;
    if (k == 0 && ++empty >= kMaxEmptyCompletions) {
      code = kRcReadNothing;
      break;
    }
    if (k != 0) empty = 0;
    pos += k;
    remaining -= k;
  }
  m_log.HexDump(1, buffer, std::min<uint32_t>(*read, 256), kHexIn);
  return code;
}

// Sends one piece. With timeOut 0 the write blocks until done. Otherwise it is started
// asynchronously and repeated on what is left, each attempt waiting at most timeOut ms. It stops
// once five zero-byte completions have been counted and a further attempt still falls short.
uint8_t CUsbLink::SingleWrite(std::shared_ptr<Pipe>& pipe, const uint8_t* data, uint32_t length,
                              uint32_t* written, Overlapped& ov, uint32_t timeOut) {
  *written = 0;
  if (!pipe) return kRcNullHandle;

  if (timeOut == 0) {
    uint32_t k = 0;
    if (pipe->WriteBlocking(data, length, &k) == IoStatus::kOk) {
      *written = k;
      return kRcWritten;
    }
    m_log.Message(3, "CUsbLink::SingleWrite, WriteFile return false, GetLastError = %d,\n",
                  pipe->LastError());
    m_log.Message(3,
                  "Parameters:: hPipeW = %d, lpOutData = 0x%08X, dwLen = %d, dwWriteAmount = %d\n",
                  pipe->Id(), Addr32(data), length, k);
    // Any blocking failure cancels and drops this field's pipe reference, so later calls on it
    // return kRcNullHandle until the link is reopened; when both fields share one pipe, the other
    // field keeps it.
    pipe->Cancel();
    pipe.reset();
    return kRcWriteFailed;
  }

  ov = Overlapped{};
  uint8_t code = kRcWritten;
  uint32_t retry = 0;
  uint32_t remaining = length;
  const uint8_t* pos = data;
  uint32_t k = 0;
  for (;;) {
    m_log.Message(3,
                  "CUsbLink::SingleWrite, before WriteFile(hPipeW=%d), dwLen = %d, dwTimeOut = %d, "
                  "lpOutData = 0x%08X\n",
                  pipe->Id(), remaining, timeOut, Addr32(pos));
    k = 0;
    IoStatus st = pipe->StartWrite(pos, remaining, &k);
    // Completed without waiting: the count is added and kRcWritten is returned.
    if (st == IoStatus::kOk) {
      *written += k;
      return code;
    }
    // A refused start is still waited for and queried, so its Result decides the final code; only
    // kInvalidFunction returns at once.
    if (st != IoStatus::kPending) {
      code = kRcWriteRefused;
      m_log.Message(
          3, "CUsbLink::SingleWrite, WriteFile return not ERROR_IO_PENDING, GetLastError = %d,\n",
          pipe->LastError());
      m_log.Message(3,
                    "Parameters:: hPipeW = %d, lpOutData = 0x%08X, dwLen = %d, dwWriteAmount = %d, "
                    "&Overlap = 0x%08X,\n",
                    pipe->Id(), Addr32(pos), remaining, *written, Addr32(&ov));
      if (st == IoStatus::kInvalidFunction) {
        pipe->Cancel();
        return kRcWriteRefused;
      }
    }
    // The value Wait returns is only logged; Result decides the outcome.
    uint32_t waited = pipe->Wait(IoDir::kWrite, timeOut);
    m_log.Message(3, "CUsbLink::SingleWrite, WaitForSingleObject return = %d,\n", waited);
    st = pipe->Result(IoDir::kWrite, &k);
    if (st == IoStatus::kIncomplete) {
      // The count is final only once the cancel has ended the transfer.
      pipe->Cancel();
      st = pipe->Result(IoDir::kWrite, &k);
    }
    // A CRC status maps to kRcWriteCrc, and any other non-OK status, kIncomplete after the cancel
    // included, maps to kRcWriteFailed.
    if (st != IoStatus::kOk) {
      // Bytes this attempt got out before it failed are gone too: the count says so.
      *written += k;
      m_log.Message(3,
                    "CUsbLink::SingleWrite, GetOverlapResult return false, dwWritten = %d, "
                    "dwLastError = %d, dwRetry = %d\n",
                    k, pipe->LastError(), retry);
      m_log.HexDump(3, pos, std::min<uint32_t>(10, remaining), kHexOut);
      pipe->Cancel();
      return st == IoStatus::kCrcError ? kRcWriteCrc : kRcWriteFailed;
    }
    *written += k;
    m_log.Message(3,
                  "CUsbLink::SingleWrite, GetOverlapResult return true, dwWriteAmount = %d, "
                  "dwLastError = %d\n",
                  *written, pipe->LastError());
    // All of this attempt's bytes are out. Example: 1000 bytes sent as 600 and then 400 return
    // kRcWritten with 1000, provided fewer than five empty retries were counted.
    if (remaining == 0 || k == remaining) {
      if (retry < 5) return code;
      break;
    }
    if (retry >= 5) break;
    // Only attempts that moved nothing count against the limit; a partial attempt just advances.
    if (k == 0) ++retry;
    pos += k;
    remaining -= k;
    k = 0;
  }
  // Nothing went out at all gives kRcWriteNothing; some bytes but not all gives kRcWritePartial.
  if (*written == 0) {
    pipe->Cancel();
    return kRcWriteNothing;
  }
  if (*written < length) return kRcWritePartial;
  return code;
}

// Receives one piece with a single transfer and no retry; the blocking path matches SingleWrite's,
// dropping this field's pipe on failure.
uint8_t CUsbLink::SingleRead(std::shared_ptr<Pipe>& pipe, uint8_t* buffer, uint32_t length,
                             uint32_t* read, Overlapped& ov, uint32_t timeOut) {
  *read = 0;
  if (!pipe) return kRcNullHandle;
  std::memset(buffer, 0, length);

  if (timeOut == 0) {
    uint32_t k = 0;
    if (pipe->ReadBlocking(buffer, length, &k) == IoStatus::kOk) {
      *read = k;
      return kRcRead;
    }
    m_log.Message(3, "CUsbLink::SingleRead, ReadFile return false, GetLastError = %d,\n",
                  pipe->LastError());
    m_log.Message(3, "Parameters:: hPipeR = %d, lpInData = %d, dwLen = %d, dwReadAmount = %d\n",
                  pipe->Id(), Addr32(buffer), length, k);
    pipe->Cancel();
    pipe.reset();
    return kRcReadFailed;
  }

  ov = Overlapped{};
  m_log.Message(3,
                "Begin CUsbLink::SingleRead(), before ReadFile(), hPipeR = %d, dwLen = %d, "
                "dwReadAmount = %d\n",
                pipe->Id(), length, *read);
  IoStatus st = pipe->StartRead(buffer, length, read);
  // A read completed at once returns kRcRead even when fewer bytes than asked arrived; only a
  // waited completion is classed as short below.
  if (st == IoStatus::kOk) return kRcRead;
  m_log.Message(3, "CUsbLink::SingleRead(), after ReadFile(), dwLastError = %d\n",
                pipe->LastError());
  uint8_t code = kRcRead;
  // As in SingleWrite, a refused start still goes through Wait and Result; kRcReadRefused survives
  // only when Result then reports success.
  if (st != IoStatus::kPending) {
    code = kRcReadRefused;
    m_log.Message(3,
                  "CUsbLink::SingleRead(), ReadFile() return not ERROR_IO_PENDING, GetLastError = "
                  "%d, \nParameters:: hPipeR = %d, lpInData = %d, dwLen = %d, dwReadAmount = %d, "
                  "&Overlap = 0x%08X,\n",
                  pipe->LastError(), pipe->Id(), Addr32(buffer), length, *read, Addr32(&ov));
  }
  uint32_t waited = pipe->Wait(IoDir::kRead, timeOut);
  m_log.Message(3, "CUsbLink::SingleRead, WaitForSingleObject return = %d\n", waited);
  st = pipe->Result(IoDir::kRead, read);
  bool timedOut = false;
  if (st == IoStatus::kIncomplete) {
    // What arrived before the time-out is known only once the cancel has ended the transfer.
    pipe->Cancel();
    st = pipe->Result(IoDir::kRead, read);
    // The count is kept for a time-out but set to 0 for a CRC error or any failure not caused by
    // the wait running out.
    timedOut = st != IoStatus::kCrcError;
  }
  if (st != IoStatus::kOk) {
    if (!timedOut) *read = 0;
    m_log.Message(3, "CUsbLink::SingleRead, GetOverlapResult return false, dwLastError = %d,\n",
                  pipe->LastError());
    pipe->Cancel();
    return st == IoStatus::kCrcError ? kRcReadCrc : kRcReadFailed;
  }
  // A zero-length request always gives kRcRead. A completed read of nothing cancels and gives
  // kRcReadNothing, and 20 bytes of 512 give kRcReadShort.
  if (length != 0) {
    if (*read == 0) {
      pipe->Cancel();
      code = kRcReadNothing;
    } else if (*read < length) {
      code = kRcReadShort;
    }
  }
  m_log.Message(
      3, "CUsbLink::SingleRead, GetOverlapResult return true, dwReadAmount = %d, dwError = %d\n",
      *read, pipe->LastError());
  return code;
}

void CUsbLink::CancelPendingIo() {
  if (m_hPipeR) m_hPipeR->Cancel();
  // When both fields share one pipe it is cancelled once; Cancel covers both directions.
  if (m_hPipeW && m_hPipeW != m_hPipeR) m_hPipeW->Cancel();
}

uint32_t CUsbLink::DiscardInput(uint32_t quietMs) {
  uint8_t scratch[512];
  uint32_t total = 0;
  // At most 1024 reads of 512 bytes, so no more than 512 KiB are dropped per call; the loop stops
  // at the first empty read, or when the read pipe has been dropped.
  for (int i = 0; i < 1024 && m_hPipeR; ++i) {
    uint32_t k = 0;
    // A quietMs of 0 becomes 1 ms, because a time-out of 0 would make SingleRead block.
    SingleRead(m_hPipeR, scratch, sizeof(scratch), &k, m_OverlappedR, quietMs ? quietMs : 1);
    if (k == 0) break;
    total += k;
  }
  return total;
}

void CUsbLink::SetTimeOut(uint32_t readMs, uint32_t writeMs) {
  // A value of 0 selects blocking transfers. CreatePipes opens a pipe asynchronously only when its
  // time-out is nonzero, so a change between zero and nonzero takes full effect at the next open.
  m_dwTimeOutR = readMs;
  m_dwTimeOutW = writeMs;
}

// ---------------------------------------------------------------------------------------------
// The I/O right

std::string CUsbLink::IoRightName(const std::string& symbolicLink) {
  std::string name = "Global\\";
  // Links of four characters or fewer give just the prefix.
  if (symbolicLink.size() <= 4) return name;
  for (size_t i = 4; i < symbolicLink.size(); ++i) {
    char c = symbolicLink[i];
    if (c == '\\') continue;
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

std::string CUsbLink::CanonicalAddress(const std::string& address) {
  // The connection reads the address as inet_aton does (octal, hexadecimal and short forms):
  // the lock must name the printer the connection reaches, however it was written.
  // inet_aton would stop at a blank and take what follows for a comment.
  const bool numeric = !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'x' || c == 'X';
  });
  in_addr a{};
  if (!numeric || inet_aton(address.c_str(), &a) == 0) return address;
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? std::string(text) : address;
}

namespace {

// A network printer's right is named after the address the connection reached, so that a host
// name and each way of writing its address share one right; before a connection, after the
// address as written.
std::string NetRightAddress(int socketFd, const std::string& address) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  char text[INET_ADDRSTRLEN];
  // getpeername succeeds only on a connected socket; on failure or a non-IPv4 peer, the written
  // address is used.
  if (socketFd >= 0 && getpeername(socketFd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
      peer.sin_family == AF_INET && inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
    return text;
  return CUsbLink::CanonicalAddress(address);
}

}  // namespace

uint32_t CUsbLink::EnableMutex(bool enable) {
  // Disabling unlocks and closes the current lock; a right parked in m_heldRight is left alone.
  if (!enable) {
    m_bEnableMutex = false;
    if (m_hMutexRW) {
      m_hMutexRW->Unlock();
      m_hMutexRW.reset();
    }
    return 0;
  }
  m_bEnableMutex = true;
  // A network printer's right is named after its address.
  const std::string& source = m_bUseTcpip ? m_szIP : m_szSymbolicLink;
  // Nothing to do when a lock is already open, or when there is no link or address yet.
  if (m_hMutexRW || source.empty()) return 0;
  std::string name = m_bUseTcpip ? "Global\\" + NetRightAddress(m_socket_fd, m_szIP)
                                 : IoRightName(m_szSymbolicLink);
  // A right that CloseUsb parked under the same name is taken back rather than opening a second
  // handle.
  if (m_heldRight && m_heldRight->Name() == name) {
    m_hMutexRW = std::move(m_heldRight);
    return 0;
  }
  // A right parked under another name is dropped before the new lock opens.
  m_heldRight.reset();
  auto lock = std::make_unique<NamedLock>();
  int err = lock->Open(name);
  // The lock's error text is reported and its code returned; m_hMutexRW stays empty.
  if (err != 0) {
    ReportNoRight(lock->Error());
    return static_cast<uint32_t>(err);
  }
  m_hMutexRW = std::move(lock);
  return 0;
}

bool CUsbLink::WaitIORight() {
  if (m_bEnableMutex && m_hMutexRW && !m_hMutexRW->Lock()) {
    // Exchanging without the right would interleave frames with other processes: the pipes are
    // closed instead, so the exchange fails and the caller's relink opens everything afresh.
    ReportNoRight(m_hMutexRW->Error());
    CloseUsb();
    return false;
  }
  // The USB interface is claimed for as long as the right is held, so processes take turns.
  for (Pipe* p : {m_hPipeR.get(), m_hPipeW != m_hPipeR ? m_hPipeW.get() : nullptr}) {
    const int err = p ? p->OnRightTaken() : 0;
    if (err != 0)
      m_log.Message(
          1, "CUsbLink::WaitIORight, the printer is in use by another program, error = %d\n", err);
  }
  return true;
}

void CUsbLink::ReportNoRight(const std::string& why) {
  // The log names the symbolic link even on network links, while stderr names the address for
  // them.
  m_log.Message(1, "CUsbLink: no I/O right for %s: %s\n", m_szSymbolicLink.c_str(), why.c_str());
  std::fprintf(stderr, "kovo: no I/O right for %s: %s\n",
               m_bUseTcpip ? m_szIP.c_str() : m_szSymbolicLink.c_str(), why.c_str());
}

uint32_t CUsbLink::TakeRightOrClose(uint32_t code) {
  // Only a full open takes the right; partial opens have already been closed by CreatePipes.
  if (code == kOpenOk && EnableMutex(true) != 0) {
    // Without the right this link would talk over other processes' exchanges.
    CloseUsb();
    code = kOpenNoPipe;
  }
  // A right parked by CloseUsb while it was held has no owner once the reopen fails.
  if (code != kOpenOk) m_heldRight.reset();
  return code;
}

bool CUsbLink::ReleaseIORight() {
  // The pipes give up their claim before the lock is unlocked, so the next holder of the right
  // finds the device free.
  for (Pipe* p : {m_hPipeR.get(), m_hPipeW != m_hPipeR ? m_hPipeW.get() : nullptr})
    if (p) p->OnRightReleased();
  if (m_bEnableMutex && m_hMutexRW) m_hMutexRW->Unlock();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Opening on a known path (choosing a printer by model and instance is in discovery.cpp)

void CUsbLink::CloseUsb() {
  if (m_bUseTcpip) CloseTcpip();
  m_bOpen = false;
  if (m_hPipeW == m_hPipeR) m_hPipeW.reset();
  m_hPipeR.reset();
  m_hPipeW.reset();
  // Closing the handle of a mutex this thread owns does not release it; the owner keeps the
  // right until it releases it through a handle opened again, or goes away.
  if (m_hMutexRW && m_hMutexRW->Held()) m_heldRight = std::move(m_hMutexRW);
  // Drops a lock that is not held; a held one has already moved to m_heldRight.
  m_hMutexRW.reset();
}

uint32_t CUsbLink::CreatePipes() {
  auto openOne = [&](uint32_t timeOut) -> std::shared_ptr<Pipe> {
    int err = 0;
    std::unique_ptr<Pipe> p = m_backend->Open(m_szSymbolicLink, timeOut != 0, &err);
    return std::shared_ptr<Pipe>(std::move(p));
  };
  bool openedR = false, openedW = false;
  // Bit 1 of m_byOpenMode opens the read pipe, and bit 2 opens the write pipe.
  if (m_byOpenMode & 1) {
    // Closed before the new open: a device that allows one claim at a time refuses otherwise.
    if (m_hPipeW == m_hPipeR) m_hPipeW.reset();
    m_hPipeR.reset();
    m_hPipeR = openOne(m_dwTimeOutR);
    openedR = m_hPipeR != nullptr;
  }
  if (m_byOpenMode & 2) {
    m_hPipeW.reset();
    // A version code of 5 or more shares the read handle; a lower one opens a second handle with
    // the write time-out.
    if (m_wOSVersion >= 5) {
      // One handle serves both directions.
      m_hPipeW = m_hPipeR;
      openedW = openedR;
    } else {
      m_hPipeW = openOne(m_dwTimeOutW);
      openedW = m_hPipeW != nullptr;
    }
  }
  // Every requested direction must be open; otherwise everything is closed, and kOpenSomePipes
  // tells a partial success apart from kOpenNoPipe.
  bool all = (!(m_byOpenMode & 1) || openedR) && (!(m_byOpenMode & 2) || openedW);
  if (all) {
    m_bOpen = true;
    return kOpenOk;
  }
  CloseUsb();
  return (openedR || openedW) ? kOpenSomePipes : kOpenNoPipe;
}

uint32_t CUsbLink::OpenUsb() {
  if (m_bUseTcpip) return NetOpen(false);
  m_byOpenMode = 3;
  // Both directions are opened, and taking the right sets m_bEnableMutex after a successful open.
  return TakeRightOrClose(CreatePipes());
}

uint32_t CUsbLink::ReOpenUsb() {
  if (m_bUseTcpip) return NetOpen(true);
  CloseUsb();
  uint32_t code = CreatePipes();
  // The right is taken again only while it is enabled; a link that disabled it reopens without it.
  return m_bEnableMutex ? TakeRightOrClose(code) : code;
}

uint32_t CUsbLink::OpenUsbByLink(const std::string& symbolicLink, const ModelTable& table) {
  m_szSymbolicLink = symbolicLink;
  uint16_t vid = 0, pid = 0;
  uint32_t model = 0;
  if (ParseVidPid(symbolicLink, &vid, &pid))
    model = table.ModelByUsbId(static_cast<uint32_t>(vid) << 16 | pid);
  // An unknown or unparsable ID clears m_dwModelSN and opens nothing.
  if (model == 0) {
    m_dwModelSN = 0;
    return kOpenNoModel;
  }
  m_dwModelSN = model;
  char buf[32];
  // Four-digit upper-case hex, for example "VID_04B8&PID_0005".
  std::snprintf(buf, sizeof(buf), "VID_%04X&PID_%04X", vid, pid);
  m_szVIDPID = buf;
  return OpenUsb();
}

uint32_t CUsbLink::OpenTcp(const std::string& ip, int port) {
  // m_bUseTcpip stays set, so later data, reopen and close calls take the network paths.
  m_bUseTcpip = true;
  m_szIP = ip;
  m_nPort = port;
  return OpenUsb();
}

}  // namespace kovo

// The public face of the emulator: Server, Printer controls and SteppedClock.

#include <algorithm>
#include <chrono>

#include "model/model_table.h"
#include "printersim/sim_internal.h"
#include "usblink/transport.h"

namespace kovo::sim {

// --- Server ---

Server::Server(Clock* clock) : m_impl(std::make_unique<ServerImpl>(clock)) {}
// Stops the implementation before m_impl is destroyed, so whatever Stop winds down still runs
// against a live ServerImpl.
Server::~Server() {
  m_impl->Stop();
}
bool Server::Start(const std::string& busDir, std::string* err) {
  return m_impl->Start(busDir, err);
}
void Server::Stop() {
  m_impl->Stop();
}
const std::string& Server::BusDir() const {
  return m_impl->m_busDir;
}
Printer* Server::AddPrinter(const PrinterConfig& cfg, std::string* err) {
  // Both add paths go through one ServerImpl::Add; the flag false with an empty address and port 0
  // marks a printer reached through a socket in the bus folder rather than over TCP.
  return m_impl->Add(cfg, false, "", 0, err);
}
Printer* Server::AddTcpPrinter(const PrinterConfig& cfg, const std::string& addr, uint16_t port,
                               std::string* err) {
  return m_impl->Add(cfg, true, addr, port, err);
}
std::vector<Printer*> Server::Printers() {
  // The handles are collected under m_mu, but the caller then uses each Printer's own methods, and
  // each of those takes the same lock again, one call at a time.
  std::lock_guard<std::mutex> lk(m_impl->m_mu);
  std::vector<Printer*> v;
  for (auto& p : m_impl->m_printers) v.push_back(p->handle.get());
  return v;
}
Printer* Server::Find(const std::string& serial) {
  std::lock_guard<std::mutex> lk(m_impl->m_mu);
  // Linear search; the first printer with a matching serial wins. HandleControlLine reports "no
  // printer with serial" when this returns nullptr.
  for (auto& p : m_impl->m_printers)
    if (p->cfg.serial == serial) return p->handle.get();
  return nullptr;
}
void Server::Tick() {
  m_impl->Tick();
}
bool Server::Quiet() {
  return m_impl->Quiet();
}
uint64_t Server::IoRightViolations() const {
  return m_impl->Violations();
}

// --- Printer ---

#define LOCK std::lock_guard<std::mutex> lk(m_s->m_mu)

uint32_t Printer::Model() const {
  // Every Printer accessor takes the server-wide mutex m_s->m_mu, so printer state is read and
  // written under the same lock as the server's own work on it.
  LOCK;
  return m_p->cfg.model;
}
std::string Printer::Serial() const {
  LOCK;
  return m_p->cfg.serial;
}
std::string Printer::SocketName() const {
  LOCK;
  return m_s->SocketName(*m_p);
}
std::string Printer::SocketPath() const {
  LOCK;
  // A TCP printer has no socket file, so its path is empty; otherwise the path is the bus folder,
  // a slash and the socket name.
  return m_p->tcp ? std::string() : m_s->m_busDir + "/" + m_s->SocketName(*m_p);
}
std::string Printer::DevicePath() const {
  LOCK;
  // The device path is the socket name between a fixed prefix and kPrinterClassGuid; unlike
  // SocketPath it is built for TCP printers too.
  return std::string("\\\\?\\usb#") + m_s->SocketName(*m_p) + "#" + kPrinterClassGuid;
}
uint16_t Printer::TcpPort() const {
  LOCK;
  // Port 0 means not a TCP printer; the control command List relies on this to show the socket
  // name instead.
  return m_p->tcp ? m_p->tcpPort : 0;
}
std::string Printer::FwVersion() const {
  LOCK;
  return m_p->cfg.fwVersion;
}
void Printer::SetFwVersion(const std::string& v) {
  LOCK;
  m_p->cfg.fwVersion = v;
}
std::string Printer::UsbControllerVersion() const {
  LOCK;
  return m_p->cfg.usbControllerVersion;
}

void Printer::SetStatusBytes(uint8_t b0, uint8_t b1, uint8_t b2) {
  LOCK;
  m_p->status[0] = b0;
  m_p->status[1] = b1;
  m_p->status[2] = b2;
}
void Printer::SetAlert(uint16_t group, uint32_t errorState, std::span<const uint8_t> detail,
                       bool persist) {
  // The payload starts with the byte 1 and then the low 24 bits of errorState, most significant
  // first; the top byte is dropped. For 0x80104 this gives 01 08 01 04, then the detail bytes,
  // then zeros up to 16 bytes in all. A longer payload is kept whole.
  std::vector<uint8_t> pl = {1, static_cast<uint8_t>(errorState >> 16),
                             static_cast<uint8_t>(errorState >> 8),
                             static_cast<uint8_t>(errorState)};
  pl.insert(pl.end(), detail.begin(), detail.end());
  if (pl.size() < 16) pl.resize(16, 0);
  // SetAlert itself takes no lock, so it can hand over to SetAlertPayload, which locks once.
  SetAlertPayload(group, pl, persist);
}
void Printer::SetAlertPayload(uint16_t group, std::span<const uint8_t> payload, bool persist) {
  LOCK;
  // operator[] creates the slot when the group has none, so a new alert replaces any earlier one
  // in the same group.
  AlertSlot& s = m_p->alerts[group];
  s.payload.assign(payload.begin(), payload.end());
  s.persist = persist;
}
void Printer::ClearAlert(uint16_t group) {
  LOCK;
  m_p->alerts.erase(group);
}
void Printer::ClearAlerts() {
  LOCK;
  m_p->alerts.clear();
}
void Printer::SetBusyPolls(uint32_t n) {
  LOCK;
  m_p->busyPolls = n;
}
void Printer::SetBusyForMs(uint32_t ms) {
  LOCK;
  m_p->busyUntil = m_s->Now() + m_s->Dur(ms);
  // A busyUntil of 0 is what PowerCycle writes to clear the deadline, so a deadline that lands
  // exactly on 0 is moved to 1 to stay set.
  if (m_p->busyUntil == 0) m_p->busyUntil = 1;
}
void Printer::SetSpcStatus(uint16_t errorState, uint8_t status1, uint8_t status2, uint8_t bank1,
                           uint8_t bank2) {
  LOCK;
  m_p->spcError = errorState;
  m_p->spcStatus1 = status1;
  m_p->spcStatus2 = status2;
  m_p->spcBank1 = bank1;
  m_p->spcBank2 = bank2;
}
void Printer::SetRegionCode(uint8_t code) {
  LOCK;
  m_p->cfg.regionCode = code;
}
void Printer::SetPrintedCount(uint32_t count) {
  LOCK;
  m_p->cfg.printedCount = count;
}
void Printer::SetErdcBits(uint8_t byte22, uint8_t byte23) {
  LOCK;
  m_p->cfg.erdcByte22 = byte22;
  m_p->cfg.erdcByte23 = byte23;
}
void Printer::SetJobQueueAnswer(uint16_t jobId, std::span<const uint8_t> payload) {
  LOCK;
  m_p->jobQueue[jobId].assign(payload.begin(), payload.end());
}
void Printer::SetQueuedJobs(std::span<const QueuedJob> jobs) {
  LOCK;
  std::vector<uint8_t>& v = m_p->queuedJobs;
  v.clear();
  if (jobs.empty()) return;
  // The count is stored in one byte, so at most 255 jobs are kept. Each job adds four bytes: 0,
  // number high, number low, state; job 0x0102 in state 3 alone gives 01 00 01 02 03. An empty
  // list leaves no bytes at all, not even a count.
  size_t n = std::min<size_t>(jobs.size(), 255);
  v.push_back(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    v.push_back(0);
    v.push_back(static_cast<uint8_t>(jobs[i].number >> 8));
    v.push_back(static_cast<uint8_t>(jobs[i].number));
    v.push_back(jobs[i].state);
  }
}
void Printer::SetRibbonPanel(char letter) {
  LOCK;
  m_p->ribbonPanel = letter;
}
void Printer::SetBusyAfter(uint16_t cmd, uint32_t polls, uint32_t ms) {
  LOCK;
  // Zero polls and zero milliseconds together remove the rule for that command instead of storing
  // an empty one.
  if (polls == 0 && ms == 0)
    m_p->busyAfter.erase(cmd);
  else
    m_p->busyAfter[cmd] = {polls, ms};
}
void Printer::SetCompensationTable(std::span<const uint8_t> table, char version) {
  LOCK;
  m_p->cfg.compTable.assign(table.begin(), table.end());
  m_p->cfg.compVersion = version;
  // The cursor restarts at 0 so the new table is read from its beginning.
  m_p->compCursor = 0;
}
void Printer::SetAnswer(uint16_t cmd, std::span<const uint8_t> payload) {
  LOCK;
  m_p->answers[cmd].assign(payload.begin(), payload.end());
}
void Printer::ClearAnswer(uint16_t cmd) {
  LOCK;
  m_p->answers.erase(cmd);
}
void Printer::SetNvram(uint32_t addr, uint8_t value) {
  LOCK;
  // Addresses are masked to 16 bits on write and on read alike, so 0x12345 and 0x2345 name the
  // same byte.
  m_p->nvram[addr & 0xFFFF] = value;
}
uint8_t Printer::Nvram(uint32_t addr) const {
  LOCK;
  return m_p->nvram[addr & 0xFFFF];
}

void Printer::Unplug() {
  LOCK;
  // Disarms any pending timed return from UnplugFor or PowerCycle, so a plain unplug stays until
  // Replug.
  m_p->replugArmed = false;
  m_s->Unplug(*m_p);
}
void Printer::Replug() {
  {
    LOCK;
    m_p->neverBack = false;
    m_p->replugArmed = false;
    if (m_p->burnPending) {
      // Coming back by hand ends a burn as the timer would have.
      m_p->replugArmed = true;
      // A replugAt of 0 is already due, so the Tick below takes the timer's path for the pending
      // burn.
      m_p->replugAt = 0;
    } else {
      m_s->Plug(*m_p, nullptr);
    }
  }
  // The locked block has ended, so Tick and Wake run without m_mu held; the Tick handles a return
  // that is due now rather than at the next scheduled tick.
  m_s->Tick();
  m_s->Wake();
}
void Printer::UnplugFor(uint32_t ms) {
  {
    LOCK;
    m_s->Unplug(*m_p);
    m_p->replugArmed = true;
    // The return time is in the server's clock, Now plus the delay converted by Dur; the server's
    // tick performs the replug once that time is reached.
    m_p->replugAt = m_s->Now() + m_s->Dur(ms);
  }
  m_s->Wake();
}
void Printer::PowerCycle(uint32_t offMs) {
  {
    LOCK;
    PrinterState& p = *m_p;
    m_s->Unplug(p);
    // A power cycle clears the injected state (busy, alerts, stall, answer faults, open image,
    // armed burn, table cursor) but keeps the config, canned answers, NVRAM, frames and
    // statistics.
    p.busyPolls = 0;
    p.busyUntil = 0;
    p.busyForEver = false;
    p.alerts.clear();
    p.stalled = false;
    p.dropN = p.cutN = p.garbleN = 0;
    p.openImage = -1;
    p.burnArmed = false;
    p.compCursor = 0;
    p.replugArmed = true;
    p.replugAt = m_s->Now() + m_s->Dur(offMs);
  }
  m_s->Wake();
}
void Printer::NeverComeBack() {
  LOCK;
  // Only Replug clears neverBack again; a timed return is disarmed here as well.
  m_p->neverBack = true;
  m_p->replugArmed = false;
  m_s->Unplug(*m_p);
}
void Printer::SetStalled(bool stalled) {
  LOCK;
  m_p->stalled = stalled;
}
void Printer::DropNextAnswers(uint32_t n) {
  LOCK;
  m_p->dropN = n;
}
void Printer::CutNextAnswers(uint32_t n, uint32_t keepBytes) {
  LOCK;
  m_p->cutN = n;
  m_p->cutKeep = keepBytes;
}
void Printer::GarbleNextAnswers(uint32_t n) {
  LOCK;
  m_p->garbleN = n;
}
void Printer::FailFlashAt(FlashStep step, uint32_t nth, FaultMode mode, uint32_t errorState) {
  LOCK;
  // nth counts from now on.
  uint32_t base = m_p->stepCount[static_cast<size_t>(step)];
  // nth is added to the number of times the step has already been seen, and 0 counts as 1. With
  // two announces already seen, nth 3 fails the fifth announce.
  m_p->stepFaults.push_back({step, base + std::max<uint32_t>(nth, 1), mode, errorState});
}
void Printer::ClearFaults() {
  LOCK;
  m_p->stalled = false;
  // Busy polls, busy deadline and alerts are left as they are; only the fault injections and the
  // endless busy state are reset.
  m_p->dropN = m_p->cutN = m_p->garbleN = 0;
  m_p->busyForEver = false;
  m_p->stepFaults.clear();
}

void Printer::ErrorAfterPage(uint64_t n, uint16_t group, uint32_t errorState) {
  LOCK;
  m_p->errorAfterPage = n;
  m_p->errorGroup = group;
  m_p->errorState = errorState;
}
PrintDataStats Printer::PrintData() const {
  LOCK;
  return m_p->print;
}
std::vector<uint8_t> Printer::PrintBytes() const {
  LOCK;
  return m_p->printKept;
}
void Printer::ClearPrintData() {
  LOCK;
  m_p->print = PrintDataStats{};
  m_p->printKept.clear();
  // shrink_to_fit also hands back the memory the kept print bytes held, not just their length.
  m_p->printKept.shrink_to_fit();
}

std::vector<ReceivedFrame> Printer::Frames() const {
  LOCK;
  return {m_p->frames.begin(), m_p->frames.end()};
}
void Printer::ClearFrames() {
  LOCK;
  m_p->frames.clear();
  // Counts are reset together with the frames, so CountOf starts from 0 again.
  m_p->counts.clear();
}
uint32_t Printer::CountOf(uint16_t cmd) const {
  LOCK;
  auto it = m_p->counts.find(cmd);
  return it == m_p->counts.end() ? 0 : it->second;
}
std::vector<ReceivedFrame> Printer::FramesOf(uint16_t cmd) const {
  LOCK;
  std::vector<ReceivedFrame> v;
  for (const ReceivedFrame& f : m_p->frames)
    if (f.cmd == cmd) v.push_back(f);
  return v;
}
std::vector<ReceivedImage> Printer::Images() const {
  LOCK;
  return m_p->images;
}
void Printer::ClearImages() {
  LOCK;
  m_p->images.clear();
  m_p->openImage = -1;
  // Clearing the images also forgets any image still being received and the session start.
  m_p->sessionStart = 0;
}
std::vector<std::string> Printer::ProtocolErrors() const {
  LOCK;
  return m_p->protoErrors;
}
std::vector<std::string> Printer::IoRightLog() const {
  LOCK;
  return m_p->ioLog;
}
PrinterStats Printer::Stats() const {
  LOCK;
  return m_p->stats;
}
bool Printer::WaitPresent(bool want, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lk(m_s->m_mu);
  // Waits on the server's condition variable with m_mu held while the predicate is checked; true
  // at once if the printer is already in the wanted state, false if the timeout passes without it.
  return m_s->m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_p->present == want; });
}
bool Printer::WaitBurns(uint32_t n, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lk(m_s->m_mu);
  // Both conditions must hold: enough burns counted and the printer present again after them.
  return m_s->m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_p->stats.burns >= n && m_p->present; });
}

#undef LOCK

// --- SteppedClock ---

void SteppedClock::Attach(Server* s) {
  std::lock_guard<std::mutex> lk(m_mu);
  m_servers.push_back(s);
}
void SteppedClock::Detach(Server* s) {
  std::lock_guard<std::mutex> lk(m_mu);
  // Erase-remove drops every entry of this server, should it have been attached more than once.
  m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), s), m_servers.end());
}
void SteppedClock::SleepMs(uint32_t ms) {
  // With a stepped clock, sleeping moves virtual time forward instead of blocking.
  Advance(ms);
}
void SteppedClock::Advance(uint64_t ms) {
  // Time moves first, so every attached server's Tick sees the new time; the list is walked under
  // m_mu, so Attach and Detach wait until all ticks are done.
  m_v.Advance(ms);
  std::lock_guard<std::mutex> lk(m_mu);
  for (Server* s : m_servers) s->Tick();
}

}  // namespace kovo::sim

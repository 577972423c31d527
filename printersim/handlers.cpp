// The printer's answers: framed and alternative command sets, flash write, burning, timers.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "model/model_groups.h"
#include "model/model_table.h"
#include "model/printer_constants.h"
#include "model/wire_rules.h"
#include "printersim/sim_internal.h"
#include "protocol/velcmd.h"

namespace kovo::sim {

namespace {

// Delay before a printer that failed a flash step with the unplug mode comes back on the bus. It
// goes through Dur like the other delays.
constexpr uint32_t kUnplugFaultMs = 2000;
// Every alert payload built here is padded to this many bytes, and a group with no stored slot
// answers with this many zeros.
constexpr size_t kAlertPayloadMin = 16;

// Writes a length byte and then at most room bytes of s. For example, "1.23" with room 24 becomes
// 04 '1' '.' '2' '3'. Longer text is cut, and the length byte counts only the bytes actually
// written.
void PutText(std::vector<uint8_t>& v, const std::string& s, size_t room) {
  size_t n = std::min(s.size(), room);
  v.push_back(static_cast<uint8_t>(n));
  v.insert(v.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Fixed part of 33 bytes: "KOVO" at 0 to 3, model at 6, 1 at 7, big-endian resolution at 8 and 9
// when the model table has a row, zeros elsewhere. Three length-prefixed texts and the trailer 00
// 01 follow it. An empty configured product name falls back to the table's short name.
std::vector<uint8_t> ProductInfo(const PrinterState& p) {
  const ModelTable& t = ModelTable::Updater();
  std::vector<uint8_t> v(33, 0);
  memcpy(v.data(), "KOVO", 4);
  v[6] = static_cast<uint8_t>(p.cfg.model);
  v[7] = 1;
  if (const ModelRow* r = t.Row(p.cfg.model)) {
    v[8] = static_cast<uint8_t>(r->resolution >> 8);
    v[9] = static_cast<uint8_t>(r->resolution);
  }
  std::string name = p.cfg.productName.empty() ? t.ShortName(p.cfg.model) : p.cfg.productName;
  PutText(v, name, 64);
  PutText(v, p.cfg.fwVersion, 24);
  PutText(v, p.cfg.productText3, 27);
  v.push_back(0x00);
  v.push_back(0x01);
  return v;
}

// Both forms start 01 00 28. Card printers get a 13-byte payload with byte 22 at index 3 and byte
// 23 at index 5. Every other model gets 29 bytes with them at 19 and 20.
std::vector<uint8_t> ErdcPayload(const PrinterState& p) {
  if (IsCardPrinter(p.cfg.model)) {
    // Record bytes 22, 32, 23, 29, 33, 28, 20, 34, 35, 31 follow the word.
    std::vector<uint8_t> v(13, 0);
    v[0] = 0x01;
    v[2] = 0x28;
    v[3] = p.cfg.erdcByte22;
    v[5] = p.cfg.erdcByte23;
    return v;
  }
  std::vector<uint8_t> v(29, 0);
  v[0] = 0x01;
  v[2] = 0x28;
  v[19] = p.cfg.erdcByte22;  // record bytes 16 to 23 are payload 13 to 20
  v[20] = p.cfg.erdcByte23;
  return v;
}

// Status byte and bit that announce an alert group.
bool AlertBit(uint16_t group, int* byte, uint8_t* bit) {
  // byte indexes the 3-byte status answer of RDS_RSS. Groups without a case return false, so they
  // never change the status bytes.
  switch (group) {
    case kAlert040A:
      *byte = 1, *bit = 0x01;
      return true;
    case kAlert0405:
      *byte = 1, *bit = 0x02;
      return true;
    case kAlert0403:
      *byte = 1, *bit = 0x08;
      return true;
    case kAlert0407:
      *byte = 2, *bit = 0x02;
      return true;
    case kAlert0408:
      *byte = 2, *bit = 0x04;
      return true;
    case kAlert0406:
      *byte = 2, *bit = 0x08;
      return true;
    default:
      return false;
  }
}

// Reads two hex characters at offset at. It returns 0 when fewer than two remain, and strtoul
// stops at the first non-hex character. Example: "01.20" gives 0x01 at 0 and 0x20 at 3.
uint8_t HexByte(const std::string& s, size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<uint8_t>(strtoul(s.substr(at, 2).c_str(), nullptr, 16));
}

// Up to four bytes from at, taken as characters. The result is shorter when d ends earlier.
std::string Ascii4(const std::vector<uint8_t>& d, size_t at) {
  std::string s;
  for (size_t i = at; i < at + 4 && i < d.size(); ++i) s.push_back(static_cast<char>(d[i]));
  return s;
}

}  // namespace

// Three sources, checked in order: the permanent flag, the poll counter, then the deadline (0
// means none). Each true answer from busyPolls uses one poll, so with busyPolls 2 the first two
// calls report busy and the third falls through to the deadline. Callers must call this once per
// status poll.
bool ServerImpl::StatusBusy(PrinterState& p) {
  if (p.busyForEver) return true;
  if (p.busyPolls) {
    --p.busyPolls;
    return true;
  }
  return p.busyUntil && Now() < p.busyUntil;
}

// Counts every occurrence of step s, starting at 1, whether or not faults are configured. A fault
// matches only when its nth equals this count, and it is erased once it fires. So (kDataBlock, nth
// 3) hits the third data block only.
bool ServerImpl::StepFault(PrinterState& p, FlashStep s, FaultMode* mode, uint32_t* err) {
  uint32_t n = ++p.stepCount[static_cast<size_t>(s)];
  for (auto it = p.stepFaults.begin(); it != p.stepFaults.end(); ++it) {
    if (it->step == s && it->nth == n) {
      *mode = it->mode;
      *err = it->errorState;
      p.stepFaults.erase(it);
      return true;
    }
  }
  return false;
}

// Builds the payload per command, then lets configured answers and busy-after rules override it.
// After that it applies an injected step fault, sends, and handles restarts. The error-state alert
// is stored last, after the answer has gone out.
void ServerImpl::HandleFramed(Conn& c) {
  PrinterState& p = *c.p;
  const std::vector<uint8_t>& par = c.params;
  // Flags 0x40 marks a request that expects no answer.
  bool answer = c.flags != 0x40;
  std::vector<uint8_t> pl;
  uint8_t hdr3 = 0;
  bool fault = false;
  bool restart = false;
  bool restartInPlace = false;
  FaultMode fmode = FaultMode::kNoAnswer;
  uint32_t ferr = 0;
  // Each case calls step at most once, so fault reflects only that command's own flash step.
  auto step = [&](FlashStep s) { fault = StepFault(p, s, &fmode, &ferr); };
  // Logs a length error and returns false. Cases that ignore the result, such as kCmdAsicRegister,
  // are still answered.
  auto need = [&](size_t k) {
    if (par.size() >= k) return true;
    char msg[96];
    snprintf(msg, sizeof msg, "wrong length: 0x%04X needs %zu parameter byte(s), got %zu", c.cmd, k,
             par.size());
    ProtoError(p, msg);
    return false;
  };

  switch (c.cmd) {
    case kCmdProductInfo:
      // The version-read and reopen steps only count after a burn; NewImage clears backFromBurn.
      if (p.backFromBurn) step(FlashStep::kVersionRead);
      pl = ProductInfo(p);
      break;
    case RESET_PRINTER:
    case EDM_ASC:
      // RESET_PRINTER restarts only when its first parameter byte is 1; EDM_ASC always does. With
      // resetOffMs 0 the restart happens in place. Either way, busy state and non-persistent
      // alerts are dropped.
      if (c.cmd == EDM_ASC || (par.size() >= 1 && par[0] == 1)) {
        step(FlashStep::kRestart);
        // A restart forgets what the printer was doing.
        restart = p.cfg.resetOffMs > 0;
        restartInPlace = !restart;
        p.busyPolls = 0;
        p.busyUntil = 0;
        for (auto it = p.alerts.begin(); it != p.alerts.end();)
          it = it->second.persist ? std::next(it) : p.alerts.erase(it);
      }
      break;
    case RDS_RSS: {
      if (p.backFromBurn) step(FlashStep::kReopen);
      // Starts from the raw status bytes and adds the bit of each alert group whose payload byte 0
      // is non-zero. The busy check comes last and sets bit 0x01 of byte 0, using up one busy
      // poll.
      uint8_t s[3] = {p.status[0], p.status[1], p.status[2]};
      for (auto& [g, slot] : p.alerts) {
        int b;
        uint8_t bit;
        if (!slot.payload.empty() && slot.payload[0] && AlertBit(g, &b, &bit)) s[b] |= bit;
      }
      if (StatusBusy(p)) s[0] |= 0x01;
      pl.assign(s, s + 3);
      break;
    }
    case kAlert0403:
    case kAlert0405:
    case kAlert0406:
    case kAlert0407:
    case kAlert0408:
    case kAlert040A: {
      // A stored slot is returned as is, and a non-persistent one is removed after this single
      // read. With no slot the answer is 16 zeros, and group 040A carries the ribbon panel letter
      // at byte 5.
      auto it = p.alerts.find(c.cmd);
      if (it != p.alerts.end()) {
        pl = it->second.payload;
        if (!it->second.persist) p.alerts.erase(it);
      } else {
        pl.assign(kAlertPayloadMin, 0);
        if (c.cmd == kAlert040A) pl[5] = static_cast<uint8_t>(p.ribbonPanel);
      }
      break;
    }
    case 0x040C:
      pl.assign(4, 0);
      break;
    case kCmdResetJob:
    case 0x8001:
    case kCmdCamRecoverE006:
    case kCmdCamRecoverE007:
    case kCmdAdfCamRecover:
    case kCmdCutPaper:
      pl.assign(2, 0);
      break;
    case kCmdJobQueue: {
      // The job id is parameter bytes 1 and 2, big-endian; fewer than 3 parameter bytes means job
      // 0. A per-job answer wins, then the whole held-jobs list, then 00 00.
      uint16_t job = par.size() >= 3 ? static_cast<uint16_t>(par[1] << 8 | par[2]) : 0;
      auto it = p.jobQueue.find(job);
      if (it != p.jobQueue.end())
        pl = it->second;
      else if (!p.queuedJobs.empty())
        pl = p.queuedJobs;
      else
        pl = {0, 0};
      break;
    }
    case ERDC_RS:
      pl = ErdcPayload(p);
      break;
    case kCmdPrintedCount:
      pl.resize(4);
      EncodePrintedCount(p.cfg.printedCount, pl.data());
      break;
    case 0x8008:
      pl.push_back(p.cfg.printerInfo0);
      pl.insert(pl.end(), p.cfg.colourTableText.begin(), p.cfg.colourTableText.end());
      break;
    case kCmdRegion:
      pl = {0, 0, p.cfg.regionCode, 0};
      break;
    case 0x800B:
      pl.assign(p.cfg.usbControllerVersion.begin(), p.cfg.usbControllerVersion.end());
      break;
    case 0x800E: {
      // Only the main version carries a length byte. The standalone text is appended raw after it.
      std::string first = "Main ver:" + p.cfg.fwVersion;
      PutText(pl, first, 200);
      if (!p.cfg.standaloneVersion.empty()) {
        std::string second = "Standalone ver:" + p.cfg.standaloneVersion;
        pl.insert(pl.end(), second.begin(), second.end());
      }
      break;
    }
    case kCmdAsicRegister:
      step(FlashStep::kRegister);
      // The check only logs; the answer stays empty either way.
      need(3);
      break;
    case ESD_SDS:
      step(FlashStep::kAnnounce);
      if (!need(1)) break;
      // An unclosed image is reported but left incomplete, and the new image is opened regardless.
      // The parameter byte is the image kind, and the write path is 0.
      if (p.openImage >= 0) {
        ProtoError(p, "missing end of data: image " + std::to_string(p.openImage) + " (kind " +
                          std::to_string(p.images[p.openImage].kind) +
                          ") not closed before the next announcement");
      }
      NewImage(p, par[0], 0, c.id);
      break;
    case 0x8308:
      step(FlashStep::kDataBlock);
      break;
    case 0x8307:
    case ExtWriteFlashEnd: {
      // 0x8307 closes only non-first-gen images and ExtWriteFlashEnd closes only first-gen ones. A
      // mismatch is reported as a missing announcement and the open image stays open.
      bool firstGen = c.cmd == ExtWriteFlashEnd;
      step(firstGen ? FlashStep::kExtEnd : FlashStep::kEndOfData);
      int img = p.openImage;
      if (img < 0 || (p.images[img].kind == kKindFirstGen) != firstGen) {
        char msg[64];
        snprintf(msg, sizeof msg, "end of data without announcement (0x%04X)", c.cmd);
        ProtoError(p, msg);
        break;
      }
      ReceivedImage& im = p.images[img];
      im.complete = true;
      p.openImage = -1;
      // An empty image is still marked complete and can arm the burn.
      if (im.data.empty())
        ProtoError(p, "wrong length: image " + std::to_string(img) + " is empty");
      // Only these kinds arm the burn, at now plus the grace time. RunTimers starts it when that
      // time is reached, and any NewImage in between disarms it, so a multi-image write burns
      // after the last image's grace.
      if (firstGen || im.kind == kKindFirmware || im.kind == kKindSlave ||
          im.kind == kKindUsbController) {
        p.burnArmed = true;
        p.burnAt = Now() + Dur(p.cfg.burnGraceMs);
        p.writerConn = c.id;
      }
      break;
    }
    case ExtWriteFlashStart:
      step(FlashStep::kExtStart);
      if (!need(1)) break;
      if (p.openImage >= 0)
        ProtoError(p, "missing end of data: image " + std::to_string(p.openImage) +
                          " not closed before a new flash write");
      NewImage(p, kKindFirstGen, par[0], c.id);
      break;
    case 0x8301:
      step(FlashStep::kExtData);
      break;
    case 0x8405:
      // The one-byte-address forms use par[0] alone; 0x8408 and 0x8409 take a big-endian 16-bit
      // address from the first two bytes.
      if (need(1)) pl = {p.nvram[par[0]]};
      break;
    case 0x8407:
      if (need(2)) p.nvram[par[0]] = par[1];
      break;
    case 0x8408:
      if (need(2)) pl = {p.nvram[static_cast<size_t>(par[0] << 8 | par[1])]};
      break;
    case 0x8409:
      if (need(3)) p.nvram[static_cast<size_t>(par[0] << 8 | par[1])] = par[2];
      break;
    case ERD_RTCV:  // the version letter in header byte 3 and payload byte 3
      // Also rewinds the table cursor, so the following 0xE028 reads start at the table's
      // beginning.
      hdr3 = static_cast<uint8_t>(p.cfg.compVersion);
      pl = {0x01, 0x00, 0x00, hdr3};
      p.compCursor = 0;
      break;
    case 0xE028: {
      // Returns up to compChunk bytes from the cursor. With a 10-byte table and chunk 4, reads
      // give 4, 4, 2, then 0 bytes, and the empty read rewinds the cursor.
      size_t left = p.cfg.compTable.size() - std::min(p.compCursor, p.cfg.compTable.size());
      size_t n = std::min<size_t>(left, p.cfg.compChunk);
      pl.assign(p.cfg.compTable.begin() + static_cast<std::ptrdiff_t>(p.compCursor),
                p.cfg.compTable.begin() + static_cast<std::ptrdiff_t>(p.compCursor + n));
      p.compCursor += n;
      if (n == 0) p.compCursor = 0;  // the next read starts over
      break;
    }
    default:
      break;
  }

  // A configured answer replaces only the payload. Side effects already done above, such as NVRAM
  // writes, image state or step counts, remain.
  if (auto it = p.answers.find(c.cmd); it != p.answers.end()) pl = it->second;
  // Busy-after only lengthens busy state: the poll count and the deadline each take the larger
  // value.
  if (auto it = p.busyAfter.find(c.cmd); it != p.busyAfter.end()) {
    p.busyPolls = std::max(p.busyPolls, it->second.polls);
    if (it->second.ms) p.busyUntil = std::max<uint64_t>(p.busyUntil, Now() + Dur(it->second.ms));
  }

  if (fault) {
    // noanswer suppresses this answer. garble and cut only raise the same per-printer counters the
    // control commands drop/cut/garble use, with cut keeping 3 bytes. The three version and error
    // modes do nothing here; kErrorState is handled after sending.
    switch (fmode) {
      case FaultMode::kNoAnswer:
        answer = false;
        break;
      case FaultMode::kGarble:
        p.garbleN++;
        break;
      case FaultMode::kCut:
        p.cutN++;
        p.cutKeep = 3;
        break;
      case FaultMode::kUnplug:
      case FaultMode::kNeverBack:
        // neverback leaves the printer off the bus for good; unplug schedules a replug
        // kUnplugFaultMs later.
        if (fmode == FaultMode::kNeverBack) {
          p.neverBack = true;
        } else {
          p.replugArmed = true;
          p.replugAt = Now() + Dur(kUnplugFaultMs);
        }
        Unplug(p);  // closes c: nothing below may touch it
        return;
      case FaultMode::kBusyForEver:
        p.busyForEver = true;
        break;
      case FaultMode::kErrorState:
      case FaultMode::kOldVersion:
      case FaultMode::kOtherVersion:
        break;
    }
  }
  // Sent before any restart handling, so the answer is on its way before the connections close.
  if (answer) SendFramed(c, pl, hdr3);
  // In-place restart of a TCP printer closes every connection. The ids are copied first because
  // CloseConn changes p.conns while it runs.
  if (restartInPlace && p.tcp) {
    // A network printer's restart ends every connection, even when it is back at once.
    std::vector<uint64_t> ids(p.conns.begin(), p.conns.end());
    for (uint64_t id : ids) CloseConn(id);  // closes c
    return;
  }
  // A restart with resetOffMs leaves the bus and comes back that many ms later. A bus printer
  // restarting in place does nothing further here.
  if (restart) {
    // The answer stays readable after the connection closes.
    p.replugArmed = true;
    p.replugAt = Now() + Dur(p.cfg.resetOffMs);
    Unplug(p);  // closes c
    return;
  }
  // Group 0405 gets 01 followed by the 24-bit state, big-endian, padded to 16 bytes and
  // persistent. For example, state 0x050001 gives 01 05 00 01 00 .... Because it is stored after
  // sending, this answer does not yet show it.
  if (fault && fmode == FaultMode::kErrorState) {
    uint8_t e[4] = {1, static_cast<uint8_t>(ferr >> 16), static_cast<uint8_t>(ferr >> 8),
                    static_cast<uint8_t>(ferr)};
    AlertSlot slot;
    slot.payload.assign(e, e + 4);
    slot.payload.resize(kAlertPayloadMin, 0);
    slot.persist = true;
    p.alerts[kAlert0405] = std::move(slot);
  }
}

// The response is a 10-byte header plus payload, and its length comes from the model's table plus
// extra. The header holds the command low byte at 0 and high byte at 4, the big-endian error at 2
// and 3, and the payload length little-endian at 8 and 9. A busy status poll forces status byte 1
// to 0x21.
void ServerImpl::HandleSpc(Conn& c) {
  PrinterState& p = *c.p;
  uint32_t extra = 0;
  uint32_t len = SpcResponseLength(p.cfg.model, c.cmd, &extra);
  std::vector<uint8_t> r(len + extra, 0);
  uint32_t payload = len - 10 + extra;
  bool busy = c.cmd == kSpcStatus && StatusBusy(p);
  r[0] = static_cast<uint8_t>(c.cmd);
  r[1] = busy ? 0x21 : p.spcStatus1;
  r[2] = static_cast<uint8_t>(p.spcError >> 8);
  r[3] = static_cast<uint8_t>(p.spcError);
  r[4] = static_cast<uint8_t>(c.cmd >> 8);
  r[7] = p.spcStatus2;
  r[8] = static_cast<uint8_t>(payload);
  r[9] = static_cast<uint8_t>(payload >> 8);
  uint8_t* pl = r.data() + 10;
  if (c.cmd == kSpcStatus) {
    uint32_t n = p.cfg.printedCount;
    // Here the printed count is plain little-endian at payload bytes 4 to 7, not the offset form
    // used by framed kCmdPrintedCount.
    for (int i = 0; i < 4; ++i) pl[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    // Model 71 keeps its two bank bytes at payload 35 and 43; every other model at 32 and 39.
    size_t b1 = p.cfg.model == 71 ? 35 : 32, b2 = p.cfg.model == 71 ? 43 : 39;
    pl[b1] = p.spcBank1;
    pl[b2] = p.spcBank2;
  } else if (c.cmd == kSpcFwVersion) {
    // "XX.YY": two hex bytes.
    pl[34] = HexByte(p.cfg.fwVersion, 0);
    pl[35] = HexByte(p.cfg.fwVersion, 3);
  }
  SendRaw(c, std::move(r));
}

// Drops the oldest images until the bytes kept fall to kMaxImageBytesKept. Pruning is skipped
// while any connection is writing a body into an image, because erasing would shift the index it
// holds. sessionStart moves down with each erased image so it still marks the same image.
void ServerImpl::NewImage(PrinterState& p, uint8_t kind, uint8_t writePath, uint64_t conn) {
  // A long-running client (a benchmark) must not make the printer hoard every image.
  size_t total = 0;
  for (const ReceivedImage& im : p.images) total += im.data.size();
  for (auto& [id, c] : m_conns)
    if (c->st == Conn::St::kBody && c->sinkImage >= 0) total = 0;  // indices in use
  while (!p.images.empty() && total > kMaxImageBytesKept) {
    total -= p.images.front().data.size();
    p.images.erase(p.images.begin());
    if (p.sessionStart) --p.sessionStart;
  }
  // Opening an image cancels any armed burn and ends the after-burn state, so the reopen and
  // version-read steps stop counting.
  p.images.push_back(ReceivedImage{kind, writePath, false, {}});
  p.openImage = static_cast<int>(p.images.size()) - 1;
  p.writerConn = conn;
  p.backFromBurn = false;
  p.burnArmed = false;
}

// Looks at the complete images received since the last burn and works out the identity to come
// back with. The burn time is the largest header wait. It then applies configured overrides and a
// kBurn fault, leaves the bus, and schedules the replug that ends the burn in RunTimers.
void ServerImpl::StartBurn(PrinterState& p) {
  p.burnArmed = false;
  const ModelTable& t = ModelTable::Updater();
  uint64_t burnMs = 0;
  bool any = false;
  p.nextFw = p.cfg.fwVersion;
  p.nextModel = p.cfg.model;
  p.nextCtl = p.cfg.usbControllerVersion;
  p.nextSa = p.cfg.standaloneVersion;
  for (size_t i = p.sessionStart; i < p.images.size(); ++i) {
    const ReceivedImage& im = p.images[i];
    if (!im.complete) continue;
    any = true;
    if (im.kind == kKindUsbController) {
      // A USB-controller image carries its version as the four bytes at 70 to 73 and has no KV
      // header to read.
      if (im.data.size() >= 74) p.nextCtl = Ascii4(im.data, 70);
      continue;
    }
    size_t at = 0;
    if (!FindKvHeader(im.data, &at)) continue;
    const uint8_t* h = im.data.data() + at;
    // Both waits are big-endian seconds. Layout A, meaning a header at 0x40 or first-gen write
    // path 2, uses the first. For example, waitA 30 gives 30000 ms.
    uint16_t waitA = static_cast<uint16_t>(h[6] << 8 | h[7]);
    uint16_t waitB = static_cast<uint16_t>(h[8] << 8 | h[9]);
    bool layoutA = at == 0x40 || (im.kind == kKindFirstGen && im.writePath == 2);
    burnMs = std::max<uint64_t>(burnMs, 1000ull * (layoutA ? waitA : waitB));
    if (im.kind == kKindFirmware || im.kind == kKindFirstGen) {
      p.nextFw = Ascii4(im.data, at + 11);
      // A two-part image carries the standalone part's header 1 MiB after the first.
      size_t sa = at + 0x100000;
      if (im.data.size() == 0x200000 && sa + 19 <= im.data.size() && im.data[sa] == 'K' &&
          im.data[sa + 1] == 'V' && im.data[sa + 2] == ' ')
        p.nextSa.assign(im.data.begin() + static_cast<std::ptrdiff_t>(sa + 11),
                        im.data.begin() + static_cast<std::ptrdiff_t>(sa + 19));
      // The image's product id is joined with the vendor half of the current model's USB id. An id
      // the table does not know keeps the current model.
      uint16_t pid = static_cast<uint16_t>(h[3] << 8 | h[4]);
      uint32_t vid = t.UsbId(p.cfg.model) & 0xFFFF0000u;
      if (uint32_t m = t.ModelByUsbId(vid | pid)) p.nextModel = m;
    }
  }
  // The session moves past these images even when none was complete, so later burns never look at
  // them again.
  p.sessionStart = p.images.size();
  if (!any) return;
  if (p.cfg.modelAfterBurn) p.nextModel = p.cfg.modelAfterBurn;
  // A configured burnMs of 0 or more replaces the header waits; 0 makes the burn come back on the
  // next timer pass.
  if (p.cfg.burnMs >= 0) burnMs = static_cast<uint64_t>(p.cfg.burnMs);
  p.burnKeepsOld = false;
  p.burnOtherVersion = false;
  p.burnErrorState = 0;
  FaultMode mode;
  uint32_t err;
  // Only these modes matter at the burn step. unplug and oldversion keep the old identity, and the
  // other modes are ignored.
  if (StepFault(p, FlashStep::kBurn, &mode, &err)) {
    if (mode == FaultMode::kNeverBack) p.neverBack = true;
    if (mode == FaultMode::kUnplug || mode == FaultMode::kOldVersion) p.burnKeepsOld = true;
    if (mode == FaultMode::kOtherVersion) p.burnOtherVersion = true;
    if (mode == FaultMode::kErrorState) p.burnErrorState = err;
    if (mode == FaultMode::kBusyForEver) p.busyForEver = true;
  }
  p.burning = true;
  p.stats.burning = true;
  p.burnPending = true;
  Unplug(p);
  // With neverback no replug is armed, and the printer stays in the burning state.
  p.replugArmed = !p.neverBack;
  p.replugAt = Now() + Dur(burnMs);
}

// Coming back from a burn drops busy state and all alerts, persistent ones included. It also sets
// backFromBurn so the next reopen and version read count as flash steps.
void ServerImpl::EndBurn(PrinterState& p) {
  p.burnPending = false;
  p.burning = false;
  p.stats.burning = false;
  p.stats.burns++;
  p.busyPolls = 0;
  p.busyUntil = 0;
  p.alerts.clear();
  p.backFromBurn = true;
  if (p.burnOtherVersion && !p.nextFw.empty()) {
    // One step past the image's version: "2.00" comes back as "2.01".
    char& last = p.nextFw.back();
    // A last character of '9' or any non-digit becomes '0', so "2.09" comes back as "2.00".
    last = last >= '0' && last < '9' ? static_cast<char>(last + 1) : '0';
  }
  // When the old identity is kept, the computed next* values are discarded.
  if (!p.burnKeepsOld) {
    p.cfg.fwVersion = p.nextFw;
    p.cfg.model = p.nextModel;
    p.cfg.usbControllerVersion = p.nextCtl;
    p.cfg.standaloneVersion = p.nextSa;
  }
  // The same persistent group 0405 alert layout as the framed error-state fault.
  if (p.burnErrorState) {
    uint32_t e = p.burnErrorState;
    AlertSlot slot;
    slot.payload = {1, static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
                    static_cast<uint8_t>(e)};
    slot.payload.resize(kAlertPayloadMin, 0);
    slot.persist = true;
    p.alerts[kAlert0405] = std::move(slot);
  }
}

// Uses scaled time for burns and replugs and real monotonic time for connection stalls. So a time
// scale of 0 still leaves a cut request a real kBodyIdleMs to finish.
void ServerImpl::RunTimers() {
  ResumeHeldPrintData();
  uint64_t now = Now();
  for (auto& ps : m_printers) {
    PrinterState& p = *ps;
    if (p.burnArmed && now >= p.burnAt) StartBurn(p);
    if (p.replugArmed && !p.neverBack && now >= p.replugAt) {
      p.replugArmed = false;
      // The burn ends before Plug so that the printer reappears with its new model and versions.
      if (p.burnPending) EndBurn(p);
      std::string err;
      // replugArmed is already cleared, so a failed Plug is only logged and never retried here.
      if (!Plug(p, &err)) ProtoError(p, "cannot come back on the bus: " + err);
    }
  }
  uint64_t rnow = MonotonicMs();
  for (auto& [id, cp] : m_conns) {
    Conn& c = *cp;
    // A header or body left unfinished for kBodyIdleMs of real time is reported as a length error
    // and the connection goes back to idle.
    if (c.st == Conn::St::kIdle || rnow - c.lastByteRealMs < kBodyIdleMs) continue;
    char msg[128];
    if (c.st == Conn::St::kHeader) {
      snprintf(msg, sizeof msg, "wrong length: request header cut after %zu byte(s)", c.hdrHave);
    } else {
      snprintf(msg, sizeof msg, "wrong length: 0x%04X announced %u byte(s), %u arrived", c.cmd,
               c.bodyLen, c.bodyHave);
    }
    ProtoError(*c.p, msg);
    c.st = Conn::St::kIdle;
  }
}

// --- helpers ---

std::string Hex(const uint8_t* d, size_t n) {
  // Two uppercase hex digits per byte, no separators.
  static const char* k = "0123456789ABCDEF";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = k[d[i] >> 4];
    s[2 * i + 1] = k[d[i] & 15];
  }
  return s;
}

// Spaces, colons and dashes are skipped anywhere, even between the two digits of one byte, so
// "0-A" gives 0x0A. Any other character, or an odd digit count, returns false and can leave out
// partly filled. An empty string succeeds with no bytes.
bool ParseHex(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  int hi = -1;
  for (char ch : s) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch == ' ' || ch == ':' || ch == '-')
      continue;
    else
      return false;
    if (hi < 0) {
      hi = v;
    } else {
      out->push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return hi < 0;
}

bool FindKvHeader(const std::vector<uint8_t>& img, size_t* at) {
  auto kvAt = [&](size_t o) {
    return o + 15 <= img.size() && img[o] == 'K' && img[o + 1] == 'V' && img[o + 2] == ' ';
  };
  // The two fixed offsets are accepted on the "KV " mark alone, 0x1040 before 0x40, without
  // checking the product id.
  for (size_t o : {size_t{0x1040}, size_t{0x40}}) {
    if (kvAt(o)) {
      *at = o;
      return true;
    }
  }
  // Later layouts put the header at a configured offset: take the first one naming a model.
  const ModelTable& t = ModelTable::Updater();
  for (size_t o = 0; o + 15 <= img.size(); ++o) {
    // The search is limited so that a hit always has 15 bytes after it. A "KV " whose id names no
    // model makes the loop continue one byte further on.
    const void* hit = memchr(img.data() + o, 'K', img.size() - 15 - o + 1);
    if (!hit) break;
    o = static_cast<size_t>(static_cast<const uint8_t*>(hit) - img.data());
    if (!kvAt(o)) continue;
    uint16_t pid = static_cast<uint16_t>(img[o + 3] << 8 | img[o + 4]);
    // The vendor half comes from table row 1 whatever the image's model.
    uint32_t vid = t.UsbId(1) & 0xFFFF0000u;
    if (t.ModelByUsbId(vid | pid)) {
      *at = o;
      return true;
    }
  }
  return false;
}

// A zero byte, then the code as four uppercase hex characters: 0x1A2B gives 00 '1' 'A' '2' 'B'.
std::vector<uint8_t> HexCodeDetail(uint16_t code) {
  char t[8];
  snprintf(t, sizeof t, "%04X", code);
  return {0, static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]), static_cast<uint8_t>(t[2]),
          static_cast<uint8_t>(t[3])};
}

std::vector<uint8_t> RibbonDetail(char colour) {
  return {0, static_cast<uint8_t>(colour)};
}

std::vector<uint8_t> PrintFailDetail() {
  static const char kText[] = "\x0APrint fail";  // length byte 10, then the text
  // Copies 11 bytes, the length byte and ten characters, without the terminating NUL.
  return std::vector<uint8_t>(kText, kText + 11);
}

void EncodePrintedCount(uint32_t count, uint8_t out[4]) {
  uint8_t b[4] = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                  static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  // The top byte is never offset, and the additions to the low three bytes wrap modulo 256.
  uint8_t y[4] = {b[0], static_cast<uint8_t>(b[1] + kPrintedCountOffsets[0]),
                  static_cast<uint8_t>(b[2] + kPrintedCountOffsets[1]),
                  static_cast<uint8_t>(b[3] + kPrintedCountOffsets[2])};
  // The offset form is used whenever it lands at or above the threshold, so that reading back
  // is unambiguous; counts that fit neither form are sent plain.
  memcpy(out, y[1] >= kPrintedCountThreshold ? y : b, 4);
}

// Builds the 15-byte header FindKvHeader and StartBurn read. Product id at 3 and 4, waits
// big-endian at 6 to 9, version at 11 to 14, cut to four characters or padded with spaces; bytes 5
// and 10 stay 0.
std::vector<uint8_t> MakeKvHeader(uint16_t pid, uint16_t waitA, uint16_t waitB,
                                  const std::string& version4) {
  std::vector<uint8_t> h(15, 0);
  h[0] = 'K';
  h[1] = 'V';
  h[2] = ' ';
  h[3] = static_cast<uint8_t>(pid >> 8);
  h[4] = static_cast<uint8_t>(pid);
  h[6] = static_cast<uint8_t>(waitA >> 8);
  h[7] = static_cast<uint8_t>(waitA);
  h[8] = static_cast<uint8_t>(waitB >> 8);
  h[9] = static_cast<uint8_t>(waitB);
  for (size_t i = 0; i < 4; ++i) h[11 + i] = i < version4.size() ? version4[i] : ' ';
  return h;
}

}  // namespace kovo::sim

// The line-based control protocol (documented in printersim/README.md and --help).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "printersim/sim_internal.h"
#include "protocol/velcmd.h"

namespace kovo::sim {

namespace {

// Base 0 takes decimal, 0x hex and leading-0 octal. Rejected: empty text, trailing characters
// ("08" stops at the 8), overflow (errno set) and a leading minus, which strtoull would otherwise
// wrap.
bool Num(const std::string& s, uint64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long x = strtoull(s.c_str(), &end, 0);
  if (errno || *end || s[0] == '-') return false;
  *v = x;
  return true;
}

// Writes `d` to a new file at `path`: "ok <size>" or the error text.
std::string SaveBytes(const std::string& path, const std::vector<uint8_t>& d, int flags,
                      mode_t mode, const char* cannot) {
  // O_TRUNC replaces an existing file's contents; callers add O_NOFOLLOW or nothing through flags.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, mode);
  if (fd < 0) return cannot + path;
  size_t off = 0;
  while (off < d.size()) {
    ssize_t w = write(fd, d.data() + off, d.size() - off);
    // A write error or a zero-byte write ends the loop; the shortfall is then reported below.
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(fd);
  if (off != d.size()) return "err short write";
  return "ok " + std::to_string(d.size());
}

std::string Lines(const std::vector<std::string>& v) {
  // First line "ok" and the count, then one item per line; an empty list gives just "ok 0".
  std::string r = "ok " + std::to_string(v.size());
  for (const auto& l : v) r += "\n" + l;
  return r;
}

bool StepByName(const std::string& s, FlashStep* st) {
  static const std::pair<const char*, FlashStep> k[] = {
      {"announce", FlashStep::kAnnounce}, {"data", FlashStep::kDataBlock},
      {"end", FlashStep::kEndOfData},     {"register", FlashStep::kRegister},
      {"extstart", FlashStep::kExtStart}, {"extdata", FlashStep::kExtData},
      {"extend", FlashStep::kExtEnd},     {"burn", FlashStep::kBurn},
      {"reopen", FlashStep::kReopen},     {"version", FlashStep::kVersionRead},
      {"restart", FlashStep::kRestart}};
  // The comma expression stores the step and returns true in one statement; an unknown name leaves
  // *st untouched.
  for (auto& [n, v] : k)
    if (s == n) return *st = v, true;
  return false;
}

bool ModeByName(const std::string& s, FaultMode* m) {
  static const std::pair<const char*, FaultMode> k[] = {{"noanswer", FaultMode::kNoAnswer},
                                                        {"garble", FaultMode::kGarble},
                                                        {"cut", FaultMode::kCut},
                                                        {"unplug", FaultMode::kUnplug},
                                                        {"neverback", FaultMode::kNeverBack},
                                                        {"error", FaultMode::kErrorState},
                                                        {"busy", FaultMode::kBusyForEver},
                                                        {"oldversion", FaultMode::kOldVersion},
                                                        {"otherversion", FaultMode::kOtherVersion}};
  for (auto& [n, v] : k)
    if (s == n) return *m = v, true;
  return false;
}

bool KnownAlertGroup(uint64_t group) {
  // Only these six groups are accepted; Alert, AlertRaw and ClearAlert answer kUnknownGroup for
  // any other.
  for (uint64_t g : {kAlert0403, kAlert0405, kAlert0406, kAlert0407, kAlert0408, kAlert040A})
    if (group == g) return true;
  return false;
}

const char kUnknownGroup[] =
    "err unknown alert group; groups are 0x0403 0x0405 0x0406 0x0407 0x0408 0x040A";

// The faults a technician meets most, as the raw alert they are made of.
struct NamedFault {
  const char* name;
  uint16_t group;
  uint32_t state;
};
// Each name maps to one group and state; SetAlert later keeps only the low 24 bits of the state.
constexpr NamedFault kNamedFaults[] = {{"paperout", kAlert0405, 0x8000},
                                       {"ribbonout", kAlert0405, 0x80104},
                                       {"jam", kAlert0405, 0x30000},
                                       {"door", kAlert0405, 0x50001}};

// One control line: its words, the numbers among them from the third on (up to the first
// word that is not one), and the printer it names.
struct Call {
  // a[0] always exists, since HandleControlLine rejects an empty line before building a Call; n
  // and p are filled only for printer commands, so server commands see them empty and null.
  Server& server;
  const std::vector<std::string>& a;
  std::vector<uint64_t> n = {};
  Printer* p = nullptr;

  std::string Bad() const { return "err usage: see --help (" + a[0] + ")"; }
  bool HexArg(size_t i, std::vector<uint8_t>* out) const {
    // False when the word is missing or is not valid hex.
    return i < a.size() && ParseHex(a[i], out);
  }
};

// A command's reply; "ok" alone for the commands that only change the printer.
using Handler = std::string (*)(Call&);

std::string List(Call& c) {
  std::vector<std::string> out;
  for (Printer* p : c.server.Printers()) {
    PrinterStats st = p->Stats();
    // Each line is serial, model, firmware, present or absent, then tcp:port or the socket name.
    // Each getter locks on its own, so one line can mix states if the printer changes in between.
    out.push_back(p->Serial() + " " + std::to_string(p->Model()) + " " + p->FwVersion() + " " +
                  (st.present ? "present" : "absent") + " " +
                  (p->TcpPort() ? "tcp:" + std::to_string(p->TcpPort()) : p->SocketName()));
  }
  return Lines(out);
}

std::string Add(Call& c) {
  uint64_t model;
  // Here a[1] is the model number and a[2] the serial; an optional fourth word is the firmware
  // version.
  if (c.a.size() < 3 || !Num(c.a[1], &model)) return c.Bad();
  PrinterConfig cfg;
  cfg.model = static_cast<uint32_t>(model);
  cfg.serial = c.a[2];
  if (c.a.size() > 3) cfg.fwVersion = c.a[3];
  std::string err;
  Printer* p = c.server.AddPrinter(cfg, &err);
  return p ? "ok " + p->SocketName() : "err " + err;
}

std::string IoRight(Call& c) {
  std::vector<std::string> out;
  uint64_t total = 0;
  for (Printer* p : c.server.Printers()) {
    // An optional serial narrows both the total and the log lines; an unknown serial gives "ok 0"
    // with no lines.
    if (c.a.size() > 1 && p->Serial() != c.a[1]) continue;
    total += p->Stats().ioRightViolations;
    for (auto& l : p->IoRightLog()) out.push_back(p->Serial() + ": " + l);
  }
  std::string r = "ok " + std::to_string(total);
  for (auto& l : out) r += "\n" + l;
  return r;
}

// Commands that need no printer.
constexpr std::pair<const char*, Handler> kServerCommands[] = {
    {"list", List}, {"add", Add}, {"ioright", IoRight}};

std::string Fw(Call& c) {
  if (c.a.size() != 3) return c.Bad();
  c.p->SetFwVersion(c.a[2]);
  return "ok";
}

std::string Status(Call& c) {
  // Exactly three numbers; each is cut to a byte, so 0x1FF is stored as 0xFF.
  if (c.n.size() != 3) return c.Bad();
  c.p->SetStatusBytes(static_cast<uint8_t>(c.n[0]), static_cast<uint8_t>(c.n[1]),
                      static_cast<uint8_t>(c.n[2]));
  return "ok";
}

std::string Fault(Call& c) {
  const auto& a = c.a;
  // Only "persist" may follow the fault name. It matters only for the named faults: busy and clear
  // ignore it.
  if (!(a.size() == 3 || (a.size() == 4 && a[3] == "persist"))) return c.Bad();
  if (a[2] == "busy") {
    // The busy state lasts for the largest poll count; "clear" below resets it to 0 along with all
    // alerts, but not a busy deadline set by "busy ms".
    c.p->SetBusyPolls(0xFFFFFFFF);
    return "ok busy (status byte 0 bit 0x01) until 'fault " + a[1] + " clear'";
  }
  if (a[2] == "clear") {
    c.p->ClearAlerts();
    c.p->SetBusyPolls(0);
    return "ok";
  }
  for (const NamedFault& f : kNamedFaults) {
    if (a[2] != f.name) continue;
    c.p->SetAlert(f.group, f.state, {}, a.size() == 4);
    char h[64];
    std::snprintf(h, sizeof h, "ok %s = alert 0x%04X 0x%X", f.name, f.group, f.state);
    return h;
  }
  return "err unknown fault " + a[2] + "; faults are paperout ribbonout jam door busy clear";
}

std::string Alert(Call& c) {
  // n[0] is the group and n[1] the state; the optional words start at a[4], and a later detail
  // word replaces an earlier one. "code=" takes hex without a prefix: code=1A is read as 0x1A.
  if (c.n.size() < 2) return c.Bad();
  if (!KnownAlertGroup(c.n[0])) return kUnknownGroup;
  std::vector<uint8_t> detail;
  bool persist = false;
  for (size_t i = 4; i < c.a.size(); ++i) {
    const std::string& w = c.a[i];
    if (w == "persist") {
      persist = true;
    } else if (w.rfind("code=", 0) == 0) {
      uint64_t code;
      if (!Num("0x" + w.substr(5), &code)) return c.Bad();
      detail = HexCodeDetail(static_cast<uint16_t>(code));
    } else if (w.rfind("ribbon=", 0) == 0 && w.size() == 8) {
      // ribbon= needs exactly one character after the equals sign.
      detail = RibbonDetail(w[7]);
    } else if (w == "printfail") {
      detail = PrintFailDetail();
    } else if (w.rfind("detail=", 0) == 0) {
      if (!ParseHex(w.substr(7), &detail)) return c.Bad();
    } else {
      return c.Bad();
    }
  }
  c.p->SetAlert(static_cast<uint16_t>(c.n[0]), static_cast<uint32_t>(c.n[1]), detail, persist);
  return "ok";
}

std::string AlertRaw(Call& c) {
  if (c.n.empty()) return c.Bad();
  if (!KnownAlertGroup(c.n[0])) return kUnknownGroup;
  std::vector<uint8_t> pl;
  // The payload is the hex word a[3]; persist counts only as the fifth word.
  if (!c.HexArg(3, &pl)) return c.Bad();
  c.p->SetAlertPayload(static_cast<uint16_t>(c.n[0]), pl, c.a.size() > 4 && c.a[4] == "persist");
  return "ok";
}

std::string ClearAlerts(Call& c) {
  c.p->ClearAlerts();
  return "ok";
}

std::string ClearAlert(Call& c) {
  if (c.n.size() != 1) return c.Bad();
  if (!KnownAlertGroup(c.n[0])) return kUnknownGroup;
  c.p->ClearAlert(static_cast<uint16_t>(c.n[0]));
  return "ok";
}

std::string Panel(Call& c) {
  if (c.a.size() != 3) return c.Bad();
  // "none" stores 0 as the panel letter; any other value must be one character.
  if (c.a[2] == "none")
    c.p->SetRibbonPanel(0);
  else if (c.a[2].size() == 1)
    c.p->SetRibbonPanel(c.a[2][0]);
  else
    return c.Bad();
  return "ok";
}

std::string Jobs(Call& c) {
  std::vector<QueuedJob> jobs;
  // Each word after the serial is number:state, both through Num, so "0x10:2" works; numbers above
  // 0xFFFF or states above 0xFF are refused. No words at all clears the queued jobs.
  for (size_t i = 2; i < c.a.size(); ++i) {
    const std::string& w = c.a[i];
    size_t colon = w.find(':');
    uint64_t num, state;
    if (colon == std::string::npos || !Num(w.substr(0, colon), &num) ||
        !Num(w.substr(colon + 1), &state) || num > 0xFFFF || state > 0xFF)
      return c.Bad();
    jobs.push_back({static_cast<uint16_t>(num), static_cast<uint8_t>(state)});
  }
  c.p->SetQueuedJobs(jobs);
  return "ok";
}

std::string BusyAfter(Call& c) {
  const auto& a = c.a;
  // a[2] is the command code, a[3] the mode and a[4] the value. "polls 0" or "ms 0" also removes
  // the rule, through SetBusyAfter's both-zero case.
  if (c.n.empty() || (a.size() != 4 && a.size() != 5)) return c.Bad();
  uint64_t v = 0;
  const uint16_t code = static_cast<uint16_t>(c.n[0]);
  if (a.size() == 4 && a[3] == "clear")
    c.p->SetBusyAfter(code, 0, 0);
  else if (a.size() == 5 && Num(a[4], &v) && a[3] == "polls")
    c.p->SetBusyAfter(code, static_cast<uint32_t>(v), 0);
  else if (a.size() == 5 && Num(a[4], &v) && a[3] == "ms")
    c.p->SetBusyAfter(code, 0, static_cast<uint32_t>(v));
  else
    return c.Bad();
  return "ok";
}

std::string Received(Call& c) {
  if (c.a.size() != 3 || c.n.size() != 1) return c.Bad();
  return "ok " + std::to_string(c.p->CountOf(static_cast<uint16_t>(c.n[0])));
}

std::string Busy(Call& c) {
  uint64_t v;
  // a[2] is a word, so number collection stopped there and n is empty; the value in a[3] is parsed
  // here instead.
  if (c.a.size() != 4 || !Num(c.a[3], &v)) return c.Bad();
  if (c.a[2] == "polls")
    c.p->SetBusyPolls(static_cast<uint32_t>(v));
  else if (c.a[2] == "ms")
    c.p->SetBusyForMs(static_cast<uint32_t>(v));
  else
    return c.Bad();
  return "ok";
}

std::string Spc(Call& c) {
  const auto& n = c.n;
  // With one number, only the error state is set and the other four fields take SetSpcStatus's
  // default arguments.
  if (n.size() == 1)
    c.p->SetSpcStatus(static_cast<uint16_t>(n[0]));
  else if (n.size() == 5)
    c.p->SetSpcStatus(static_cast<uint16_t>(n[0]), static_cast<uint8_t>(n[1]),
                      static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3]),
                      static_cast<uint8_t>(n[4]));
  else
    return c.Bad();
  return "ok";
}

std::string Region(Call& c) {
  if (c.n.size() != 1) return c.Bad();
  c.p->SetRegionCode(static_cast<uint8_t>(c.n[0]));
  return "ok";
}

std::string Count(Call& c) {
  if (c.n.size() != 1) return c.Bad();
  c.p->SetPrintedCount(static_cast<uint32_t>(c.n[0]));
  return "ok";
}

std::string Erdc(Call& c) {
  if (c.n.size() != 2) return c.Bad();
  c.p->SetErdcBits(static_cast<uint8_t>(c.n[0]), static_cast<uint8_t>(c.n[1]));
  return "ok";
}

std::string JobQueue(Call& c) {
  std::vector<uint8_t> pl;
  // n[0] is the job id and a[3] the hex answer for it.
  if (c.n.empty() || !c.HexArg(3, &pl)) return c.Bad();
  c.p->SetJobQueueAnswer(static_cast<uint16_t>(c.n[0]), pl);
  return "ok";
}

std::string Comp(Call& c) {
  std::vector<uint8_t> t;
  // a[2] is the one-character table version; a digit here also lands in n, but n is not used.
  if (c.a.size() != 4 || c.a[2].size() != 1 || !c.HexArg(3, &t)) return c.Bad();
  c.p->SetCompensationTable(t, c.a[2][0]);
  return "ok";
}

std::string Answer(Call& c) {
  // "clear" removes the canned answer, while "empty" keeps one of zero length, so the two are
  // distinct states.
  if (c.n.empty() || c.a.size() != 4) return c.Bad();
  const uint16_t code = static_cast<uint16_t>(c.n[0]);
  std::vector<uint8_t> pl;
  if (c.a[3] == "clear") {
    c.p->ClearAnswer(code);
  } else if (c.a[3] == "empty") {
    c.p->SetAnswer(code, {});
  } else {
    if (!c.HexArg(3, &pl)) return c.Bad();
    c.p->SetAnswer(code, pl);
  }
  return "ok";
}

std::string Nvram(Call& c) {
  if (c.n.size() != 2) return c.Bad();
  c.p->SetNvram(static_cast<uint32_t>(c.n[0]), static_cast<uint8_t>(c.n[1]));
  return "ok";
}

std::string NvramRead(Call& c) {
  if (c.n.empty()) return c.Bad();
  // One byte by default, at most 0x10000; each byte is read under its own lock, and addresses past
  // 0xFFFF wrap through Printer::Nvram's mask.
  const uint64_t len = c.n.size() > 1 ? c.n[1] : 1;
  if (len > 0x10000) return c.Bad();
  std::vector<uint8_t> v;
  for (uint64_t i = 0; i < len; ++i) v.push_back(c.p->Nvram(static_cast<uint32_t>(c.n[0] + i)));
  return "ok " + Hex(v.data(), v.size());
}

std::string Unplug(Call& c) {
  // With a number the printer returns by itself after that many milliseconds; without one it stays
  // away until replugged.
  if (c.n.empty())
    c.p->Unplug();
  else
    c.p->UnplugFor(static_cast<uint32_t>(c.n[0]));
  return "ok";
}

std::string Replug(Call& c) {
  c.p->Replug();
  return "ok";
}

std::string PowerCycle(Call& c) {
  if (c.n.size() != 1) return c.Bad();
  c.p->PowerCycle(static_cast<uint32_t>(c.n[0]));
  return "ok";
}

std::string NeverBack(Call& c) {
  c.p->NeverComeBack();
  return "ok";
}

std::string Stall(Call& c) {
  // Only "on" or "off" is accepted.
  if (c.a.size() != 3 || (c.a[2] != "on" && c.a[2] != "off")) return c.Bad();
  c.p->SetStalled(c.a[2] == "on");
  return "ok";
}

std::string Drop(Call& c) {
  if (c.n.size() != 1) return c.Bad();
  c.p->DropNextAnswers(static_cast<uint32_t>(c.n[0]));
  return "ok";
}

std::string Cut(Call& c) {
  if (c.n.empty()) return c.Bad();
  c.p->CutNextAnswers(static_cast<uint32_t>(c.n[0]),
                      c.n.size() > 1 ? static_cast<uint32_t>(c.n[1]) : 3);
  return "ok";
}

std::string Garble(Call& c) {
  if (c.n.size() != 1) return c.Bad();
  c.p->GarbleNextAnswers(static_cast<uint32_t>(c.n[0]));
  return "ok";
}

std::string FailFlash(Call& c) {
  const auto& a = c.a;
  FlashStep st;
  FaultMode m;
  // Words: step name, nth, mode name, then an optional error state that defaults to 0x501FE. An
  // nth of 0 becomes 1 in FailFlashAt.
  uint64_t nth, state = 0x501FE;
  if (a.size() < 5 || !StepByName(a[2], &st) || !Num(a[3], &nth) || !ModeByName(a[4], &m))
    return c.Bad();
  if (a.size() > 5 && !Num(a[5], &state)) return c.Bad();
  c.p->FailFlashAt(st, static_cast<uint32_t>(nth), m, static_cast<uint32_t>(state));
  return "ok";
}

std::string ClearFaults(Call& c) {
  c.p->ClearFaults();
  return "ok";
}

std::string Frames(Call& c) {
  std::vector<std::string> out;
  // An optional command code narrows the list; "clear" still forgets every request.
  const bool one = c.a.size() > 2 && c.a[2] != "clear";
  // A narrowing word must be a number; "frames S 0x10 clear" lists only command 0x10, then forgets
  // every frame.
  if (one && c.n.empty()) return c.Bad();
  for (const ReceivedFrame& f :
       one ? c.p->FramesOf(static_cast<uint16_t>(c.n[0])) : c.p->Frames()) {
    char h[64];
    // Each line: connection, spc or framed, flags, command code, length, then the parameters as
    // hex.
    snprintf(h, sizeof h, "%llu %s 0x%02X 0x%04X %u ", static_cast<unsigned long long>(f.conn),
             f.spc ? "spc" : "framed", f.flags, f.cmd, f.length);
    out.push_back(h + Hex(f.params.data(), f.params.size()));
  }
  if (c.a.back() == "clear") c.p->ClearFrames();
  return Lines(out);
}

std::string Images(Call& c) {
  std::vector<std::string> out;
  int i = 0;
  for (const ReceivedImage& im : c.p->Images()) {
    char h[96];
    // The running index i is the index the image command takes.
    snprintf(h, sizeof h, "%d kind=0x%02X complete=%d size=%zu path=%u", i++, im.kind,
             im.complete ? 1 : 0, im.data.size(), im.writePath);
    out.push_back(h);
  }
  return Lines(out);
}

std::string Image(Call& c) {
  if (c.a.size() != 4) return c.Bad();
  uint64_t idx;
  auto imgs = c.p->Images();
  // The index is checked against this copy of the images, which Image also saves from.
  if (!Num(c.a[2], &idx) || idx >= imgs.size()) return "err no such image";
  // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link; the file is
  // created with mode 0600.
  return SaveBytes(c.a[3], imgs[idx].data, O_NOFOLLOW, 0600, "err cannot create ");
}

std::string PrintData(Call& c) {
  // "printdata S clear" resets; "printdata S" alone reports; any other form is a usage error.
  if (c.a.size() == 3 && c.a[2] == "clear") {
    c.p->ClearPrintData();
    return "ok";
  }
  if (c.a.size() != 2) return c.Bad();
  PrintDataStats d = c.p->PrintData();
  char h[160];
  snprintf(h, sizeof h, "ok bytes=%llu pages=%llu connections=%u",
           static_cast<unsigned long long>(d.bytes), static_cast<unsigned long long>(d.pages),
           d.connections);
  return h;
}

std::string PrintDataSave(Call& c) {
  if (c.a.size() != 3) return c.Bad();
  // Saves the kept print bytes; open gets no extra flags here, and the mode is 0644.
  return SaveBytes(c.a[2], c.p->PrintBytes(), 0, 0644, "err cannot write ");
}

std::string PrintErr(Call& c) {
  // a[2] is the page count and a[3] a named fault; only the four named faults are accepted, not
  // busy or clear.
  if (c.a.size() != 4 || c.n.empty()) return c.Bad();
  for (const NamedFault& f : kNamedFaults) {
    if (c.a[3] != f.name) continue;
    c.p->ErrorAfterPage(c.n[0], f.group, f.state);
    return "ok";
  }
  return "err unknown fault " + c.a[3] + "; faults are paperout ribbonout jam door";
}

std::string Errors(Call& c) {
  return Lines(c.p->ProtocolErrors());
}

std::string Stats(Call& c) {
  PrinterStats s = c.p->Stats();
  char h[256];
  snprintf(h, sizeof h,
           "ok requests=%llu answers=%llu violations=%llu burns=%u connections=%u present=%d "
           "burning=%d model=%u",
           static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.answers),
           static_cast<unsigned long long>(s.ioRightViolations), s.burns, s.connections,
           s.present ? 1 : 0, s.burning ? 1 : 0, c.p->Model());
  // The firmware version is appended outside the fixed buffer, so a long version is never cut
  // short by it.
  return std::string(h) + " fw=" + c.p->FwVersion();
}

std::string WaitPresent(Call& c) {
  if (c.n.size() != 2) return c.Bad();
  // n[0] nonzero waits for present, zero for absent; n[1] is the timeout in ms, and this control
  // line blocks for up to that long.
  return c.p->WaitPresent(c.n[0] != 0, static_cast<uint32_t>(c.n[1])) ? "ok" : "err timeout";
}

std::string WaitBurns(Call& c) {
  if (c.n.size() != 2) return c.Bad();
  return c.p->WaitBurns(static_cast<uint32_t>(c.n[0]), static_cast<uint32_t>(c.n[1]))
             ? "ok"
             : "err timeout";
}

// Commands on one printer, named by its serial after the command word.
constexpr std::pair<const char*, Handler> kPrinterCommands[] = {
    {"fw", Fw},
    {"status", Status},
    {"fault", Fault},
    {"alert", Alert},
    {"alert-raw", AlertRaw},
    {"clear-alerts", ClearAlerts},
    {"clear-alert", ClearAlert},
    {"panel", Panel},
    {"jobs", Jobs},
    {"busy-after", BusyAfter},
    {"received", Received},
    {"busy", Busy},
    {"spc", Spc},
    {"region", Region},
    {"count", Count},
    {"erdc", Erdc},
    {"jobqueue", JobQueue},
    {"comp", Comp},
    {"answer", Answer},
    {"nvram", Nvram},
    {"nvram-read", NvramRead},
    {"unplug", Unplug},
    {"replug", Replug},
    {"powercycle", PowerCycle},
    {"neverback", NeverBack},
    {"stall", Stall},
    {"drop", Drop},
    {"cut", Cut},
    {"garble", Garble},
    {"failflash", FailFlash},
    {"clear-faults", ClearFaults},
    {"frames", Frames},
    {"images", Images},
    {"image", Image},
    {"printdata", PrintData},
    {"printdata-save", PrintDataSave},
    {"printerr", PrintErr},
    {"errors", Errors},
    {"stats", Stats},
    {"wait-present", WaitPresent},
    {"wait-burns", WaitBurns},
};

template <size_t N>
Handler Find(const std::pair<const char*, Handler> (&table)[N], const std::string& word) {
  // Linear search; the first entry with a matching name wins, and nullptr means the word is not in
  // this table.
  for (const auto& [name, handler] : table)
    if (word == name) return handler;
  return nullptr;
}

}  // namespace

// Splits the line on whitespace, so "status S 1 2 3" gives five words.
std::string HandleControlLine(Server& server, const std::string& line) {
  std::istringstream is(line);
  std::vector<std::string> words;
  for (std::string w; is >> w;) words.push_back(w);
  if (words.empty()) return "err empty line";
  Call call{server, words};
  // Server commands are looked up first, so they need no serial.
  if (Handler h = Find(kServerCommands, words[0])) return h(call);

  // Any other command needs a serial, and an unknown serial is reported before the command word is
  // checked.
  if (words.size() < 2) return call.Bad();
  call.p = server.Find(words[1]);
  if (!call.p) return "err no printer with serial " + words[1];
  // Numbers are collected from the third word up to the first one that is not a number: "alert S
  // 0x0405 0x8000 persist" gives n = {0x405, 0x8000}.
  for (size_t i = 2; i < words.size(); ++i) {
    uint64_t v;
    if (!Num(words[i], &v)) break;
    call.n.push_back(v);
  }
  Handler h = Find(kPrinterCommands, words[0]);
  // An unknown command with a valid serial gets the usage error naming that command.
  return h ? h(call) : call.Bad();
}

}  // namespace kovo::sim

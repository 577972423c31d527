// The line-based control protocol (documented in printersim/README.md and --help).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "printersim/sim_internal.h"

namespace kovo::sim {

namespace {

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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, mode);
  if (fd < 0) return cannot + path;
  size_t off = 0;
  while (off < d.size()) {
    ssize_t w = write(fd, d.data() + off, d.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(fd);
  if (off != d.size()) return "err short write";
  return "ok " + std::to_string(d.size());
}

std::string Lines(const std::vector<std::string>& v) {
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
  for (uint64_t g : {0x0403, 0x0405, 0x0406, 0x0407, 0x0408, 0x040A})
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
constexpr NamedFault kNamedFaults[] = {{"paperout", 0x0405, 0x8000},
                                       {"ribbonout", 0x0405, 0x80104},
                                       {"jam", 0x0405, 0x30000},
                                       {"door", 0x0405, 0x50001}};

}  // namespace

std::string HandleControlLine(Server& server, const std::string& line) {
  std::istringstream is(line);
  std::vector<std::string> a;
  for (std::string w; is >> w;) a.push_back(w);
  if (a.empty()) return "err empty line";
  const std::string& cmd = a[0];
  auto bad = [&] { return "err usage: see --help (" + cmd + ")"; };
  std::vector<uint64_t> n;  // numeric arguments from a[2] on, where they parse

  if (cmd == "list") {
    std::vector<std::string> out;
    for (Printer* p : server.Printers()) {
      PrinterStats st = p->Stats();
      out.push_back(p->Serial() + " " + std::to_string(p->Model()) + " " + p->FwVersion() + " " +
                    (st.present ? "present" : "absent") + " " +
                    (p->TcpPort() ? "tcp:" + std::to_string(p->TcpPort()) : p->SocketName()));
    }
    return Lines(out);
  }
  if (cmd == "add") {
    uint64_t model;
    if (a.size() < 3 || !Num(a[1], &model)) return bad();
    PrinterConfig cfg;
    cfg.model = static_cast<uint32_t>(model);
    cfg.serial = a[2];
    if (a.size() > 3) cfg.fwVersion = a[3];
    std::string err;
    Printer* p = server.AddPrinter(cfg, &err);
    return p ? "ok " + p->SocketName() : "err " + err;
  }
  if (cmd == "ioright") {
    std::vector<std::string> out;
    uint64_t total = 0;
    for (Printer* p : server.Printers()) {
      if (a.size() > 1 && p->Serial() != a[1]) continue;
      total += p->Stats().ioRightViolations;
      for (auto& l : p->IoRightLog()) out.push_back(p->Serial() + ": " + l);
    }
    std::string r = "ok " + std::to_string(total);
    for (auto& l : out) r += "\n" + l;
    return r;
  }

  if (a.size() < 2) return bad();
  Printer* p = server.Find(a[1]);
  if (!p) return "err no printer with serial " + a[1];
  for (size_t i = 2; i < a.size(); ++i) {
    uint64_t v;
    if (!Num(a[i], &v)) break;
    n.push_back(v);
  }
  auto hexArg = [&](size_t i, std::vector<uint8_t>* out) {
    return i < a.size() && ParseHex(a[i], out);
  };

  if (cmd == "fw" && a.size() == 3) {
    p->SetFwVersion(a[2]);
  } else if (cmd == "status" && n.size() == 3) {
    p->SetStatusBytes(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                      static_cast<uint8_t>(n[2]));
  } else if (cmd == "fault" && (a.size() == 3 || (a.size() == 4 && a[3] == "persist"))) {
    if (a[2] == "busy") {
      p->SetBusyPolls(0xFFFFFFFF);
      return "ok busy (status byte 0 bit 0x01) until 'fault " + a[1] + " clear'";
    }
    if (a[2] == "clear") {
      p->ClearAlerts();
      p->SetBusyPolls(0);
      return "ok";
    }
    for (const NamedFault& f : kNamedFaults) {
      if (a[2] != f.name) continue;
      p->SetAlert(f.group, f.state, {}, a.size() == 4);
      char h[64];
      std::snprintf(h, sizeof h, "ok %s = alert 0x%04X 0x%X", f.name, f.group, f.state);
      return h;
    }
    return "err unknown fault " + a[2] + "; faults are paperout ribbonout jam door busy clear";
  } else if (cmd == "alert" && n.size() >= 2) {
    if (!KnownAlertGroup(n[0])) return kUnknownGroup;
    std::vector<uint8_t> detail;
    bool persist = false;
    for (size_t i = 4; i < a.size(); ++i) {
      const std::string& w = a[i];
      if (w == "persist") {
        persist = true;
      } else if (w.rfind("code=", 0) == 0) {
        uint64_t c;
        if (!Num("0x" + w.substr(5), &c)) return bad();
        detail = HexCodeDetail(static_cast<uint16_t>(c));
      } else if (w.rfind("ribbon=", 0) == 0 && w.size() == 8) {
        detail = RibbonDetail(w[7]);
      } else if (w == "printfail") {
        detail = PrintFailDetail();
      } else if (w.rfind("detail=", 0) == 0) {
        if (!ParseHex(w.substr(7), &detail)) return bad();
      } else {
        return bad();
      }
    }
    p->SetAlert(static_cast<uint16_t>(n[0]), static_cast<uint32_t>(n[1]), detail, persist);
  } else if (cmd == "alert-raw" && n.size() >= 1) {
    if (!KnownAlertGroup(n[0])) return kUnknownGroup;
    std::vector<uint8_t> pl;
    if (!hexArg(3, &pl)) return bad();
    p->SetAlertPayload(static_cast<uint16_t>(n[0]), pl, a.size() > 4 && a[4] == "persist");
  } else if (cmd == "clear-alerts") {
    p->ClearAlerts();
  } else if (cmd == "clear-alert" && n.size() == 1) {
    if (!KnownAlertGroup(n[0])) return kUnknownGroup;
    p->ClearAlert(static_cast<uint16_t>(n[0]));
  } else if (cmd == "panel" && a.size() == 3) {
    if (a[2] == "none")
      p->SetRibbonPanel(0);
    else if (a[2].size() == 1)
      p->SetRibbonPanel(a[2][0]);
    else
      return bad();
  } else if (cmd == "jobs") {
    std::vector<QueuedJob> jobs;
    for (size_t i = 2; i < a.size(); ++i) {
      size_t colon = a[i].find(':');
      uint64_t num, state;
      if (colon == std::string::npos || !Num(a[i].substr(0, colon), &num) ||
          !Num(a[i].substr(colon + 1), &state) || num > 0xFFFF || state > 0xFF)
        return bad();
      jobs.push_back({static_cast<uint16_t>(num), static_cast<uint8_t>(state)});
    }
    p->SetQueuedJobs(jobs);
  } else if (cmd == "busy-after" && n.size() >= 1 && (a.size() == 4 || a.size() == 5)) {
    uint64_t v = 0;
    uint16_t code = static_cast<uint16_t>(n[0]);
    if (a.size() == 4 && a[3] == "clear")
      p->SetBusyAfter(code, 0, 0);
    else if (a.size() == 5 && Num(a[4], &v) && a[3] == "polls")
      p->SetBusyAfter(code, static_cast<uint32_t>(v), 0);
    else if (a.size() == 5 && Num(a[4], &v) && a[3] == "ms")
      p->SetBusyAfter(code, 0, static_cast<uint32_t>(v));
    else
      return bad();
  } else if (cmd == "received" && a.size() == 3 && n.size() == 1) {
    return "ok " + std::to_string(p->CountOf(static_cast<uint16_t>(n[0])));
  } else if (cmd == "busy" && a.size() == 4) {
    uint64_t v;
    if (!Num(a[3], &v)) return bad();
    if (a[2] == "polls")
      p->SetBusyPolls(static_cast<uint32_t>(v));
    else if (a[2] == "ms")
      p->SetBusyForMs(static_cast<uint32_t>(v));
    else
      return bad();
  } else if (cmd == "spc" && (n.size() == 1 || n.size() == 5)) {
    if (n.size() == 1)
      p->SetSpcStatus(static_cast<uint16_t>(n[0]));
    else
      p->SetSpcStatus(static_cast<uint16_t>(n[0]), static_cast<uint8_t>(n[1]),
                      static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3]),
                      static_cast<uint8_t>(n[4]));
  } else if (cmd == "region" && n.size() == 1) {
    p->SetRegionCode(static_cast<uint8_t>(n[0]));
  } else if (cmd == "count" && n.size() == 1) {
    p->SetPrintedCount(static_cast<uint32_t>(n[0]));
  } else if (cmd == "erdc" && n.size() == 2) {
    p->SetErdcBits(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]));
  } else if (cmd == "jobqueue" && n.size() >= 1) {
    std::vector<uint8_t> pl;
    if (!hexArg(3, &pl)) return bad();
    p->SetJobQueueAnswer(static_cast<uint16_t>(n[0]), pl);
  } else if (cmd == "comp" && a.size() == 4 && a[2].size() == 1) {
    std::vector<uint8_t> t;
    if (!hexArg(3, &t)) return bad();
    p->SetCompensationTable(t, a[2][0]);
  } else if (cmd == "answer" && n.size() >= 1 && a.size() == 4) {
    std::vector<uint8_t> pl;
    if (a[3] == "clear") {
      p->ClearAnswer(static_cast<uint16_t>(n[0]));
    } else if (a[3] == "empty") {
      p->SetAnswer(static_cast<uint16_t>(n[0]), {});
    } else {
      if (!hexArg(3, &pl)) return bad();
      p->SetAnswer(static_cast<uint16_t>(n[0]), pl);
    }
  } else if (cmd == "nvram" && n.size() == 2) {
    p->SetNvram(static_cast<uint32_t>(n[0]), static_cast<uint8_t>(n[1]));
  } else if (cmd == "nvram-read" && n.size() >= 1) {
    uint64_t len = n.size() > 1 ? n[1] : 1;
    if (len > 0x10000) return bad();
    std::vector<uint8_t> v;
    for (uint64_t i = 0; i < len; ++i) v.push_back(p->Nvram(static_cast<uint32_t>(n[0] + i)));
    return "ok " + Hex(v.data(), v.size());
  } else if (cmd == "unplug") {
    if (n.empty())
      p->Unplug();
    else
      p->UnplugFor(static_cast<uint32_t>(n[0]));
  } else if (cmd == "replug") {
    p->Replug();
  } else if (cmd == "powercycle" && n.size() == 1) {
    p->PowerCycle(static_cast<uint32_t>(n[0]));
  } else if (cmd == "neverback") {
    p->NeverComeBack();
  } else if (cmd == "stall" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
    p->SetStalled(a[2] == "on");
  } else if (cmd == "drop" && n.size() == 1) {
    p->DropNextAnswers(static_cast<uint32_t>(n[0]));
  } else if (cmd == "cut" && n.size() >= 1) {
    p->CutNextAnswers(static_cast<uint32_t>(n[0]), n.size() > 1 ? static_cast<uint32_t>(n[1]) : 3);
  } else if (cmd == "garble" && n.size() == 1) {
    p->GarbleNextAnswers(static_cast<uint32_t>(n[0]));
  } else if (cmd == "failflash" && a.size() >= 5) {
    FlashStep st;
    FaultMode m;
    uint64_t nth, state = 0x501FE;
    if (!StepByName(a[2], &st) || !Num(a[3], &nth) || !ModeByName(a[4], &m)) return bad();
    if (a.size() > 5 && !Num(a[5], &state)) return bad();
    p->FailFlashAt(st, static_cast<uint32_t>(nth), m, static_cast<uint32_t>(state));
  } else if (cmd == "clear-faults") {
    p->ClearFaults();
  } else if (cmd == "frames") {
    std::vector<std::string> out;
    // An optional command code narrows the list; "clear" still forgets every request.
    bool one = a.size() > 2 && a[2] != "clear";
    if (one && n.empty()) return bad();
    for (const ReceivedFrame& f : one ? p->FramesOf(static_cast<uint16_t>(n[0])) : p->Frames()) {
      char h[64];
      snprintf(h, sizeof h, "%llu %s 0x%02X 0x%04X %u ", static_cast<unsigned long long>(f.conn),
               f.spc ? "spc" : "framed", f.flags, f.cmd, f.length);
      out.push_back(h + Hex(f.params.data(), f.params.size()));
    }
    if (a.back() == "clear") p->ClearFrames();
    return Lines(out);
  } else if (cmd == "images") {
    std::vector<std::string> out;
    int i = 0;
    for (const ReceivedImage& im : p->Images()) {
      char h[96];
      snprintf(h, sizeof h, "%d kind=0x%02X complete=%d size=%zu path=%u", i++, im.kind,
               im.complete ? 1 : 0, im.data.size(), im.writePath);
      out.push_back(h);
    }
    return Lines(out);
  } else if (cmd == "image" && a.size() == 4) {
    uint64_t idx;
    auto imgs = p->Images();
    if (!Num(a[2], &idx) || idx >= imgs.size()) return "err no such image";
    return SaveBytes(a[3], imgs[idx].data, O_NOFOLLOW, 0600, "err cannot create ");
  } else if (cmd == "printdata" && a.size() == 2) {
    PrintDataStats d = p->PrintData();
    char h[160];
    snprintf(h, sizeof h, "ok bytes=%llu pages=%llu connections=%u",
             static_cast<unsigned long long>(d.bytes), static_cast<unsigned long long>(d.pages),
             d.connections);
    return h;
  } else if (cmd == "printdata" && a.size() == 3 && a[2] == "clear") {
    p->ClearPrintData();
  } else if (cmd == "printdata-save" && a.size() == 3) {
    return SaveBytes(a[2], p->PrintBytes(), 0, 0644, "err cannot write ");
  } else if (cmd == "printerr" && a.size() == 4 && !n.empty()) {
    for (const NamedFault& f : kNamedFaults) {
      if (a[3] != f.name) continue;
      p->ErrorAfterPage(n[0], f.group, f.state);
      return "ok";
    }
    return "err unknown fault " + a[3] + "; faults are paperout ribbonout jam door";
  } else if (cmd == "errors") {
    return Lines(p->ProtocolErrors());
  } else if (cmd == "stats") {
    PrinterStats s = p->Stats();
    char h[256];
    snprintf(h, sizeof h,
             "ok requests=%llu answers=%llu violations=%llu burns=%u connections=%u present=%d "
             "burning=%d model=%u",
             static_cast<unsigned long long>(s.requests),
             static_cast<unsigned long long>(s.answers),
             static_cast<unsigned long long>(s.ioRightViolations), s.burns, s.connections,
             s.present ? 1 : 0, s.burning ? 1 : 0, p->Model());
    return std::string(h) + " fw=" + p->FwVersion();
  } else if (cmd == "wait-present" && n.size() == 2) {
    return p->WaitPresent(n[0] != 0, static_cast<uint32_t>(n[1])) ? "ok" : "err timeout";
  } else if (cmd == "wait-burns" && n.size() == 2) {
    return p->WaitBurns(static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1])) ? "ok"
                                                                                  : "err timeout";
  } else {
    return bad();
  }
  return "ok";
}

}  // namespace kovo::sim

// kovo-printersim: emulated Kovo printers on the virtual USB bus or on TCP.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "printersim/printersim.h"

namespace {

// Printed to stdout by -h or --help, which then exits 0.
const char kHelp[] =
    "Usage: kovo-printersim [--simbus DIR] [--control PATH] PRINTER...\n"
    "Plays Kovo printers for tests, demos and development without hardware.\n"
    "\n"
    "Global options:\n"
    "  --simbus DIR        virtual USB bus folder (default: $KOVO_SIMBUS); one socket file\n"
    "                      vid_XXXX&pid_YYYY#SERIAL per printer, removed on exit\n"
    "  --control PATH      line-based control socket (mode 0600), see below\n"
    "  --control PATH --send COMMAND\n"
    "                      send one control command to running printers, print the reply\n"
    "                      (exit 0 for \"ok\", 1 otherwise); e.g. --send 'unplug SIM0001'\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "\n"
    "Each --model starts a printer; the options after it describe that printer:\n"
    "  --model N           model number (row of the model table)\n"
    "  --serial S          serial number / instance (default SIM0001, SIM0002, ...)\n"
    "  --fw VERSION        firmware version text (Spc models 39/71: \"XX.YY\", hex bytes)\n"
    "  --tcp ADDR:PORT     serve this printer on TCP instead of the bus (port 0: any free)\n"
    "  --region N          region code (0x8009)\n"
    "  --count N           printed count\n"
    "  --erdc B22,B23      ERDC_RS capability bytes 22 and 23 (default 0x02,0x08)\n"
    "  --printer-info N    0x8008 byte 0 (bit 0: slave processor fitted)\n"
    "  --standalone V      standalone version (0x800E)\n"
    "  --controller V      USB-controller version (0x800B; \"-\" answers without data)\n"
    "  --burn-ms N         burning time in ms (default: the image header's waiting time)\n"
    "  --after-burn-model N  identity after a flash write (default: the image's product ID)\n"
    "  --reset-off-ms N    a restart (RESET_PRINTER 1, EDM_ASC) leaves the bus for N ms\n"
    "  --nvram ADDR=VALUE  preset one NVRAM byte (repeatable)\n"
    "\n"
    "Durations follow KOVO_TIME_SCALE (a factor; 0 makes burning and delays instant).\n"
    "On start the program prints \"printer SERIAL MODEL WHERE\" per printer, then \"ready\".\n"
    "SIGTERM, SIGINT or SIGHUP removes the socket files and ends the program.\n"
    "\n"
    "Control protocol: one command per line on the --control socket; each reply is \"ok ...\"\n"
    "or \"err ...\" followed by an empty line, a listing \"ok N\" and N lines. Numbers are "
    "decimal\n"
    "or 0x hex; S is a printer's serial.\n"
    "\n"
    "Control commands:\n"
    "  list                          the printers: SERIAL MODEL FW present|absent SOCKET\n"
    "  add MODEL SERIAL [FW]         plug another printer into the bus\n"
    "  fw S VERSION                  set the firmware version\n"
    "  status S B0 B1 B2             raw status bytes (alert and busy bits are added)\n"
    "  busy S polls N | busy S ms N  busy for the next N status polls, or for N ms\n"
    "  fault S paperout|ribbonout|jam|door [persist]\n"
    "                                a common fault, as the raw alert it is: paperout =\n"
    "                                alert S 0x0405 0x8000, ribbonout = ... 0x80104, jam =\n"
    "                                ... 0x30000, door = ... 0x50001\n"
    "  fault S busy | fault S clear  busy on every status poll until cleared; clear also\n"
    "                                removes every alert\n"
    "  alert S GROUP STATE [code=XXXX|ribbon=C|printfail|detail=HEX] [persist]\n"
    "                                an alert group (0x0403 0x0405 0x0406 0x0407 0x0408\n"
    "                                0x040A) reports STATE; without persist it clears once read\n"
    "  alert-raw S GROUP HEX [persist]\n"
    "                                an alert group's payload as given\n"
    "  clear-alerts S | clear-alert S GROUP\n"
    "                                no alerts, or none in one group\n"
    "  spc S STATE [STATUS1 STATUS2 BANK1 BANK2]\n"
    "                                models 39 and 71: error state and status bytes\n"
    "  region S N | count S N | erdc S B22 B23\n"
    "                                region code, printed count, capability bytes\n"
    "  jobqueue S JOBID HEX          the 0x0503 answer for one job id\n"
    "  jobs S [NUMBER:STATE ...]     the jobs the printer holds (none: 00 00)\n"
    "  comp S LETTER HEX             head compensation table and its version letter\n"
    "  answer S CMD HEX|empty|clear  the payload any framed command is answered with\n"
    "  panel S LETTER|none           the ribbon panel letter at 0x040A byte 5\n"
    "  busy-after S CMD polls N | busy-after S CMD ms N | busy-after S CMD clear\n"
    "                                busy for a while after each request of CMD\n"
    "  nvram S ADDR VALUE | nvram-read S ADDR [LEN]\n"
    "                                set or read NVRAM bytes\n"
    "  unplug S [MS] | replug S      leave the bus (back after MS), or come back now\n"
    "  powercycle S MS               leave the bus, forget faults, come back after MS\n"
    "  neverback S                   leave the bus for good\n"
    "  stall S on|off                take requests and answer none\n"
    "  drop S N | cut S N [KEEP] | garble S N\n"
    "                                the next N answers: none, only KEEP bytes (default 3),\n"
    "                                first byte inverted\n"
    "  clear-faults S                end stalls and answer faults, forget flash faults\n"
    "  failflash S STEP NTH MODE [STATE]\n"
    "                                fail the NTH next STEP of a flash write (announce data\n"
    "                                end register extstart extdata extend burn reopen version\n"
    "                                restart) with MODE (noanswer garble cut unplug neverback\n"
    "                                error busy oldversion otherversion)\n"
    "  frames S [CMD] [clear]        the requests received (of CMD only), or forget them\n"
    "  received S CMD                how many requests of CMD arrived\n"
    "  images S                      the images received: INDEX kind complete size path\n"
    "  image S INDEX FILE            write one image's bytes to FILE\n"
    "  errors S                      protocol-order faults of flash writes and framing\n"
    "  ioright [S]                   I/O-right violations: their count and log lines\n"
    "  stats S                       requests, answers, violations, burns, connections\n"
    "  wait-present S 0|1 MS | wait-burns S N MS\n"
    "                                wait (real time) for presence or completed burns\n"
    "  printdata S [clear]           print data received: bytes=N pages=N connections=N\n"
    "  printdata-save S FILE         write the print data received to FILE\n"
    "  printerr S PAGE paperout|ribbonout|jam|door\n"
    "                                that fault, persistent, once page PAGE has come\n"
    "\n"
    "Print data: a byte outside a frame that is neither 0xA5 nor zero padding starts it, and\n"
    "the rest of that connection is print data, never interpreted; each form feed (0x0C) ends\n"
    "a page. While an alert is pending the printer takes no print data.\n";

// One --model group. serialSet keeps a given serial from being replaced by the numbered default,
// and the NVRAM presets are applied only after the printer is added.
struct PrinterArgs {
  kovo::sim::PrinterConfig cfg;
  bool serialSet = false;
  bool tcp = false;
  std::string addr;
  uint16_t port = 0;
  std::vector<std::pair<uint32_t, uint8_t>> nvram;
};

// Base 0 means decimal, 0x hex, and octal for a leading 0, so "010" is 8. Empty text, a leading
// '-', trailing characters and overflow are rejected.
bool Num(const char* s, unsigned long long* v) {
  if (!s || !*s || *s == '-') return false;
  char* end = nullptr;
  errno = 0;
  *v = strtoull(s, &end, 0);
  return !errno && !*end;
}

// A client of another emulator's control socket: one command, its reply up to the empty line.
int Send(const std::string& path, const std::string& command) {
  // The zeroed address keeps a NUL after the path, which is why the path must be shorter than
  // sun_path.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return fprintf(stderr, "kovo-printersim: %s: path too long\n", path.c_str()), 1;
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "kovo-printersim: cannot reach the control socket %s: %s\n", path.c_str(),
            strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  const std::string line = command + "\n";
  // A failed write skips the read, so the reply is empty and the exit code is 1.
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  std::string reply;
  char buf[512];
  while (ok && reply.find("\n\n") == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Without a blank line the find gives npos, and npos + 1 is 0. An unfinished reply therefore
  // prints nothing and counts as a failure.
  reply = reply.substr(0, reply.find("\n\n") + 1);
  fputs(reply.c_str(), stdout);
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

// Exit code 2 for command-line mistakes, apart from the 1 used for runtime failures.
int Usage(const std::string& msg) {
  fprintf(stderr, "kovo-printersim: %s\nTry --help.\n", msg.c_str());
  return 2;
}

// One control connection and the bytes it sent that do not yet end in a newline.
struct Client {
  int fd;
  std::string in;
};

}  // namespace

int main(int argc, char** argv) {
  std::string bus, control, sendLine;
  std::vector<PrinterArgs> printers;
  // Every option except help and version takes a value. Printer options attach to the most recent
  // --model.
  for (int i = 1; i < argc; ++i) {
    std::string o = argv[i];
    if (o == "--help" || o == "-h") {
      fputs(kHelp, stdout);
      return 0;
    }
    if (o == "--version") {
      printf("kovo-printersim %s\n", KOVO_VERSION);
      return 0;
    }
    // The value is demanded before the option is recognised, so an unknown option as the last
    // argument is reported as a missing value.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n = 0;
    auto havePrinter = [&] { return !printers.empty(); };
    if (!v) return Usage("missing value after " + o);
    ++i;
    if (o == "--simbus") {
      bus = v;
    } else if (o == "--control") {
      control = v;
    } else if (o == "--send") {
      sendLine = v;
    } else if (o == "--model") {
      if (!Num(v, &n)) return Usage("bad model " + std::string(v));
      printers.emplace_back();
      printers.back().cfg.model = static_cast<uint32_t>(n);
    } else if (!havePrinter()) {
      return Usage(o + " before any --model");
    } else if (o == "--serial") {
      printers.back().cfg.serial = v;
      printers.back().serialSet = true;
    } else if (o == "--fw") {
      printers.back().cfg.fwVersion = v;
    } else if (o == "--tcp") {
      std::string s = v;
      size_t c = s.rfind(':');
      const std::string digits = c == std::string::npos ? "" : s.substr(c + 1);
      // Digits only: a sign, a blank or a 0x must not pass for a port.
      if (digits.empty() || digits.size() > 5 ||
          digits.find_first_not_of("0123456789") != std::string::npos ||
          (n = std::strtoull(digits.c_str(), nullptr, 10)) > 65535)
        return Usage("bad --tcp " + s);
      printers.back().tcp = true;
      printers.back().addr = s.substr(0, c);
      printers.back().port = static_cast<uint16_t>(n);
    } else if (o == "--region" && Num(v, &n)) {
      // Values are cut to the field's width, so --region 0x1FF stores 0xFF.
      printers.back().cfg.regionCode = static_cast<uint8_t>(n);
    } else if (o == "--count" && Num(v, &n)) {
      printers.back().cfg.printedCount = static_cast<uint32_t>(n);
    } else if (o == "--erdc") {
      std::string s = v;
      size_t c = s.find(',');
      unsigned long long a = 0, b = 0;
      if (c == std::string::npos || !Num(s.substr(0, c).c_str(), &a) || !Num(s.c_str() + c + 1, &b))
        return Usage("bad --erdc " + s);
      printers.back().cfg.erdcByte22 = static_cast<uint8_t>(a);
      printers.back().cfg.erdcByte23 = static_cast<uint8_t>(b);
    } else if (o == "--printer-info" && Num(v, &n)) {
      printers.back().cfg.printerInfo0 = static_cast<uint8_t>(n);
    } else if (o == "--standalone") {
      printers.back().cfg.standaloneVersion = v;
    } else if (o == "--controller") {
      // "-" stores an empty version, which makes 0x800B answer without data.
      printers.back().cfg.usbControllerVersion = std::string(v) == "-" ? "" : v;
    } else if (o == "--burn-ms" && Num(v, &n)) {
      // Num rejects '-', so this can only set a non-negative time, which StartBurn uses instead of
      // the header waits.
      printers.back().cfg.burnMs = static_cast<int64_t>(n);
    } else if (o == "--reset-off-ms" && Num(v, &n)) {
      printers.back().cfg.resetOffMs = static_cast<uint32_t>(n);
    } else if (o == "--after-burn-model" && Num(v, &n)) {
      printers.back().cfg.modelAfterBurn = static_cast<uint32_t>(n);
    } else if (o == "--nvram") {
      std::string s = v;
      size_t e = s.find('=');
      unsigned long long a = 0, b = 0;
      // The address must fit 16 bits and the value one byte.
      if (e == std::string::npos || !Num(s.substr(0, e).c_str(), &a) ||
          !Num(s.c_str() + e + 1, &b) || a > 0xFFFF || b > 0xFF)
        return Usage("bad --nvram " + s);
      printers.back().nvram.emplace_back(static_cast<uint32_t>(a), static_cast<uint8_t>(b));
    } else {
      return Usage("unknown option or bad value: " + o + " " + v);
    }
  }
  // With --send the program is only a client of another instance and starts no printers.
  if (!sendLine.empty()) {
    if (control.empty()) return Usage("--send needs --control PATH");
    if (!printers.empty()) return Usage("--send starts no printers");
    return Send(control, sendLine);
  }
  if (printers.empty()) return Usage("no printer given (--model N)");
  bool needBus = false;
  for (size_t k = 0; k < printers.size(); ++k) {
    // Default serials follow the printer's position among all --model groups, so the third printer
    // gets SIM0003 even when the others have their own serials.
    if (!printers[k].serialSet) {
      char s[32];
      snprintf(s, sizeof s, "SIM%04zu", k + 1);
      printers[k].cfg.serial = s;
    }
    needBus = needBus || !printers[k].tcp;
  }
  // The bus folder is needed only when at least one printer is not on TCP.
  if (bus.empty() && getenv("KOVO_SIMBUS")) bus = getenv("KOVO_SIMBUS");
  if (needBus && bus.empty()) return Usage("no bus folder: give --simbus DIR or set KOVO_SIMBUS");

  // Signals arrive through a descriptor so that the loop below can clean up.
  sigset_t mask;
  // The signals are blocked before signalfd so they wait on the descriptor instead of ending the
  // process. SIGPIPE is ignored so writes to closed sockets fail with an error.
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  kovo::sim::Server server;
  std::string err;
  if (!server.Start(bus, &err)) {
    fprintf(stderr, "kovo-printersim: %s\n", err.c_str());
    return 1;
  }
  // Printers are added in argument order, and the first failure ends the program with 1. For TCP
  // the actual port is printed, which matters when --tcp asked for port 0.
  for (const PrinterArgs& s : printers) {
    kovo::sim::Printer* p =
        s.tcp ? server.AddTcpPrinter(s.cfg, s.addr, s.port, &err) : server.AddPrinter(s.cfg, &err);
    if (!p) {
      fprintf(stderr, "kovo-printersim: printer %s: %s\n", s.cfg.serial.c_str(), err.c_str());
      return 1;
    }
    for (auto& [a, b] : s.nvram) p->SetNvram(a, b);
    if (s.tcp) {
      printf("printer %s %u tcp:%s:%u\n", s.cfg.serial.c_str(), s.cfg.model,
             s.addr.empty() ? "127.0.0.1" : s.addr.c_str(), p->TcpPort());
    } else {
      printf("printer %s %u %s\n", s.cfg.serial.c_str(), s.cfg.model, p->SocketPath().c_str());
    }
  }

  int lfd = -1;
  if (!control.empty()) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (control.size() >= sizeof sa.sun_path) {
      fprintf(stderr, "kovo-printersim: control path too long\n");
      return 1;
    }
    // The copy includes the NUL. The unlink removes a socket file left behind by an earlier run,
    // which would make bind fail.
    memcpy(sa.sun_path, control.c_str(), control.size() + 1);
    unlink(control.c_str());
    lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With umask 077 in force during bind, the socket file gets mode 0600; the old umask is
    // restored right after.
    mode_t old = umask(077);  // the control channel is its owner's only
    int rc = bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    umask(old);
    if (rc != 0 || listen(lfd, 16) != 0) {
      fprintf(stderr, "kovo-printersim: control socket %s: %s\n", control.c_str(), strerror(errno));
      return 1;
    }
  }
  // Printed after every printer and the control socket exist, and flushed so a parent reading a
  // pipe sees it at once.
  printf("ready\n");
  fflush(stdout);

  std::map<int, Client> clients;
  // The poll set is rebuilt on every pass. Index 0 is the signal descriptor, index 1 the listener
  // when there is one, then the clients. A client accepted in this pass is only polled from the
  // next one.
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({sfd, POLLIN, 0});
    if (lfd >= 0) fds.push_back({lfd, POLLIN, 0});
    for (auto& [fd, c] : clients) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the signal descriptor ends the loop; the signal itself is never read.
    if (fds[0].revents) break;  // a signal: leave and clean up
    if (lfd >= 0 && (fds[1].revents & POLLIN)) {
      int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients[c] = Client{c, {}};
    }
    for (size_t k = lfd >= 0 ? 2 : 1; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Client& c = clients[fds[k].fd];
      char buf[4096];
      ssize_t r = read(c.fd, buf, sizeof buf);
      // End of file, a read error, or more than 1 MiB buffered without a newline closes the
      // client. The size is checked before appending, so the buffer can pass that limit by one
      // read.
      if (r <= 0 || c.in.size() > 1 << 20) {
        close(c.fd);
        clients.erase(fds[k].fd);
        continue;
      }
      c.in.append(buf, static_cast<size_t>(r));
      size_t nl;
      // Each complete line gets its own reply, with a trailing CR removed first. The blank line
      // after each reply is what clients such as Send wait for.
      while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = kovo::sim::HandleControlLine(server, line) + "\n\n";
        size_t off = 0;
        while (off < reply.size()) {
          ssize_t w = send(c.fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
          if (w <= 0) break;
          off += static_cast<size_t>(w);
        }
      }
    }
  }
  // Cleanup on a signal or a poll failure: clients, listener and control socket file go first,
  // then server.Stop.
  for (auto& [fd, c] : clients) close(fd);
  if (lfd >= 0) {
    close(lfd);
    unlink(control.c_str());
  }
  server.Stop();
  return 0;
}

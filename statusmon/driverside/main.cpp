// statusmon-send: the driver side's end of the monitor's channel on the command line.

#include <langinfo.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "statusmon/driverside/client.h"

namespace {

using kovo::smon::ChannelRequest;
using kovo::smon::DriverSideClient;
using kovo::smon::SendStatus;

// The exit codes given in the usage text; kExitClosed also covers a request that could not be
// written.
enum Exit { kExitOk = 0, kExitUsage = 1, kExitConnect = 2, kExitClosed = 3, kExitTimeout = 4 };

// A printf format: the %s receives the event names as wrapped by --help.
constexpr const char* kUsage =
    "Usage: statusmon-send (--printer NAME --port PORT | --path SOCKET) [options] COMMAND...\n"
    "Sends requests to the print status monitor of one printer over its channel and prints\n"
    "each answer (a signed decimal number) on its own line.\n"
    "\n"
    "Options:\n"
    "  --printer NAME   spooler printer name (with --port: the monitor titled \"NAME :: PORT\")\n"
    "  --port PORT      spooler port name\n"
    "  --path SOCKET    the monitor listening at SOCKET\n"
    "  --wait MS        wait up to MS for the monitor to start listening (default 5000)\n"
    "  --timeout MS     wait at most MS for each answer (default and 0: no limit)\n"
    "  --verbose        print each answer beside the request it answers\n"
    "                   (\"MSG_DEVICE_STATUS 2 -> 0\") instead of the bare number\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "Commands, sent in order over one connection:\n"
    "  state [FIELD=VALUE...]  a complete state record from named fields (the rest zero);\n"
    "                          numbers decimal or 0x-hex, texts UTF-8\n"
    "  state-file FILE         the bytes of FILE as the record (a shorter one updates only\n"
    "                          the leading part)\n"
    "  event CODE VALUE        an event; CODE is a number or one of the names below\n"
    "  ok                      the OK command that ends the monitor\n"
    "  raw MESSAGE WPARAM LPARAM [HEXBYTES]  any request\n"
    "  sleep MS                pause between requests\n"
    "  fields                  list the record's field names (alone: no connection needed)\n"
    "\n"
    "Event names (either case):\n"
    "%s"
    "\n"
    "Exit status: 0 every request answered; 1 bad usage; 2 cannot connect; 3 the monitor\n"
    "closed the connection without an answer; 4 no answer within --timeout.\n";

// Accepts an optional sign, then decimal or 0x-hex digits with nothing after them. "-0x10" gives
// -16, while "0x" alone and "" fail. A negative magnitude may reach 2^63, which gives INT64_MIN,
// and "0xFFFFFFFFFFFFFFFF" gives -1.
bool ParseI64(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (neg && v > 0x8000000000000000ull) return false;
  // Values up to 2^64-1 wrap, so unsigned bit patterns can be written as such.
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Limits the result to 0 through 0xFFFFFFFF after ParseI64. A 64-bit pattern that wraps negative,
// such as 0xFFFFFFFFFFFFFFFF, is refused.
bool ParseU32(std::string_view s, uint32_t* out) {
  int64_t v = 0;
  if (!ParseI64(s, &v) || v < 0 || v > 0xFFFFFFFFll) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Appends pairs of hex digits to out, so "0a1B" adds 0x0a and 0x1b. An odd length or a non-hex
// pair fails; an empty string succeeds and adds nothing.
bool ParseHex(std::string_view s, std::vector<uint8_t>* out) {
  if (s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || end != s.data() + i + 2) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Also ends the optional trailers of state and raw, so a field or payload spelled like a command
// is read as the next command.
bool IsCommand(std::string_view a) {
  return a == "state" || a == "state-file" || a == "event" || a == "ok" || a == "raw" ||
         a == "sleep" || a == "fields";
}

// The request as the driver side would name it.
std::string Describe(std::string_view verb, const ChannelRequest& r) {
  // A code with no name prints as "event N", followed by the value.
  if (verb == "event") {
    const char* name = kovo::smon::EventCodeName(r.wparam);
    return (name ? std::string(name) : "event " + std::to_string(r.wparam)) + " " +
           std::to_string(r.lparam);
  }
  if (verb == "state" || verb == "state-file")
    return "state record (" + std::to_string(r.payload.size()) + " bytes)";
  if (verb == "ok") return "OK command";
  return "request " + std::to_string(r.message) + " " + std::to_string(r.wparam) + " " +
         std::to_string(r.lparam);
}

// Relies on the setlocale call at the start of main; without it the codeset is that of the C
// locale, and "->" is used.
const char* Arrow() {
  const char* cs = nl_langinfo(CODESET);
  return cs && std::strcmp(cs, "UTF-8") == 0 ? "\u2192" : "->";
}

int Usage(const char* why) {
  std::fprintf(stderr, "statusmon-send: %s\n(see statusmon-send --help)\n", why);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Only LC_CTYPE is taken from the environment, for Arrow's codeset check.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string printer, port, path;
  bool havePrinter = false, havePort = false;
  int waitMs = 5000, timeoutMs = DriverSideClient::kNoTimeout;
  bool verbose = false;
  size_t i = 0;
  // Options are read only before the first argument that does not start with "--". A later "--"
  // argument is taken as a command and refused.
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    const std::string_view a = args[i];
    if (a == "--help") {
      std::string names;
      for (const std::string& n : kovo::smon::EventNames()) {
        // Starts a new, indented line when the current line plus the name would pass 78 columns;
        // substr(1) below drops the leading newline.
        if (names.empty() || names.size() - names.rfind('\n') + n.size() > 78) names += "\n ";
        names += " " + n;
      }
      std::printf(kUsage, (names.substr(1) + "\n").c_str());
      return kExitOk;
    }
    if (a == "--version") {
      std::printf("statusmon-send %s\n", KOVO_VERSION);
      return kExitOk;
    }
    if (a == "--verbose") {
      verbose = true;
      continue;
    }
    // Every option except --help, --version and --verbose takes the next argument as its value,
    // even one that starts with "--".
    if (i + 1 >= args.size()) return Usage("an option needs a value");
    const std::string_view v = args[++i];
    int64_t n = 0;
    if (a == "--printer") {
      printer = v, havePrinter = true;
    } else if (a == "--port") {
      port = v, havePort = true;
    } else if (a == "--path") {
      path = v;
    } else if (a == "--wait" || a == "--timeout") {
      // Both times must be 0 to 86400000 ms. --timeout 0 then means no limit, while --wait 0 means
      // a single try.
      if (!ParseI64(v, &n) || n < 0 || n > 86400000) return Usage("a time must be 0 to 86400000");
      (a == "--wait" ? waitMs : timeoutMs) = static_cast<int>(n);
      if (a == "--timeout" && n == 0) timeoutMs = DriverSideClient::kNoTimeout;
    } else {
      return Usage("unknown option");
    }
  }

  // Check the whole command list before sending anything.
  struct Step {
    std::string_view verb;
    std::vector<std::string_view> args;
  };
  std::vector<Step> steps;
  // Each command takes a fixed count of values: one for state-file and sleep, two for event, three
  // for raw, and none for state, ok and fields. For example, "state a=1 b=2 ok" gives a state with
  // two fields, then ok.
  for (; i < args.size(); ++i) {
    if (!IsCommand(args[i])) return Usage(("unknown command: " + std::string(args[i])).c_str());
    Step s{args[i], {}};
    size_t want = 0;
    if (s.verb == "state-file" || s.verb == "sleep") want = 1;
    if (s.verb == "event") want = 2;
    if (s.verb == "raw") want = 3;
    for (size_t k = 0; k < want; ++k) {
      if (i + 1 >= args.size()) return Usage(("missing value for " + std::string(s.verb)).c_str());
      s.args.push_back(args[++i]);
    }
    // Optional trailers: the fields of a state, the payload of a raw request.
    if (s.verb == "state")
      while (i + 1 < args.size() && !IsCommand(args[i + 1])) s.args.push_back(args[++i]);
    // raw takes at most one trailer, its hex payload.
    if (s.verb == "raw" && i + 1 < args.size() && !IsCommand(args[i + 1]))
      s.args.push_back(args[++i]);
    steps.push_back(std::move(s));
  }
  if (steps.empty()) return Usage("no command");

  // Every request is built before connecting, so a bad value ends with exit 1 and nothing is sent.
  // sleep keeps its time in lparam, and fields leaves its request empty.
  std::vector<ChannelRequest> requests(steps.size());
  for (size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    ChannelRequest& r = requests[k];
    if (s.verb == "state") {
      // The record starts all zero, so every field not named is sent as zero; named fields are
      // applied in the order given.
      kovo::smon::StateInfoBytes rec{};
      for (std::string_view fv : s.args) {
        const size_t eq = fv.find('=');
        // A field without "=" is refused, as is one that SetStateField rejects.
        if (eq == std::string_view::npos ||
            !kovo::smon::SetStateField(rec, fv.substr(0, eq), fv.substr(eq + 1)))
          return Usage(("bad field: " + std::string(fv)).c_str());
      }
      r.message = kovo::smon::WM_COPYDATA;
      r.wparam = kovo::smon::kCopyDataStateInfo;
      r.payload.assign(rec.begin(), rec.end());
    } else if (s.verb == "state-file") {
      // The whole file becomes the payload, and its size is checked only after it has been read.
      std::ifstream in{std::string(s.args[0]), std::ios::binary};
      if (!in) return Usage(("cannot read " + std::string(s.args[0])).c_str());
      r.payload.assign(std::istreambuf_iterator<char>(in), {});
      if (r.payload.size() > kovo::smon::kMaxPayload) return Usage("file over 65536 bytes");
      r.message = kovo::smon::WM_COPYDATA;
      r.wparam = kovo::smon::kCopyDataStateInfo;
    } else if (s.verb == "event") {
      // The name is tried first; a negative result means no name matched, and the code is then
      // parsed as a number.
      int64_t code = kovo::smon::EventCodeFromName(std::string(s.args[0]).c_str());
      if (code < 0) {
        uint32_t c = 0;
        if (!ParseU32(s.args[0], &c)) return Usage("bad event code");
        code = c;
      }
      r.message = kovo::smon::WM_KOVO_PRINTER;
      r.wparam = static_cast<uint32_t>(code);
      if (!ParseI64(s.args[1], &r.lparam)) return Usage("bad event value");
    } else if (s.verb == "ok") {
      r.message = kovo::smon::WM_COMMAND;
      r.wparam = kovo::smon::IDOK;
    } else if (s.verb == "raw") {
      if (!ParseU32(s.args[0], &r.message) || !ParseU32(s.args[1], &r.wparam) ||
          !ParseI64(s.args[2], &r.lparam) ||
          (s.args.size() > 3 && !ParseHex(s.args[3], &r.payload)))
        return Usage("bad raw request");
      if (r.payload.size() > kovo::smon::kMaxPayload) return Usage("payload over 65536 bytes");
    } else if (s.verb == "sleep") {
      if (!ParseI64(s.args[0], &r.lparam) || r.lparam < 0 || r.lparam > 86400000)
        return Usage("bad sleep time");
    }
  }

  const auto printFields = [] {
    for (const auto& f : kovo::smon::kStateInfoFields)
      std::printf("%.*s\n", static_cast<int>(f.name.size()), f.name.data());
    std::fflush(stdout);
  };
  // A list of nothing but "fields" needs no monitor.
  bool onlyFields = true;
  for (const Step& s : steps) onlyFields = onlyFields && s.verb == "fields";
  // A list of nothing but fields prints the names once for each fields command, e.g. twice for
  // "fields fields".
  if (onlyFields) {
    for (size_t k = 0; k < steps.size(); ++k) printFields();
    return kExitOk;
  }

  if (path.empty()) {
    // --path wins when it is given; otherwise both --printer and --port are needed.
    if (!havePrinter || !havePort) return Usage("give --printer and --port, or --path");
  }
  DriverSideClient client;
  std::string error;
  const bool connected = path.empty() ? client.Connect(printer, port, waitMs, &error)
                                      : client.ConnectPath(path, waitMs, &error);
  if (!connected) {
    std::fprintf(stderr, "statusmon-send: %s\n", error.c_str());
    return kExitConnect;
  }
  // Set after connecting; it applies to the answer of every request that follows.
  client.SetAnswerTimeout(timeoutMs);
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(requests[k].lparam));
      continue;
    }
    if (steps[k].verb == "fields") {
      printFields();
      continue;
    }
    int64_t result = 0;
    // The first failed request ends the run, and the commands after it are not sent.
    const SendStatus st = client.Send(requests[k], &result);
    if (st != SendStatus::kOk) {
      std::fprintf(stderr, "statusmon-send: %.*s: %s\n", static_cast<int>(steps[k].verb.size()),
                   steps[k].verb.data(), kovo::smon::SendStatusName(st));
      // Every failure other than a time-out exits with 3.
      return st == SendStatus::kTimeout ? kExitTimeout : kExitClosed;
    }
    if (verbose)
      std::printf("%s %s %lld\n", Describe(steps[k].verb, requests[k]).c_str(), Arrow(),
                  static_cast<long long>(result));
    else
      std::printf("%lld\n", static_cast<long long>(result));
    // Flushing each answer lets a reader on a pipe see it before the next request is sent.
    std::fflush(stdout);
  }
  return kExitOk;
}

// kovoctl: a technician's window onto the printer protocol library. Its command lines and
// output lines are a contract for scripts and outside tests.

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/velcmd.h"
#include "tools/kovoctl/args.h"
#include "tools/kovoctl/commands.h"
#include "tools/kovoctl/found.h"
#ifdef KOVOCTL_HAVE_CMD_STATUS
#include "tools/kovoctl/cmd_status.h"
#endif

namespace kovo {
namespace {

// The first part of the help text. PrintHelp places the status commands' text, when they are built
// in, between this and kUsageTail.
const char kUsage[] =
    "Usage: kovoctl [OPTIONS] COMMAND [ARGS...]\n"
    "\n"
    "Talks to a Kovo printer: finds it, asks it for its state, version and counters, and\n"
    "sends it single commands. Options may come before or after COMMAND, as --opt VALUE or\n"
    "--opt=VALUE.\n"
    "\n"
    "Choosing the printer (with none of these and exactly one printer attached, that one):\n"
    "  --serial S         the printer with serial S (as 'kovoctl list' shows it; any case)\n"
    "  --model N          a printer of model N (1 to 86, see 'kovoctl models')\n"
    "  --instance I       the I-th printer of 'kovoctl list', or of model N with --model\n"
    "                     (default 1)\n"
    "  --link PORT        the printer on this port (1-4.2) or with this serial, as 'kovoctl\n"
    "                     list' shows them, or at this device path ('list --paths'), e.g.\n"
    "                     "
    "\\\\?\\usb#vid_2e7a&pid_4101#SERIAL#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\n"
    "Other options:\n"
    "  --align64          pad every frame to a multiple of 64 bytes (default for models < 19)\n"
    "  --no-align64       never pad frames\n"
    "  --log LEVEL        write the exchange to VelCmd.log in detail LEVEL 1 (summary) to 5\n"
    "                     (every byte), in KOVO_LOG_DIR (default /var/log/kovo) or, when\n"
    "                     that cannot be written, ~/.local/state/kovo; the file used is\n"
    "                     named on standard error\n"
    "  -h, --help         show this text\n"
    "  --version          show the program's version\n"
    "\n"
    "Sending single commands (each prints 'result 0xXX' and 'payload HEX'):\n"
    "  raw CODE [P1 [P2 [P3]]]   Sends command CODE with up to three one-byte parameters\n"
    "  getdata CODE              Reads the record CODE names (0x0100 product information,\n"
    "                            0x8000 capabilities, ...)\n"
    "  senddata CODE FILE        Sends the file's bytes (one block, at most 65532) with\n"
    "                            command CODE and waits for the answer\n"
    "  spc CODE [HEX]            Sends CODE in the alternative command set of models 39 and\n"
    "                            71, with optional data\n"
    "Numbers are decimal or 0x hexadecimal. HEX is hex digits without blanks; nothing\n"
    "follows 'payload ' when there is none.\n";

const char kUsageTail[] =
    "\n"
    "Commands without a printer:\n"
    "  models                    The model table: 'N VVVV:PPPP EXT SHORTNAME' for 1 to 86\n"
    "  list [--model N] [--paths]\n"
    "                            The printers attached: instance, model number and name,\n"
    "                            serial, port (bus-ports) and firmware version in columns\n"
    "                            under a heading ('-' when a printer does not answer);\n"
    "                            --paths adds the device path. 'No printer found.' when\n"
    "                            there is none.\n"
    "  watch [--paths]           'arrival PORT SERIAL' and 'removal PORT SERIAL' lines as\n"
    "                            printers come and go, until interrupted; --paths adds the\n"
    "                            device path\n"
    "  errtext [--monitor] --model N CODE\n"
    "                            What a device error CODE means on model N: 'message TEXT'\n"
    "                            and 'solution TEXT', or 'none'\n"
    "\n"
    "Exit status: 0 success (results 0x10 and 0x20; status: ready); 1 any other result, or\n"
    "the printer could not be opened (the reason on standard error); 2 a usage error,\n"
    "including several printers attached and none chosen.\n"
    "Environment: KOVO_SIMBUS (virtual USB bus folder; libusb when unset), KOVO_LOG_DIR,\n"
    "KOVO_LOCK_DIR, KOVO_TIME_SCALE, KOVO_OS_VERSION_CODE.\n";

// Returns 2, the usage-error exit, so every argument check can end with "return Usage(...)".
int Usage(const char* msg) {
  std::fprintf(stderr, "kovoctl: %s\nTry 'kovoctl --help'.\n", msg);
  return 2;
}

// Reads pairs of hex digits, high digit first: "0aFF" gives 0x0A then 0xFF. An odd length or any
// other character fails, and the bytes of earlier pairs stay appended. An empty string succeeds
// and adds nothing.
bool ParseHex(const char* s, std::vector<uint8_t>* out) {
  size_t n = std::strlen(s);
  if (n % 2) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i += 2) {
    int hi = nib(s[i]), lo = nib(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The shift binds tighter than |, so this is (hi << 4) | lo: 0x0 and 0xA make 0x0A.
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Prints the result code, then the payload as uppercase hex pairs with no blanks. The payload line
// is left empty when len is 0.
int PrintResult(uint8_t code, const uint8_t* data, uint32_t len) {
  std::printf("result 0x%02X\npayload ", code);
  for (uint32_t i = 0; i < len; ++i) std::printf("%02X", data[i]);
  std::printf("\n");
  // Only a written or read result gives exit 0; every other code gives 1, as the help's
  // exit-status text promises.
  return (code == kRcWritten || code == kRcRead) ? 0 : 1;
}

int PrintPayload(CVelCmd& cmd, uint8_t code) {
  uint32_t len = 0;
  const uint8_t* p = cmd.GetResponseData(&len);
  // A null data pointer prints an empty payload whatever length was reported.
  return PrintResult(code, p, p ? len : 0);
}

int CmdModels() {
  const ModelTable& t = ModelTable::Updater();
  for (uint32_t m = 1; m <= t.LastModel(); ++m) {
    const ModelRow* r = t.Row(m);
    // usbId holds the vendor in its upper 16 bits and the product in its lower 16, printed as
    // lowercase VVVV:PPPP.
    std::printf("%u %04x:%04x %s %s\n", m, r->usbId >> 16, r->usbId & 0xFFFF, r->ext, r->shortName);
  }
  return 0;
}

// Each command checks its arguments first; called without a printer it stops there, so that
// usage errors are told before any printer is opened.
int CmdRaw(CVelCmd* pcmd, int argc, char** argv) {
  // CODE plus zero to three parameters means one to four words.
  if (argc < 1 || argc > 4) return Usage("raw needs CODE and at most three parameters");
  uint64_t code = 0, p[3] = {0, 0, 0};
  if (!ParseNumber(argv[0], 0xFFFF, &code)) return Usage("CODE must be a number 0 to 0xFFFF");
  for (int i = 1; i < argc; ++i)
    if (!ParseNumber(argv[i], 0xFF, &p[i - 1])) return Usage("parameters must be 0 to 0xFF");
  // A null pcmd is the argument check Main makes before opening any printer, so the command stops
  // here with success.
  if (!pcmd) return 0;
  CVelCmd& cmd = *pcmd;
  const auto c = static_cast<uint16_t>(code);
  const auto b = [&](int i) { return static_cast<uint8_t>(p[i]); };
  // The word count picks the call: one word sends CODE alone, and each further word adds a
  // one-byte parameter, in order.
  uint8_t rc = argc == 1   ? cmd.DoCommand0(c, true)
               : argc == 2 ? cmd.DoCommand1(c, b(0))
               : argc == 3 ? cmd.DoCommand2(c, b(0), b(1))
                           : cmd.DoCommand3(c, b(0), b(1), b(2));
  return PrintPayload(cmd, rc);
}

int CmdGetData(CVelCmd* pcmd, int argc, char** argv) {
  uint64_t code = 0;
  if (argc != 1 || !ParseNumber(argv[0], 0xFFFF, &code)) return Usage("getdata needs CODE");
  if (!pcmd) return 0;
  CVelCmd& cmd = *pcmd;
  const auto c = static_cast<uint16_t>(code);
  // Records of known length get a buffer of exactly that size. Any other code gets size 0, which
  // means the length comes from the response.
  uint32_t size = c == 0x0100    ? kProductInfoSize
                  : c == ERDC_RS ? kErdcRsSize
                  : c == 0x040C  ? 1
                  : c == 0x8001  ? 8
                                 : 0;
  // An unknown record gets the whole command buffer so that any answer fits.
  std::vector<uint8_t> record(size ? size : kVelBufferSize, 0);
  uint8_t rc = cmd.DoCmdGetData(c, record.data(), static_cast<uint32_t>(record.size()));
  if (size == 0) {
    uint32_t len = 0;
    cmd.GetResponseData(&len);
    // For an unknown record the printed length is whatever response length the exchange reported.
    size = len;
  }
  // No decoded record when the exchange failed or brought no payload.
  if ((rc != kRcRead) || cmd.m_wRspLen == 0) size = 0;
  return PrintResult(rc, record.data(), size);
}

int CmdSendData(CVelCmd* pcmd, int argc, char** argv) {
  uint64_t code = 0;
  if (argc != 2 || !ParseNumber(argv[0], 0xFFFF, &code)) return Usage("senddata needs CODE FILE");
  std::ifstream in(argv[1], std::ios::binary);
  // An unreadable file is a usage error (exit 2) found in the argument check, before any printer
  // is opened.
  if (!in) {
    std::fprintf(stderr, "kovoctl: cannot read %s\n", argv[1]);
    return 2;
  }
  if (!pcmd) return 0;
  CVelCmd& cmd = *pcmd;
  // Anything beyond one block is refused by the command layer; reading one byte more is enough
  // to let it say so.
  std::vector<uint8_t> data(kMaxSendDataBlock + 1);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // gcount is the number of bytes actually read: a short file sends only those bytes, and an empty
  // file sends an empty block.
  data.resize(static_cast<size_t>(in.gcount()));
  uint8_t rc = cmd.DoCmdSendData(static_cast<uint16_t>(code), data.data(),
                                 static_cast<uint32_t>(data.size()), true);
  return PrintPayload(cmd, rc);
}

int CmdSpc(CVelCmd* pcmd, int argc, char** argv) {
  uint64_t code = 0;
  if (argc < 1 || argc > 2 || !ParseNumber(argv[0], 0xFFFF, &code))
    return Usage("spc needs CODE [HEX]");
  std::vector<uint8_t> data;
  if (argc == 2 && !ParseHex(argv[1], &data)) return Usage("HEX must be pairs of hex digits");
  // The limit is checked in the argument pass, so too much data is refused before a printer is
  // opened.
  if (data.size() > 0xFFFF) return Usage("HEX is longer than 65535 bytes");
  if (!pcmd) return 0;
  CVelCmd& cmd = *pcmd;
  // No data is passed as a null pointer with length 0 rather than a pointer to an empty buffer.
  uint8_t rc = cmd.DoCommandSpc(static_cast<uint16_t>(code), data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
  return PrintPayload(cmd, rc);
}

// The printer-choosing and exchange options Main collects. The have flags tell an explicit --model
// or --instance apart from the defaults of 0 and 1.
struct Options {
  const char* link = nullptr;
  const char* serial = nullptr;
  uint64_t model = 0;
  bool haveModel = false;
  uint64_t instance = 1;
  bool haveInstance = false;
  int align = -1;  // -1: by model
  uint64_t logLevel = 0;
};

using LinkCommand = int (*)(CVelCmd*, int, char**);

#ifdef KOVOCTL_HAVE_CMD_STATUS
// Adapts a status command, which takes a reference, to the LinkCommand pointer form. A null
// command is the argument check pass; it returns 0 and skips the command's own argument checks.
template <int (*F)(CVelCmd&, int, char**)>
int StatusCommand(CVelCmd* cmd, int argc, char** argv) {
  return cmd ? F(*cmd, argc, argv) : 0;
}
#endif

// Returns null for any word that is not a printer command; Main then reports it as unknown.
LinkCommand FindLinkCommand(const std::string& w) {
  if (w == "raw") return CmdRaw;
  if (w == "getdata") return CmdGetData;
  if (w == "senddata") return CmdSendData;
  if (w == "spc") return CmdSpc;
#ifdef KOVOCTL_HAVE_CMD_STATUS
  if (w == "status") return StatusCommand<KovoctlStatus>;
  if (w == "version") return StatusCommand<KovoctlVersion>;
  if (w == "count") return StatusCommand<KovoctlCount>;
  if (w == "waitbusy") return StatusCommand<KovoctlWaitbusy>;
  if (w == "relink") return StatusCommand<KovoctlRelink>;
#endif
  return nullptr;
}

// Help goes to standard output and Main exits 0 after it.
void PrintHelp() {
  std::fputs(kUsage, stdout);
#ifdef KOVOCTL_HAVE_CMD_STATUS
  std::fputs("\nAsking the printer:\n", stdout);
  std::fputs(KovoctlStatusHelp(), stdout);
#endif
  std::fputs(kUsageTail, stdout);
}

// Why an open failed, said the way a technician can act on it.
int CannotOpen(const std::string& why) {
  std::fprintf(stderr, "kovoctl: %s\n", why.c_str());
  return 1;
}

// Formats a model for messages, for example "5 (NAME)"; a model missing from the table shows as
// "unknown".
std::string ModelLabel(uint32_t model) {
  return std::to_string(model) + " (" + ModelName(model) + ")";
}

// Opens the printer the options choose; 0 when open, else the exit status after saying why.
int OpenChosen(const Options& o, CUsbLink* link) {
  const auto model = static_cast<uint32_t>(o.model);
  const auto instance = static_cast<uint32_t>(o.instance);
  // Builds the message for a chosen printer that was found but would not open, with the open code
  // in hex, and returns exit 1 through CannotOpen.
  auto gone = [](const std::string& where, uint32_t code) {
    char c[16];
    std::snprintf(c, sizeof c, "0x%X", code);
    return CannotOpen("the printer " + where + " is gone or cannot be opened (code " + c + ")");
  };
  // --link takes priority, so --serial and --instance are ignored when it is given.
  if (o.link) {
    // A port or serial as 'list' shows it stands for that printer's device path.
    std::string path = o.link;
    // Words starting with the device-path prefix are used as they are. Any other word is matched
    // against the port or serial of every attached printer.
    if (!path.starts_with("\\\\?\\")) {
      path.clear();
      for (const FoundPrinter& f : FindPrinters(0))
        if (f.location == o.link || strcasecmp(f.serial.c_str(), o.link) == 0) path = f.path;
      if (path.empty())
        return CannotOpen(std::string("no printer is attached at ") + o.link +
                          " (see 'kovoctl list')");
    }
    uint32_t opened;
    // With --model the model is set on the link before OpenUsb; without it, OpenUsbByLink opens by
    // the path alone.
    if (o.haveModel) {
      link->m_szSymbolicLink = path;
      link->m_dwModelSN = model;
      opened = link->OpenUsb();
    } else {
      opened = link->OpenUsbByLink(path);
    }
    return opened == kOpenOk ? 0 : gone(std::string("at ") + o.link, opened);
  }
  // With --model only that model's printers are listed, so --instance counts among them.
  std::vector<FoundPrinter> found = FindPrinters(o.haveModel ? model : 0);
  if (o.serial) {
    for (const FoundPrinter& f : found) {
      // Serials compare ignoring case, as the help promises.
      if (strcasecmp(f.serial.c_str(), o.serial) != 0) continue;
      const uint32_t opened = link->OpenUsbByLink(f.path);
      return opened == kOpenOk ? 0 : gone(std::string("with serial ") + o.serial, opened);
    }
    return CannotOpen(std::string("no printer with serial ") + o.serial +
                      (o.haveModel ? " of model " + ModelLabel(model) : std::string()) +
                      " is attached (see 'kovoctl list')");
  }
  if (found.empty())
    return CannotOpen(o.haveModel ? "no printer of model " + ModelLabel(model) + " is attached"
                                  : std::string("no printer is attached"));
  // An ambiguous choice is a usage error (exit 2), not an open failure. It lists a --instance and
  // --serial line for each printer so the user can pick one.
  if (!o.haveModel && !o.haveInstance && found.size() > 1) {
    std::fprintf(stderr, "kovoctl: %zu printers are attached; choose one:\n", found.size());
    for (const FoundPrinter& f : found)
      std::fprintf(stderr, "  --instance %u   or --serial %s   (model %s)\n", f.instance,
                   f.serial.c_str(), ModelLabel(f.model).c_str());
    return 2;
  }
  // Instance defaults to 1, so a single attached printer opens with no options. For example,
  // --instance 3 with two printers found reports "2 printers attached".
  if (instance > found.size())
    return CannotOpen("instance " + std::to_string(instance) + " is out of range: " +
                      std::to_string(found.size()) + " printer" + (found.size() == 1 ? "" : "s") +
                      (o.haveModel ? " of model " + ModelLabel(model) : std::string()) +
                      " attached");
  const FoundPrinter& f = found[instance - 1];
  const uint32_t opened =
      o.haveModel ? link->OpenUsb(model, instance, 0x102, 3) : link->OpenUsbByLink(f.path);
  return opened == kOpenOk ? 0 : gone("with serial " + f.serial, opened);
}

// Splits options and the command word, answers help and version, runs commands that need no
// printer, then checks a printer command's arguments before opening the chosen printer and running
// the command on it.
int Main(int argc, char** argv) {
  // --opt=value is split into --opt value; the rest keeps its order.
  std::vector<std::string> words;
  // Starts at 1 to skip the program name.
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    const size_t eq = a.find('=');
    // Only words starting with "--" are split, at the first '='. "--log=3" becomes "--log", "3",
    // while "-h=x" stays one word.
    if (a.starts_with("--") && eq != std::string::npos) {
      words.push_back(a.substr(0, eq));
      words.push_back(a.substr(eq + 1));
    } else {
      words.push_back(std::move(a));
    }
  }
  // Help and version win wherever they stand, even beside a mistake.
  for (const std::string& a : words) {
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return 0;
    }
    if (a == "--version") {
      std::printf("kovoctl %s\n", KOVO_VERSION);
      return 0;
    }
  }
  Options o;
  std::string word;               // the command
  std::vector<std::string> rest;  // its own arguments and options
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    // Returns the next word and moves i past it, or null when the option is the last word.
    auto value = [&]() -> const char* {
      return i + 1 < words.size() ? words[++i].c_str() : nullptr;
    };
    if (a == "--link") {
      if (!(o.link = value())) return Usage("--link needs a PORT or PATH");
    } else if (a == "--serial") {
      // An empty serial, as in "--serial=", is refused rather than matched.
      if (!(o.serial = value()) || !*o.serial) return Usage("--serial needs a serial");
    } else if (a == "--model") {
      const char* v = value();
      if (!v || !ParseNumber(v, 0xFFFFFFFF, &o.model))
        return Usage("--model needs a model number (1 to 86)");
      // Models are checked against the updater table here, so list and errtext never see an
      // unknown number from this option.
      if (!ModelTable::Updater().Has(static_cast<uint32_t>(o.model)))
        return Usage(
            ("no such model " + std::string(v) + " (models are 1 to 86, see " + "'kovoctl models')")
                .c_str());
      o.haveModel = true;
    } else if (a == "--instance") {
      const char* v = value();
      // Instance 0 is refused because instances count from 1.
      if (!v || !ParseNumber(v, 0xFFFFFFFF, &o.instance) || o.instance == 0)
        return Usage("--instance needs a number from 1");
      o.haveInstance = true;
    } else if (a == "--align64") {
      o.align = 1;
    } else if (a == "--no-align64") {
      o.align = 0;
    } else if (a == "--log") {
      const char* v = value();
      if (!v || !ParseNumber(v, 5, &o.logLevel) || o.logLevel == 0)
        return Usage("--log needs a LEVEL from 1 to 5");
    } else if (word.empty() && !a.starts_with("-")) {
      word = a;
    } else {
      // The command's own options, wherever they stand; the command refuses what it does not
      // know.
      rest.push_back(a);
    }
  }
  if (word.empty()) return Usage("no COMMAND given");
  std::vector<char*> restPtrs;
  // restPtrs points into the strings held by rest, so rest must outlive every command call below.
  for (std::string& r : rest) restPtrs.push_back(r.data());
  int restc = static_cast<int>(restPtrs.size());
  char** restv = restPtrs.data();

  // models needs no printer and accepts no arguments.
  if (word == "models") return restc == 0 ? CmdModels() : Usage("models takes no arguments");
#if defined(KOVOCTL_HAVE_CMD_LIST) || defined(KOVOCTL_HAVE_CMD_ERRTEXT)
  if (word == "list" || word == "errtext") {
    // A --model anywhere on the line is the command's own.
    std::vector<char*> args = restPtrs;
    std::string model = std::to_string(o.model);
    // A writable array, because the command argument vector holds char* and not const char*.
    char modelOpt[] = "--model";
    if (o.haveModel) {
      args.insert(args.begin(), model.data());
      args.insert(args.begin(), modelOpt);
    }
    const int n = static_cast<int>(args.size());
#ifdef KOVOCTL_HAVE_CMD_LIST
    if (word == "list") return KovoctlList(n, args.data());
#endif
#ifdef KOVOCTL_HAVE_CMD_ERRTEXT
    if (word == "errtext") return KovoctlErrtext(n, args.data());
#endif
  }
#endif
#ifdef KOVOCTL_HAVE_CMD_WATCH
  // Global options such as --model are consumed above and never reach watch.
  if (word == "watch") return KovoctlWatch(restc, restv);
#endif
  LinkCommand run = FindLinkCommand(word);
  if (!run) return Usage(("unknown command " + word).c_str());
  // The dry run with a null command reports usage errors, exiting 2, before any printer is looked
  // for or opened.
  if (int bad = run(nullptr, restc, restv); bad != 0) return bad;

  CUsbLink link;
  // The link is declared before the command object because the command keeps a pointer to it.
  if (int failed = OpenChosen(o, &link); failed != 0) return failed;
  int status;
  {
    // The block ends the command object's life before stdout is flushed, while link, declared
    // outside, is still alive.
    auto cmd = std::make_unique<CVelCmd>(Program::kUpdater);
    cmd->SetLink(&link);
    // Without --align64 or --no-align64, padding follows the model the opened link reports.
    cmd->m_bAlign64 = o.align >= 0 ? o.align == 1 : IsFirstGenController(link.m_dwModelSN);
    if (o.logLevel) {
      cmd->SetLogEnable(static_cast<uint32_t>(o.logLevel), nullptr, true);
      // Standard error, so that the output lines stay as scripts read them.
      if (link.Log().IsOpen())
        std::fprintf(stderr, "kovoctl: the exchange is logged in %s\n", link.Log().Path());
      else
        std::fputs("kovoctl: no log folder could be written; the exchange is not logged\n", stderr);
    }
    // The command runs a second time, now with the printer, and does its argument checks again.
    status = run(cmd.get(), restc, restv);
  }
  // Flushed so every result line is out before the exit status is returned.
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace kovo

int main(int argc, char** argv) {
  return kovo::Main(argc, argv);
}

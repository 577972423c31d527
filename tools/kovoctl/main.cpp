// kovoctl: a technician's window onto the printer protocol library. Its command lines and
// output lines are a contract for scripts and outside tests.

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
#ifdef KOVOCTL_HAVE_CMD_STATUS
#include "tools/kovoctl/cmd_status.h"
#endif

namespace kovo {
namespace {

const char kUsage[] =
    "Usage: kovoctl [OPTIONS] COMMAND [ARGS...]\n"
    "\n"
    "Talks to a Kovo printer through the printer protocol library.\n"
    "\n"
    "Options (before COMMAND):\n"
    "  --link PATH        device path of the printer, e.g.\n"
    "                     "
    "\\\\?\\usb#vid_2e7a&pid_4101#SERIAL#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\n"
    "  --model N          model number for the model rules; without --link, open the printer\n"
    "                     with OpenUsb(N, I, 0x102, 3) (default with --link: the model that\n"
    "                     the path's vendor and product IDs name)\n"
    "  --instance I       1-based instance of the model when opening by --model (default 1)\n"
    "  --align64          pad every frame to a multiple of 64 bytes (default for models < 19)\n"
    "  --no-align64       never pad frames\n"
    "  --log LEVEL        write VelCmd.log (KOVO_LOG_DIR, else the state folder) with Start\n"
    "                     and End lines at that level (1 to 5)\n"
    "  --help             show this text\n"
    "\n"
    "Commands on an open printer (each prints 'result 0xXX' and 'payload HEX'):\n"
    "  raw CODE [P1 [P2 [P3]]]   DoCommand0..DoCommand3\n"
    "  getdata CODE              DoCmdGetData into its record (0x0100: 160 bytes, 0x8000: 40,\n"
    "                            0x040C: 1, 0x8001: 8, others: the payload); prints the record\n"
    "  senddata CODE FILE        DoCmdSendData with the file's bytes, waiting for the final\n"
    "                            response\n"
    "  spc CODE [HEX]            DoCommandSpc (alternative command set) with optional data\n"
    "Numbers are decimal or 0x hexadecimal. HEX is upper-case hex without blanks; nothing\n"
    "follows 'payload ' when there is none.\n";

const char kUsageTail[] =
    "\n"
    "Commands without a printer:\n"
    "  models                    the model table: 'N VVVV:PPPP EXT SHORTNAME' for 1 to 86\n"
    "  list [--model N]          printers found: 'INSTANCE MODEL PATH'\n"
    "  watch                     'arrival PATH' and 'removal PATH' lines until interrupted\n"
    "  errtext [--monitor] --model N CODE\n"
    "                            'message TEXT' and 'solution TEXT', or 'none'\n"
    "\n"
    "Exit status: 0 for results 0x10 and 0x20, 1 for any other result, 2 for a usage error.\n"
    "Environment: KOVO_SIMBUS (virtual USB bus folder; libusb when unset), KOVO_LOG_DIR,\n"
    "KOVO_LOCK_DIR, KOVO_TIME_SCALE, KOVO_OS_VERSION_CODE.\n";

int Usage(const char* msg) {
  std::fprintf(stderr, "kovoctl: %s\nTry 'kovoctl --help'.\n", msg);
  return 2;
}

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
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

int PrintResult(uint8_t code, const uint8_t* data, uint32_t len) {
  std::printf("result 0x%02X\npayload ", code);
  for (uint32_t i = 0; i < len; ++i) std::printf("%02X", data[i]);
  std::printf("\n");
  return (code == kRcWritten || code == kRcRead) ? 0 : 1;
}

int PrintPayload(CVelCmd& cmd, uint8_t code) {
  uint32_t len = 0;
  const uint8_t* p = cmd.GetResponseData(&len);
  return PrintResult(code, p, p ? len : 0);
}

int CmdModels() {
  const ModelTable& t = ModelTable::Updater();
  for (uint32_t m = 1; m <= t.LastModel(); ++m) {
    const ModelRow* r = t.Row(m);
    std::printf("%u %04x:%04x %s %s\n", m, r->usbId >> 16, r->usbId & 0xFFFF, r->ext, r->shortName);
  }
  return 0;
}

// Each command checks its arguments first; called without a printer it stops there, so that
// usage errors are told before any printer is opened.
int CmdRaw(CVelCmd* pcmd, int argc, char** argv) {
  if (argc < 1 || argc > 4) return Usage("raw needs CODE and at most three parameters");
  uint64_t code = 0, p[3] = {0, 0, 0};
  if (!ParseNumber(argv[0], 0xFFFF, &code)) return Usage("CODE must be a number 0 to 0xFFFF");
  for (int i = 1; i < argc; ++i)
    if (!ParseNumber(argv[i], 0xFF, &p[i - 1])) return Usage("parameters must be 0 to 0xFF");
  if (!pcmd) return 0;
  CVelCmd& cmd = *pcmd;
  const auto c = static_cast<uint16_t>(code);
  const auto b = [&](int i) { return static_cast<uint8_t>(p[i]); };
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
  uint32_t size = c == 0x0100    ? kProductInfoSize
                  : c == ERDC_RS ? kErdcRsSize
                  : c == 0x040C  ? 1
                  : c == 0x8001  ? 8
                                 : 0;
  std::vector<uint8_t> record(size ? size : kVelBufferSize, 0);
  uint8_t rc = cmd.DoCmdGetData(c, record.data(), static_cast<uint32_t>(record.size()));
  if (size == 0) {
    uint32_t len = 0;
    cmd.GetResponseData(&len);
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
  if (data.size() > 0xFFFF) return Usage("HEX is longer than 65535 bytes");
  if (!pcmd) return 0;
  CVelCmd& cmd = *pcmd;
  uint8_t rc = cmd.DoCommandSpc(static_cast<uint16_t>(code), data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
  return PrintPayload(cmd, rc);
}

struct Options {
  const char* link = nullptr;
  uint64_t model = 0;
  bool haveModel = false;
  uint64_t instance = 1;
  int align = -1;  // -1: by model
  uint64_t logLevel = 0;
};

using LinkCommand = int (*)(CVelCmd*, int, char**);

#ifdef KOVOCTL_HAVE_CMD_STATUS
template <int (*F)(CVelCmd&, int, char**)>
int StatusCommand(CVelCmd* cmd, int argc, char** argv) {
  return cmd ? F(*cmd, argc, argv) : 0;
}
#endif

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

int Main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)what;
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
#ifdef KOVOCTL_HAVE_CMD_STATUS
      std::fputs("\nStatus commands on an open printer:\n", stdout);
      std::fputs(KovoctlStatusHelp(), stdout);
#endif
      std::fputs(kUsageTail, stdout);
      return 0;
    } else if (a == "--link") {
      if (!(o.link = value("PATH"))) return Usage("--link needs a PATH");
    } else if (a == "--model") {
      const char* v = value("N");
      if (!v || !ParseNumber(v, 0xFFFFFFFF, &o.model)) return Usage("--model needs a number");
      o.haveModel = true;
    } else if (a == "--instance") {
      const char* v = value("I");
      if (!v || !ParseNumber(v, 0xFFFFFFFF, &o.instance) || o.instance == 0)
        return Usage("--instance needs a number from 1");
    } else if (a == "--align64") {
      o.align = 1;
    } else if (a == "--no-align64") {
      o.align = 0;
    } else if (a == "--log") {
      const char* v = value("LEVEL");
      if (!v || !ParseNumber(v, 0xFFFFFFFF, &o.logLevel)) return Usage("--log needs a LEVEL");
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  if (i >= argc) return Usage("no COMMAND given");
  const std::string word = argv[i++];
  int rest = argc - i;
  char** restv = argv + i;

  if (word == "models") return rest == 0 ? CmdModels() : Usage("models takes no arguments");
#ifdef KOVOCTL_HAVE_CMD_LIST
  if (word == "list") {
    // A --model given before the word filters the list as one given after it does.
    std::vector<char*> args(restv, restv + rest);
    std::string model = std::to_string(o.model);
    char modelOpt[] = "--model";
    if (o.haveModel) {
      args.insert(args.begin(), model.data());
      args.insert(args.begin(), modelOpt);
    }
    return KovoctlList(static_cast<int>(args.size()), args.data());
  }
#endif
#ifdef KOVOCTL_HAVE_CMD_WATCH
  if (word == "watch") return KovoctlWatch(rest, restv);
#endif
#ifdef KOVOCTL_HAVE_CMD_ERRTEXT
  if (word == "errtext") return KovoctlErrtext(rest, restv);
#endif
  LinkCommand run = FindLinkCommand(word);
  if (!run) return Usage(("unknown command " + word).c_str());
  if (!o.link && !o.haveModel) return Usage("give --link PATH or --model N");
  if (int bad = run(nullptr, rest, restv); bad != 0) return bad;

  CUsbLink link;
  uint32_t opened;
  if (o.link && o.haveModel) {
    link.m_szSymbolicLink = o.link;
    link.m_dwModelSN = static_cast<uint32_t>(o.model);
    opened = link.OpenUsb();
  } else if (o.link) {
    opened = link.OpenUsbByLink(o.link);
  } else {
    opened =
        link.OpenUsb(static_cast<uint32_t>(o.model), static_cast<uint32_t>(o.instance), 0x102, 3);
  }
  if (opened != kOpenOk) {
    std::fprintf(stderr, "kovoctl: cannot open the printer (code 0x%X)\n", opened);
    return 1;
  }
  int status;
  {
    auto cmd = std::make_unique<CVelCmd>(Program::kUpdater);
    cmd->SetLink(&link);
    cmd->m_bAlign64 = o.align >= 0 ? o.align == 1 : link.m_dwModelSN < 19;
    if (o.logLevel) cmd->SetLogEnable(static_cast<uint32_t>(o.logLevel), nullptr, true);
    status = run(cmd.get(), rest, restv);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace kovo

int main(int argc, char** argv) {
  return kovo::Main(argc, argv);
}

#include "tools/kovoctl/cmd_status.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/velcmd.h"
#include "tools/kovoctl/args.h"
#include "tools/kovoctl/commands.h"

namespace kovo {

namespace {

int Usage(const char* command, const char* message) {
  std::fprintf(stderr, "kovoctl %s: %s\n", command, message);
  return 2;
}

// An optional single number argument.
bool OptionalNumber(const char* command, int argc, char** argv, uint32_t* value, int* rc) {
  if (argc > 1) {
    *rc = Usage(command, "too many arguments");
    return false;
  }
  if (argc == 1 && !ParseU32(argv[0], value)) {
    *rc = Usage(command, "expected a number (decimal or 0x hex)");
    return false;
  }
  return true;
}

int NoArguments(const char* command, int argc) {
  return argc == 0 ? 0 : Usage(command, "takes no arguments");
}

}  // namespace

const char* KovoctlStatusHelp() {
  return "  status [--minor] [--waitbusy] [--extended] [--relink] [--alert40a]\n"
         "                       Is the printer ready? Reads its status and alerts\n"
         "                       [CheckDeviceStatus]; prints 'result N', 'error 0xXXXXXXXX',\n"
         "                       then 'state ready', 'state busy' or 'state error' and, for an\n"
         "                       error the catalogue knows, 'message TEXT' and 'solution TEXT'.\n"
         "                       --waitbusy waits out a busy printer first; --relink waits for\n"
         "                       it to come back; --minor, --extended, --alert40a also report\n"
         "                       minor, extended and ribbon-inserted alerts. Exit 0 when ready.\n"
         "  version              The firmware version the printer runs [QueryFwVersion];\n"
         "                       prints 'result 0xXX' and 'version TEXT'\n"
         "  count                How many prints the printer has made [QueryPrintedCount];\n"
         "                       prints 'result 0xXX' and 'count N'\n"
         "  waitbusy [MS]        Waits until the printer is no longer busy, asking every MS\n"
         "                       milliseconds (default 500) [WaitBusy]; prints 'result N'\n"
         "                       (1 idle or error, else the code of the failed question)\n"
         "  relink [SECONDS]     Waits for a printer that restarts or was unplugged to come\n"
         "                       back (SECONDS, or the default budget) [WaitRelinkUsb];\n"
         "                       prints 'result 1' (back) or 'result 0'\n";
}

int KovoctlStatus(CVelCmd& cmd, int argc, char** argv) {
  bool minor = false, waitBusy = false, extended = false, relink = false, alert40A = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--minor") == 0) {
      minor = true;
    } else if (std::strcmp(a, "--waitbusy") == 0) {
      waitBusy = true;
    } else if (std::strcmp(a, "--extended") == 0) {
      extended = true;
    } else if (std::strcmp(a, "--relink") == 0) {
      relink = true;
    } else if (std::strcmp(a, "--alert40a") == 0) {
      alert40A = true;
    } else {
      std::fprintf(stderr, "kovoctl status: unknown option '%s'\n", a);
      return 2;
    }
  }
  uint32_t err = 0;
  const uint32_t r =
      cmd.CheckDeviceStatus(&err, false, true, minor, waitBusy, extended, relink, alert40A);
  std::printf("result %u\nerror 0x%08X\n", r, err);
  if (r == kStatusOk) {
    std::puts(cmd.IsBusy(false) ? "state busy" : "state ready");
    return 0;
  }
  std::puts("state error");
  std::string message, solution;
  if (err != 0 && CatalogueText(Program::kUpdater, cmd.LinkedModel(), err, &message, &solution)) {
    std::printf("message %s\n", message.c_str());
    if (!solution.empty()) std::printf("solution %s\n", solution.c_str());
  }
  return 1;
}

int KovoctlVersion(CVelCmd& cmd, int argc, char** argv) {
  (void)argv;
  if (int rc = NoArguments("version", argc)) return rc;
  char text[96] = {0};
  const uint8_t r = cmd.QueryFwVersion(text, sizeof text);
  std::printf("result 0x%02X\nversion %s\n", r, text);
  return r == kRcRead ? 0 : 1;
}

int KovoctlCount(CVelCmd& cmd, int argc, char** argv) {
  (void)argv;
  if (int rc = NoArguments("count", argc)) return rc;
  uint32_t count = 0;
  const uint8_t r = cmd.QueryPrintedCount(&count);
  std::printf("result 0x%02X\ncount %u\n", r, count);
  return r == kRcRead ? 0 : 1;
}

int KovoctlWaitbusy(CVelCmd& cmd, int argc, char** argv) {
  uint32_t interval = 500;
  int rc = 0;
  if (!OptionalNumber("waitbusy", argc, argv, &interval, &rc)) return rc;
  const uint32_t r = cmd.WaitBusy(interval, false, true);
  std::printf("result %u\n", r);
  return r == 1 ? 0 : 1;
}

int KovoctlRelink(CVelCmd& cmd, int argc, char** argv) {
  uint32_t budget = 0;
  int rc = 0;
  if (!OptionalNumber("relink", argc, argv, &budget, &rc)) return rc;
  const bool ok = cmd.WaitRelinkUsb(true, budget);
  std::printf("result %d\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}

}  // namespace kovo

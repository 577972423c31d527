/*
 * Implements the kovoctl commands that ask a printer already opened behind a CVelCmd: status,
 * version, count, waitbusy and relink, plus their help text. Each one checks its own arguments
 * first; a usage error prints to standard error and returns 2. It then makes one library call and
 * prints fixed result lines that scripts read. Exit 0 means the printer's answer counts as success
 * and 1 otherwise. A failed status check is also turned into message and solution lines through
 * CatalogueText, using the model the link reports.
 */
#include "tools/kovoctl/cmd_status.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/velcmd.h"
#include "tools/kovoctl/args.h"
#include "tools/kovoctl/commands.h"

namespace kovo {

namespace {

// Returns 2, so callers can hand the result straight back as the exit status.
int Usage(const char* command, const char* message) {
  std::fprintf(stderr, "kovoctl %s: %s\n", command, message);
  return 2;
}

// An optional single number argument.
bool OptionalNumber(const char* command, int argc, char** argv, uint32_t* value, int* rc) {
  // On failure the exit status goes to *rc. On success *rc is left alone and *value keeps its
  // default when no number was given.
  if (argc > 1) {
    *rc = Usage(command, "too many arguments");
    return false;
  }
  // With no argument the caller's default stands, for example 500 ms for waitbusy.
  if (argc == 1 && !ParseU32(argv[0], value)) {
    *rc = Usage(command, "expected a number (decimal or 0x hex)");
    return false;
  }
  return true;
}

int NoArguments(const char* command, int argc) {
  // Returns 0 when there are no arguments, so a caller's "if (int rc = ...)" moves on to the
  // printer call.
  return argc == 0 ? 0 : Usage(command, "takes no arguments");
}

}  // namespace

const char* KovoctlStatusHelp() {
  return "  status [--minor] [--waitbusy] [--extended] [--relink] [--alert40a]\n"
         "                       Is the printer ready? Reads its status and alerts; prints\n"
         "                       'result N = MEANING', 'error 0xXXXXXXXX', then 'state ready',\n"
         "                       'state busy' or 'state error' and, for an error the\n"
         "                       catalogue knows, 'message TEXT' and 'solution TEXT'.\n"
         "                       --waitbusy waits out a busy printer first; --relink waits for\n"
         "                       it to come back; --minor, --extended, --alert40a also report\n"
         "                       minor, extended and ribbon-inserted alerts. Exit 0 when ready.\n"
         "  version              The firmware version the printer runs; prints 'result 0xXX'\n"
         "                       and 'version TEXT'\n"
         "  count                How many prints the printer has made; prints 'result 0xXX'\n"
         "                       and 'count N'\n"
         "  waitbusy [MS] [--timeout SECONDS]\n"
         "                       Waits until the printer is no longer busy, asking every MS\n"
         "                       milliseconds (default 500), for at most SECONDS (default: no\n"
         "                       limit); prints 'result N = MEANING' (1 idle or error, 258\n"
         "                       still busy at the time-out, else the code of the failed\n"
         "                       question)\n"
         "  relink [SECONDS]     Waits for a printer that restarts or was unplugged to come\n"
         "                       back (SECONDS, or the default budget); prints 'result 1'\n"
         "                       (back) or 'result 0'\n";
}

// What a status check's result means, for the line beside its number.
static const char* StatusMeaning(uint32_t r) {
  // Every value not named here falls to the default branch and is reported as a link code.
  switch (r) {
    case kStatusOk:
      return "ready, or only alerts that need no action";
    case kStatusStop:
      return "stop: the printer reports an error, or its status could not be read";
    case kStatusGoOn:
    case kStatusGoOnAlt:
      return "go on: the printer was told to continue past an alert";
    case kStatusByte0Bit2:
      return "the printer reports a condition that ends the job";
    default:
      return "the printer could not be asked (a link code)";
  }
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
  const uint32_t r = cmd.CheckDeviceStatus(&err, {.quiet = true,
                                                  .minor = minor,
                                                  .waitBusy = waitBusy,
                                                  .extended = extended,
                                                  .relink = relink,
                                                  .alert40A = alert40A});
  // The error word is printed on every path, 0 included, so the output always has the same first
  // two lines.
  std::printf("result %u = %s\nerror 0x%08X\n", r, StatusMeaning(r), err);
  if (r == kStatusOk) {
    // A result of kStatusOk still exits 0 when the printer is busy; only the state line tells busy
    // from ready.
    std::puts(cmd.IsBusy(false) ? "state busy" : "state ready");
    return 0;
  }
  std::puts("state error");
  std::string message, solution;
  // An error word of 0 skips the catalogue. The updater catalogue is asked for the model the link
  // reports, and a code it does not know adds no lines, though the exit is still 1.
  if (err != 0 && CatalogueText(Program::kUpdater, cmd.LinkedModel(), err, &message, &solution)) {
    std::printf("message %s\n", message.c_str());
    // The solution line is left out when the catalogue row has no solution.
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
  // Only kRcRead counts as success; the version line is printed whatever the result.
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
  // A timeout of 0 means no --timeout was given, which the help text documents as no limit.
  uint32_t interval = 500, timeout = 0;
  std::vector<char*> numbers;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0) {
      // The upper bound keeps timeout * 1000 within 86,400,000, well inside uint32_t.
      if (i + 1 >= argc || !ParseU32(argv[++i], &timeout) || timeout == 0 || timeout > 86400)
        return Usage("waitbusy", "--timeout needs SECONDS from 1 to 86400");
    } else {
      // Words that are not --timeout are collected, so MS may stand before or after it. More than
      // one such word fails in OptionalNumber as "too many arguments".
      numbers.push_back(argv[i]);
    }
  }
  int rc = 0;
  if (!OptionalNumber("waitbusy", static_cast<int>(numbers.size()), numbers.data(), &interval, &rc))
    return rc;
  // The limit is given in milliseconds, so "--timeout 30" passes 30000.
  cmd.SetBusyLimit(timeout * 1000);
  const uint32_t r = cmd.WaitBusy(interval, false, true);
  const char* meaning = r == 1                   ? "no longer busy (idle or in error)"
                        : r == kWaitBusyTimedOut ? "still busy at the time-out"
                                                 : "the printer could not be asked";
  std::printf("result %u = %s\n", r, meaning);
  // Only result 1, meaning no longer busy, exits 0; a time-out or a failed question exits 1.
  return r == 1 ? 0 : 1;
}

int KovoctlRelink(CVelCmd& cmd, int argc, char** argv) {
  uint32_t budget = 0;
  int rc = 0;
  // With no argument the budget stays 0, which cmd_status.h documents as the default budget.
  if (!OptionalNumber("relink", argc, argv, &budget, &rc)) return rc;
  const bool ok = cmd.WaitRelinkUsb(true, budget);
  std::printf("result %d\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}

}  // namespace kovo

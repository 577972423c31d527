// kovoctl list [--model N] [--paths]: the printers found, one aligned row each, with the
// port they sit on and the firmware version each one reports.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/velcmd.h"
#include "tools/kovoctl/args.h"
#include "tools/kovoctl/commands.h"
#include "tools/kovoctl/found.h"

namespace kovo {

namespace {

// Returns 2, the usage-error exit, so the caller can return its result directly.
int ListUsage(const char* why) {
  std::fprintf(stderr, "kovoctl list: %s\nusage: kovoctl list [--model N] [--paths]\n", why);
  return 2;
}

// "-" when the printer does not answer; a short wait, so one silent printer does not hold up
// the list.
std::string FirmwareOf(const FoundPrinter& f) {
  CUsbLink link;
  link.SetTimeOut(500, 500);
  if (link.OpenUsbByLink(f.path) != kOpenOk) return "-";
  auto cmd = std::make_unique<CVelCmd>(Program::kUpdater);
  cmd->SetLink(&link);
  // Frame padding follows the model the link reports once it is open, as Main does when no align
  // option is given.
  cmd->m_bAlign64 = IsFirstGenController(link.m_dwModelSN);
  char text[96] = {0};
  const uint8_t rc = cmd->QueryFwVersion(text, sizeof text);
  // Only a read result with non-empty text counts as a version. Any other code, or an empty
  // answer, shows as "-".
  return rc == kRcRead && text[0] ? std::string(text) : std::string("-");
}

}  // namespace

int KovoctlList(int argc, char** argv) {
  uint32_t model = 0;
  bool paths = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--model") == 0) {
      // The model must be in the updater's table, so an unknown number is a usage error before any
      // enumeration happens.
      if (i + 1 >= argc || !ParseU32(argv[++i], &model) || !ModelTable::Updater().Has(model))
        return ListUsage("--model needs a model number from 1 to 86");
    } else if (std::strcmp(argv[i], "--paths") == 0) {
      paths = true;
    } else {
      return ListUsage(("unexpected argument " + std::string(argv[i])).c_str());
    }
  }
  // A model of 0 means no --model was given, and FindPrinters then returns every printer.
  const std::vector<FoundPrinter> found = FindPrinters(model);
  if (found.empty()) {
    if (model)
      std::printf("No printer of model %u (%s) found.\n", model, ModelName(model));
    else
      std::puts("No printer found.");
    // Flushed here as on the normal path, so the line is written out even when stdout is a pipe.
    std::fflush(stdout);
    return 0;
  }
  constexpr int kColumns = 6;
  struct Row {
    std::string cells[kColumns];
  };
  std::vector<Row> rows;
  // The heading is row 0, so its words count toward the column widths like any printer's cells.
  rows.push_back({{"INSTANCE", "MODEL", "NAME", "SERIAL", "PORT", "FIRMWARE"}});
  for (const FoundPrinter& f : found)
    rows.push_back({{std::to_string(f.instance), std::to_string(f.model), ModelName(f.model),
                     f.serial.empty() ? "-" : f.serial, f.location.empty() ? "-" : f.location,
                     FirmwareOf(f)}});
  size_t width[kColumns] = {};
  for (const Row& r : rows)
    for (int c = 0; c < kColumns; ++c) width[c] = std::max(width[c], r.cells[c].size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    for (int c = 0; c < kColumns; ++c) {
      const std::string& cell = rows[i].cells[c];
      // The last column is not padded unless a PATH column follows, so rows carry no trailing
      // blanks.
      if (c == kColumns - 1 && !paths) {
        line += cell;
        break;
      }
      // Pads to the column width plus two blanks. Under "INSTANCE" (width 8), the cell "1" gets 8
      // - 1 + 2 = 9 blanks.
      line += cell + std::string(width[c] - cell.size() + 2, ' ');
    }
    // Row i > 0 belongs to found[i - 1] because row 0 is the heading.
    if (paths) line += i == 0 ? std::string("PATH") : found[i - 1].path;
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace kovo

// kovoctl list [--model N]: the printers the enumeration rules find, one line each:
// INSTANCE MODEL PATH.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/model/model_table.h"
#include "tools/kovoctl/args.h"
#include "tools/kovoctl/commands.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

bool ParseModel(const char* s, uint32_t* out) {
  return ParseU32(s, out);
}

int ListUsage(const char* why) {
  std::fprintf(stderr, "kovoctl list: %s\nusage: kovoctl list [--model N]\n", why);
  return 2;
}

}  // namespace

int KovoctlList(int argc, char** argv) {
  uint32_t model = 0;
  bool byModel = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--model") == 0) {
      if (i + 1 >= argc || !ParseModel(argv[++i], &model) || !ModelTable::Updater().Has(model))
        return ListUsage("--model needs a model number from 1 to 86");
      byModel = true;
    } else {
      return ListUsage(("unexpected argument " + std::string(argv[i])).c_str());
    }
  }
  // The updater's rules: by the model's USB identifier, or every printer of the class.
  const uint32_t mode = byModel ? 0x102 : 0x002;
  const uint32_t usbId = byModel ? ModelTable::Updater().UsbId(model) : 0;
  CUsbLink link;
  const uint32_t count = link.EnumDeviceNum(model, mode);
  for (uint32_t i = 0; i < count; ++i) {
    std::string path;
    uint32_t linked = 0;
    link.m_dwModelSN = model;  // found printers of other models correct it
    // The list may shrink while it is walked; what is gone is not listed.
    if (link.GetLinkByInterface(i, &path, &linked, mode, usbId) != 0) break;
    std::printf("%u %u %s\n", i + 1, link.m_dwModelSN, path.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace kovo

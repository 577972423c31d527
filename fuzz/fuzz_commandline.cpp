// The updater's command line on arbitrary arguments (one per line of the input): parsing never
// fails, and a parameter is either understood or listed as ignored.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "renova/engine/command_line.h"

using namespace kovo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!in.empty() && args.size() < 64) {
    const size_t nl = in.find('\n');
    args.emplace_back(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  const RenovaCommandLine cl = ParseRenovaCommandLine(args);
  if (cl.ignored.size() > args.size()) std::abort();
  if (!cl.hasModel && cl.model != 0) std::abort();
  if (!cl.hasWindow && cl.window != -1) std::abort();
  return 0;
}

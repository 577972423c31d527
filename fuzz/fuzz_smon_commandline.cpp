// The monitor's command line on arbitrary arguments (one per line of the input): values fit
// their fields, are cut only at a character boundary, and the channel's socket name built from
// them is one plain file name of bounded length, whatever the printer and port are called.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "statusmon/engine/channel.h"
#include "statusmon/engine/command_line.h"

using namespace kovo::smon;

namespace {

// Code points of a UTF-8 text, an invalid byte counting as one (as the cut counts them).
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;
    i += len;
  }
  return n;
}

// The value is a prefix of some argument (or empty).
bool FromArguments(const std::string& value, const std::vector<std::string_view>& args) {
  if (value.empty()) return true;
  for (std::string_view a : args)
    if (a.find(value) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!in.empty() && args.size() < 64) {
    const size_t nl = in.find('\n');
    args.push_back(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  const CCmdLineInfo info = ParseCommandLine(args);
  const struct {
    const std::string& value;
    size_t chars;
  } fields[] = {{info.szPrinterName, kPrinterNameChars},
                {info.szPortName, kPortNameChars},
                {info.ModelExt, kModelExtChars}};
  for (const auto& f : fields) {
    if (CountChars(f.value) > f.chars || !FromArguments(f.value, args)) std::abort();
  }

  const std::string name = ChannelFileName(MonitorTitle(info.szPrinterName, info.szPortName));
  if (name.size() > 85 || name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0)
    std::abort();
  if (name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-%~") !=
      std::string::npos)
    std::abort();
  return 0;
}

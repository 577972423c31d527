/*
 * Turns an argument list into a CCmdLineInfo. The argv overload wraps each argument after the
 * program name as a string_view and passes the list to the span overload, which picks a field by
 * the switch letter and stores the value through a pointer to that field.
 */
#include "statusmon/engine/command_line.h"

#include <vector>

#include "localisation/utf.h"
#include "statusmon/engine/channel.h"

namespace kovo::smon {
namespace {

std::string Cut(std::string_view value, size_t chars) {
  return std::string(value.substr(0, Utf8PrefixBytes(value, chars)));
}

}  // namespace

CCmdLineInfo ParseCommandLine(std::span<const std::string_view> args) {
  CCmdLineInfo info;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "/N" and "/n" both reach
    // case 'n' ('N' is 0x4E, 'n' is 0x6E).
    const char letter = static_cast<char>(arg[1] | 0x20);
    std::string* field = nullptr;
    size_t capacity = 0;
    switch (letter) {
      case 'n':
        field = &info.szPrinterName, capacity = kPrinterNameChars;
        break;
      case 'p':
        field = &info.szPortName, capacity = kPortNameChars;
        break;
      case 'e':
        field = &info.ModelExt, capacity = kModelExtChars;
        break;
      case 'h':
        info.bHideDlg = true;
        // This continue goes to the next argument, so "/hx" only sets the flag and takes no value.
        continue;
      default:
        continue;
    }
    std::string_view value = arg.substr(2);
    // The next argument is only borrowed: it still gets its own turn.
    if (value.empty() && i + 1 < args.size()) value = args[i + 1];
    *field = Cut(value, capacity);
  }
  return info;
}

CCmdLineInfo ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  // A null entry becomes an empty argument, which the span overload then skips as too short.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return ParseCommandLine(args);
}

}  // namespace kovo::smon

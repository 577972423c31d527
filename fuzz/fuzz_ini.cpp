// Fuzz target for the INI reader and writer on text in memory: any file content is parsed,
// looked up and edited without a crash, and an edit reads back what it wrote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "localisation/ini_text.h"

using namespace kovo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line names the section and key to use; the rest is the file.
  std::string_view names = in.substr(0, in.find('\n'));
  std::string_view text = names.size() < in.size() ? in.substr(names.size() + 1) : "";
  std::string_view section = names.substr(0, names.find('\t'));
  std::string_view key = section.size() < names.size() ? names.substr(section.size() + 1) : "K";

  size_t covered = 0;
  for (const ini::Line& line : ini::ParseLines(text)) {
    if (line.begin != covered || line.end < line.begin || line.next < line.end) std::abort();
    covered = line.next;
  }
  if (covered != text.size()) std::abort();

  (void)ini::FindValue(text, section, key);

  // A name with a line break, an "=" in the key or blanks only cannot be written back as such;
  // the writer refuses those before it gets here.
  const std::string k(ini::TrimBlanks(key));
  const std::string s(section);
  if (k.empty() || k.find_first_of(std::string_view("=\r\n\0", 4)) != std::string::npos ||
      k[0] == '[' || s.find('\0') != std::string::npos ||
      s.find_first_of("\r\n") != std::string::npos || ini::TrimBlanks(s).size() != s.size() ||
      s.find(']') != std::string::npos)
    return 0;
  const std::string edited = ini::SetValue(text, s, k.c_str(), "value");
  auto back = ini::FindValue(edited, s, k);
  if (!back || *back != "value") std::abort();
  (void)ini::SetValue(edited, s, k.c_str(), nullptr);
  (void)ini::SetValue(edited, s, nullptr, nullptr);
  return 0;
}

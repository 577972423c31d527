#pragma once
// The parts of the INI reader and writer that work on text in memory, kept apart from the file
// handling so that they can be tested and fuzzed directly.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovo::ini {

enum class LineKind { kBlank, kSection, kEntry };

struct Line {
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // end of the content, before the line end
  size_t next = 0;   // first byte of the next line (after CR LF, LF or CR)
  LineKind kind = LineKind::kBlank;
  std::string_view name;   // section name or key, blanks around it trimmed
  std::string_view value;  // entry value, blanks and one pair of enclosing quotes removed
};

// Splits text into classified lines. Every byte belongs to exactly one line.
std::vector<Line> ParseLines(std::string_view text);

// ASCII case-insensitive equality, as section and key names are compared.
bool NamesEqual(std::string_view a, std::string_view b);

// Blanks (space, tab) removed at both ends.
std::string_view TrimBlanks(std::string_view s);

// The value of key in the first section with that name, or nothing when the section or key is
// missing. An empty value is returned as an empty view (callers decide about defaults).
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key);

// The text with section/key set to value (value == nullptr removes the key, key == nullptr
// removes the section but keeps its comment lines). Lines not involved are kept byte for byte; new
// lines use the line end the text already uses (CR LF when it has none).
std::string SetValue(std::string_view text, std::string_view section, const char* key,
                     const char* value);

}  // namespace kovo::ini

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
  bool hasValue = false;   // an entry with "=": a key alone on its line has no value at all
};

// Splits text into classified lines. Every byte belongs to exactly one line.
std::vector<Line> ParseLines(std::string_view text);

// ASCII case-insensitive equality, as section and key names are compared.
bool NamesEqual(std::string_view a, std::string_view b);

// Blanks (space, tab) removed at both ends.
std::string_view TrimBlanks(std::string_view s);

// The value of key in the first section with that name, or nothing when the section or key is
// missing or the key's first line has no "=". An empty value is returned as an empty view.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key);

// The text with section/key set to value (value == nullptr removes the key, key == nullptr
// removes the section but keeps its comment lines). Lines not involved are kept byte for byte; new
// lines use the line end the text already uses (CR LF when it has none).
std::string SetValue(std::string_view text, std::string_view section, const char* key,
                     const char* value);

// The text without any line of key in the first section of that name.
std::string RemoveKey(std::string_view text, std::string_view section, std::string_view key);

// The text with the numbered keys prefix1 ... prefix<last> of the first section of that name
// made the list `values`: the first line of key n (n up to values.size()) holds values[n - 1] (a
// line that holds it already stays byte for byte), every other line of those keys goes, and
// missing keys are added in order where SetValue adds a key. One pass over the text.
std::string SetNumberedKeys(std::string_view text, std::string_view section,
                            std::string_view prefix, int last,
                            const std::vector<std::string>& values);

}  // namespace kovo::ini

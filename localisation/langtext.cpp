/*
 * Finds built-in language text with plain substring searches instead of parsing lines. A section
 * is the span between its exact header and the next [, and a key is found by searching for key=
 * directly after an LF.
 */
#include "localisation/langtext.h"

#include <string>

namespace kovo::langtext {

std::optional<std::string_view> ExtractSection(std::string_view text, std::string_view name) {
  std::string header;
  header.reserve(name.size() + 2);
  header.append("[").append(name).append("]");
  const size_t at = text.find(header);
  if (at == std::string_view::npos) return std::nullopt;
  // The one byte after the header is skipped unchecked; if that reaches the end of the text, the
  // section is found but empty.
  const size_t start = at + header.size() + 1;
  if (start >= text.size()) return std::string_view();
  const size_t next = text.find('[', start);
  if (next == std::string_view::npos) return text.substr(start);
  // The LF that normally stands before the "[" is left out; a "[" inside a value therefore
  // also takes the character before it.
  const size_t end = next > start ? next - 1 : start;
  return text.substr(start, end - start);
}

std::optional<std::string_view> FindKey(std::string_view section, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 1);
  needle.append(key).append("=");
  for (size_t at = section.find(needle); at != std::string_view::npos;
       at = section.find(needle, at + 1)) {
    // A match that is not at a line start, such as mykey= when looking up key, is skipped, and the
    // search resumes one byte later.
    if (at == 0 || section[at - 1] != '\n') continue;
    const size_t from = at + needle.size();
    const size_t to = section.find_first_of("\r\n", from);
    std::string_view value =
        section.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
    // An empty value ends the search; later lines of the same key are not tried.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace kovo::langtext

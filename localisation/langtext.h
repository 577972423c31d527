#pragma once
// Look-up in the built-in language text held in memory. These rules are stricter than the INI
// file reader's and the built-in text is written for them: names and keys compared with letter
// case, a key only at the start of a line, and the first "[" after a section header ends it.

#include <optional>
#include <string_view>

namespace kovo::langtext {

// The text of section `name`: from the character after "[name]" plus one (past its CR, so it
// starts with the header's LF) up to the character before the next "[" (the LF before it).
// Nothing when "[name]" does not occur in the text.
std::optional<std::string_view> ExtractSection(std::string_view text, std::string_view name);

// The value of the first "key=" that follows a LF in the section text, up to the next CR, LF or
// the end. Nothing when there is no such entry or its value is empty.
std::optional<std::string_view> FindKey(std::string_view section, std::string_view key);

}  // namespace kovo::langtext

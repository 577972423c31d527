#pragma once
// Replacing a file whole: a reader, and the file after a crash, show the old contents or the new,
// never a part of either.

#include <string>
#include <string_view>

namespace kovo {

// Writes `bytes` to a new file beside `path` (mode `mode`), syncs it, renames it over `path` and
// syncs the folder. False, with `path` as it was, when any step fails.
bool ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace kovo

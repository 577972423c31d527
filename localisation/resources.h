#pragma once
// Program resources built into the executables: the updater's built-in language text and the
// English string resources that texts fall back to.

#include <cstdint>
#include <span>
#include <string_view>

namespace kovo {

// One binary resource of a program, found by type and number.
struct Resource {
  std::string_view type;
  uint32_t id;
  std::span<const uint8_t> data;
};

// One string resource: its number and English text.
struct StringResource {
  uint32_t id;
  const char* text;
};

inline constexpr std::string_view kIniFileResourceType = "INI_FILE";
inline constexpr uint32_t kIniFileResourceId = 139;

// The updater's binary resources ("INI_FILE" 139: the language text, UTF-16LE with BOM).
std::span<const Resource> UpdaterResources();

// The updater's English string resources.
std::span<const StringResource> UpdaterStringResources();

// The status monitor's English string resources (its dialogs' texts, 206 to 284).
std::span<const StringResource> MonitorStringResources();

// The resource of that type and number, or nullptr.
const Resource* FindResource(std::span<const Resource> module, uint32_t id, std::string_view type);

// The text of string resource `id`, or nullptr when the table has none.
const char* FindStringResource(std::span<const StringResource> table, uint32_t id);

}  // namespace kovo

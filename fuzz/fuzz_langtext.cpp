// Fuzz target for the in-memory look-up of the built-in language text: any resource bytes are
// converted from UTF-16LE and searched by section and key without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "localisation/langtext.h"
#include "localisation/utf.h"

using namespace kovo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (HasUtf16LeBom(bytes)) bytes = bytes.subspan(2);
  const std::string text = Utf16LeToUtf8(bytes);
  // The conversion always gives valid UTF-8, which converts back without loss.
  const std::string wide = Utf8ToUtf16Le(text);
  if (Utf16LeToUtf8({reinterpret_cast<const uint8_t*>(wide.data()), wide.size()}) != text)
    std::abort();

  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (std::string_view all : {std::string_view(text), raw}) {
    for (std::string_view name : {"eng", "cht", "", "[", "]"}) {
      auto section = langtext::ExtractSection(all, name);
      if (!section) continue;
      if (!section->empty() && (section->data() < all.data() ||
                                section->data() + section->size() > all.data() + all.size()))
        std::abort();
      for (std::string_view key : {"K", "Ready", "", "=", "\n"}) {
        auto value = langtext::FindKey(*section, key);
        if (value && (value->empty() || value->find_first_of("\r\n") != std::string_view::npos))
          std::abort();
      }
    }
  }
  const size_t cut = Utf8CutPoint(text, size % 64);
  if (cut > text.size() || cut > size % 64) std::abort();
  (void)Utf8PrefixBytes(raw, size % 32);
  return 0;
}

#pragma once
// Conversions between the UTF-16LE text of Windows-made files and the UTF-8 used inside.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kovo {

// UTF-16LE bytes (without BOM) to UTF-8. Unpaired surrogates and a dangling odd byte become
// U+FFFD, so any input gives valid UTF-8.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);

// UTF-8 to UTF-16LE bytes (without BOM). Invalid sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

// Lossless forms for files that are saved again: an unpaired surrogate becomes the three-byte
// form of its own value (not valid UTF-8) and back, so that every unit returns as it was. A
// dangling odd byte is left to the caller.
std::string Utf16LeToUtf8KeepingSurrogates(std::span<const uint8_t> bytes);
std::string Utf8ToUtf16LeKeepingSurrogates(std::string_view text);
// Each three-byte surrogate form replaced by U+FFFD, which has the same length.
void ReplaceSurrogateForms(std::string& text);

// True when the text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// True when the bytes start with the UTF-16LE byte-order mark FF FE.
bool HasUtf16LeBom(std::span<const uint8_t> bytes);

// The longest prefix of at most maxBytes bytes that does not end inside a UTF-8 sequence.
size_t Utf8CutPoint(std::string_view text, size_t maxBytes);

// The byte length of the first maxChars code points (counting each invalid byte as one).
size_t Utf8PrefixBytes(std::string_view text, size_t maxChars);

}  // namespace kovo

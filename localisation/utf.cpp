/*
 * Converts text between UTF-16LE bytes and UTF-8 in two forms, chosen by the keep flag: a strict
 * form that turns anything unrepresentable into U+FFFD, and a lossless form that carries lone
 * surrogates through as their own three-byte encoding. FromUtf16 reads 16-bit units and hands code
 * points to AppendUtf8. ToUtf16 reads code points with DecodeUtf8 and writes units through
 * AppendUtf16. The same decoder also backs validation and the boundary-aware cut functions. UTF-16
 * output is returned as bytes in a std::string.
 */
#include "localisation/utf.h"

namespace kovo {
namespace {

// Byte count follows the range; e.g. U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9. A surrogate
// value such as D800 comes out as ED A0 80, which the lossless form depends on.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Low byte first; callers pass only values below 0x10000.
void AppendUtf16(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i]; returns its length, or 0 for an invalid sequence.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp, bool surrogates = false) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  size_t len;
  uint32_t min;
  // The lead byte fixes the length and the smallest value that length may carry; min rejects
  // overlong forms, e.g. C0 80 decodes to 0, which is below 0x80, so it returns 0.
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid; i must already be inside the
  // text.
  if (text.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b & 0x3F);
  }
  // Surrogate values pass only when asked for, which lets the lossless form read ED A0 80 back as
  // unit D800.
  if (*cp < min || *cp > 0x10FFFF || (!surrogates && *cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

std::string FromUtf16(std::span<const uint8_t> bytes, bool keep) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = bytes[2 * i] | (uint32_t{bytes[2 * i + 1]} << 8);
    // A high surrogate is paired only when the next unit is a low one; e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Otherwise it falls through as a lone unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = bytes[2 * i + 2] | (uint32_t{bytes[2 * i + 3]} << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (!keep && u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  // In the lossless form a trailing odd byte is dropped here, leaving it to the caller.
  if (!keep && bytes.size() % 2) AppendUtf8(out, kReplacement);
  return out;
}

std::string ToUtf16(std::string_view text, bool keep) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, i, &cp, keep);
    // Each invalid byte consumes exactly one byte and yields one U+FFFD unit, so decoding always
    // advances.
    if (len == 0) {
      cp = kReplacement;
      len = 1;
    }
    // The inverse of the pairing in FromUtf16: U+1F600 splits into D83D and DE00.
    if (cp >= 0x10000) {
      AppendUtf16(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendUtf16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      AppendUtf16(out, cp);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  return FromUtf16(bytes, false);
}

std::string Utf8ToUtf16Le(std::string_view text) {
  return ToUtf16(text, false);
}

std::string Utf16LeToUtf8KeepingSurrogates(std::span<const uint8_t> bytes) {
  return FromUtf16(bytes, true);
}

std::string Utf8ToUtf16LeKeepingSurrogates(std::string_view text) {
  return ToUtf16(text, true);
}

void ReplaceSurrogateForms(std::string& text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    // ED followed by A0 to BF is exactly the three-byte range D800 to DFFF; the replacement has
    // the same length, so i plus the loop step lands just past it.
    if (static_cast<uint8_t>(text[i]) != 0xED ||
        (static_cast<uint8_t>(text[i + 1]) & 0xE0) != 0xA0 ||
        (static_cast<uint8_t>(text[i + 2]) & 0xC0) != 0x80)
      continue;
    text.replace(i, 3, "\xEF\xBF\xBD");
    i += 2;
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool HasUtf16LeBom(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
}

// E.g. "aé" (61 C3 A9) with maxBytes 2: text[2] is a continuation byte, so lead steps back to 1;
// C3 A9 needs two bytes and 1 + 2 > 2, so the result is 1.
size_t Utf8CutPoint(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t cut = maxBytes;
  // Step back over continuation bytes to the lead byte of the sequence the cut falls in.
  size_t lead = cut;
  while (lead > 0 && cut - lead < 3 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
  uint32_t cp = 0;
  size_t len = DecodeUtf8(text, lead, &cp);
  // If the bytes at lead do not decode, the cut stays at maxBytes.
  if (len > 0 && lead + len > cut) return lead;
  return cut;
}

size_t Utf8PrefixBytes(std::string_view text, size_t maxChars) {
  size_t i = 0;
  for (size_t n = 0; n < maxChars && i < text.size(); ++n) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, i, &cp);
    // An invalid byte advances one byte and counts as one character; the loop also stops at the
    // text's end, so the result never exceeds its size.
    i += len ? len : 1;
  }
  return i;
}

}  // namespace kovo

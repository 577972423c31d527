/*
 * Converts text between UTF-8 and a named character set. UTF-8 and Latin-1 are handled inline, and
 * every other set goes through iconv. Decode turns page bytes into UTF-8, and Encode does the
 * reverse. Both give nullopt rather than a partial or lossy result. ForLocale builds the page from
 * the process locale's codeset.
 */
#include "localisation/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>

#include "localisation/utf.h"

namespace kovo {
namespace {

// Case-insensitive match of the whole name: b must end exactly where a does, so "UTF8" never
// matches "UTF-8".
bool SameName(std::string_view a, const char* b) {
  return strncasecmp(a.data(), b, a.size()) == 0 && b[a.size()] == '\0';
}

// Strict conversion of the whole input; nothing on any sequence the target cannot take.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buf[256];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  bool ok = true;
  while (ok && left > 0) {
    char* dst = buf;
    size_t room = sizeof(buf);
    // The loop keeps going after E2BIG, which only means the 256-byte buffer filled and was
    // flushed. Any other error, such as an invalid or truncated trailing sequence, ends it with
    // nullopt.
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    ok = r != static_cast<size_t>(-1) || errno == E2BIG;
  }
  if (ok) {
    // Ends any shift state the page has.
    char* dst = buf;
    size_t room = sizeof(buf);
    ok = iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
    out.append(buf, static_cast<size_t>(dst - buf));
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

CodePage CodePage::ForLocale() {
  const char* set = nl_langinfo(CODESET);
  // An empty or ASCII codeset, as in the C locale, is taken as UTF-8, which agrees with ASCII on
  // every byte below 0x80.
  if (set == nullptr || *set == '\0' || SameName("ANSI_X3.4-1968", set) || SameName("ASCII", set) ||
      SameName("US-ASCII", set) || SameName("UTF-8", set) || SameName("UTF8", set))
    return Utf8();
  return CodePage(set);
}

CodePage::CodePage(std::string charset) : m_charset(std::move(charset)) {
  if (SameName("UTF-8", m_charset.c_str()) || SameName("UTF8", m_charset.c_str()))
    m_kind = Kind::kUtf8;
  else if (SameName("ISO-8859-1", m_charset.c_str()) || SameName("LATIN1", m_charset.c_str()))
    m_kind = Kind::kLatin1;
  else
    m_kind = Kind::kOther;
}

std::optional<std::string> CodePage::Decode(std::string_view bytes) const {
  switch (m_kind) {
    case Kind::kUtf8:
      if (!IsValidUtf8(bytes)) return std::nullopt;
      return std::string(bytes);
    case Kind::kLatin1: {
      std::string out;
      out.reserve(bytes.size() * 2);
      for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
          out.push_back(c);
        } else {
          // A byte from 0x80 upward becomes two UTF-8 bytes, for example 0xE9 → 0xC3 0xA9.
          out.push_back(static_cast<char>(0xC0 | (b >> 6)));
          out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
      }
      return out;
    }
    case Kind::kOther:
      break;
  }
  auto text = Convert("UTF-8", m_charset.c_str(), bytes);
  // Pages with more than one spelling of a character must not change the bytes on the way back.
  if (!text || Encode(*text) != std::string(bytes)) return std::nullopt;
  return text;
}

std::optional<std::string> CodePage::Encode(std::string_view utf8) const {
  // Checking validity first means a lead byte here always has its continuation byte.
  if (!IsValidUtf8(utf8)) return std::nullopt;
  switch (m_kind) {
    case Kind::kUtf8:
      return std::string(utf8);
    case Kind::kLatin1: {
      std::string out;
      for (size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        if (b < 0x80) {
          out.push_back(utf8[i]);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
          out.push_back(static_cast<char>(((b & 0x03) << 6) | (utf8[++i] & 0x3F)));
        } else {
          return std::nullopt;
        }
      }
      return out;
    }
    case Kind::kOther:
      break;
  }
  return Convert(m_charset.c_str(), "UTF-8", utf8);
}

}  // namespace kovo

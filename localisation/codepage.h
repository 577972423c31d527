#pragma once
// The 8-bit code page of settings files written by hand or by other tools: their text shown
// as characters and typed text written back in the same bytes.

#include <optional>
#include <string>
#include <string_view>

namespace kovo {

class CodePage {
 public:
  // The locale's character set where it is an 8-bit page of its own (Big5, GBK, ...);
  // otherwise UTF-8, which is what the desktop takes file names and other local text to be.
  static CodePage ForLocale();
  static CodePage Utf8() { return CodePage("UTF-8"); }
  // Takes any bytes, so that text shown in it always goes back as it came.
  static CodePage Latin1() { return CodePage("ISO-8859-1"); }

  explicit CodePage(std::string charset);
  const std::string& Charset() const { return m_charset; }

  // UTF-8 text of bytes in this page; nothing unless they convert and back to the same bytes.
  std::optional<std::string> Decode(std::string_view bytes) const;
  // The bytes of UTF-8 text in this page; nothing when a character has no place in it.
  std::optional<std::string> Encode(std::string_view utf8) const;

 private:
  enum class Kind { kUtf8, kLatin1, kOther };
  std::string m_charset;
  Kind m_kind;
};

}  // namespace kovo

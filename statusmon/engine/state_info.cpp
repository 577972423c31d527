/*
 * Converts the 1368-byte job state record to and from values, using the field table from the
 * header for every offset and width. Numbers are read and written byte by byte in little-endian
 * order, and texts are cut and terminated inside their fields. BuildStateInfo and ParseStateInfo
 * handle a whole record; SetStateField and GetStateField handle one field by name; ApplyPayload
 * overlays incoming bytes on a kept record. Every text read is sanitized, so a record with stray
 * bytes still yields valid UTF-8.
 */
#include "statusmon/engine/state_info.h"

#include <charconv>
#include <cstring>

#include "localisation/utf.h"

namespace kovo::smon {
namespace {

// Walks from the last byte to the first, so byte 0 ends up least significant: {0x34, 0x12} gives
// 0x1234. An empty span gives 0.
uint64_t ReadLe(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// Stores the lowest byte first and drops bits beyond the span's width: 0x1234 into one byte stores
// 0x34.
void WriteLe(std::span<uint8_t> b, uint64_t v) {
  for (uint8_t& byte : b) {
    byte = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// The subspan stays inside the record because FieldsFit checks at compile time that every table
// field ends within 1368 bytes.
std::span<const uint8_t> FieldBytes(const StateInfoBytes& r, std::string_view name) {
  const StateField* f = FindStateField(name);
  return std::span<const uint8_t>(r).subspan(f->offset, f->width);
}

std::span<uint8_t> FieldBytes(StateInfoBytes& r, std::string_view name) {
  const StateField* f = FindStateField(name);
  return std::span<uint8_t>(r).subspan(f->offset, f->width);
}

// Parses decimal or 0x-hex, optionally negative.
bool ParseNumber(std::string_view s, bool* negative, uint64_t* magnitude) {
  *negative = false;
  // The sign is taken before the 0x prefix, so "-0x10" gives negative with magnitude 16. A second
  // sign is left for from_chars, which rejects it.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    *negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // "0x" alone is not treated as hex. It fails in from_chars at the 'x', because the whole string
  // must be consumed.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  // A value above the uint64 range gives result_out_of_range, and trailing characters leave end
  // short, so both return false.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *magnitude, base);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  // A round trip through UTF-16 replaces every invalid sequence and keeps valid text as it is.
  const std::string wide = Utf8ToUtf16Le(text);
  return Utf16LeToUtf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wide.data()), wide.size()));
}

// A field with no NUL yields all of its bytes as text.
std::string ReadNarrowText(std::span<const uint8_t> field) {
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(field.data()), n));
}

// Counts 16-bit units while both bytes of the unit are in the field and the unit is not zero; an
// odd last byte is ignored.
std::string ReadWideText(std::span<const uint8_t> field) {
  size_t units = 0;
  while (2 * units + 1 < field.size() && (field[2 * units] | field[2 * units + 1]) != 0) ++units;
  return Utf16LeToUtf8(field.first(2 * units));
}

void WriteNarrowText(std::span<uint8_t> field, std::string_view text) {
  // Zero-filling first guarantees a terminator and zero bytes after the text, even when the text
  // is empty.
  std::fill(field.begin(), field.end(), uint8_t{0});
  if (field.empty()) return;
  // Text after an embedded NUL is dropped, because a reader would stop there anyway.
  const std::string clean = SanitizeUtf8(text.substr(0, std::min(text.find('\0'), text.size())));
  // The limit of size minus one keeps the last byte for the terminator: the 32-byte szPortName
  // holds at most 31 text bytes.
  const size_t n = Utf8CutPoint(clean, field.size() - 1);
  std::memcpy(field.data(), clean.data(), n);
}

void WriteWideText(std::span<uint8_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), uint8_t{0});
  if (field.size() < 2) return;
  const std::string wide = Utf8ToUtf16Le(text.substr(0, std::min(text.find('\0'), text.size())));
  // One unit is kept for the terminator and an odd byte is left unused: the 64-byte wszPortName
  // takes at most 31 units, or 62 bytes.
  size_t n = std::min(wide.size(), (field.size() / 2 - 1) * 2);
  // Never leave half a surrogate pair at the cut.
  if (n >= 2 && n < wide.size()) {
    const unsigned last =
        static_cast<uint8_t>(wide[n - 2]) | (unsigned{static_cast<uint8_t>(wide[n - 1])} << 8);
    // A high surrogate as the last kept unit would lose its low half, so that unit is dropped too.
    if (last >= 0xD800 && last <= 0xDBFF) n -= 2;
  }
  std::memcpy(field.data(), wide.data(), n);
}

// Linear search over the table; returns nullptr for an unknown name.
const StateField* FindStateField(std::string_view name) {
  return detail::Find(name);
}

StateInfoBytes BuildStateInfo(const StateInfo& in) {
  // The record starts zeroed, so reserved areas and gaps between fields go out as zero.
  StateInfoBytes r{};
  auto num = [&r](std::string_view name, uint64_t v) { WriteLe(FieldBytes(r, name), v); };
  num("dwSplJobId", in.dwSplJobId);
  num("dwDevModelSN", in.dwDevModelSN);
  num("dwErrCode", in.dwErrCode);
  WriteNarrowText(FieldBytes(r, "szPrinterName"), in.szPrinterName);
  WriteNarrowText(FieldBytes(r, "szPortName"), in.szPortName);
  WriteNarrowText(FieldBytes(r, "szInfoText"), in.szInfoText);
  WriteNarrowText(FieldBytes(r, "szSymbolicLink"), in.szSymbolicLink);
  WriteWideText(FieldBytes(r, "wszPortName"), in.wszPortName);
  // Signed values are converted to uint32 so that -1 is stored as FF FF FF FF in the 4-byte field.
  num("nPlane", static_cast<uint32_t>(in.nPlane));
  num("nTotalPage", static_cast<uint32_t>(in.nTotalPage));
  num("nTotalCopy", static_cast<uint32_t>(in.nTotalCopy));
  num("nPlaneNeedTime", static_cast<uint32_t>(in.nPlaneNeedTime));
  num("nPrepareTime", static_cast<uint32_t>(in.nPrepareTime));
  num("nCurPage", static_cast<uint32_t>(in.nCurPage));
  num("nCurCopy", static_cast<uint32_t>(in.nCurCopy));
  num("byFlag25", in.byFlag25);
  num("byErrorMode", in.byErrorMode);
  num("byRibbonColor", in.byRibbonColor);
  num("wFwJobId", in.wFwJobId);
  num("bShowDlg", in.bShowDlg);
  num("bShowTemperature", in.bShowTemperature);
  num("bShowProgressbar", in.bShowProgressbar);
  num("bJustRelinkUsbOk", in.bJustRelinkUsbOk);
  num("bOtherJobQueued", in.bOtherJobQueued);
  num("hwndApp", in.hwndApp);
  return r;
}

StateInfo ParseStateInfo(const StateInfoBytes& r) {
  StateInfo o;
  auto u = [&r](std::string_view name) { return ReadLe(FieldBytes(r, name)); };
  auto i32 = [&u](std::string_view name) {
    // Takes the low 32 bits as two's complement, so FF FF FF FF reads back as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(u(name)));
  };
  o.dwSplJobId = static_cast<uint32_t>(u("dwSplJobId"));
  o.dwDevModelSN = static_cast<uint32_t>(u("dwDevModelSN"));
  o.dwErrCode = static_cast<uint32_t>(u("dwErrCode"));
  o.szPrinterName = ReadNarrowText(FieldBytes(r, "szPrinterName"));
  o.szPortName = ReadNarrowText(FieldBytes(r, "szPortName"));
  o.szInfoText = ReadNarrowText(FieldBytes(r, "szInfoText"));
  o.szSymbolicLink = ReadNarrowText(FieldBytes(r, "szSymbolicLink"));
  o.wszPortName = ReadWideText(FieldBytes(r, "wszPortName"));
  o.nPlane = i32("nPlane");
  o.nTotalPage = i32("nTotalPage");
  o.nTotalCopy = i32("nTotalCopy");
  o.nPlaneNeedTime = i32("nPlaneNeedTime");
  o.nPrepareTime = i32("nPrepareTime");
  o.nCurPage = i32("nCurPage");
  o.nCurCopy = i32("nCurCopy");
  o.byFlag25 = static_cast<uint8_t>(u("byFlag25"));
  o.byErrorMode = static_cast<uint8_t>(u("byErrorMode"));
  o.byRibbonColor = static_cast<uint8_t>(u("byRibbonColor"));
  o.wFwJobId = static_cast<uint16_t>(u("wFwJobId"));
  o.bShowDlg = static_cast<uint8_t>(u("bShowDlg"));
  o.bShowTemperature = static_cast<uint8_t>(u("bShowTemperature"));
  o.bShowProgressbar = static_cast<uint8_t>(u("bShowProgressbar"));
  o.bJustRelinkUsbOk = static_cast<uint8_t>(u("bJustRelinkUsbOk"));
  o.bOtherJobQueued = static_cast<uint8_t>(u("bOtherJobQueued"));
  o.hwndApp = u("hwndApp");
  return o;
}

size_t ApplyPayload(StateInfoBytes& record, std::span<const uint8_t> payload) {
  // A short payload leaves the record's tail unchanged, and bytes beyond 1368 are ignored.
  const size_t n = std::min(payload.size(), record.size());
  // The copy is skipped for an empty payload, whose data pointer may be null.
  if (n) std::memcpy(record.data(), payload.data(), n);
  return n;
}

bool SetStateField(StateInfoBytes& record, std::string_view name, std::string_view value) {
  const StateField* f = FindStateField(name);
  if (!f) return false;
  std::span<uint8_t> bytes = std::span<uint8_t>(record).subspan(f->offset, f->width);
  if (f->kind == FieldKind::kText) {
    WriteNarrowText(bytes, value);
    return true;
  }
  if (f->kind == FieldKind::kWText) {
    WriteWideText(bytes, value);
    return true;
  }
  bool negative = false;
  uint64_t mag = 0;
  if (!ParseNumber(value, &negative, &mag)) return false;
  const unsigned bits = static_cast<unsigned>(f->width * 8);
  // A width of 8 would make the shift 64, which is undefined, so all ones is used instead. A width
  // of 1 gives 255.
  const uint64_t max = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint64_t v = mag;
  if (f->kind == FieldKind::kI32) {
    // Accepts -2147483648 through 2147483647; "-1" becomes all ones in 64 bits and is masked to
    // 0xFFFFFFFF below.
    if (negative ? mag > 0x80000000ull : mag > 0x7FFFFFFFull) return false;
    v = negative ? static_cast<uint64_t>(-static_cast<int64_t>(mag)) : mag;
  } else {
    // "-0" passes for an unsigned field, while "256" in a one-byte field fails. Every check runs
    // before WriteLe, so a false result leaves the record untouched.
    if ((negative && mag != 0) || mag > max) return false;
  }
  WriteLe(bytes, v & max);
  return true;
}

std::optional<std::string> GetStateField(const StateInfoBytes& record, std::string_view name) {
  const StateField* f = FindStateField(name);
  if (!f) return std::nullopt;
  std::span<const uint8_t> bytes = std::span<const uint8_t>(record).subspan(f->offset, f->width);
  switch (f->kind) {
    case FieldKind::kText:
      return ReadNarrowText(bytes);
    case FieldKind::kWText:
      return ReadWideText(bytes);
    case FieldKind::kI32:
      // Signed fields print with their sign; every other number prints as unsigned decimal,
      // including the full 64-bit hwndApp.
      return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(ReadLe(bytes))));
    default:
      return std::to_string(ReadLe(bytes));
  }
}

}  // namespace kovo::smon

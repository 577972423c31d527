#pragma once
// The job state record that the driver side hands the monitor: 1368 bytes, little-endian, no
// header. Laid out once in a table of offset, width and name; read and written byte by byte, so
// the host's padding and byte order never matter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovo::smon {

inline constexpr size_t kStateInfoSize = 1368;  // 0x558

enum class FieldKind : uint8_t {
  kU8,     // unsigned byte (flags are bytes too: non-zero is set)
  kU16,    // unsigned 16-bit
  kU32,    // unsigned 32-bit
  kI32,    // signed 32-bit
  kU64,    // unsigned 64-bit
  kText,   // narrow text, UTF-8, NUL-terminated inside its field
  kWText,  // UTF-16LE text, NUL-terminated inside its field
};

struct StateField {
  std::string_view name;
  size_t offset;
  size_t width;
  FieldKind kind;
};

// Every field that is read or written, in record order. Gaps between fields are not read.
inline constexpr std::array<StateField, 30> kStateInfoFields{{
    {"dwSplJobId", 0x004, 4, FieldKind::kU32},
    {"dwDevModelSN", 0x008, 4, FieldKind::kU32},
    {"dwErrCode", 0x01C, 4, FieldKind::kU32},
    {"szPrinterName", 0x020, 256, FieldKind::kText},
    {"szPortName", 0x120, 32, FieldKind::kText},
    {"szInfoText", 0x140, 128, FieldKind::kText},
    {"szSymbolicLink", 0x1C0, 776, FieldKind::kText},
    {"wszPortName", 0x4C8, 64, FieldKind::kWText},
    {"nPlane", 0x508, 4, FieldKind::kI32},
    {"nTotalPage", 0x50C, 4, FieldKind::kI32},
    {"nTotalCopy", 0x510, 4, FieldKind::kI32},
    {"nPlaneNeedTime", 0x514, 4, FieldKind::kI32},
    {"nPrepareTime", 0x518, 4, FieldKind::kI32},
    {"nCurPage", 0x51C, 4, FieldKind::kI32},
    {"nCurCopy", 0x520, 4, FieldKind::kI32},
    {"byFlag25", 0x528, 1, FieldKind::kU8},
    {"byErrorMode", 0x529, 1, FieldKind::kU8},
    {"byRibbonColor", 0x52B, 1, FieldKind::kU8},
    {"wFwJobId", 0x52C, 2, FieldKind::kU16},
    {"bShowDlg", 0x530, 1, FieldKind::kU8},
    {"bShowTemperature", 0x531, 1, FieldKind::kU8},
    {"bShowProgressbar", 0x532, 1, FieldKind::kU8},
    {"bJustRelinkUsbOk", 0x536, 1, FieldKind::kU8},
    {"bOtherJobQueued", 0x537, 1, FieldKind::kU8},
    {"hwndApp", 0x538, 8, FieldKind::kU64},
    // Areas the monitor never reads, named so that a full record can be described.
    {"reserved0", 0x000, 4, FieldKind::kU32},
    {"reserved24", 0x524, 4, FieldKind::kU32},
    {"reserved2A", 0x52A, 1, FieldKind::kU8},
    {"reserved2E", 0x52E, 2, FieldKind::kU16},
    {"reserved540", 0x540, 24, FieldKind::kText},
}};

namespace detail {
constexpr size_t KindWidth(FieldKind k) {
  switch (k) {
    case FieldKind::kU8:
      return 1;
    case FieldKind::kU16:
      return 2;
    case FieldKind::kU32:
    case FieldKind::kI32:
      return 4;
    case FieldKind::kU64:
      return 8;
    default:
      return 0;
  }
}
constexpr bool FieldsFit() {
  for (size_t i = 0; i < kStateInfoFields.size(); ++i) {
    const StateField& f = kStateInfoFields[i];
    if (f.width == 0 || f.offset + f.width > kStateInfoSize) return false;
    const size_t kw = KindWidth(f.kind);
    if (kw != 0 && kw != f.width) return false;
    if (f.kind == FieldKind::kWText && f.width % 2 != 0) return false;
    for (size_t j = 0; j < kStateInfoFields.size(); ++j) {
      const StateField& g = kStateInfoFields[j];
      if (i != j && f.offset < g.offset + g.width && g.offset < f.offset + f.width) return false;
      if (i != j && f.name == g.name) return false;
    }
  }
  return true;
}
constexpr const StateField* Find(std::string_view name) {
  for (const StateField& f : kStateInfoFields)
    if (f.name == name) return &f;
  return nullptr;
}
// No pointers here: a pointer test is not a constant expression under -fsanitize=null.
constexpr bool At(std::string_view name, size_t offset, size_t width) {
  for (const StateField& f : kStateInfoFields)
    if (f.name == name) return f.offset == offset && f.width == width;
  return false;
}
}  // namespace detail

static_assert(detail::FieldsFit(), "state record fields overlap or leave the record");
static_assert(detail::At("dwSplJobId", 0x004, 4) && detail::At("dwDevModelSN", 0x008, 4) &&
              detail::At("dwErrCode", 0x01C, 4));
static_assert(detail::At("szPrinterName", 0x020, 256) && detail::At("szPortName", 0x120, 32) &&
              detail::At("szInfoText", 0x140, 128) && detail::At("szSymbolicLink", 0x1C0, 776) &&
              detail::At("wszPortName", 0x4C8, 64));
static_assert(detail::At("nPlane", 0x508, 4) && detail::At("nTotalPage", 0x50C, 4) &&
              detail::At("nTotalCopy", 0x510, 4) && detail::At("nPlaneNeedTime", 0x514, 4) &&
              detail::At("nPrepareTime", 0x518, 4) && detail::At("nCurPage", 0x51C, 4) &&
              detail::At("nCurCopy", 0x520, 4));
static_assert(detail::At("byFlag25", 0x528, 1) && detail::At("byErrorMode", 0x529, 1) &&
              detail::At("byRibbonColor", 0x52B, 1) && detail::At("wFwJobId", 0x52C, 2));
static_assert(detail::At("bShowDlg", 0x530, 1) && detail::At("bShowTemperature", 0x531, 1) &&
              detail::At("bShowProgressbar", 0x532, 1) &&
              detail::At("bJustRelinkUsbOk", 0x536, 1) && detail::At("bOtherJobQueued", 0x537, 1) &&
              detail::At("hwndApp", 0x538, 8) && detail::At("reserved540", 0x540, 24));

// A field named in code. The name is looked up while compiling, so a misspelt name is a build
// error rather than a missing field at run time.
class StateFieldRef {
 public:
  consteval StateFieldRef(const char* name) : m_field(Lookup(name)) {}
  size_t Offset() const { return m_field.offset; }
  size_t Width() const { return m_field.width; }

 private:
  static consteval StateField Lookup(std::string_view name) {
    for (const StateField& f : kStateInfoFields)
      if (f.name == name) return f;
    throw "no state record field of that name";
  }
  StateField m_field;
};

// The record as it travels.
using StateInfoBytes = std::array<uint8_t, kStateInfoSize>;

// The record's fields as values. Texts are UTF-8; a text read from the wire is cut at its
// field's end and has invalid bytes replaced by U+FFFD. Flags keep their byte value.
struct StateInfo {
  uint32_t dwSplJobId = 0;
  uint32_t dwDevModelSN = 0;
  uint32_t dwErrCode = 0;
  std::string szPrinterName;
  std::string szPortName;
  std::string szInfoText;
  std::string szSymbolicLink;
  std::string wszPortName;  // travels as UTF-16
  int32_t nPlane = 0;
  int32_t nTotalPage = 0;
  int32_t nTotalCopy = 0;
  int32_t nPlaneNeedTime = 0;
  int32_t nPrepareTime = 0;
  int32_t nCurPage = 0;
  int32_t nCurCopy = 0;
  uint8_t byFlag25 = 0;
  uint8_t byErrorMode = 0;
  uint8_t byRibbonColor = 0;
  uint16_t wFwJobId = 0;
  uint8_t bShowDlg = 0;
  uint8_t bShowTemperature = 0;
  uint8_t bShowProgressbar = 0;
  uint8_t bJustRelinkUsbOk = 0;
  uint8_t bOtherJobQueued = 0;
  uint64_t hwndApp = 0;

  bool operator==(const StateInfo&) const = default;
};

// The record of the values; areas that are not read stay zero. A text longer than its field
// is cut (at a character boundary) so that its terminator fits.
StateInfoBytes BuildStateInfo(const StateInfo& info);

// The values of a whole record.
StateInfo ParseStateInfo(const StateInfoBytes& record);

// A new record taken over: the first min(payload size, 1368) bytes replace the record's, the
// rest keeps the previous values. Returns the number of bytes taken over.
size_t ApplyPayload(StateInfoBytes& record, std::span<const uint8_t> payload);

// The field of that name, or nullptr.
const StateField* FindStateField(std::string_view name);

// One field by name, for tools and logs. Numbers are decimal or 0x-hex (negative for signed
// fields); a number that does not fit its field, an unknown name or a malformed number gives
// false and leaves the record as it was. Texts are cut as in BuildStateInfo.
bool SetStateField(StateInfoBytes& record, std::string_view name, std::string_view value);
// The field's value as text (numbers in decimal), or nothing for an unknown name.
std::optional<std::string> GetStateField(const StateInfoBytes& record, std::string_view name);

// Text helpers used by the record and by other fixed-size wire texts.
// The text of a narrow field: up to its first NUL or its end, invalid UTF-8 replaced.
std::string ReadNarrowText(std::span<const uint8_t> field);
// The text of a UTF-16LE field: up to its first NUL unit or its end, unpaired surrogates replaced.
std::string ReadWideText(std::span<const uint8_t> field);
// Writes text NUL-terminated and zero-filled; cut at a character boundary to fit.
void WriteNarrowText(std::span<uint8_t> field, std::string_view text);
void WriteWideText(std::span<uint8_t> field, std::string_view text);
// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

}  // namespace kovo::smon

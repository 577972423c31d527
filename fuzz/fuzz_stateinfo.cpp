// The job state record on arbitrary bytes: any payload is taken over without reading or writing
// outside the record, its values survive a second trip through the wire form unchanged, and
// every field set by name from arbitrary text stays inside its own bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "statusmon/engine/state_info.h"

using namespace kovo::smon;

namespace {

// The bytes outside the field must not change.
void CheckOnlyFieldChanged(const StateInfoBytes& before, const StateInfoBytes& after,
                           const StateField& f) {
  if (std::memcmp(before.data(), after.data(), f.offset) != 0 ||
      std::memcmp(before.data() + f.offset + f.width, after.data() + f.offset + f.width,
                  kStateInfoSize - f.offset - f.width) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the earlier record's fill, so a short payload keeps some of it.
  StateInfoBytes record;
  record.fill(data[0]);
  const std::span<const uint8_t> payload(data + 1, size - 1);
  const size_t taken = ApplyPayload(record, payload);
  if (taken != std::min(payload.size(), kStateInfoSize)) std::abort();
  if (taken && std::memcmp(record.data(), payload.data(), taken) != 0) std::abort();
  for (size_t i = taken; i < kStateInfoSize; ++i)
    if (record[i] != data[0]) std::abort();

  // A parsed record is a fixed point after one trip: texts are cut and cleaned once.
  const StateInfo first = ParseStateInfo(BuildStateInfo(ParseStateInfo(record)));
  if (ParseStateInfo(BuildStateInfo(first)) != first) std::abort();

  // Every number reads back the same through its text form.
  for (const StateField& f : kStateInfoFields) {
    const auto text = GetStateField(record, f.name);
    if (!text) std::abort();
    if (f.kind == FieldKind::kText || f.kind == FieldKind::kWText) continue;
    StateInfoBytes copy = record;
    if (!SetStateField(copy, f.name, *text) || copy != record) std::abort();
  }

  // The rest of the input as "name=value" lines, as a tool would set them.
  std::string_view in(reinterpret_cast<const char*>(payload.data()), payload.size());
  for (int lines = 0; !in.empty() && lines < 32; ++lines) {
    const size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const StateField* f = FindStateField(line.substr(0, eq));
    const StateInfoBytes before = record;
    const bool set = SetStateField(record, line.substr(0, eq), line.substr(eq + 1));
    if (!f) {
      if (set || record != before) std::abort();
      continue;
    }
    if (!set && record != before) std::abort();  // a refused value changes nothing
    CheckOnlyFieldChanged(before, record, *f);
    if (set && (f->kind == FieldKind::kText || f->kind == FieldKind::kWText)) {
      // A text is terminated inside its field.
      const uint8_t* end = record.data() + f->offset + f->width;
      if (end[-1] != 0 || (f->kind == FieldKind::kWText && end[-2] != 0)) std::abort();
    }
  }
  return 0;
}

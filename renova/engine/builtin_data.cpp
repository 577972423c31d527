/*
 * Returns the compiled-in burn code and table bytes for models 68 and 78; any other model gets an
 * empty span.
 */
#include "renova/engine/builtin_data.h"

namespace kovo {

namespace {
#include "builtin_data.inc"
}  // namespace

std::span<const uint8_t> BuiltInBurnCode(uint32_t model) {
  if (model == 68) return kBurnCode68;
  if (model == 78) return kBurnCode78;
  return {};
}

std::span<const uint8_t> BuiltInTable(uint32_t model) {
  if (model == 68) return kTable68;
  if (model == 78) return kTable78;
  return {};
}

}  // namespace kovo

// Compiled by the tests alone, with FIELD set to a record field name that exists and to one that
// does not: only the first may build.
#include "statusmon/engine/state_info.h"

size_t ProbeOffset() {
  return kovo::smon::StateFieldRef(FIELD).Offset();
}

#pragma once
// Commands of kovoctl that need no open printer. Each takes the arguments after its command
// word and returns the exit status.

#include <cstdint>
#include <string>

#include "protocol/velcmd.h"

namespace kovo {
int KovoctlList(int argc, char** argv);
int KovoctlWatch(int argc, char** argv);
int KovoctlErrtext(int argc, char** argv);
// The catalogue's message and solution for a device error, in the user's language; false when
// the catalogue has no row for the code.
bool CatalogueText(Program program, uint32_t model, uint32_t code, std::string* message,
                   std::string* solution);
}  // namespace kovo

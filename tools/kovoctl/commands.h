#pragma once
// Commands of kovoctl that need no open printer. Each takes the arguments after its command
// word and returns the exit status.

namespace kovo {
int KovoctlList(int argc, char** argv);
int KovoctlWatch(int argc, char** argv);
int KovoctlErrtext(int argc, char** argv);
}  // namespace kovo

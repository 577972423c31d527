#pragma once
// kovoctl commands of the status logic. Each takes the arguments after its command word,
// prints its result lines on standard output and returns the exit status (0 success, 1 the
// printer's answer was not a success, 2 a usage error with a message on standard error).

namespace kovo {

class CVelCmd;

// status [--minor] [--waitbusy] [--extended] [--relink] [--alert40a]
//   result N (decimal), error 0xXXXXXXXX
int KovoctlStatus(CVelCmd& cmd, int argc, char** argv);
// version: result 0xXX, version TEXT
int KovoctlVersion(CVelCmd& cmd, int argc, char** argv);
// count: result 0xXX, count N
int KovoctlCount(CVelCmd& cmd, int argc, char** argv);
// waitbusy [MS] (poll interval, default 500): result N (1 idle or error, 0 cancelled, else the
// failed query's code)
int KovoctlWaitbusy(CVelCmd& cmd, int argc, char** argv);
// relink [SECONDS] (budget, 0 or absent: the default): result 1 or result 0
int KovoctlRelink(CVelCmd& cmd, int argc, char** argv);

// The help text of these commands, for kovoctl --help.
const char* KovoctlStatusHelp();

}  // namespace kovo

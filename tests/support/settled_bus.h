#pragma once
// A virtual bus whose read time-outs pass on a SteppedClock. A read waits for its time-out in
// real time, as on a real bus; against an in-process emulator that time is known to be wasted
// once the emulator has handled every request and sent every answer. From then on the wait
// passes on the virtual clock at once (its timers fire meanwhile), so stalls, cut answers and
// never-answered requests cost protocol time, not real time.

#include <memory>
#include <string>

#include "printersim/printersim.h"
#include "usblink/transport.h"

namespace kovo::test {

// A back end on the bus folder `dir` served by `server`, whose time follows `clock`.
std::unique_ptr<Backend> MakeSettledBusBackend(const std::string& dir, sim::Server& server,
                                               sim::SteppedClock& clock);

}  // namespace kovo::test

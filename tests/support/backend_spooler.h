#pragma once
// A private cupsd whose backend `kovo` (the real program, installed as an installed one is)
// reaches emulated printers on a virtual bus of the test's own: the bus folder, the lock folder
// and a runtime root for the job owners' sessions reach the backend through the daemon's SetEnv
// lines, as on a bench. For the suites of the driver side.

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {

class BackendSpooler {
 public:
  // configure: more set-up of the daemon before it starts (filters, variables). When the daemon
  // cannot run here, skip says why.
  explicit BackendSpooler(const std::string& backend,
                          const std::function<void(Cupsd&)>& configure = {}) {
    chmod(runtime.Path().c_str(), 0755);
    cupsd.SetChildEnv("KOVO_RUNTIME_ROOT", runtime.Path());
    cupsd.AddBackend("kovo", backend);
    cupsd.SetChildEnv("KOVO_SIMBUS", bus.Dir());
    cupsd.SetChildEnv("KOVO_LOCK_DIR", getenv("KOVO_LOCK_DIR"));
    cupsd.SetChildEnv("KOVO_TIME_SCALE", "0.01");
    if (configure) configure(cupsd);
    cupsd.Start(&skip);
  }

  SimBus bus;
  TempDir runtime{"runtime"};  // KOVO_RUNTIME_ROOT: the sessions' runtime folders, by uid
  Cupsd cupsd;
  std::string skip;
};

}  // namespace kovo::test

#pragma once
// The two update plans as their threads run them: the window's START and one plug-and-burn
// printer. Each chooses its steps (write_plan.h) and runs them with the one executor.

#include <cstdint>
#include <string>

#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_view.h"

namespace kovo {

class Backend;

// How often (a second apart) a printer that has just arrived or burnt is tried before it counts
// as not ready.
inline constexpr uint32_t kReadyTries = 30;

// The normal update plan on the calling thread. `fn` is the window's record, prepared by
// CRenovaSession::PrepareStart. Returns whether the last write succeeded.
struct NormalPlanOptions {
  bool model19Set = false;  // the connected printer is model 19
  bool autoExit = false;    // post Exit at the end
};
bool RunNormalPlan(CRenovaFn& fn, RenovaView& view, const NormalPlanOptions& opt);

// The plug-and-burn plan for one printer, with its own CRenovaFn. Reports wParam 4 and 5 to
// `view`. Returns whether the main write succeeded (false also when it never started).
bool RunPlugAndBurnPlan(const std::string& exeDir, const std::string& devicePath, RenovaView& view,
                        Backend* backend = nullptr);

}  // namespace kovo

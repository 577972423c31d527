#pragma once
// Carries out a write plan on one engine record: the same steps for the window's START and for
// a plug-and-burn printer.

#include <string>
#include <vector>

#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_view.h"
#include "renova/engine/write_plan.h"

namespace kovo {

struct PlanResult {
  bool ok = false;  // the result of the last write that decides; false after a refused step
  // How the printer's row shows a failure (plug-and-burn).
  WriteFailure failure = WriteFailure::kNone;
  // What the printer reported after the main image ("" when not read).
  std::string versionAfter;
};

// Runs `steps` in order on `fn`, whose facts chose them, until one that ends the plan fails.
// The steps' texts go to `view`.
PlanResult RunWriteSteps(CRenovaFn& fn, const std::vector<WriteStep>& steps, RenovaView& view);

}  // namespace kovo

// The window's START: the writes the facts call for, on the worker thread.

#include "model/model_groups.h"
#include "renova/engine/plan_executor.h"
#include "renova/engine/update_plan.h"
#include "renova/engine/write_plan.h"

namespace kovo {

bool RunNormalPlan(CRenovaFn& fn, RenovaView& view, const NormalPlanOptions& opt) {
  // The flag is up for the whole plan, from before WorkerStarted until before WorkerFinished.
  fn.m_bUpdatingFlash = true;
  view.WorkerStarted();
  // The printer's board type is asked only when ControllerFirst holds, otherwise 0; the
  // intermediate image counts only if readable in the program's folder.
  const PlanFacts facts{
      .set = fn.m_set,
      .img = fn.m_img,
      .dev = fn.m_dev,
      .colorTable = fn.m_szColorTableFile,
      .boardType = ControllerFirst(fn.m_set, fn.m_dev) ? fn.CheckCardBoardType() : 0,
      .intermediateImage = IsReadableFile(fn.m_set.exeDir + "/" + kIntermediateImageFile),
      .model19Set = opt.model19Set,
  };
  const bool ok = RunWriteSteps(fn, PlanNormalUpdate(facts), view).ok;

  fn.m_bUpdatingFlash = false;
  // True for a model outside kCheckAfterData.
  view.WorkerFinished(!models::kCheckAfterData.Has(fn.m_dev.model));
  if (DataSentNoticeDue(fn, ok)) view.PostProgress(kProgressDataSent, 0);
  // Auto-exit closes the window whether or not the plan succeeded.
  if (opt.autoExit) view.PostExit();
  return ok;
}

}  // namespace kovo

// Which procedures OK chooses for a code, model and choice, read from the table without a
// printer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statusmon/engine/error_ok_actions.h"

namespace kovo::test {
namespace {

using smon::OkFacts;
using smon::OkProcedure;
using P = OkProcedure;

// Model numbers for the rows. The same code can give different plans by model: 0x30501 yields
// kCamPlatenE007 on kOther or kCard, kClose on kRollCuts, kCamPlatenRestart on kYesNo, and
// kCamPlatenE006 after a restart on kCamE006.
constexpr uint32_t kCard = 20, kRollCuts = 35, kRollNoCut = 39, kYesNo = 3, kCamE006 = 1,
                   kOther = 5;

// One table row. The name becomes the generated test's suffix, facts go to OkPlan, and plan is the
// exact ordered list expected back. OkFacts fields a row does not name take their defaults.
struct PlanCase {
  const char* name;
  OkFacts facts;
  std::vector<OkProcedure> plan;
};

class OkPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(OkPlanTable, ProceduresInOrder) {
  // The whole vectors are compared, so an extra, missing or reordered procedure fails the row, not
  // just a wrong first step.
  EXPECT_EQ(smon::OkPlan(GetParam().facts), GetParam().plan);
}

// Rows come in contrasting pairs that differ in one fact. A reset or recheck runs only for the
// matching selection (3 resets, 1 does not; 2 rechecks, 0 does not). The ADF code retries only at
// selection 0 and only on kYesNo. A cut choice of 1 cuts on code 0x8014 but closes on 0x3000F or
// on kRollNoCut. The last argument names each test from PlanCase::name, so the names must stay
// unique and be valid test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Rows, OkPlanTable,
    ::testing::Values(
        PlanCase{"CardResetOption",
                 {.model = kCard, .code = 0x30100, .selection = 3, .resetJob = true},
                 {P::kResetCardJob, P::kClose}},
        PlanCase{"CardResetJobOtherOption",
                 {.model = kCard, .code = 0x30100, .selection = 1, .resetJob = true},
                 {P::kClose}},
        PlanCase{"CardJamRecheck",
                 {.model = kCard, .code = 0x30000, .selection = 2, .recheckJam = true},
                 {P::kRecheckJam, P::kClose}},
        PlanCase{"CardJamCancelled",
                 {.model = kCard, .code = 0x30000, .selection = 0, .recheckJam = true},
                 {P::kClose}},
        PlanCase{"RestartThenClose",
                 {.model = kOther, .code = 0x30502, .selection = 1, .resetAfter = true},
                 {P::kRestartPrinter, P::kClose}},
        PlanCase{"RestartThenCamRecovery",
                 {.model = kCamE006, .code = 0x30501, .selection = 1, .resetAfter = true},
                 {P::kRestartPrinter, P::kCamPlatenE006}},
        PlanCase{"CamRecoveryOtherModels", {.model = kOther, .code = 0x30501}, {P::kCamPlatenE007}},
        PlanCase{"CamRecoveryCardPrinter", {.model = kCard, .code = 0x30501}, {P::kCamPlatenE007}},
        PlanCase{"CamOnRollPrinterCloses", {.model = kRollCuts, .code = 0x30501}, {P::kClose}},
        PlanCase{"CamOnYesNoModelRestartsOnly",
                 {.model = kYesNo, .code = 0x30501},
                 {P::kCamPlatenRestart}},
        PlanCase{"YesNoModelOtherCodeCloses",
                 {.model = kYesNo, .code = 0x8000, .selection = 1, .resetAfter = true},
                 {P::kClose}},
        PlanCase{"AdfCamFollowed",
                 {.model = kYesNo, .code = 0x30601, .selection = 0},
                 {P::kAdfCamRetry, P::kRecoveryFailed}},
        PlanCase{"AdfCamGivenUp",
                 {.model = kYesNo, .code = 0x30601, .selection = 1},
                 {P::kRecoveryFailed}},
        PlanCase{"AdfCamElsewhereCloses",
                 {.model = kOther, .code = 0x30601, .selection = 0},
                 {P::kClose}},
        PlanCase{"PaperOutOption1Cuts",
                 {.model = kRollCuts, .code = 0x8000, .selection = 1},
                 {P::kCutPaper}},
        PlanCase{"FeedErrorOption0Closes", {.model = kRollCuts, .code = 0x401}, {P::kClose}},
        PlanCase{"CutChosen", {.model = kRollCuts, .code = 0x8014, .cutChoice = 1}, {P::kCutPaper}},
        PlanCase{"CutChosenAfterJamIsNotRepeated",
                 {.model = kRollCuts, .code = 0x3000F, .cutChoice = 1},
                 {P::kClose}},
        PlanCase{"RestartThenCut",
                 {.model = kRollCuts,
                  .code = 0x30502,
                  .selection = 1,
                  .cutChoice = 1,
                  .resetAfter = true},
                 {P::kRestartPrinter, P::kCutPaper}},
        PlanCase{"RollWithoutCutter",
                 {.model = kRollNoCut, .code = 0x8000, .selection = 1, .cutChoice = 1},
                 {P::kClose}}),
    [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kovo::test

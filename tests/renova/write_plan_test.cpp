// The choice of writes, read without a printer: each row gives the facts and the steps that
// START and a plug-and-burn printer make from them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "renova/engine/write_plan.h"

namespace kovo {
namespace {

// Short labels for each WriteKind in the expected lines; kKindCypress prints as "usb". A value not
// listed gives "?".
const char* KindName(WriteKind k) {
  switch (k) {
    case kKindCpu:
      return "cpu";
    case kKindMain:
      return "main";
    case kKindCypress:
      return "usb";
    case kKindOee:
      return "oee";
    case kKindController:
      return "controller";
    case kKindIntermediate:
      return "intermediate";
    case kKind2M:
      return "main2M";
  }
  return "?";
}

// One line a step: "write main 40>40 fw.bin 25s", "pause 5000", ...
std::vector<std::string> Lines(const std::vector<WriteStep>& steps) {
  std::vector<std::string> out;
  for (const WriteStep& s : steps) {
    switch (s.kind) {
      case StepKind::kWrite: {
        const FlashWrite& w = s.write;
        // The line shows the kind, the model sent and the model expected after burning, the
        // image's file name after its last '/', and the burn seconds. With no '/', rfind gives
        // npos, and npos + 1 is 0, so the whole string is kept.
        std::string l = std::string("write ") + KindName(w.kind) + " " + std::to_string(w.model) +
                        ">" + std::to_string(w.modelAfterBurn) + " " +
                        w.image.substr(w.image.rfind('/') + 1) + " " +
                        std::to_string(w.burnSeconds) + "s";
        // The suffixes follow in a fixed order: the colour table's file name, then-usb, warn, and
        // (ignored) when decides is false.
        if (!w.colorTable.empty()) l += " +" + w.colorTable.substr(w.colorTable.rfind('/') + 1);
        if (w.usbControllerFollows) l += " then-usb";
        if (s.powerWarning) l += " warn";
        if (!s.decides) l += " (ignored)";
        out.push_back(l);
        break;
      }
      case StepKind::kPause:
        out.push_back("pause " + std::to_string(s.pauseMs));
        break;
      case StepKind::kCountdown:
        out.push_back("countdown " + std::to_string(s.countdown));
        break;
      case StepKind::kNvram:
        out.push_back("nvram");
        break;
      case StepKind::kUpdateFlagOn:
        out.push_back("flag on");
        break;
      case StepKind::kUpdateFlagOff:
        out.push_back("flag off");
        break;
    }
  }
  return out;
}

// Everything the planners read: settings, image facts and printer facts, plus board, intermediate
// image and model-19 flags, which go into PlanFacts alongside them.
struct Facts {
  RenovaSettings set;
  ImageFacts img;
  PrinterFacts dev;
  std::string colorTable;
  int board = 0;
  bool intermediate = false;
  bool model19Set = false;
};

// A printer and image of one model, with image version 2.00 against printer 1.00 and only the main
// image set. The rows' times line up with these numbers: 125 s is waitTime 100 plus delay2 25, and
// 50 s is cpuWaitTime 30 plus delay1 20.
Facts Plain(uint32_t model) {
  Facts f;
  f.set.exeDir = "/u";
  f.set.fwFile = "/u/fw.bin";
  f.set.delay1 = 20;
  f.set.delay2 = 25;
  f.img.model = f.img.binModel = model;
  f.img.waitTime = 100;
  f.img.cpuWaitTime = 30;
  f.img.fwVer = "2.00";
  f.dev.model = model;
  f.dev.fwVer = "1.00";
  return f;
}

// start holds the lines expected from PlanNormalUpdate and plug those from PlanPlugAndBurn. name
// becomes the test name, so it must stay a valid identifier.
struct Row {
  const char* name;
  uint32_t model;
  std::function<void(Facts&)> change;
  std::vector<std::string> start;
  std::vector<std::string> plug;
};

class PlanRows : public ::testing::TestWithParam<Row> {};

TEST_P(PlanRows, StepsFollowFromTheFacts) {
  const Row& row = GetParam();
  Facts f = Plain(row.model);
  // A null change keeps the Plain facts.
  if (row.change) row.change(f);
  PlanFacts facts{.set = f.set,
                  .img = f.img,
                  .dev = f.dev,
                  .colorTable = f.colorTable,
                  .boardType = f.board,
                  .intermediateImage = f.intermediate,
                  .model19Set = f.model19Set};
  EXPECT_EQ(Lines(PlanNormalUpdate(facts)), row.start);
  EXPECT_EQ(Lines(PlanPlugAndBurn(facts)), row.plug);
}

// The bare sequence: NVRAM, update flag on, the main write, update flag off.
const std::vector<std::string> kMain40 = {"nvram", "flag on", "write main 40>40 fw.bin 125s",
                                          "flag off"};

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanRows,
    ::testing::Values(
        Row{"MainImageOnly", 40, nullptr, kMain40, kMain40},
        Row{"PrinterStillModel19IsWrittenAs19AndComesBackAsTheImagesModel",
            40,
            [](Facts& f) { f.dev.model = 19; },
            {"nvram", "flag on", "write main 19>40 fw.bin 125s", "flag off"},
            {"nvram", "flag on", "write main 19>40 fw.bin 125s", "flag off"}},
        Row{"CpuFirstThenTheMainImage",
            40,
            [](Facts& f) {
              // START shows a countdown of 10, where plug-and-burn pauses 10000 ms instead.
              f.set.cpu1st = true;
              f.set.cpuFwCodeFile = "/u/cpucode.bin";
            },
            {"write cpu 40>40 cpucode.bin 50s", "countdown 10", "nvram", "flag on",
             "write main 40>40 fw.bin 125s", "flag off"},
            {"write cpu 40>40 cpucode.bin 50s", "pause 10000", "nvram", "flag on",
             "write main 40>40 fw.bin 125s", "flag off"}},
        Row{"ControllerBoardTwoFirstOnlyOnStart",
            40,
            [](Facts& f) {
              // Board 2 selects controllerFile2, and only START writes it. The main write there
              // carries the power warning and expects model 44 back, while plug-and-burn writes
              // 44>40.
              f.set.controller1st = true;
              f.set.controllerFile2 = "/u/cb2.bin";
              f.board = 2;
              f.img.model = 44;
            },
            {"write controller 40>40 cb2.bin 20s", "pause 5000", "nvram", "flag on",
             "write main 40>44 fw.bin 125s warn", "flag off"},
            {"nvram", "flag on", "write main 44>40 fw.bin 125s", "flag off"}},
        Row{"ControllerBoardThatTakesNoUpdateIsNotWritten", 40,
            [](Facts& f) {
              // The setting is on, but a printer with controllerUpdate false gets no controller
              // write.
              f.set.controller1st = true;
              f.set.controllerFile1 = "/u/cb1.bin";
              f.board = 1;
              f.dev.controllerUpdate = false;
            },
            kMain40, kMain40},
        Row{"OldPrinterTakesTheIntermediateImageFirst",
            41,
            [](Facts& f) {
              // A printer at 1.04 with the intermediate flag gets 105_64k.bin first, on START
              // only, although no setting names that file.
              f.dev.fwVer = "1.04";
              f.intermediate = true;
            },
            {"write intermediate 41>41 105_64k.bin 25s", "nvram", "flag on",
             "write main 41>41 fw.bin 125s", "flag off"},
            {"nvram", "flag on", "write main 41>41 fw.bin 125s", "flag off"}},
        Row{"SecondLayoutPrinterTakesItsOwnImageOnStart",
            41,
            [](Facts& f) {
              // A printer at 2.01 gets fw2MFile as a main2M write on START; plug-and-burn keeps
              // fw.bin.
              f.dev.fwVer = "2.01";
              f.set.fw2MFile = "/u/fw2m.bin";
            },
            {"nvram", "flag on", "write main2M 41>41 fw2m.bin 125s", "flag off"},
            {"nvram", "flag on", "write main 41>41 fw.bin 125s", "flag off"}},
        Row{"UsbControllerWithAnotherVersionFollowsTheMainImage",
            40,
            [](Facts& f) {
              // The versions differ, so the USB write comes after the flag goes off. Plug-and-burn
              // lists that write too but marks it as not deciding.
              f.set.updateCypressFw = true;
              f.set.cypressCodeFile = "/u/usb.bin";
              f.img.cypressVer = "C200";
              f.dev.cypressVer = "C100";
            },
            {"nvram", "flag on", "write main 40>40 fw.bin 125s then-usb", "flag off",
             "write usb 40>40 usb.bin 125s"},
            {"nvram", "flag on", "write main 40>40 fw.bin 125s then-usb", "flag off",
             "write usb 40>40 usb.bin 125s (ignored)"}},
        Row{"UsbControllerOfTheImagesVersionIsLeftAlone", 40,
            [](Facts& f) {
              // A printer version C200xx against the image's C200 leads to no USB write.
              f.set.updateCypressFw = true;
              f.set.cypressCodeFile = "/u/usb.bin";
              f.img.cypressVer = "C200";
              f.dev.cypressVer = "C200xx";
            },
            kMain40, kMain40},
        Row{"NoBurnWaitForSomeModels",
            50,
            nullptr,
            {"nvram", "flag on", "write main 50>50 fw.bin 25s", "flag off"},
            {"nvram", "flag on", "write main 50>50 fw.bin 25s", "flag off"}},
        Row{"ChosenColourTableOnlyWhenTheSwitchIsOn",
            40,
            [](Facts& f) {
              // enableTableSwitch lets the chosen colour table ride along with the main write in
              // both plans.
              f.set.enableTableSwitch = true;
              f.colorTable = "/u/vivid.bin";
            },
            {"nvram", "flag on", "write main 40>40 fw.bin 125s +vivid.bin", "flag off"},
            {"nvram", "flag on", "write main 40>40 fw.bin 125s +vivid.bin", "flag off"}},
        Row{"Model19PrinterTakesTheOeeImageFirstOnStart",
            40,
            [](Facts& f) {
              // START first writes the OEE image as 19>19, not deciding, and then writes main as
              // 19>40. Plug-and-burn skips the OEE image.
              f.dev.model = 19;
              f.model19Set = true;
              f.set.oeeFwFile = "/u/oee.bin";
            },
            {"write oee 19>19 oee.bin 20s (ignored)", "nvram", "flag on",
             "write main 19>40 fw.bin 125s", "flag off"},
            {"nvram", "flag on", "write main 19>40 fw.bin 125s", "flag off"}}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// The windowless update writes the printer's own model back, and the CPU image only to a printer
// that does not run it yet.
TEST(SilentPlan, CpuImageOnlyWhereThePrinterLacksIt) {
  // binModel 99 differs from the printer's model, yet every write uses the printer's model. With
  // cpu1st set, model 6 gets the CPU image at 1.06 but not at 1.07, and model 40 gets it at 1.20.
  struct Case {
    uint32_t model;
    const char* printerFw;
    std::vector<std::string> steps;
  } cases[] = {
      {40, "1.20", {"write cpu 40>40 cpu.bin 50s", "write main 40>40 fw.bin 125s"}},
      {6, "1.06", {"write cpu 6>6 cpu.bin 50s", "write main 6>6 fw.bin 125s"}},
      {6, "1.07", {"write main 6>6 fw.bin 125s"}},
  };
  for (const Case& c : cases) {
    Facts f = Plain(c.model);
    f.set.cpu1st = true;
    f.set.cpuFwFile = "/u/cpu.bin";
    f.img.binModel = 99;
    f.dev.fwVer = c.printerFw;
    // The silent plan gets only settings, image and printer facts; the other PlanFacts members
    // keep their defaults. Its steps contain no NVRAM or flag steps.
    EXPECT_EQ(Lines(PlanSilentUpdate({.set = f.set, .img = f.img, .dev = f.dev})), c.steps)
        << c.model << " " << c.printerFw;
  }
}

}  // namespace
}  // namespace kovo

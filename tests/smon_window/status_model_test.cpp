// The status window's logic: job records, every printer event, the timer and the language file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/clock.h"
#include "statusmon/engine/status_model.h"
#include "tests/smon_window/recording_view.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using smon::CPrintStateModel;

// A zeroed state record of kStateInfoSize bytes, built by chained setters that each return *this.
struct Record {
  std::array<uint8_t, smon::kStateInfoSize> b{};
  // Writes v little-endian, lowest byte first; off + 4 must stay inside the record, as operator[]
  // does not check.
  Record& U32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
    return *this;
  }
  // Copies s without a terminator; the zeroed bytes after it end the text, unless s fills its
  // whole field.
  Record& Text(size_t off, const std::string& s) {
    std::memcpy(&b[off], s.data(), s.size());
    return *this;
  }
  Record& Byte(size_t off, uint8_t v) {
    b[off] = v;
    return *this;
  }
  // planes, pages, copies, seconds per plane, preparation seconds
  Record& Job(uint32_t planes, uint32_t pages, uint32_t copies, uint32_t perPlane, uint32_t prep) {
    // The five totals sit one after another from 0x508, 4 bytes each.
    return U32(0x508, planes)
        .U32(0x50C, pages)
        .U32(0x510, copies)
        .U32(0x514, perPlane)
        .U32(0x518, prep);
  }
  // Byte 0x532 asks for the window: 1 shows it, 0 hides it and sets HideDlg, as the next test
  // shows.
  Record& Visible(bool on = true) { return Byte(0x532, on); }
};

class StatusModelTest : public ::testing::Test {
 protected:
  void SetUp() override { model.Init(0); }
  // Only code 0x6F is taken as a record; the test below shows 0x70 refused.
  void Send(const Record& r) { ASSERT_TRUE(model.OnCopyData(0x6F, r.b)); }
  // Each OnTimer counts as one second, as the virtual clock test shows with 1000 ms per step.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) model.OnTimer();
  }

  // Members are built in this order, so the folder exists before KOVO_DRIVER_DIR names it, and
  // both variables are set before the model below is built and initialised.
  TempDir dir{"smonwin"};
  ScopedEnv driverDir{"KOVO_DRIVER_DIR", dir.Path()};
  // The locale picks the language file name: en_US gives KvengXYZ.ini here, zh_TW gives
  // kvchtABC.ini in the language test.
  ScopedEnv lang{"LC_ALL", "en_US.UTF-8"};
  RecordingView view;
  smon::NoDeviceDialogs dialogs;
  // The last string is appended to the language file name, as XYZ in KvengXYZ.ini.
  CPrintStateModel model{view, dialogs, "Kovo Desk", "USB001", "XYZ"};
};

TEST_F(StatusModelTest, StartsHiddenWithTitleAndTranslatedItems) {
  // Init leaves the window hidden until a record asks for it, while the timer already runs.
  EXPECT_FALSE(view.visible);
  EXPECT_TRUE(view.translated);
  EXPECT_TRUE(model.TimerRunning());
  EXPECT_EQ(model.Title(), "Kovo Desk :: USB001");
  EXPECT_EQ(model.IniFile(), dir.Path() + "/KvengXYZ.ini");
}

TEST_F(StatusModelTest, RecordFillsControlsAndRestartsTheEstimate) {
  Send(Record()
           .Job(4, 2, 3, 5, 7)
           .Visible()
           .Text(0x20, "Kovo Desk")
           .Text(0x120, "USB001")
           .Text(0x140, "photo.jpg"));
  EXPECT_TRUE(view.visible);
  EXPECT_FALSE(model.HideDlg());
  EXPECT_EQ(view.texts[smon::kIdInfoText], "photo.jpg");
  // Counters start at 1 over the totals from the record.
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 1 / 2");
  EXPECT_EQ(view.texts[smon::kIdCopyCounter], " 1 / 3");
  EXPECT_EQ(view.texts[smon::kIdPrinterName], "Kovo Desk");
  EXPECT_EQ(view.texts[smon::kIdPortName], "USB001");
  EXPECT_EQ(view.texts[smon::kIdStatusText], "");
  // Seconds per plane times copies times planes times pages, plus preparation: 5 * 3 * 4 * 2 + 7 =
  // 127, which becomes the progress upper bound.
  EXPECT_EQ(model.StripTotal(), 5 * 3 * 4 * 2 + 7);
  EXPECT_EQ(view.upper, 127);
  EXPECT_EQ(view.pos, 0);

  // A record with byte 0x532 at 0 hides the window and sets HideDlg.
  Send(Record().Visible(false));
  EXPECT_FALSE(view.visible);
  EXPECT_TRUE(model.HideDlg());
  // Code 0x70 is refused and its record is not applied, so the window stays hidden.
  EXPECT_FALSE(model.OnCopyData(0x70, Record().Visible().b));
  EXPECT_FALSE(view.visible);
}

TEST_F(StatusModelTest, ACounterWhoseTotalIsUnknownShowsItsNumberAlone) {
  Send(Record().Job(4, 0, 0, 5, 7).Visible());  // a driver side that knows neither total
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 1");
  EXPECT_EQ(view.texts[smon::kIdCopyCounter], " 1");
  // PRINT_ONE_PAGE and PRINT_ONE_COPY set the shown numbers from the message value.
  model.OnPrinterMessage(smon::MSG_PRINT_ONE_PAGE, 150);
  model.OnPrinterMessage(smon::MSG_PRINT_ONE_COPY, 2);
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 150");
  EXPECT_EQ(view.texts[smon::kIdCopyCounter], " 2");
  // ADD_1_PAGE with 150 supplies the page total, after which the counter shows both.
  model.OnPrinterMessage(smon::MSG_ADD_1_PAGE, 150);
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 150 / 150");
}

TEST_F(StatusModelTest, PartialRecordKeepsEarlierBytesAndLongOneIsCut) {
  Send(Record().Job(4, 1, 1, 10, 0).Visible().Text(0x140, "first"));
  // A 0x150-byte payload overwrites only the record's first 0x150 bytes.
  std::array<uint8_t, 0x150> part{};
  std::memcpy(&part[0x140], "second", 6);
  ASSERT_TRUE(model.OnCopyData(0x6F, part));
  EXPECT_EQ(view.texts[smon::kIdInfoText], "second");
  // 10 seconds * 1 copy * 4 planes * 1 page + 0 = 40.
  EXPECT_EQ(model.StripTotal(), 40);  // totals beyond the payload are the earlier ones
  // The visible byte at 0x532 also lies beyond the payload, so the window stays shown.
  EXPECT_TRUE(view.visible);

  // Bytes past kStateInfoSize are ignored: only the leading record's totals count, 3 * 1 * 1 * 1 =
  // 3.
  std::vector<uint8_t> longer(5000, 0xAB);
  std::memcpy(longer.data(), Record().Job(1, 1, 1, 3, 0).Visible().b.data(), smon::kStateInfoSize);
  ASSERT_TRUE(model.OnCopyData(0x6F, longer));
  EXPECT_EQ(model.StripTotal(), 3);
}

TEST_F(StatusModelTest, RecordTextsAreCutAtTheirFieldAndInvalidBytesReplaced) {
  Record r;
  std::memset(&r.b[0x140], 'x', 128);  // no terminator: runs into the next field
  r.Text(0x1C0, "DEVICEPATH");
  r.Text(0x20, std::string("ab\xff", 3));
  Send(r);
  // The 128-byte field from 0x140 ends at 0x1C0, so the text stops there and DEVICEPATH is not
  // appended.
  EXPECT_EQ(view.texts[smon::kIdInfoText], std::string(128, 'x'));
  // The invalid byte 0xFF becomes U+FFFD, encoded EF BF BD in UTF-8.
  EXPECT_EQ(view.texts[smon::kIdPrinterName], "ab\xEF\xBF\xBD");
}

TEST_F(StatusModelTest, ProgressStopsTwoShortAndWaitsForTheNextRecord) {
  Send(Record().Job(1, 1, 1, 10, 0).Visible());
  Ticks(20);
  // The total is 10; after 20 ticks the position holds at 8, two short of the end.
  EXPECT_EQ(model.ProgressPos(), 8);
  EXPECT_EQ(view.pos, 8);
  Send(Record().Job(1, 1, 1, 10, 0).Visible());
  // A new record restarts the estimate at 0.
  EXPECT_EQ(model.ProgressPos(), 0);
}

TEST_F(StatusModelTest, ZeroPlanesGiveZeroRangeUntilAPageIsAdded) {
  Send(Record().Job(0, 1, 2, 3, 0).Visible());
  EXPECT_EQ(model.StripTotal(), 0);
  Ticks(3);
  // With a total of 0 the ticks do not advance the position.
  EXPECT_EQ(model.ProgressPos(), 0);
  Ticks(1);  // a later page total: planes count as 4
  // The low word 5 becomes the page total and the record's plane count becomes 4, so the total is
  // 3 * 2 * 4 * 5 = 120.
  model.OnPrinterMessage(smon::MSG_ADD_1_PAGE, 0x10005);
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 1 / 5");
  EXPECT_EQ(model.StripTotal(), 3 * 2 * 4 * 5);
  EXPECT_EQ(view.upper, 120);
  EXPECT_EQ(model.Record()[0x508], 4);
}

TEST_F(StatusModelTest, OverflowingTotalsWrapLikeThirtyTwoBitsAndNeverAdvance) {
  Send(Record().Job(0x10000, 0x10000, 1, 1, 0).Visible());  // 2^32 wraps to 0
  EXPECT_EQ(model.StripTotal(), 0);
  Send(Record().Job(1, 1, 1, 0x80000000u, 0).Visible());  // negative range
  // 0x80000000 seconds is negative as a 32-bit signed total.
  EXPECT_LT(model.StripTotal(), 0);
  Ticks(5);
  // With a zero or negative total the position never moves.
  EXPECT_EQ(model.ProgressPos(), 0);
}

TEST_F(StatusModelTest, PageAndCopyMessagesMarkAndRestoreTheProgress) {
  // The total is 10 * 2 * 4 * 3 = 240, far beyond the ticks used here.
  Send(Record().Job(4, 3, 2, 10, 0).Visible());
  Ticks(5);
  model.OnPrinterMessage(smon::MSG_PRINT_ONE_PAGE, 0x70002);  // high word ignored
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 2 / 3");
  Ticks(4);
  // The page message marked position 5; four more ticks reach 9.
  EXPECT_EQ(model.ProgressPos(), 9);
  model.OnPrinterMessage(smon::MSG_RESTORE_PROGRESS, 0);
  // RESTORE_PROGRESS returns to the position marked by the last page message.
  EXPECT_EQ(model.ProgressPos(), 5);
  model.OnPrinterMessage(smon::MSG_PRINT_ONE_COPY, 2);
  EXPECT_EQ(view.texts[smon::kIdCopyCounter], " 2 / 2");
  // Counters survive the next record.
  Send(Record().Job(4, 3, 2, 10, 0).Visible());
  EXPECT_EQ(view.texts[smon::kIdPageCounter], " 2 / 3");
}

TEST_F(StatusModelTest, DeviceStatesSetTextAndProgressSwitch) {
  struct Case {
    int64_t state;
    const char* text;  // nullptr: unchanged
    int running;       // -1: unchanged
  };
  const Case cases[] = {
      {1, "Loading paper...", 0},
      {2, "Printing...", 1},
      {3, "Printing overcoating...", 1},
      {4, nullptr, 0},
      {5, "Processing data...", 0},
      {6, "Sending data...", 0},
      {1024, "Printing...", 1},
      {0x2000000, "Ribbon out!", 0},
      {7, nullptr, -1},
      {0x100000400, "Printing...", 1},
  };
  std::string last = "Sending data...";
  model.OnPrinterMessage(smon::MSG_DEVICE_STATUS, 6);
  for (const Case& c : cases) {
    // State 5 resets the text to "Processing data..." with the progress stopped before each case.
    model.OnPrinterMessage(smon::MSG_DEVICE_STATUS, 5);  // a known starting point
    const bool before = model.ProgressRunning();
    last = model.StatusText();
    // Device status messages return 0 in every case here.
    EXPECT_EQ(model.OnPrinterMessage(smon::MSG_DEVICE_STATUS, c.state), 0);
    EXPECT_EQ(model.StatusText(), c.text ? c.text : last) << c.state;
    EXPECT_EQ(view.texts[smon::kIdStatusText], model.StatusText()) << c.state;
    EXPECT_EQ(model.ProgressRunning(), c.running < 0 ? before : bool(c.running)) << c.state;
  }
}

TEST_F(StatusModelTest, StatusTextBlinksOneSecondOnOneOff) {
  model.OnPrinterMessage(smon::MSG_DEVICE_STATUS, 2);
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    // Each tick flips the status text between shown and empty, starting with shown.
    model.OnTimer();
    seen += view.texts[smon::kIdStatusText].empty() ? '-' : '+';
  }
  EXPECT_EQ(seen, "+-+-");
}

TEST_F(StatusModelTest, TimerFollowsTheVirtualClock) {
  VirtualClock clock;
  // PumpTimer is fed the virtual clock's time, so no real waiting is needed.
  ScopedClock use(&clock);
  CPrintStateModel m(view, dialogs, "P", "Q", "");
  m.Init(clock.NowMs());
  m.OnCopyData(0x6F, Record().Job(1, 1, 1, 10, 0).Visible().b);
  clock.Advance(999);
  // 999 ms is less than one whole second, so no tick yet.
  m.PumpTimer(clock.NowMs());
  EXPECT_EQ(m.ProgressPos(), 0);
  clock.Advance(1);
  m.PumpTimer(clock.NowMs());
  EXPECT_EQ(m.ProgressPos(), 1);
  clock.Advance(3500);  // three more whole seconds; the half second carries over
  m.PumpTimer(clock.NowMs());
  // One earlier step plus three whole seconds gives 4.
  EXPECT_EQ(m.ProgressPos(), 4);
  clock.Advance(500);
  m.PumpTimer(clock.NowMs());
  EXPECT_EQ(m.ProgressPos(), 5);
  clock.Advance(60000);
  m.PumpTimer(clock.NowMs());
  // 60 more seconds would pass the total of 10, but the position stops at 8, two short.
  EXPECT_EQ(m.ProgressPos(), 8);
  // OnOk ends the dialog with result 1 and stops the timer, so later time brings no ticks.
  m.OnOk();
  EXPECT_EQ(view.endResult, 1);
  clock.Advance(5000);
  m.PumpTimer(clock.NowMs());  // the timer is gone
  EXPECT_FALSE(m.TimerRunning());
}

TEST_F(StatusModelTest, TemperatureUsesTheModelOffsetWhenShown) {
  struct Case {
    uint32_t model;
    int64_t raw;
    const char* shown;
  };
  const Case cases[] = {{49, 250, "75.0"},   {1, 250, "63.0"}, {41, 7, "31.4"},
                        {53, -200, "-15.0"}, {78, 0, "30.0"},  {0, 1, "13.2"}};
  for (const Case& c : cases) {
    // The record sets only the model at 0x8 and byte 0x531; a set 0x531 puts the reading in the
    // window, unlike the hidden case below.
    Send(Record().U32(0x8, c.model).Byte(0x531, 1));
    // Each model has its own conversion; the model and raw value fix the text, always with one
    // decimal.
    EXPECT_EQ(model.OnPrinterMessage(smon::MSG_TEMPERATURE, c.raw), 0);
    EXPECT_EQ(view.texts[smon::kIdTemperature], c.shown) << c.model;
    EXPECT_EQ(view.texts[smon::kIdTemperatureLabel], "Temperature:");
    EXPECT_TRUE(view.shown.count(smon::kIdTemperatureLabel));
  }
}

TEST_F(StatusModelTest, TemperatureHiddenGoesOnlyToTheDialog) {
  struct Dialogs : smon::NoDeviceDialogs {
    // Keeps each reading passed to the dialog side.
    void TempReading(int32_t v) override { readings.push_back(v); }
    std::vector<int32_t> readings;
  } d;
  CPrintStateModel m(view, d, "P", "Q", "");
  m.Init(0);
  // Byte 0x531 stays 0, so the reading goes to TempReading only and Temperature() stays 0.
  m.OnCopyData(0x6F, Record().U32(0x8, 49).b);
  m.OnPrinterMessage(smon::MSG_TEMPERATURE, 250);
  EXPECT_EQ(d.readings, std::vector<int32_t>{250});
  EXPECT_FALSE(view.texts.count(smon::kIdTemperature));
  EXPECT_FALSE(view.shown.count(smon::kIdTemperatureLabel));
  EXPECT_EQ(m.Temperature(), 0);
}

TEST_F(StatusModelTest, RibbonCountShowsBothControls) {
  // The ribbon message fills the count and its label and shows both controls.
  model.OnPrinterMessage(smon::MSG_RIBBON_COUNT, 153);
  EXPECT_EQ(view.texts[smon::kIdRibbonCount], "153");
  EXPECT_EQ(view.texts[smon::kIdRibbonLabel], "Ribbon:");
  EXPECT_TRUE(view.shown.count(smon::kIdRibbonLabel) && view.shown.count(smon::kIdRibbonCount));
}

TEST_F(StatusModelTest, FinishAndHideMessagesHideWithoutTouchingTheHideFlag) {
  // These codes hide the window but leave HideDlg false; only a record sets that flag.
  for (uint32_t code : {smon::MSG_JOB_FINISHED, smon::MSG_HIDE_DLG, smon::MSG_HIDE_DLG2}) {
    Send(Record().Visible());
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(model.OnPrinterMessage(code, 0), 0);
    EXPECT_FALSE(view.visible) << code;
    EXPECT_FALSE(model.HideDlg()) << code;
  }
}

TEST_F(StatusModelTest, RecordFieldEventsWriteTheRecord) {
  // SET_JOB_ID stores all 32 bits little-endian at 4 to 7.
  model.OnPrinterMessage(smon::MSG_SET_JOB_ID, 0x01020304);
  // Only the low byte of 0x1FF reaches 0x528.
  model.OnPrinterMessage(smon::MSG_SET_FLAG25, 0x1FF);
  // Only the low 16 bits, 0x1234, reach 0x52C and 0x52D.
  model.OnPrinterMessage(smon::MSG_SET_FW_JOB_ID, 0xABCD1234);
  const auto r = model.Record();
  EXPECT_EQ(r[4], 0x04);
  EXPECT_EQ(r[7], 0x01);
  EXPECT_EQ(r[0x528], 0xFF);
  EXPECT_EQ(r[0x52C], 0x34);
  EXPECT_EQ(r[0x52D], 0x12);
  EXPECT_EQ(r[0x52E], 0x00);  // only the low word
}

TEST_F(StatusModelTest, UnknownCodesDoNothing) {
  Send(Record().Job(1, 1, 1, 10, 0).Visible());
  const auto before = view.texts;
  // Unknown codes, including 1004 among the dialog numbers, return 0 and change no text or
  // visibility.
  for (uint32_t code : {0u, 2u, 10u, 999u, 1004u, 0x5555u, 0xFFFFFFFFu})
    EXPECT_EQ(model.OnPrinterMessage(code, 12345), 0);
  EXPECT_EQ(view.texts, before);
  EXPECT_TRUE(view.visible);
}

TEST_F(StatusModelTest, DeviceDialogsAreReachedAndErrorsReturnTheChoice) {
  struct Dialogs : smon::NoDeviceDialogs {
    // rec[8] is the model written at 0x8 by the record below.
    int64_t ShowDeviceError(const smon::StateInfoBytes& rec, uint32_t err, bool show,
                            uint32_t ev) override {
      model = rec[8];
      calls.push_back({err, ev});
      EXPECT_TRUE(show);
      return 2;
    }
    void ShowCleanDialog(const smon::StateInfoBytes&) override { ++cleans; }
    void ShowTempDialog(int mode, uint16_t lo, uint16_t hi) override {
      temps.push_back({mode, lo, hi});
    }
    void CloseTempDialog() override { ++closes; }
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    std::vector<std::tuple<int, int, int>> temps;
    int cleans = 0, closes = 0;
    uint8_t model = 0;
  } d;
  CPrintStateModel m(view, d, "P", "Q", "");
  m.Init(0);
  m.OnCopyData(0x6F, Record().U32(0x8, 50).Visible().b);
  // Codes 1000, 1006 and 1100 reach ShowDeviceError with the message value as err and the code as
  // ev, and the dialog's answer 2 is returned.
  for (uint32_t code : {1000u, 1006u, 1100u}) EXPECT_EQ(m.OnPrinterMessage(code, 0x50001), 2);
  EXPECT_EQ(d.calls.size(), 3u);
  EXPECT_EQ(d.calls[2], std::make_pair(0x50001u, 1100u));
  EXPECT_EQ(d.model, 50);
  // With the window shown, the error path leaves the progress running.
  EXPECT_TRUE(m.ProgressRunning());
  EXPECT_EQ(m.OnPrinterMessage(smon::MSG_SHOW_CLEAN_DLG, 0), 0);
  // The value packs lo in the low word and hi in the high word: (70 << 16) | 20 gives 20 and 70,
  // with mode 2.
  EXPECT_EQ(m.OnPrinterMessage(smon::MSG_SHOW_TEMP_DLG2, (70 << 16) | 20), 0);
  EXPECT_EQ(m.OnPrinterMessage(smon::MSG_CLOSE_TEMP_DLG, 0), 0);
  EXPECT_EQ(d.cleans, 1);
  EXPECT_EQ(d.temps.at(0), std::make_tuple(2, 20, 70));
  EXPECT_EQ(d.closes, 1);

  // With the window hidden by the record the error path hides it again afterwards.
  m.OnCopyData(0x6F, Record().Visible(false).b);
  view.visible = true;
  m.OnPrinterMessage(1000, 1);
  EXPECT_FALSE(view.visible);
  // The error path also stops the progress when the record hid the window.
  EXPECT_FALSE(m.ProgressRunning());
}

TEST_F(StatusModelTest, StubDialogsAnswerZero) {
  // NoDeviceDialogs answers 0 for each of these dialog codes.
  for (uint32_t code : {1000u, 1001u, 1002u, 1003u, 1006u, 1100u})
    EXPECT_EQ(model.OnPrinterMessage(code, 7), 0);
}

TEST(StatusModelLang, TextsComeFromTheLanguageFile) {
  TempDir dir("smonwin");
  ScopedEnv driverDir("KOVO_DRIVER_DIR", dir.Path());
  ScopedEnv lang("LC_ALL", "zh_TW.UTF-8");
  // Another letter case than the name asked for, as the updater names its files.
  dir.Write("kvchtABC.ini",
            "[Printing_Status_Dialog]\n"
            "Printing...=\xE5\x88\x97\xE5\x8D\xB0\xE4\xB8\xAD...\n"
            "Trying to re-connect to device...=RETRY \n"
            "Ribbon:=\xE8\x89\xB2\xE5\xB8\xB6\xEF\xBC\x9A\n");
  RecordingView view;
  smon::NoDeviceDialogs dialogs;
  CPrintStateModel m(view, dialogs, "P", "Q", "ABC");
  m.Init(0);
  EXPECT_EQ(m.IniFile(), dir.Path() + "/kvchtABC.ini");
  m.OnPrinterMessage(smon::MSG_DEVICE_STATUS, 2);
  EXPECT_EQ(view.texts[smon::kIdStatusText], "\xE5\x88\x97\xE5\x8D\xB0\xE4\xB8\xAD...");
  // RELINK_USB with 2 appends the number to the translated text and stops the progress.
  m.OnPrinterMessage(smon::MSG_RELINK_USB, 2);
  EXPECT_EQ(view.texts[smon::kIdStatusText].back(), '2');
  EXPECT_EQ(view.texts[smon::kIdStatusText].rfind("RETRY", 0), 0u);
  EXPECT_FALSE(m.ProgressRunning());
  EXPECT_FALSE(view.visible);  // no record asked for the window
  // RELINK_USB with 0 brings back the earlier status text and restarts the progress.
  m.OnPrinterMessage(smon::MSG_RELINK_USB, 0);
  EXPECT_EQ(m.StatusText(), "\xE5\x88\x97\xE5\x8D\xB0\xE4\xB8\xAD...");
  EXPECT_TRUE(m.ProgressRunning());
  m.OnPrinterMessage(smon::MSG_RIBBON_COUNT, 152);
  EXPECT_EQ(view.texts[smon::kIdRibbonLabel], "\xE8\x89\xB2\xE5\xB8\xB6\xEF\xBC\x9A");
  EXPECT_EQ(view.texts[smon::kIdRibbonCount], "152");
}

TEST_F(StatusModelTest, RelinkTextHasTheNumberDirectlyAfterIt) {
  Send(Record().Visible());
  model.OnPrinterMessage(smon::MSG_RELINK_USB, 2);
  // The number follows the text with no space between.
  EXPECT_EQ(view.texts[smon::kIdStatusText], "Trying to re-connect to device...2");
  // A record already showed the window, and the relink message leaves it shown.
  EXPECT_TRUE(view.visible);
}

}  // namespace
}  // namespace kovo::test

// statusmon-shots OUTDIR: draws the status window in its main states and the About box, in the
// language of LANG, as OUTDIR/statusmon-<state>.<locale>.png. The driver's language files come
// from KOVO_DRIVER_DIR, or else from the sample driver files of the source tree.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "localisation/langcode.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/shots_common.h"

using namespace kovo::smon;

namespace {

// Points at the writer that main creates, so that Save can reach it without each helper taking it
// as an argument; it stays null until main assigns it.
ShotWriter* g_shots = nullptr;

void Save(QWidget& w, const char* state) {
  g_shots->Save(w, state);
}

// Delivers a job's description the way the driver side does: BuildStateInfo packs the StateInfo
// into bytes, which travel as the payload of a WM_COPYDATA request tagged kCopyDataStateInfo.
qint64 Send(CPrintStateDlg& dlg, const StateInfo& info) {
  const StateInfoBytes b = BuildStateInfo(info);
  return dlg.HandleRequest(
      WM_COPYDATA, kCopyDataStateInfo, 0,
      QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())));
}

// One event of the driver side, carrying its code and a value and no payload.
qint64 Event(CPrintStateDlg& dlg, uint32_t code, int64_t value = 0) {
  return dlg.HandleRequest(WM_KOVO_PRINTER, code, value, {});
}

// The job that every picture starts from: three pages of two copies each, with the progress bar
// shown. Its printer and port match the names the dialogs in main are built with.
StateInfo Job() {
  StateInfo s;
  s.dwDevModelSN = 40;
  s.szPrinterName = "Kovo Photo Printer P-450";
  s.szPortName = "USB001";
  s.szInfoText = "Holiday photos - page 2.jpg";
  s.nPlane = 4;
  s.nTotalPage = 3;
  s.nTotalCopy = 2;
  s.nPlaneNeedTime = 8;
  s.nPrepareTime = 10;
  s.bShowProgressbar = 1;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ShotWriter::PrepareEnvironment(argc, "statusmon-shots")) return 2;
  QApplication app(argc, argv);
  ShotWriter shots("statusmon-shots", "statusmon-", argv[1]);
  g_shots = &shots;

  const char* ext = "k40";
  {
    CPrintStateDlg dlg("Kovo Photo Printer P-450", "USB001", ext, true);
    Send(dlg, Job());
    Event(dlg, MSG_DEVICE_STATUS, 2);
    // The model's timer is ticked by hand instead of by a running event loop, so each picture
    // shows the same state on every run.
    for (int i = 0; i < 60; ++i) dlg.Model().OnTimer();
    Event(dlg, MSG_PRINT_ONE_PAGE, 2);
    dlg.Model().OnTimer();  // blink phase: text shown
    Save(dlg, "status-printing");

    Event(dlg, MSG_PRINT_ONE_PAGE, 3);
    Event(dlg, MSG_PRINT_ONE_COPY, 2);
    Event(dlg, MSG_RIBBON_COUNT, 152);
    Event(dlg, MSG_DEVICE_STATUS, 3);
    dlg.Model().OnTimer();
    dlg.Model().OnTimer();
    Save(dlg, "status-copies");

    Event(dlg, MSG_RELINK_USB, 2);
    Save(dlg, "status-reconnecting");
  }
  {
    CPrintStateDlg dlg("Kovo Photo Printer P-450", "USB001", ext, true);
    StateInfo s = Job();
    s.bShowTemperature = 1;
    Send(dlg, s);
    Event(dlg, MSG_DEVICE_STATUS, 2);
    for (int i = 0; i < 30; ++i) dlg.Model().OnTimer();
    Event(dlg, MSG_DEVICE_STATUS, 5);
    Event(dlg, MSG_TEMPERATURE, 250);
    dlg.Model().OnTimer();
    Save(dlg, "status-temperature");
  }
  {
    CPrintStateDlg dlg("Kovo Photo Printer P-450", "USB001", ext, true);
    StateInfo s = Job();
    s.nTotalPage = 1;
    s.nTotalCopy = 1;
    Send(dlg, s);
    Event(dlg, MSG_DEVICE_STATUS, 2);
    for (int i = 0; i < 60; ++i) dlg.Model().OnTimer();
    Event(dlg, MSG_DEVICE_STATUS, 4);
    dlg.Model().OnTimer();
    Save(dlg, "status-finished");
    // The About box takes the status dialog's language and is parented to it, so its texts come
    // out in the same locale as the status pictures.
    CAboutDlg about(dlg.Model().Lang(), &dlg);
    Save(about, "about");
  }
  // Returns 1 if any picture could not be written, and 0 otherwise.
  return shots.ExitCode();
}

/*
 * Serves the device dialogs in Qt. Error events wait in m_waiting and run one at a time as
 * m_active, in three stages: Prepare on a worker thread, then a program-modal CShowMsgDlg, then
 * Finish on a worker thread. After Finish, done is called and the next event starts. Each step
 * that returns to the window's thread carries its event's number and is dropped when m_active no
 * longer holds that number. A weak pointer to m_alive drops steps that arrive after destruction.
 */
#include "statusmon/ui/device_dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <optional>

#include "statusmon/engine/device_error.h"
#include "statusmon/engine/messages.h"
#include "statusmon/ui/clean_msg_dlg.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/show_msg_dlg.h"
#include "statusmon/ui/wait_temp_dlg.h"

namespace kovo::smon {

QtDeviceDialogs::QtDeviceDialogs(std::string printerName, std::string portName,
                                 std::string modelExt)
    : m_printerName(std::move(printerName)),
      m_portName(std::move(portName)),
      m_modelExt(std::move(modelExt)) {}

QtDeviceDialogs::~QtDeviceDialogs() {
  // A dialog without a window to own it is ours.
  if (!m_window) delete m_tempDlg.data();
  // Resetting m_alive first leaves every worker completion still on its way with an expired
  // pointer, so none of them touches this object.
  m_alive.reset();
  m_active.reset();
  delete m_errorDlg.data();
}

std::string QtDeviceDialogs::LangFile() const {
  // Without a status window there is no language file, so an empty name is used.
  return m_window ? m_window->Model().IniFile() : std::string();
}

// --- error dialog ---

int64_t QtDeviceDialogs::ShowDeviceError(const StateInfoBytes& record, uint32_t errorCode,
                                         bool showDialog, uint32_t eventCode) {
  // Shared, because done may run inside the loop below or before the loop starts.
  auto answer = std::make_shared<std::optional<int64_t>>();
  BeginDeviceError(record, errorCode, showDialog, eventCode,
                   [answer](int64_t choice) { *answer = choice; });
  QEventLoop loop;
  QTimer poll;
  // Polled every 10 ms: done only stores the choice, and the loop exits on the first tick that
  // sees it.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (answer->has_value()) loop.exit();
  });
  poll.start(10);
  // When done already ran (as it does once m_ending is set), no loop is entered.
  if (!answer->has_value()) loop.exec();
  return answer->value_or(0);
}

uint64_t QtDeviceDialogs::BeginDeviceError(const StateInfoBytes& record, uint32_t errorCode,
                                           bool showDialog, uint32_t eventCode,
                                           std::function<void(int64_t)> done) {
  // Once AbortAllDeviceErrors has run, every new error is answered 0 at once, and 0 is returned
  // because there is nothing to abort.
  if (m_ending) {
    done(0);
    return 0;
  }
  DeviceErrorArgs args;
  args.record = record;
  args.langFile = LangFile();
  args.modelExt = m_modelExt;
  args.portName = m_portName;
  args.errorCode = errorCode;
  args.showDialog = showDialog;
  args.messageCode = eventCode;
  Pending p;
  p.number = ++m_nextNumber;
  p.run = std::make_shared<DeviceErrorRun>(args);
  p.done = std::move(done);
  m_waiting.push_back(std::move(p));
  // Kept in a local before StartNext, so the returned number is this event's.
  const uint64_t number = m_nextNumber;
  StartNext();
  return number;
}

void QtDeviceDialogs::StartNext() {
  // Only one error at a time; Answer calls this again to start the next.
  if (m_active || m_waiting.empty()) return;
  m_active = std::make_unique<Pending>(std::move(m_waiting.front()));
  m_waiting.pop_front();
  m_stage = Stage::kPreparing;
  auto run = m_active->run;
  auto show = std::make_shared<bool>(false);
  const uint64_t number = m_active->number;
  RunOnWorkerThread([run, show] { *show = run->Prepare(); },
                    [this, alive = std::weak_ptr<int>(m_alive), number, show] {
                      if (alive.lock()) Prepared(number, *show);
                    });
}

void QtDeviceDialogs::Prepared(uint64_t number, bool show) {
  if (!m_active || m_active->number != number) return;  // answered meanwhile
  // Prepare returning false means no dialog: the event is answered 0 and the queue moves on.
  if (!show) return Answer(number, 0);
  // For an aborted run no dialog opens; DialogClosed finishes it with the selection held by the
  // run's dialog model.
  if (m_active->run->Aborted()) return DialogClosed(number);
  if (m_window) {
    // Changing the flags hides the window; it is shown again at once, minimised.
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_window->showMinimized();
  }
  m_stage = Stage::kDialog;
  // A window of its own, modal for the whole program: a dialog owned by the minimised status
  // window would be minimised with it by many window managers.
  auto* dlg = new CShowMsgDlg(m_active->run->Dialog(), nullptr);
  m_errorDlg = dlg;
  dlg->Open([this, number](int) { DialogClosed(number); }, m_active->run);
}

void QtDeviceDialogs::DialogClosed(uint64_t number) {
  if (!m_active || m_active->number != number) return;
  int selection = m_active->run->Dialog().Selection();
  if (m_errorDlg) {
    selection = m_errorDlg->Selection();
    // deleteLater, because this can run from within the dialog's own close callback.
    m_errorDlg->deleteLater();
  }
  m_errorDlg = nullptr;
  m_stage = Stage::kFinishing;
  auto run = m_active->run;
  auto answer = std::make_shared<int32_t>(0);
  RunOnWorkerThread([run, answer, selection] { *answer = run->Finish(selection); },
                    [this, alive = std::weak_ptr<int>(m_alive), number, answer] {
                      if (alive.lock()) Answer(number, *answer);
                    });
}

void QtDeviceDialogs::Answer(uint64_t number, int64_t choice) {
  if (!m_active || m_active->number != number) return;
  // done is moved out and m_active is cleared before the call, so a done that adds or aborts
  // errors finds the queue already in its next state.
  const std::function<void(int64_t)> done = std::move(m_active->done);
  m_active.reset();
  done(choice);
  StartNext();
}

void QtDeviceDialogs::Abort(Pending& p) {
  p.run->Abort();
  // The abort is recorded on the run in every case; only the active event needs handling by stage.
  if (!m_active || &p != m_active.get()) return;
  switch (m_stage) {
    case Stage::kPreparing: {
      // Still waiting for the printer: the queue is freed now and the sender answered; what
      // Prepare brings later is dropped.
      auto run = p.run;
      const uint64_t number = p.number;
      RunOnWorkerThread([run] { run->ReleaseQueue(); }, [] {});
      Answer(number, 0);
      break;
    }
    case Stage::kDialog:
      if (m_errorDlg)
        m_errorDlg->AbortClose();  // closes as Cancel; DialogClosed follows
      else
        DialogClosed(p.number);
      break;
    case Stage::kFinishing:
      break;  // Finish sends nothing more to the printer now
  }
}

void QtDeviceDialogs::AbortDeviceError(uint64_t number) {
  // The active event is handled by its stage. A waiting one never ran, so it is removed and
  // answered 0 at once. An unknown number changes nothing.
  if (m_active && m_active->number == number) return Abort(*m_active);
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
    if (it->number != number) continue;
    const std::function<void(int64_t)> done = std::move(it->done);
    m_waiting.erase(it);
    done(0);
    return;
  }
}

void QtDeviceDialogs::AbortAllDeviceErrors() {
  m_ending = true;
  // Moved out before the done calls, so anything that queues meanwhile meets m_ending and is
  // answered 0.
  std::deque<Pending> waiting;
  waiting.swap(m_waiting);
  for (Pending& p : waiting) p.done(0);
  if (m_active) Abort(*m_active);
}

size_t QtDeviceDialogs::DeviceErrorsPending() const {
  return m_waiting.size() + (m_active ? 1 : 0);
}

// --- cleaning dialog ---

namespace {

// Before the cleaning dialog the status window goes on top of the others, shown but minimised.
void TopmostAndMinimised(QWidget* window) {
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->show();
  window->showMinimized();
}

}  // namespace

void QtDeviceDialogs::ShowCleanDialog(const StateInfoBytes& record) {
  // The status window goes topmost and minimised before the modal dialog; afterwards it is hidden
  // again only when the model hides the window.
  if (m_window) TopmostAndMinimised(m_window);
  CCleanMsgDlg dlg(ParseStateInfo(record).dwDevModelSN, m_printerName, LangFile());
  dlg.exec();
  if (m_window && m_window->Model().HideDlg()) m_window->ShowWindow(false);
}

// --- temperature dialog ---

void QtDeviceDialogs::ShowTempDialog(int mode, uint16_t lowerBound, uint16_t upperBound) {
  if (m_tempDlg) return;  // one at a time
  auto* dlg = new CWaitTempDlg(LangFile(), m_window);
  dlg->m_model.mode = mode;
  dlg->m_model.lower = lowerBound;
  dlg->m_model.upper = upperBound;
  // A dialog that cannot be created is deleted and not kept, so a later request can try again.
  if (!dlg->Create()) {
    delete dlg;
    return;
  }
  m_tempDlg = dlg;
}

void QtDeviceDialogs::TempReading(int32_t value) {
  // A reading that arrives while no dialog is open is dropped.
  if (m_tempDlg) m_tempDlg->OnPrinterMessage(MSG_TEMPERATURE, value);
}

void QtDeviceDialogs::CloseTempDialog() {
  if (!m_tempDlg) return;
  // The dialog is first told to close through its message handler, and only then deleted.
  m_tempDlg->OnPrinterMessage(MSG_CLOSE_TEMP_DLG, 0);
  delete m_tempDlg.data();
}

}  // namespace kovo::smon

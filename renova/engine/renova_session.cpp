// The window's logic: checks, the kept connection, START.

#include "renova/engine/renova_session.h"

#include <strings.h>

#include "model/model_groups.h"
#include "platform/clock.h"
#include "protocol/velcmd.h"
#include "renova/engine/update_plan.h"
#include "renova/engine/write_plan.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {

CRenovaSession::CRenovaSession(RenovaView* view, Backend* backend)
    : m_view(view), m_backend(backend) {
  m_fn.m_pBackend = backend;
  m_pLink = std::make_unique<CUsbLink>(backend);
}

CRenovaSession::~CRenovaSession() {
  {
    std::lock_guard<std::mutex> lock(m_qMu);
    m_stop = true;
    m_qCv.notify_all();
  }
  // What was posted is done first: the window's last Exit closes the link this way.
  if (m_thread.joinable()) m_thread.join();
}

bool CRenovaSession::Open(const std::string& exeDir) {
  m_fn.SetExePath(exeDir, m_view);
  if (!m_fn.IniFileExists()) {
    Say(*View(), {"NoIniFile1", "NoIniFile2"});
    View()->EnableStart(false);
    return false;
  }
  return CheckWithSectionFallback();
}

bool CRenovaSession::CheckWithSectionFallback() {
  PublishAtEnd publish{this};
  m_nSection = 1;
  if (InitCheck(1)) return true;
  if (!m_fn.m_set.supportModel2) return false;
  m_nSection = 2;
  if (InitCheck(2)) return true;
  m_nSection = 1;
  return InitCheck(1);
}

bool CRenovaSession::InitCheck(int index) {
  RenovaView& v = *View();
  if (!m_fn.ReadFwSection(index)) {
    Say(v, {"NoFwFile1", "NoFwFile2"});
    v.EnableStart(false);
    return false;
  }
  // The window lays itself out from the section it now knows.
  Publish();
  v.ShowColorModeButton(m_fn.m_set.enableTableSwitch);
  if (!m_fn.GetFwInfo() || !m_fn.CheckNvramBlock()) {
    Say(v, {"NotValidFwFile1", "NotValidFwFile2"});
    v.EnableStart(false);
    v.EnableColorModeButton(false);
    return false;
  }
  v.ShowModel(ShownModel(m_fn));
  v.ShowNewVersion(m_fn.m_img.fwVer);
  m_fn.m_dev.g2Asic = !IsFirstGenController(m_fn.m_img.model);
  if (!OpenUsbConnection(m_fn.m_img.model)) {
    Say(v, {"Disconnected1", "Disconnected2"});
    v.EnableStart(false);
    v.EnableColorModeButton(false);
    // Printers of other models are still listed, each with why it is left alone.
    if (m_fn.m_set.plugAndBurn) HandAttachedPrinters();
    return false;
  }
  if (m_fn.m_set.plugAndBurn) {
    HandAttachedPrinters();
    return true;
  }
  std::string text;
  // Without the printer's colour mode there is nothing to switch from.
  if (!m_fn.CheckDeviceAtStartup(&text)) v.ShowColorModeButton(false);
  SayReady();
  v.EnableStart(true);
  ApplyDowngradeRule();
  if (CypressUpdateDue(m_fn.m_set, m_fn.m_img, m_fn.m_dev))
    v.ShowCypressRow(true, m_fn.m_img.cypressVer, m_fn.m_dev.cypressVer);
  else
    v.ShowCypressRow(false, "", "");
  v.ShowStandaloneRow(m_fn.m_set.showSaVersion, m_fn.m_img.fwVerSa, m_fn.m_dev.fwVerSa);
  v.ShowNewVersion(ShownNewVersion(m_fn));
  return true;
}

void CRenovaSession::SayReady() {
  // START stays possible for a current printer, but not as if it brought anything new.
  if (SameVersion(m_fn.m_dev.fwVer, ShownNewVersion(m_fn)))
    Say(*View(), {"UpToDate1", "UpToDate2"});
  else
    Say(*View(), {"Ready", "Ready2"});
}

void CRenovaSession::ReconnectAfterWorker(bool ok) {
  RenovaView& v = *View();
  // After a failure the printer may still be burning or restarting: it gets the write's open
  // tries before it counts as gone. After a success its return runs the checks.
  const uint32_t tries = ok ? 1 : kReadyTries;
  for (uint32_t t = 0; t < tries && m_fn.m_dev.model != 0; ++t) {
    m_pLink->CloseUsb();
    if (m_pLink->OpenUsb(m_fn.m_dev.model, 1, kEnumMode, kOpenMode) == kOpenOk) {
      v.WatchForRemoval(*m_pLink);
      return;
    }
    if (t + 1 < tries) TheClock().SleepMs(1000);
  }
  // Nothing to write to: START waits for the printer's return, which runs the checks again.
  v.EnableStart(false);
  v.EnableColorModeButton(false);
  v.WatchForArrival();
  if (ok) return;  // restarting after its burn
  v.ShowDeviceMissing();
  Say(v, {"WriteFlashFail1", "Disconnected1", "Disconnected2"});
}

void CRenovaSession::HandAttachedPrinters() {
  RenovaView& v = *View();
  CUsbLink link(m_backend);
  // Every printer attached now gets a worker, not only the one the checks found.
  for (const DeviceEntry& d : link.GetBackend().Enumerate()) v.StartPlugAndBurnWorker(d.path);
}

bool CRenovaSession::ApplyDowngradeRule() {
  if (!RefusesDowngrade(m_fn)) return true;
  RenovaView& v = *View();
  v.EnableStart(false);
  v.EnableColorModeButton(false);
  Say(v, {"CanNotDowngrade"});
  return false;
}

bool CRenovaSession::OpenUsbConnection(uint32_t model) {
  RenovaView& v = *View();
  auto tryOpen = [&](uint32_t m) {
    {
      CUsbLink scratch(m_backend);
      CVelCmd cmd(Program::kUpdater);
      cmd.SetLink(&scratch);
      scratch.OpenUsb(m, 1, kEnumMode, kOpenMode);
    }
    m_pLink->CloseUsb();
    m_fn.m_dev.model = m;
    return m_pLink->OpenUsb(m, 1, kEnumMode, kOpenMode) == kOpenOk;
  };
  bool ok = tryOpen(model);
  if (!ok && !IsFirstGenController(model)) ok = tryOpen(19);
  if (!ok) {
    m_fn.m_dev.model = 0;
    v.ShowDeviceMissing();
    v.WatchForArrival();
    return false;
  }
  // In plug-and-burn mode the window's record talks to the printer it found by its path.
  m_fn.m_dev.path = m_fn.m_set.plugAndBurn ? m_pLink->m_szSymbolicLink : "";
  if (m_fn.AskOldFwVersion() && v.IsUp())
    v.ShowDeviceVersions(m_fn.m_dev.fwVer, m_fn.m_dev.fwVerSa);
  if (m_fn.m_set.plugAndBurn)
    v.WatchForArrival();
  else
    v.WatchForRemoval(*m_pLink);
  return true;
}

void CRenovaSession::ClosePersistentLink() {
  m_pLink->CloseUsb();
}

bool CRenovaSession::PrepareStart() {
  RenovaView& v = *View();
  ClosePersistentLink();
  m_bStartAllowed = false;
  // The files may have changed since the checks: what they would refuse now is not written.
  if (!m_fn.ReadFwSection(m_nSection)) {
    Say(v, {"NoFwFile1", "NoFwFile2"});
    v.EnableStart(false);
    return false;
  }
  if (!m_fn.GetFwInfo() || !m_fn.CheckNvramBlock()) {
    Say(v, {"NotValidFwFile1", "NotValidFwFile2"});
    v.EnableStart(false);
    v.EnableColorModeButton(false);
    return false;
  }
  if (models::kNoWaitTime.Has(m_fn.m_dev.model) || models::kNoWaitTimeImage.Has(m_fn.m_img.model))
    m_fn.m_img.waitTime = m_fn.m_img.cpuWaitTime = 0;
  v.ShowModel(ShownModel(m_fn));
  v.ShowNewVersion(ShownNewVersion(m_fn));
  m_fn.AskOldFwVersion();
  m_bModel19Set = m_fn.m_dev.model == 19;
  if (!ApplyDowngradeRule()) return false;
  m_fn.GetTphCompensationTable();
  m_bStartAllowed = true;
  return true;
}

void CRenovaSession::Post(std::function<void()> task) {
  ++m_pending;
  std::lock_guard<std::mutex> lock(m_qMu);
  m_queue.push_back(std::move(task));
  if (!m_thread.joinable()) m_thread = std::thread([this] { Serve(); });
  m_qCv.notify_all();
}

void CRenovaSession::Serve() {
  std::unique_lock<std::mutex> lock(m_qMu);
  for (;;) {
    m_qCv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty()) return;
    std::function<void()> task = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    task();
    Publish();
    lock.lock();
    --m_pending;
    m_qCv.notify_all();
  }
}

void CRenovaSession::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_qMu);
  m_qCv.wait(lock, [this] { return m_pending == 0; });
}

void CRenovaSession::RunPlanHere(bool autoExit) {
  const bool ok = RunNormalPlan(m_fn, *View(), {m_bModel19Set, autoExit});
  m_workerResult = ok;
  // After the data-sent notice the printer is still burning and the window closes: device
  // notices stay ignored. Every other end lets them through again.
  if (!DataSentNoticeDue(m_fn, ok)) {
    ReconnectAfterWorker(ok);
    m_bWorkerRunning = false;
  }
}

bool CRenovaSession::StartNormalWorker(bool autoExit) {
  WaitIdle();
  if (!m_bStartAllowed) return false;
  m_bStartAllowed = false;
  m_bWorkerRunning = true;
  Post([this, autoExit] { RunPlanHere(autoExit); });
  return true;
}

bool CRenovaSession::StartFromWindow(bool autoExit) {
  if (Busy()) return false;
  // Device notices wait from the click on: the plan owns the record now.
  m_bWorkerRunning = true;
  Post([this, autoExit] { RunStart(autoExit); });
  return true;
}

void CRenovaSession::RunStart(bool autoExit) {
  m_bWorkerRunning = true;
  if (PrepareStart()) {
    m_bStartAllowed = false;
    RunPlanHere(autoExit);
  } else {
    m_bWorkerRunning = false;
  }
}

void CRenovaSession::RefreshDeviceVersions() {
  if (m_fn.AskOldFwVersion() && View()->IsUp())
    View()->ShowDeviceVersions(m_fn.m_dev.fwVer, m_fn.m_dev.fwVerSa);
}

std::string CRenovaSession::ReadColorMode() {
  std::string current;
  m_fn.CheckDeviceAtStartup(&current);
  return current;
}

bool CRenovaSession::SelectColorMode(int n) {
  if (Busy()) return false;
  return m_fn.SelectColorMode(n);
}

SessionFacts CRenovaSession::Shown() const {
  std::lock_guard<std::mutex> lock(m_shownMu);
  return m_shown;
}

void CRenovaSession::Publish() {
  SessionFacts f{m_fn.m_set.plugAndBurn, m_fn.m_img.model, m_fn.m_img.fwVer, RefusesDowngrade(m_fn),
                 m_nSection};
  std::lock_guard<std::mutex> lock(m_shownMu);
  m_shown = std::move(f);
}

void CRenovaSession::OnDeviceArrival() {
  if (m_bWorkerRunning || m_fn.m_set.plugAndBurn || m_pLink->IsOpen()) return;
  RenovaView& v = *View();
  CheckWithSectionFallback();
  if (!OpenUsbConnection(m_fn.m_img.model)) return;
  SayReady();
  v.EnableStart(!m_bWorkerRunning);
  if (!ApplyDowngradeRule()) return;
  std::string text;
  if (!m_fn.CheckDeviceAtStartup(&text)) {
    v.ShowColorModeButton(false);
  } else if (m_fn.m_set.enableTableSwitch) {
    v.ShowColorModeButton(true);
    v.EnableColorModeButton(true);
  }
}

void CRenovaSession::OnDeviceRemoval(const std::string& devicePath) {
  if (m_bWorkerRunning || m_fn.m_set.plugAndBurn || !m_pLink->IsOpen()) return;
  if (strcasecmp(devicePath.c_str(), m_pLink->m_szSymbolicLink.c_str()) != 0) return;
  RenovaView& v = *View();
  m_pLink->CloseUsb();
  Say(v, {"Disconnected1", "Disconnected2"});
  v.EnableStart(false);
  v.EnableColorModeButton(false);
  v.ShowDeviceMissing();
  v.WatchForArrival();
}

bool CRenovaSession::RunPreheatAction(bool checksOk) {
  if (!checksOk || VersionNumber(m_fn.m_dev.fwVer.substr(0, 4)) >= 1.15) {
    m_fn.TurnOffPreheat(true);
    return true;
  }
  m_fn.TurnOffPreheat(false);
  return false;
}

bool CRenovaSession::JoinWorker() {
  WaitIdle();
  return m_workerResult;
}

}  // namespace kovo

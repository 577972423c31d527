#pragma once
// CRenovaSession: the updater window's logic without the window: the start-up checks, the
// printer connection the window keeps, the START preparation and the normal worker's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_view.h"

namespace kovo {

class Backend;
class CUsbLink;

class CRenovaSession {
 public:
  explicit CRenovaSession(RenovaView* view, Backend* backend = nullptr);
  ~CRenovaSession();
  CRenovaSession(const CRenovaSession&) = delete;
  CRenovaSession& operator=(const CRenovaSession&) = delete;

  // Opening the window, once the folder is known: false (with "NoIniFile1"/"NoIniFile2") when
  // Renova.ini is missing, else the result of the section choice.
  bool Open(const std::string& exeDir);
  // InitCheck with section 1, then 2 when supported, then 1 again.
  bool CheckWithSectionFallback();
  bool InitCheck(int index);
  bool OpenUsbConnection(uint32_t model);
  // "Ready", or "up to date" for a printer that runs the image's version already.
  void SayReady();
  // After the normal worker: watch the printer again, or say that it is gone.
  void ReconnectAfterWorker(bool ok);
  // Plug-and-burn: hands every attached printer to the view for a worker.
  void HandAttachedPrinters();
  // The downgrade rule; false (START refused, "CanNotDowngrade" shown) when the image is older.
  bool ApplyDowngradeRule();
  // What START does before any writing: closes the watching link, reads the section and the
  // images again, shows the model and versions, asks the printer's version and applies the
  // downgrade rule. False, with the check's messages shown and START disabled, when the
  // section, the images or the downgrade rule refuse the update now.
  bool PrepareStart();
  // What START does last: runs the normal worker on its own thread; false (nothing started)
  // unless the last PrepareStart allowed it.
  bool StartNormalWorker(bool autoExit);
  // Waits for the normal worker; returns its result.
  bool JoinWorker();
  // Closes the persistent link (Exit, START).
  void ClosePersistentLink();

  // Device notices in normal mode (plug-and-burn arrivals go to a PlugAndBurnPool). Ignored
  // while the normal worker runs.
  void OnDeviceArrival();
  void OnDeviceRemoval(const std::string& devicePath);
  // The start-up action of the "b" switch for model 67: true when the window is to close
  // (the printer's version is 1.15 or later, or the checks failed); otherwise the preheat
  // setting was made without a reset and the caller starts the update.
  bool RunPreheatAction(bool checksOk);
  bool WorkerRunning() const { return m_bWorkerRunning; }
  // The normal worker's thread is still executing (it may be waiting for the window).
  bool WorkerThreadActive() const { return m_workerThreadActive; }

  CRenovaFn m_fn;
  int m_nSection = 1;
  std::unique_ptr<CUsbLink> m_pLink;
  std::string m_szPlugPath;
  bool m_bModel19Set = false;

 private:
  RenovaView* View() { return m_view ? m_view : &m_null; }
  RenovaView* m_view;
  RenovaView m_null;
  Backend* m_backend;
  std::thread m_worker;
  std::atomic<bool> m_workerResult{false};
  std::atomic<bool> m_bWorkerRunning{false};
  std::atomic<bool> m_workerThreadActive{false};
  bool m_bStartAllowed = false;
};

}  // namespace kovo

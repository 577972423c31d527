#pragma once
// CRenovaSession: the updater window's logic without the window: the start-up checks, the
// printer connection the window keeps, START, and the thread of its own on which all of these
// run for the window, one after another.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_view.h"

namespace kovo {

class Backend;
class CUsbLink;

// What the window shows of the session's record: a copy, taken by the thread that changed the
// record, so that the window never reads the record while a worker writes it.
struct SessionFacts {
  bool plugAndBurn = false;
  uint32_t imageModel = 0;
  std::string imageVersion;
  bool refusesDowngrade = false;
  int section = 1;
};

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
  // What START does last: runs the normal plan on the session's thread; false (nothing started)
  // unless the last PrepareStart allowed it. Waits for the session's earlier work first.
  bool StartNormalWorker(bool autoExit);
  // Runs `task` on the session's own thread, after the tasks posted before it. Everything that
  // talks to a printer for the window goes this way; results come back through the view.
  void Post(std::function<void()> task);
  // START from the window: PrepareStart and the normal plan, on the session's thread. False
  // when the session is busy.
  bool StartFromWindow(bool autoExit);
  // START on the session's thread: PrepareStart, then the normal plan when it allows it.
  void RunStart(bool autoExit);
  // Reads the printer's firmware versions again and shows them.
  void RefreshDeviceVersions();
  // The printer's current colour mode text ("N/A" when it cannot be reached).
  std::string ReadColorMode();
  // Chooses colour table n for the next START (Renova.ini only, no printer); false while the
  // record is busy or when the table is not named.
  bool SelectColorMode(int n);
  // The record is being written, or the session's thread has work.
  bool Busy() const { return m_fn.m_bUpdatingFlash || m_pending > 0; }
  // The normal plan is writing.
  bool Writing() const { return m_fn.m_bUpdatingFlash; }
  SessionFacts Shown() const;
  // Waits until the session's thread has no work; returns the last normal plan's result. Never
  // from the session's thread, nor while that thread waits for the caller.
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
  // The session's thread has work (it may be waiting for the window).
  bool WorkerThreadActive() const { return m_pending > 0; }

  CRenovaFn m_fn;
  int m_nSection = 1;
  std::unique_ptr<CUsbLink> m_pLink;
  bool m_bModel19Set = false;

 private:
  RenovaView* View() { return m_view ? m_view : &m_null; }
  void Serve();
  void WaitIdle();
  // The normal plan on this (the worker) thread, and what follows it.
  void RunPlanHere(bool autoExit);
  // Takes a new copy of what the window shows.
  void Publish();
  struct PublishAtEnd {
    CRenovaSession* s;
    ~PublishAtEnd() { s->Publish(); }
  };
  mutable std::mutex m_shownMu;
  SessionFacts m_shown;
  RenovaView* m_view;
  RenovaView m_null;
  Backend* m_backend;
  // The session's thread and its queue.
  std::thread m_thread;
  std::mutex m_qMu;
  std::condition_variable m_qCv;
  std::deque<std::function<void()>> m_queue;
  bool m_stop = false;
  std::atomic<int> m_pending{0};
  std::atomic<bool> m_workerResult{false};
  std::atomic<bool> m_bWorkerRunning{false};
  bool m_bStartAllowed = false;
};

}  // namespace kovo

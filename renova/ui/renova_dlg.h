#pragma once
// CRenovaDlg: the updater's main window. It shows what the engine (CRenovaSession, the workers)
// reports and forwards clicks and device notices to it; the rules live in the engine.

#include <QDialog>
#include <QHash>
#include <QMessageBox>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "localisation/multilang.h"
#include "renova/engine/renova_view.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

namespace kovo {

class Backend;
class CRenovaSession;
class DeviceWatch;
class PlugAndBurnPool;
class CUpdateAnimation;
class CClickLabel;

enum class SettingsKind { kSettings, kAdvanced };

struct RenovaWindowOptions {
  std::string exeDir;
  bool autoExit = false;       // "a"
  bool preheat = false;        // "b"
  Backend* backend = nullptr;  // nullptr: the default back end
};

// The window's whole run on the application: on opt.exeDir, or when that is empty on the folder
// the user chooses (`looked`: the folders already searched). False when the user chose none.
bool RunRenovaWindow(RenovaWindowOptions opt, const std::vector<std::string>& looked);

class CRenovaDlg : public QDialog, public RenovaView {
  Q_OBJECT

 public:
  explicit CRenovaDlg(const RenovaWindowOptions& opt, QWidget* parent = nullptr);
  ~CRenovaDlg() override;

  // Starts the opening checks (on the session's thread); call before showing the window.
  void Open();
  // The opening checks are done and nothing talks to a printer for the window now.
  bool Idle() const;

  // Replaceable for tests and picture makers; the defaults open the real dialogs.
  // Settings: true when confirmed. Colour mode: the chosen mode, or -1.
  std::function<bool(SettingsKind kind, int section)> openSettings;
  std::function<int(uint32_t model, int section, const std::string& current)> chooseColorMode;
  std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>
      showMessageBox;
  // Given the About box instead of running it (pictures, tests).
  std::function<void(QDialog& box)> aboutShown;

  // --- state for tests and pictures ---
  CRenovaSession& Session() { return *m_session; }
  QString MessageText() const;
  int TimeCount() const { return m_nTimeCount; }
  bool AnimationRunning() const;
  int WorkersStarted() const { return m_workersStarted; }
  size_t WorkersRunning() const;
  QTreeWidget* PrinterList() const { return m_list; }
  // The About box (also reached from the window's context menu).
  void ShowAbout();
  // A message box as the window shows it; the caller owns it.
  QMessageBox* MakeMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text);
  QString Tr(const char* key) const;

  // --- RenovaView ---
  void SendProgress(uint32_t wParam, uint32_t lParam) override;
  void SetMessage(const ViewMessage& msg) override;
  void SetWarning(std::string_view text) override;
  void WorkerStarted() override;
  void WorkerFinished(bool enableStart) override;
  void PostProgress(uint32_t wParam, uint32_t lParam) override;
  void PostExit() override;
  bool IsUp() const override { return m_bWindowUp; }
  void EnableStart(bool on) override;
  void ShowColorModeButton(bool visible) override;
  void EnableColorModeButton(bool on) override;
  void ShowModel(std::string_view name) override;
  void ShowNewVersion(std::string_view version) override;
  void ShowDeviceVersions(std::string_view fw, std::string_view sa) override;
  void ShowDeviceMissing() override;
  void ShowCypressRow(bool visible, std::string_view binVer, std::string_view devVer) override;
  void ShowStandaloneRow(bool visible, std::string_view binSA, std::string_view devSA) override;
  void StartPlugAndBurnWorker(const std::string& devicePath) override;
  void PostPrinterReport(const PrinterReport& report) override;

 signals:
  void messageShown(const QString& text);

 public slots:
  void accept() override;  // START
  void reject() override;  // Exit

 public:
  // Device notices, on the window thread.
  void OnDeviceArrival(const std::string& path);
  void OnDeviceRemoval(const std::string& path);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Build();
  void Retranslate();
  void SetStartAsAtOpening(bool checksOk);
  void OnCurrentVersionClicked();
  void OnColorMode();
  // The opening checks' result: the layout, device notices and the preheat action.
  void OnOpened(bool ok);
  // Shows the colour-mode chooser with the printer's current mode, once it was read.
  void ChooseColorMode(const std::string& current);
  void ShowMessage(const QString& text);
  void Box(QMessageBox::Icon icon, const QString& title, const QString& text);
  void UpdateCount();
  // "All N printers done: ..." once every listed printer has its outcome; false before.
  bool ShowFinishedLine();
  QString OutcomeText(const PrinterReport& r) const;
  void CloseNow();
  bool PlugAndBurn() const;
  // Runs `f` on the window thread: at once when already there, else waiting for it (`wait`)
  // or queued. After the window has begun closing, reports from workers are dropped.
  template <class F>
  void OnWindowThread(F&& f, bool wait);

  RenovaWindowOptions m_opt;
  Backend* m_backend;
  CMultiLang m_lang;
  CMultiLang m_eng;  // English for keys the user's language lacks
  std::unique_ptr<CRenovaSession> m_session;
  std::unique_ptr<PlugAndBurnPool> m_pool;
  std::unique_ptr<DeviceWatch> m_watch;
  std::atomic<bool> m_bWindowUp{false};
  bool m_opened = false;  // the opening checks' result has been shown
  std::atomic<bool> m_closing{false};
  bool m_bWorkerRunning = false;  // the window's flag for the animation and reports
  bool m_exitPending = false;
  int m_nTimeCount = 0;  // plug-and-burn workers updating; changed on the window thread only
  int m_workersStarted = 0;
  QString m_message;
  QString m_countText;  // the message area without the note about closing

  QPushButton* m_start = nullptr;
  QPushButton* m_exit = nullptr;
  QPushButton* m_colorMode = nullptr;
  QLabel* m_messageArea = nullptr;
  CUpdateAnimation* m_animation = nullptr;
  QLabel* m_model = nullptr;
  QLabel* m_newVersion = nullptr;
  QLabel* m_curVersion = nullptr;
  CClickLabel* m_curVersionLabel = nullptr;
  QLabel* m_devCypress = nullptr;  // 1010
  QLabel* m_binCypress = nullptr;  // 1011
  QLabel* m_engineLabel = nullptr;
  QLabel* m_cypressLabel = nullptr;
  QLabel* m_saLabel = nullptr;
  QLabel* m_binSA = nullptr;  // 1006
  QLabel* m_devSA = nullptr;  // 1007
  QLabel* m_warning = nullptr;
  QLabel* m_modelCaption = nullptr;
  QLabel* m_newVersionCaption = nullptr;
  QTreeWidget* m_list = nullptr;
  QTimer* m_exitPoll = nullptr;
  QTimer* m_fitColumns = nullptr;
  // The printer list's row of each device path (lower case).
  QHash<QString, QTreeWidgetItem*> m_rowByPath;
};

// The window's icon, drawn by the program.
QIcon RenovaIcon();

}  // namespace kovo

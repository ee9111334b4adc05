#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>

class QAction;
class QActionGroup;
class QMenu;
class QTimer;
class TAdapterItemEx;
class TDarkMode;
class TOnlineUpdate;
class TScreenHook;
class TUptime;
class TPeerSync;
class TNetConfigMonitor;
class TNetSelectionDict;
class THotKeyGrabber;
class TTaskbarElement;
class TTrayGraph;
class TTrayIcon;
class TfmWelcome;

// What a tick does on top of sampling, decided by the tick count alone (ticks count from 1).
struct TTickPlan {
  bool WriteTrafficLog = false;   // GraphDataPeriod > 0 and the count is a multiple of it
  bool SaveUsage = false;         // every 60 ticks: save, quota notice, automatic reports
  bool TryAutoSpeedTest = false;  // (count - 1) is a multiple of the interval, so also tick 1
};

// minutes below 1 count as 1, so the tick never divides by zero.
[[nodiscard]] TTickPlan PlanTick(uint32_t tickCount, uint32_t graphDataPeriodSecs, bool autoSpeedTestEnabled,
                                 int autoSpeedTestMinutes);

// The hidden main form: its creation is the program's start-up, its timer the one-second
// monitoring tick, its destruction the orderly shutdown. Main thread only.
class TfmMainView : public QMainWindow {
  Q_OBJECT

public:
  // welcomeOnFirstRun: the program's start-up, where a first run waits for the welcome window.
  explicit TfmMainView(QWidget* parent = nullptr, bool welcomeOnFirstRun = false);  // FormCreate
  ~TfmMainView() override;                          // FormDestroy
  TfmMainView(const TfmMainView&) = delete;
  TfmMainView& operator=(const TfmMainView&) = delete;

  // Re-applies every setting the shell owns.
  void ApplySettings();
  // The timer's handler: one tick inside the exception guard.
  void OnReadTimer();

  // A left click on the tray icon (or the taskbar graph): the TrayClick setting's reaction.
  void TrayIconClick();
  // Opens a tray popup of kind (0..5) with title, next to the panel.
  void ShowTrayPopup(int kind, const std::string& title);
  // The pointer rests on the taskbar graph: the TrayHover setting's popup, if any.
  void TrayIconPopupOpen();
  // Closes the first open tray popup; false when there was none.
  bool TrayIconPopupClose();
  // The adapter items above pmiGraphSeparator.
  void RebuildAdapterMenu();
  // Brings the open window of formClass to the front; otherwise, after the password check when
  // checkPassword is set, shows a new window from create as a top-level window that frees itself on
  // close. Returns the window, or null when the password check refused.
  QWidget* ShowSingleForm(const QMetaObject& formClass, bool checkPassword, const std::function<QWidget*()>& create);

  [[nodiscard]] TTrayIcon& TrayIcon() const { return *FTrayIcon; }
  [[nodiscard]] QMenu& PopupMenu() const { return *pmMain; }
  [[nodiscard]] bool Paused() const { return FPaused; }
  [[nodiscard]] bool Started() const { return FStarted; }
  [[nodiscard]] uint32_t TickCount() const { return FTickCount; }
  [[nodiscard]] TUptime& Uptime() const { return *FUptime; }
  [[nodiscard]] TPeerSync& PeerSync() const { return *FPeerSync; }
  [[nodiscard]] TNetSelectionDict& NetSelection() const { return *FNetSelection; }
  [[nodiscard]] const TDarkMode& DarkMode() const { return *FDarkMode; }
  // The taskbar graph's host while TaskBar is on.
  [[nodiscard]] TTaskbarElement* TaskbarElement() const { return FTaskbarElement.get(); }

  // The texts of root and of everything it owns, in the current language.
  void TranslateForm(QObject& root);

protected:
  // Network selection permits counting and this instance is the primary one.
  virtual bool IsMonitoringAllowed();
  // The network half: NetSelection 1 counts only on enabled networks.
  [[nodiscard]] bool IsNetworkAllowedNow();
  // This instance is the one that monitors.
  virtual bool IsPrimary();
  // Why the instance election failed, so that this instance never monitors; "" when it did not.
  virtual std::string ElectionError();
  // True when no application password is set or the user typed it; a cancel or a wrong password
  // refuses silently.
  virtual bool CheckPassword();
  void tmReadTimer();
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  void FormDestroy();
  void StartOrWelcome();
  // The first run's welcome window; closing it applies its choices, imports the older version's
  // data and starts monitoring (GUI.MainView.Forms.cpp).
  void ShowWelcome();
  void WelcomeClose(TfmWelcome& welcome);
  void ImportLegacyData();
  // Tells the user once when the database runs in memory.
  void OpenDatabase();
  void ShowDatabaseNotice();
  // Writes the pending usage; reports a failure once until a save succeeds again.
  void SaveUsage();
  void Start();
  void Pause();
  void Resume();

  // Tray icon, menus and actions.
  void CreateTrayIcon();
  void CreateActions();
  void CreateMenu();
  void CreateHotKeys();
  void ApplyTraySettings();
  QAction* NewAction(const char* name, const char* caption);
  void UpdateActions();
  // The screen hooks: every form is scaled and translated before it is first shown, and the hot
  // keys are free while a settings window exists, so that its editors can capture them.
  void CreateScreenHook();
  void ScreenFormAdded(QWidget& form);
  void ScreenFormRemoved(const QMetaObject* formClass);
  void FormShowHandler(QWidget& form);
  void RedrawTrayIcon();
  void UpdateTrayGraphIcon();
  void UpdateTrayIconState();
  void BuildLanguageMenu();
  void LanguageMenuClick(QAction* item);
  void OpenLanguageFileClick();
  void ApplyHotKeys();
  void HotKeyConflict(const THotKeyGrabber& sender);
  void ToggleAllGraphs();
  void AdapterMenuClick(TAdapterItemEx& item);
  void ExitClick();

  // Traffic alerts and automatic reports (GUI.MainView.Alerts.cpp).
  void HookAlerts();
  void UnhookAlerts();
  void AlertShowGraphs();
  void AlertShowMessage();
  void AlertMailFailed(const std::string& errorText);
  // Update check and About window.
  void CreateUpdater();
  void ApplyUpdateSettings();
  void UpdateCheckDone();
  void ShowAbout();
  // Network selection: the monitor starts on first use.
  TNetConfigMonitor& NetConfigMonitor();
  // The traffic log line of a tick, and the quota reminder of a minute.
  void WriteTrafficLog();
  void CheckQuotaNotice();
  void ConnectQuotaAction();
  // Every open tray popup's tick, and the hover popup's lines as the tray tooltip.
  void TickTrayPopups();
  void UpdateHoverText();
  // The uptime log.
  void CreateUptime();
  void ApplyUptimeSettings();
  // The taskbar graph: made or freed by TaskBar (always run queued), and its display menu.
  void UpdateTaskbarElement();
  void QueueUpdateTaskbarElement();
  void TaskbarDisplaysChanged();
  void DisplayMenuClick(int index);

  QTimer* tmRead;
  TTrayIcon* FTrayIcon = nullptr;  // child of this form
  TDarkMode* FDarkMode = nullptr;  // child of this form; made once the settings are loaded
  std::unique_ptr<TScreenHook> FScreenHook;
  int FSettingsForms = 0;  // settings windows that exist; the hot keys are released meanwhile
  std::unique_ptr<TTrayGraph> FTrayGraph;
  std::unique_ptr<THotKeyGrabber> FGraphHotKey;
  std::unique_ptr<THotKeyGrabber> FUsageHotKey;
  std::unique_ptr<TOnlineUpdate> FUpdater;
  std::unique_ptr<TUptime> FUptime;
  std::unique_ptr<TPeerSync> FPeerSync;
  std::unique_ptr<TNetSelectionDict> FNetSelection;
  std::unique_ptr<TNetConfigMonitor> FNetConfigMonitor;
  std::unique_ptr<TTaskbarElement> FTaskbarElement;
  bool FWelcomeOnFirstRun = false;
  bool FDisplayMenuBuilt = false;
  bool FLastPrimary = false;
  bool FLastError = false;
  bool FSaveFailing = false;  // the last save failed and the user was told
  bool FHoverFailing = false;  // the hover text's last refresh failed and the user was told
  std::string FLastElectionError;  // ElectionError at the last redraw decision
  QMenu* pmMain = nullptr;
  QMenu* pmiSpeedWidgetPosition = nullptr;
  QMenu* pmiBrimlet = nullptr;
  QMenu* pmiLanguage = nullptr;
  QAction* pmiGraphSeparator = nullptr;
  QActionGroup* FLanguageGroup = nullptr;
  QAction* acSpeedTest = nullptr;
  QAction* acUsageReport = nullptr;
  QAction* acQuota = nullptr;
  QAction* acSettings = nullptr;
  QAction* acConnectionMonitor = nullptr;
  QAction* acNetstat = nullptr;
  QAction* acHelp = nullptr;
  QAction* acAbout = nullptr;
  QAction* acCheckUpdates = nullptr;
  QAction* acExit = nullptr;
  QAction* acDisplayMenuBar = nullptr;
  QAction* acDisplayTaskBar = nullptr;
  QAction* acClickThroughMode = nullptr;
  QAction* acTaskbarAnchorRight = nullptr;
  QAction* acTaskbarAnchorLeft = nullptr;
  std::vector<std::pair<QAction*, TAdapterItemEx*>> FAdapterItems;  // the adapter items of pmMain
  bool FPaused = false;
  bool FStarted = false;
  uint32_t FTickCount = 0;
};

#include "GUI.MainView.h"

#include <algorithm>
#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Monitoring.h"
#include "Core.MultiSync.h"
#include "Core.NetSelection.h"
#include "Core.Notify.h"
#include "Core.OnlineUpdate.h"
#include "Core.PeerSync.h"
#include "Core.ProcessTrack.h"
#include "Core.ProcessTrack.Collector.h"
#include "Core.Quota.h"
#include "Core.Settings.h"
#include "Core.SpeedTest.h"
#include "Core.Uptime.h"
#include "GUI.About.h"
#include "GUI.Application.h"
#include "GUI.FormTranslation.h"
#include "GUI.Graph.h"
#include "GUI.OnlineUpdate.h"
#include "GUI.Program.h"
#include "GUI.Quota.h"
#include "GUI.Taskbar.h"
#include "GUI.TimedMessage.h"
#include "GUI.TimedMessagePostpone.h"
#include "GUI.TrafficLog.h"
#include "GUI.TrayGraph.h"
#include "GUI.Uptime.h"
#include "GUI.Utils.h"
#include "OSUtil.h"
#include "OSUtil.HotKey.h"
#include "Reporting.CSV.h"
#include "TrayIcon.h"
#include "Windows.DarkMode.h"

TTickPlan PlanTick(uint32_t tickCount, uint32_t graphDataPeriodSecs, bool autoSpeedTestEnabled,
                   int autoSpeedTestMinutes) {
  TTickPlan plan;
  plan.WriteTrafficLog = graphDataPeriodSecs > 0 && tickCount % graphDataPeriodSecs == 0;
  plan.SaveUsage = tickCount % 60 == 0;
  // In 64 bits: a stored interval of 2^30 minutes would wrap to 0 seconds in 32.
  const uint64_t speedTestSecs = static_cast<uint64_t>(std::max(autoSpeedTestMinutes, 1)) * 60;
  plan.TryAutoSpeedTest = autoSpeedTestEnabled && tickCount > 0 && (tickCount - 1) % speedTestSecs == 0;
  return plan;
}

TfmMainView::TfmMainView(QWidget* parent, bool welcomeOnFirstRun)
    : QMainWindow(parent), tmRead(new QTimer(this)), FWelcomeOnFirstRun(welcomeOnFirstRun) {
  setObjectName(QStringLiteral("fmMainView"));
  setWindowTitle(QStringLiteral("Brimlet"));
  tmRead->setObjectName(QStringLiteral("tmRead"));
  tmRead->setInterval(1000);
  connect(tmRead, &QTimer::timeout, this, &TfmMainView::OnReadTimer);
  try {
    FormCreate();
  } catch (...) {
    // The destructor will not run: nothing started so far (devices, graph windows, handlers that
    // point here) may outlive the form.
    FormDestroy();
    throw;
  }
}

TfmMainView::~TfmMainView() { FormDestroy(); }

void TfmMainView::FormCreate() {
  CreateTrayIcon();  // hidden until Start
  UpdateActions();
  FLastPrimary = IsPrimary();  // the first call starts the instance election
  CreateScreenHook();
  // The exception handler is the application's guard (TApplication, Guarded).
  FTrayGraph = std::make_unique<TTrayGraph>();
  CreateHotKeys();
  CreateUpdater();
  InstallDeviceFactory();
  FNetSelection = std::make_unique<TNetSelectionDict>();
  TAdapterListEx& adapters = GetAdapterList();
  adapters.OnGraphChange = [this](TAdapterItemEx&) { UpdateActions(); };
  adapters.GraphFactory = CreateGraphWindow;
  SetGraphMenuActions({acSpeedTest, acUsageReport, acQuota, acSettings, acConnectionMonitor, acNetstat, acExit});
  OpenDatabase();
  ShowDatabaseNotice();
  FNetSelection->Load(DB());
  CreateUptime();
  FPeerSync = std::make_unique<TPeerSync>(DB());
  ConnectQuotaAction();
  adapters.Load();
  Settings().Load(DB(), ScreenSystemTraits());  // after the adapters
  FDarkMode = new TDarkMode(this);
  if (Settings().DarkMode) FDarkMode->Apply();  // before any other window is made
  GetAutoReports().Load(DB());
  BuildLanguageMenu();
  StartOrWelcome();
}

void TfmMainView::OpenDatabase() {
  // The first database use opens or creates and migrates it. While another program holds its lock,
  // start-up waits: the user is told why, and a termination still ends the program.
  QPointer<QMessageBox> waiting;  // once: the user may close it
  bool told = false;
  (void)OpenDB([&] {
    if (!told) {
      told = true;
      waiting = new QMessageBox(QMessageBox::Information, QStringLiteral("Brimlet"),
                                QString::fromStdString("Waiting for the usage database " + DefaultDBFileName() +
                                                       ", which another program is using. Monitoring starts as "
                                                       "soon as it is free."),
                                QMessageBox::Ok, this);
      waiting->setTextFormat(Qt::PlainText);
      waiting->setAttribute(Qt::WA_DeleteOnClose);
      waiting->setModal(false);
      waiting->show();
    }
    QCoreApplication::processEvents();
    return !TerminationRequested();
  });
  delete waiting.data();
}

void TfmMainView::ShowDatabaseNotice() {
  const auto notice = DB().TakeFallbackNotice();
  if (!notice) return;
  // Start-up goes on: the notice does not wait for an answer.
  if (notice->ReadOnly) {
    FSaveFailing = true;  // told now: the saves that fail are not reported again
    ShowTimedMessage("The usage database " + notice->FileName +
                     " cannot be written, so the usage counted from now on is not saved.\n\n" + notice->Error);
    return;
  }
  ShowTimedMessage("The usage database " + notice->FileName +
                   " could not be opened, so usage is kept in memory until the program ends.\n\n" + notice->Error);
}

void TfmMainView::SaveUsage() {
  try {
    GetAdapterList().Save();
    FSaveFailing = false;
  } catch (const std::exception& e) {
    // The amounts stay pending for the next save; a failure is reported once, not every minute.
    if (std::exchange(FSaveFailing, true)) return;
    ApplicationException(e.what());
  }
}

void TfmMainView::StartOrWelcome() {
  TAdapterListEx& adapters = GetAdapterList();
  if (!adapters.HasKind(TAdapterKind::akLocal)) {
    // First run: the interfaces found now are stored before anything else happens.
    adapters.Update();
    // Tracking applications is chosen only where it can work; it then is all that is monitored.
    TSettings& settings = Settings();
    if (settings.TrackMode == 1 && !TPlatformProcessCollector::IsAvailable()) settings.TrackMode = 0;
    if (settings.TrackMode == 1) adapters.ActivateApplicationsOnly();
    adapters.Save();
    settings.Save(DB());
    if (FWelcomeOnFirstRun) {
      QTimer::singleShot(0, this, [this] { Guarded([this] { ShowWelcome(); }); });
      return;
    }
  }
  Start();
}

void TfmMainView::Start() {
  FTrayIcon->SetVisible(true);
  ApplySettings();
  RedrawTrayIcon();
  GetAdapterList().Update();  // the baseline for the first tick
  HookAlerts();
  tmRead->start();
  FStarted = true;
}

void TfmMainView::ApplySettings() {
  ApplyHotKeys();
  RebuildAdapterMenu();
  ShowPinnedGraphs(GetAdapterList());
  DB().InvalidateHourStatus();  // the tariff hours may have changed
  ApplyTraySettings();
  ApplyUptimeSettings();
  FPeerSync->SetEnabled(Settings().EnablePeerSync && IsMonitoringAllowed());
  ApplyUpdateSettings();
  // A bad stored text is reported and keeps the ranges in use; start-up goes on.
  Guarded([] { CustomRangeList().Parse(Settings().Hidden.CustomRanges, false); });
  GetNotifyHandler().ResetCounter();
  RedrawTrayIcon();
}

void TfmMainView::OnReadTimer() {
  Guarded([this] { tmReadTimer(); });
}

bool TfmMainView::IsMonitoringAllowed() { return IsNetworkAllowedNow() && IsPrimary(); }

bool TfmMainView::IsNetworkAllowedNow() {
  return IsNetworkAllowed(Settings().NetSelection, [this] {
    return FNetSelection->UpdateCurrent(DB(), NetConfigMonitor().GetGateways(), Date());
  });
}

TNetConfigMonitor& TfmMainView::NetConfigMonitor() {
  if (!FNetConfigMonitor) {
    FNetConfigMonitor = std::make_unique<TNetConfigMonitor>();
    FNetConfigMonitor->Start();
  }
  return *FNetConfigMonitor;
}

void TfmMainView::tmReadTimer() {
  ++FTickCount;
  if (IsMonitoringAllowed()) {
    Resume();
    TAdapterListEx& adapters = GetAdapterList();
    adapters.Update();
    GetNotifyHandler().Check(adapters.InAggregate.GetSample(0), adapters.OutAggregate.GetSample(0));
    const TSettings& settings = Settings();
    const TTickPlan plan = PlanTick(FTickCount, static_cast<uint32_t>(std::max(settings.Hidden.GraphDataPeriod, 0)),
                                    settings.EnableAutoSpeedTest, settings.AutoSpeedTestMinutes);
    if (plan.WriteTrafficLog) WriteTrafficLog();
    if (plan.SaveUsage) {
      SaveUsage();
      CheckQuotaNotice();
      GetAutoReports().CheckAll(DB(), settings, Now());
    }
    if (plan.TryAutoSpeedTest) TryAutoSpeedTest();
    UpdateTrayGraphIcon();
  } else {
    Pause();
  }
  UpdateTrayIconState();
  UpdateGraphWindows();
  if (FTaskbarElement && FTaskbarElement->Form()) FTaskbarElement->Form()->UpdateData();
  TickTrayPopups();
  UpdateHoverText();
}

void TfmMainView::Pause() {
  if (FPaused) return;
  FPaused = true;
  RedrawTrayIcon();
  FUptime->SetEnabled(false);
  FPeerSync->SetEnabled(false);
  // Usage of a paused instance is not recorded, also not what was pending.
  for (const auto& item : GetAdapterList())
    if (item->Active()) item->Reset();
}

void TfmMainView::Resume() {
  if (!FPaused) return;
  FPaused = false;
  RedrawTrayIcon();
  FUptime->SetEnabled(Settings().EnableUptime);
  FPeerSync->SetEnabled(Settings().EnablePeerSync);
}

void TfmMainView::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::quit();
}

void TfmMainView::FormDestroy() {
  tmRead->stop();
  FScreenHook.reset();  // windows closed below must not reach the hot keys
  UnhookAlerts();  // waits for report runs and alert mails, which may post here
  FTaskbarElement.reset();
  FTrayGraph.reset();
  TAdapterListEx& adapters = GetAdapterList();
  adapters.OnGraphChange = nullptr;
  FAdapterItems.clear();  // the items go with the registry
  Guarded([this] { SaveUsage(); });
  adapters.Clear();
  FGraphHotKey.reset();
  FUsageHotKey.reset();
  FUpdater.reset();  // stops running checks; their results are dropped
  FUptime.reset();   // an outage going on is logged up to now
  FPeerSync.reset();  // waits for running transfers, which write to the database
  FreeAutoSpeedTest();  // a transfer going on is dropped at once
  FNetConfigMonitor.reset();
  SetGraphMenuActions({});  // the actions go with this form
}

void TfmMainView::CreateUpdater() {
  // The addresses are settings: ApplyUpdateSettings fills them in once the settings are loaded.
  FUpdater = std::make_unique<TOnlineUpdate>("", "");
  FUpdater->OnResult = [this](const TUpdateCheck& check, bool silent) {
    // From the checking thread: the completion belongs to this form's thread.
    QMetaObject::invokeMethod(this, [this, check, silent] {
      Guarded([this, &check, silent] {
        if (!FUpdater) return;
        FUpdater->Reap();
        FUpdater->LastCheck = Date();
        if (FUpdater->AutoCheck) UpdateCheckDone();
        ShowUpdateResult(check, silent, FUpdater->DownloadURL);
      });
    }, Qt::QueuedConnection);
  };
  connect(acCheckUpdates, &QAction::triggered, this, [this] { Guarded([this] { FUpdater->Check(false); }); });
  acCheckUpdates->setEnabled(true);
  connect(acAbout, &QAction::triggered, this, [this] { Guarded([this] { ShowAbout(); }); });
  acAbout->setEnabled(true);
}

void TfmMainView::ApplyUpdateSettings() {
  const TSettings& settings = Settings();
  FUpdater->VersionURL = settings.UpdateVersionURL;
  FUpdater->DownloadURL = settings.UpdateDownloadURL;
  FUpdater->AutoCheck = settings.EnableUpdateAutoCheck;
  FUpdater->LastCheck = settings.UpdateLastAutoCheck;
  (void)FUpdater->RunAutoCheck(Now());
}

void TfmMainView::UpdateCheckDone() {
  Settings().UpdateLastAutoCheck = FUpdater->LastCheck;
  Settings().Save(DB());
}

void TfmMainView::ShowAbout() {
  const std::string webPage = Settings().ProductWebPage;
  ShowSingleForm(TfmAbout::staticMetaObject, false, [webPage] { return new TfmAbout(webPage); });
}

void TfmMainView::CreateUptime() {
  FUptime = std::make_unique<TUptime>(DB(), [] { return GetMultiSync().Primary(); });
  FUptime->OnError = [this](const std::string& message) {
    QMetaObject::invokeMethod(this, [message] { ShowTimedMessage(message); }, Qt::QueuedConnection);
  };
  connect(acConnectionMonitor, &QAction::triggered, this, [this] {
    Guarded([this] { ShowSingleForm(TfmUptime::staticMetaObject, false, [this] { return new TfmUptime(*FUptime, DB()); }); });
  });
  acConnectionMonitor->setEnabled(true);
}

void TfmMainView::ApplyUptimeSettings() {
  const TSettings& settings = Settings();
  if (FPaused) return;  // Resume starts it
  try {
    TUptimeOptions options;
    options.Targets = ParseUptimeHosts(settings.UptimeHosts);
    FUptime->SetOptions(std::move(options));
  } catch (const std::invalid_argument& e) {
    // A bad target list keeps the last good one; the rest of the settings still apply.
    ShowTimedMessage(e.what());
  }
  FUptime->SetEnabled(settings.EnableUptime);
}

void TfmMainView::WriteTrafficLog() {
  const TSettings& settings = Settings();
  if (settings.Hidden.GraphDataFile.empty() || settings.Hidden.GraphDataPeriod <= 0) return;
  try {
    const TAdapterListEx& adapters = GetAdapterList();
    const std::string fileName = OSUtilInstance().ExpandEnvironment(settings.Hidden.GraphDataFile);
    const int32_t period = settings.Hidden.GraphDataPeriod;
    AppendTrafficLog(fileName, TrafficLogLine(Now(), SumNewest(adapters.InAggregate, period),
                                              SumNewest(adapters.OutAggregate, period), LocaleListSeparator()));
  } catch (const std::exception& e) {
    // A log that cannot be written must not stop the tick; one notice per minute at most.
    ShowTimedMessage(e.what());
  }
}

void TfmMainView::CheckQuotaNotice() {
  const TSettings& settings = Settings();
  if (!settings.QuotaNotifyEnabled || settings.QuotaNextNotify >= Now()) return;
  const TQuotaCheck check = TQuota(settings.Quota, DB(), settings).CheckUsage();
  if (!check.IsReminderDue) return;
  ShowTimedMessage<TfmTimedMessagePostpone>(
      60, Language().TranslateFormat(
              "Your quota has been used by %s. Please choose 'Quota' from the popup menu for details.", {check.Text}));
}

void TfmMainView::ConnectQuotaAction() {
  connect(acQuota, &QAction::triggered, this, [this] {
    Guarded([this] { ShowSingleForm(TfmQuota::staticMetaObject, false, [] { return new TfmQuota(DB()); }); });
  });
  acQuota->setEnabled(true);
}

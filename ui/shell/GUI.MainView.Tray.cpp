// The main form's tray icon, its image, the tray menu with its actions, and the global hot keys.
#include "GUI.MainView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.MultiSync.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.FormTranslation.h"
#include "GUI.Graph.h"
#include "GUI.NetStat.h"
#include "GUI.PassPrompt.h"
#include "GUI.Settings.h"
#include "GUI.SpeedTest.h"
#include "GUI.Taskbar.h"
#include "GUI.TimedMessage.h"
#include "GUI.TrayClickPopup.h"
#include "GUI.TrayGraph.h"
#include "GUI.TrayIconImage.h"
#include "GUI.TrayPopupLines.h"
#include "GUI.UsageReport.h"
#include "GUI.Utils.h"
#include "HotKey.h"
#include "OSUtil.HotKey.h"
#include "OSUtil.h"
#include "TrayIcon.h"

namespace {

// The main form's image list, by index: settings, adapter, usage report, speed meter, quota.
const char* const kMainImages[] = {"MENU_SETTINGS", "MENU_ADAPTER", "MENU_USAGE", "MENU_SPEED", "MENU_QUOTA"};

// The index must be within kMainImages, 0 to 4; it is not checked here.
QIcon MainImage(size_t index) { return SvgResourceIcon(kMainImages[index]); }

// Translates at the moment of the call. A text set this way does not follow a later language
// change by itself; its owner has to build it again, as RebuildAdapterMenu does.
QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }

}  // namespace

QAction* TfmMainView::NewAction(const char* name, const char* caption) {
  auto* action = new QAction(this);
  action->setObjectName(QLatin1String(name));
  action->setText(QString::fromUtf8(caption));  // English; TranslateForm translates
  return action;
}

// Must run before CreateMenu, which places these actions. Quota, Connection Monitor, Check Updates
// and About get their handlers later, in ConnectQuotaAction, CreateUptime and CreateUpdater, once
// what they work with is there.
void TfmMainView::CreateActions() {
  acSpeedTest = NewAction("acSpeedTest", "Speed Meter");
  acUsageReport = NewAction("acUsageReport", "Usage Report");
  acQuota = NewAction("acQuota", "Quota...");
  acSettings = NewAction("acSettings", "Settings...");
  acConnectionMonitor = NewAction("acConnectionMonitor", "Connection Monitor");
  acNetstat = NewAction("acNetstat", "Netstat");
  acHelp = NewAction("acHelp", "Help");
  acAbout = NewAction("acAbout", "About Brimlet");
  acCheckUpdates = NewAction("acCheckUpdates", "Check Updates");
  acExit = NewAction("acExit", "Exit");
  acDisplayMenuBar = NewAction("acDisplayMenuBar", "Display Speed in Menu Bar");
  acDisplayTaskBar = NewAction("acDisplayTaskBar", "Display Speed in Taskbar");
  acClickThroughMode = NewAction("acClickThroughMode", "Click-Through Mode");
  acTaskbarAnchorRight = NewAction("acTaskbarAnchorRight", "On Right");
  acTaskbarAnchorLeft = NewAction("acTaskbarAnchorLeft", "On Left");

  acSettings->setIcon(MainImage(0));
  acUsageReport->setIcon(MainImage(2));
  acSpeedTest->setIcon(MainImage(3));
  acQuota->setIcon(MainImage(4));
  connect(acSettings, &QAction::triggered, this, [this] {
    Guarded([this] {
      // The password is asked only when a new settings window is to be made; one that is already
      // open is just brought to the front.
      ShowSingleForm(TfmSettings::staticMetaObject, true, [this] {
        TSettingsWindowSources sources;
        sources.NetSelection = FNetSelection.get();
        sources.NetConfigMonitor = [this]() -> TNetConfigMonitor& { return NetConfigMonitor(); };
        sources.OnApply = [this] { ApplySettings(); };
        auto* form = new TfmSettings(DB(), Settings(), Clock(), std::move(sources));
        // It has no owner and calls back here: it goes with this form.
        connect(this, &QObject::destroyed, form, &QObject::deleteLater);
        return form;
      });
    });
  });
  connect(acHelp, &QAction::triggered, this, [] { Guarded([] { OpenManual(Settings().ManualURL); }); });
  connect(acSpeedTest, &QAction::triggered, this, [this] {
    Guarded([this] {
      ShowSingleForm(TfmSpeedTest::staticMetaObject, false, [] { return new TfmSpeedTest(DB(), Settings(), Clock()); });
    });
  });
  for (QAction* action : {acDisplayMenuBar, acDisplayTaskBar, acClickThroughMode, acTaskbarAnchorRight, acTaskbarAnchorLeft})
    action->setCheckable(true);
  // The group is exclusive: checking one side unchecks the other. ApplyTraySettings relies on this
  // and only ever sets a check mark.
  auto* anchors = new QActionGroup(this);
  anchors->addAction(acTaskbarAnchorRight);
  anchors->addAction(acTaskbarAnchorLeft);

  connect(acExit, &QAction::triggered, this, [this] { Guarded([this] { ExitClick(); }); });
  connect(acUsageReport, &QAction::triggered, this, [this] {
    Guarded([this] {
      ShowSingleForm(TfmUsageReport::staticMetaObject, false,
                     [] { return new TfmUsageReport(DB(), Settings(), GetAdapterList(), Clock()); });
    });
  });
  connect(acNetstat, &QAction::triggered, this, [this] {
    Guarded([this] { ShowSingleForm(TfmNetStat::staticMetaObject, false, [] { return new TfmNetStat(); }); });
  });
  // Connected to triggered, not toggled: the setChecked calls in ApplyTraySettings then do not
  // come back here, which would save and apply the settings again without end.
  connect(acDisplayTaskBar, &QAction::triggered, this, [this](bool checked) {
    Guarded([this, checked] {
      Settings().TaskBar = checked;
      Settings().Save(DB());
      ApplySettings();
    });
  });
  connect(acClickThroughMode, &QAction::triggered, this, [this](bool checked) {
    Guarded([this, checked] {
      Settings().ClickThrough = checked;
      Settings().Save(DB());
      ApplyGraphWindowSettings();
      UpdateActions();
    });
  });
  // The side is the number stored as TaskAnchor, 2 for right and 1 for left. ApplyTraySettings
  // maps the same numbers back to the check marks, so both places must change together.
  for (const auto& [anchor, side] : {std::pair{acTaskbarAnchorRight, 2}, std::pair{acTaskbarAnchorLeft, 1}}) {
    connect(anchor, &QAction::triggered, this, [this, side] {
      Guarded([this, side] {
        Settings().TaskAnchor = static_cast<uint8_t>(side);
        Settings().Save(DB());
        QueueUpdateTaskbarElement();
      });
    });
  }
}

// The order of the calls is the order on screen. The actions must exist already, and TranslateForm
// must follow, as the captions set here are English.
void TfmMainView::CreateMenu() {
  pmMain = new QMenu(this);
  pmMain->setObjectName(QStringLiteral("pmMain"));
  const auto separator = [](QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QLatin1String(name));
    return action;
  };
  const auto submenu = [this](QMenu* parent, const char* name, const char* caption) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QLatin1String(name));
    menu->menuAction()->setObjectName(QLatin1String(name));
    menu->setTitle(QString::fromUtf8(caption));
    parent->addMenu(menu);
    return menu;
  };

  // Has to stay the first entry: what stands above it belongs to RebuildAdapterMenu, which deletes
  // each action up to this separator.
  pmiGraphSeparator = separator(pmMain, "pmiGraphSeparator");
  pmMain->addActions({acSpeedTest, acUsageReport, acQuota, acSettings});
  separator(pmMain, "pmiSeparator2");
  pmMain->addActions({acClickThroughMode, acDisplayMenuBar, acDisplayTaskBar});
  pmiSpeedWidgetPosition = submenu(pmMain, "pmiSpeedWidgetPosition", "Speed Widget Position");
  pmiSpeedWidgetPosition->addActions({acTaskbarAnchorRight, acTaskbarAnchorLeft});
  // TaskbarDisplaysChanged appends the display items below this separator when there is more than
  // one display.
  separator(pmiSpeedWidgetPosition, "pmiSeparator5");
  pmiSpeedWidgetPosition->menuAction()->setVisible(false);  // until the taskbar graph is placed
  separator(pmMain, "pmiSeparator4");
  pmMain->addActions({acConnectionMonitor, acNetstat});
  separator(pmMain, "pmiSeparator");
  pmMain->addAction(acHelp);
  pmiBrimlet = submenu(pmMain, "pmiBrimlet", "Brimlet");
  pmiBrimlet->addActions({acAbout, acCheckUpdates});
  separator(pmiBrimlet, "pmiSeparator1");
  pmiLanguage = submenu(pmiBrimlet, "pmiLanguage", "Language");
  pmMain->addAction(acExit);
  // States such as what the taskbar element can do may have changed since the last update, so they
  // are read again each time the menu opens.
  connect(pmMain, &QMenu::aboutToShow, this, [this] { Guarded([this] { UpdateActions(); }); });
}

// The order matters: the menu takes the actions, the translation needs both in place, and the icon
// is given the finished menu.
void TfmMainView::CreateTrayIcon() {
  CreateActions();
  CreateMenu();
  TranslateForm(*this);
  const TIconSize size = OSUtilInstance().GetSmallIconSize();
  FTrayIcon = new TTrayIcon(this, QStringLiteral("Brimlet"), QSize(size.Width, size.Height));
  FTrayIcon->SetPopupMenu(pmMain);
  FTrayIcon->OnClick = [this] { Guarded([this] { TrayIconClick(); }); };
}

// The grabbers start without a key from the settings; ApplyHotKeys assigns it once those are
// loaded. Both exist from here until FormDestroy, so the settings window hooks can use them
// without a null test.
void TfmMainView::CreateHotKeys() {
  FGraphHotKey = CreateHotKeyGrabber();
  FGraphHotKey->OnHotKey = [this](THotKeyGrabber&) { Guarded([this] { ToggleAllGraphs(); }); };
  FGraphHotKey->OnConflict = [this](THotKeyGrabber& sender) { HotKeyConflict(sender); };
  FUsageHotKey = CreateHotKeyGrabber();
  FUsageHotKey->OnHotKey = [this](THotKeyGrabber&) { acUsageReport->trigger(); };
  FUsageHotKey->OnConflict = [this](THotKeyGrabber& sender) { HotKeyConflict(sender); };
}

// Derives the menu's state from the settings, the adapters and the taskbar element. It first runs
// during FormCreate, before there is an element, hence the null tests. It changes no settings and
// may be called at any time after CreateTrayIcon.
void TfmMainView::UpdateActions() {
  const TSettings& settings = Settings();
  acDisplayMenuBar->setEnabled(false);
  acDisplayMenuBar->setVisible(false);
  acDisplayTaskBar->setEnabled(true);
  acDisplayTaskBar->setVisible(true);
  acClickThroughMode->setChecked(settings.ClickThrough);
  acClickThroughMode->setEnabled(GetAdapterList().IsAnyGraphVisible());
  // Goes by the check mark, not by the setting, so ApplyTraySettings has to set the mark before it
  // calls this.
  const bool placed = acDisplayTaskBar->isChecked() && FTaskbarElement && FTaskbarElement->IsLocatorReady();
  acTaskbarAnchorRight->setVisible(placed);
  acTaskbarAnchorLeft->setVisible(placed);
  acTaskbarAnchorRight->setEnabled(FTaskbarElement && FTaskbarElement->CanAnchorRight());
  acTaskbarAnchorLeft->setEnabled(FTaskbarElement && FTaskbarElement->CanAnchorLeft());
  acExit->setEnabled(true);
  // Windows also open and close without the menu (their own close, the hot key).
  for (const auto& [action, item] : FAdapterItems) action->setChecked(item->IsGraphVisible());
}

// Copies the stored settings to the menu and the tray icon. A TaskAnchor other than 1 or 2 leaves
// the anchor marks as they are.
void TfmMainView::ApplyTraySettings() {
  const TSettings& settings = Settings();
  acDisplayTaskBar->setChecked(settings.TaskBar);
  // This only queues the work, so the UpdateActions call below still sees the old element.
  // UpdateTaskbarElement calls it again when the element has been created or dropped.
  QueueUpdateTaskbarElement();
  FTrayIcon->SetCustomTooltip(settings.TrayHover != 0);
  if (settings.TaskAnchor == 1) acTaskbarAnchorLeft->setChecked(true);
  if (settings.TaskAnchor == 2) acTaskbarAnchorRight->setChecked(true);
  acClickThroughMode->setChecked(settings.ClickThrough);
  UpdateActions();
}

bool TfmMainView::IsPrimary() { return GetMultiSync().Primary(); }

std::string TfmMainView::ElectionError() { return GetMultiSync().Error(); }

// Draws from the remembered state (FPaused and the FLast fields) and does not ask for the present
// one, so callers store new values first. A null image leaves the icon as it is.
void TfmMainView::RedrawTrayIcon() {
  const bool hasError = FLastError || !FLastElectionError.empty();
  const QImage image = RenderTrayIconImage(Settings().GraphIconKind, FTrayIcon->GetIconSize(),
                                           {.IsPaused = FPaused, .HasError = hasError, .IsPrimary = FLastPrimary});
  if (!image.isNull()) FTrayIcon->SetIcon(image);
}

// Runs on every tick but redraws only on a change: when an adapter error appears, the first tick
// draws the icon and the following ones return early.
void TfmMainView::UpdateTrayIconState() {
  const bool hasError = GetAdapterList().HasError;
  const bool isPrimary = IsPrimary();
  std::string electionError = ElectionError();
  if (hasError == FLastError && isPrimary == FLastPrimary && electionError == FLastElectionError) return;
  if (electionError != FLastElectionError)
    FTrayIcon->SetErrorText(electionError.empty() ? QString()
                                                  : Tr("Monitoring is off: the instance election failed.") +
                                                        QLatin1Char(' ') + QString::fromStdString(electionError));
  // Stored before the redraw, which reads these fields. The error string is moved last, after the
  // comparison and the message above have used it.
  FLastError = hasError;
  FLastPrimary = isPrimary;
  FLastElectionError = std::move(electionError);
  RedrawTrayIcon();
}

void TfmMainView::UpdateTrayGraphIcon() {
  const TSettings& settings = Settings();
  // Only kinds 3 to 5 draw a graph. For the others, 2 for example, the icon set by RedrawTrayIcon
  // stays.
  if (settings.GraphIconKind < 3 || settings.GraphIconKind > 5) return;
  TTrayGraphStyle style;
  style.Kind = settings.GraphIconKind;
  style.BackColor = settings.BackColor;
  style.TextColor = settings.TextColor;
  style.RecvColor = settings.RecvColor;
  style.SendColor = settings.SendColor;
  style.DisplayOrder = settings.DisplayOrder;
  // 0 is passed when the scale is not fixed.
  style.FixedScaleBytes = settings.FixedScale ? settings.GetFixedScaleBytes() : 0;
  style.DisplayUnit = settings.DisplayUnit;
  style.DisplayFormat = settings.DisplayFormat;
  style.MeanSamples = settings.Hidden.MeanSamples;
  FTrayGraph->SetStyle(style);
  FTrayGraph->SetSize(FTrayIcon->GetIconSize());
  const TAdapterListEx& adapters = GetAdapterList();
  // The tick updates the adapters before it calls this, so the aggregates already hold the newest
  // sample.
  FTrayGraph->SetData(adapters.InAggregate, adapters.OutAggregate);
  FTrayIcon->SetIcon(FTrayGraph->Image());
}

void TfmMainView::TrayIconClick() {
  // A click while a popup is visible only closes it, so clicking twice opens and closes the same
  // popup.
  if (TrayIconPopupClose()) return;
  const TSettings& settings = Settings();
  switch (settings.TrayClick) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: ShowTrayPopup(settings.TrayClick, TrayPopupTitle(settings.TrayClick)); break;
    case 10:
      // The applications popup needs TrackMode 1; in other modes this click does nothing.
      if (settings.TrackMode == 1) ShowTrayPopup(kTrayPopupApplications, TrayPopupTitle(kTrayPopupApplications));
      break;
    case 5: acUsageReport->trigger(); break;
    case 6: ToggleAllGraphs(); break;
    case 7: acQuota->trigger(); break;
    case 8: acNetstat->trigger(); break;
    case 9: acConnectionMonitor->trigger(); break;
    default: break;
  }
}

// No pointer to the popup is kept. TrayIconPopupClose and TickTrayPopups find it again among the
// application's top-level windows. The content is set before it is shown.
void TfmMainView::ShowTrayPopup(int kind, const std::string& title) {
  auto* popup = new TfmTrayClickPopup();
  SetTrayPopupContent(popup->Info(), kind, title);
  popup->FormShow();
}

void TfmMainView::TrayIconPopupOpen() {
  const TSettings& settings = Settings();
  // TrayHoverKind gives a negative kind when hovering shows nothing; UpdateHoverText uses the same
  // test.
  const int kind = TrayHoverKind(settings.TrayHover, settings.TrackMode);
  if (kind >= 0) ShowTrayPopup(kind, TrayPopupTitle(kind));
}

// Closes the first visible popup and tells whether there was one, which TrayIconClick uses to
// decide if the click is spent. Hidden popups are skipped.
bool TfmMainView::TrayIconPopupClose() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* popup = qobject_cast<TfmTrayClickPopup*>(widget);
    if (!popup || !popup->isVisible()) continue;
    popup->close();
    return true;
  }
  return false;
}

// Each popup has its own guard, so one that fails does not keep the others, or the rest of the
// tick, from running.
void TfmMainView::TickTrayPopups() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* popup = qobject_cast<TfmTrayClickPopup*>(widget); popup && popup->isVisible())
      Guarded([popup] { popup->Tick(); });
}

void TfmMainView::UpdateHoverText() {
  const TSettings& settings = Settings();
  const int kind = TrayHoverKind(settings.TrayHover, settings.TrackMode);
  if (kind < 0) return;
  try {
    FTrayIcon->SetHoverText(QString::fromStdString(TrayPopupText(kind)));
    // A success arms the report again: of four ticks that fail, fail, succeed and fail, the first
    // and the last are reported.
    FHoverFailing = false;
  } catch (const std::exception& e) {
    // The tooltip keeps its last lines; a failure is told once, not on every tick.
    if (!FHoverFailing) ApplicationException(e.what());
    FHoverFailing = true;
  }
}

void TfmMainView::ToggleAllGraphs() {
  TAdapterListEx& adapters = GetAdapterList();
  // Read once before the loop, as showing the first graph would change the answer for the rest. If
  // one of three active adapters is shown, the first call hides it and the next shows all three,
  // provided no other graph is open.
  const bool anyVisible = adapters.IsAnyGraphVisible();
  for (const auto& item : adapters) {
    if (!item->Active()) continue;
    if (!anyVisible)
      item->ShowGraph();
    else if (item->IsGraphVisible())
      item->HideGraph();
  }
}

// Replaces the entries above pmiGraphSeparator with one for each active adapter. It also runs
// after a language change, because the texts made here are translated only when they are created.
void TfmMainView::RebuildAdapterMenu() {
  // actions() returns a copy of the list, so entries can be removed and deleted during the loop.
  for (QAction* action : pmMain->actions()) {
    if (action == pmiGraphSeparator) break;
    pmMain->removeAction(action);
    delete action;
  }
  // The pairs point to the actions just deleted, and UpdateActions walks them, so they must go
  // before anything else can call it.
  FAdapterItems.clear();
  // Each item goes to the top, so they stand in reverse registry order.
  bool added = false;
  for (const auto& entry : GetAdapterList()) {
    TAdapterItemEx* item = entry.get();
    if (!item->Active()) continue;
    auto* action = new QAction(QString::fromStdString(item->GetCaption()), pmMain);
    action->setCheckable(true);
    action->setChecked(item->IsGraphVisible());
    action->setIcon(MainImage(1));
    connect(action, &QAction::triggered, this, [this, item] { Guarded([this, item] { AdapterMenuClick(*item); }); });
    // Adapters A, B and C end up as C, B, A above the separator.
    pmMain->insertAction(pmMain->actions().constFirst(), action);
    FAdapterItems.emplace_back(action, item);
    added = true;
  }
  if (added) return;
  // A disabled placeholder when no adapter is active. It is not in FAdapterItems, but it stands
  // above the separator, so the next rebuild removes it.
  auto* notConfigured = new QAction(Tr("Not Configured"), pmMain);
  notConfigured->setObjectName(QStringLiteral("pmiNotConfigured"));
  notConfigured->setEnabled(false);
  notConfigured->setIcon(MainImage(1));
  pmMain->insertAction(pmMain->actions().constFirst(), notConfigured);
}

void TfmMainView::AdapterMenuClick(TAdapterItemEx& item) {
  // The registry is rebuilt only together with this menu, so the item is still there.
  if (item.IsGraphVisible())
    item.HideGraph();
  else
    item.ShowGraph();
}

// Keeps one window per class: an open one is restored, raised and returned, and create is not
// called. Returns null when the password check fails. The match includes derived classes.
QWidget* TfmMainView::ShowSingleForm(const QMetaObject& formClass, bool checkPassword,
                                     const std::function<QWidget*()>& create) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->inherits(formClass.className())) continue;
    if (widget->isMinimized()) widget->showNormal();
    widget->raise();
    widget->activateWindow();
    return widget;
  }
  if (checkPassword && !CheckPassword()) return nullptr;
  QWidget* form = create();
  // Closing deletes the window, so the next call finds none and makes a new one. Callers must not
  // keep the returned pointer beyond that.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
  return form;
}

bool TfmMainView::CheckPassword() { return TfmPassPrompt::CheckPassword(); }

void TfmMainView::ExitClick() {
  if (!CheckPassword()) return;
  // Closing the form ends the program, as closeEvent calls quit.
  close();
}

// Runs once, after the settings are loaded. The item's text doubles as the key with which
// LanguageMenuClick selects the language, so it must stay exactly the name from the list.
void TfmMainView::BuildLanguageMenu() {
  std::vector<std::string> names;
  Language().FillLanguageList(names);
  FLanguageGroup = new QActionGroup(this);
  const std::string current = Language().CurrentName();
  QAction* currentItem = nullptr;
  for (const std::string& name : names) {
    QAction* item = pmiLanguage->addAction(QString::fromStdString(name));
    item->setCheckable(true);
    FLanguageGroup->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { Guarded([this, item] { LanguageMenuClick(item); }); });
    if (name == current) currentItem = item;
  }
  pmiLanguage->addSeparator();
  QAction* openFile = pmiLanguage->addAction(QStringLiteral("Open File..."));
  openFile->setObjectName(QStringLiteral("pmiOpenLanguageFile"));
  // Translated on its own, because it is made after the form's first translation and, without a
  // current language in the list, no other one follows here.
  TranslateComponent(*openFile);
  connect(openFile, &QAction::triggered, this, [this] { Guarded([this] { OpenLanguageFileClick(); }); });
  // Applies the current language to the form and the adapter menu. Nothing is saved by this call,
  // as FStarted is still false during FormCreate.
  if (currentItem) LanguageMenuClick(currentItem);
}

// Also called directly by WelcomeClose and BuildLanguageMenu, not only by a click, so the check
// mark is set here. Before Start nothing is saved; WelcomeClose saves the settings itself.
void TfmMainView::LanguageMenuClick(QAction* item) {
  Language().Select(item->text().toStdString());
  item->setChecked(true);
  TranslateForm(*this);
  RebuildAdapterMenu();
  if (FStarted) Settings().Save(DB());  // the language is stored as CurrLang
}

void TfmMainView::OpenLanguageFileClick() {
  std::string fileName;
  // A cancelled dialog leaves the language as it is.
  if (!ExecuteFileDialog(fileName, Language().TranslateDelimited("Languages|*.ini", '|'), "", "", "", false)) return;
  Language().LoadFromFile(fileName);  // an invalid catalogue raises to the application's handler
  TranslateForm(*this);
  RebuildAdapterMenu();
}

// Called whenever settings are applied, also from an open settings window, where it does nothing.
// ScreenFormRemoved lowers the count to 0 first and then calls this to bring the keys back.
void TfmMainView::ApplyHotKeys() {
  // A settings window's editors capture the keys; they come back when it goes.
  if (!THotKeyGrabber::IsSupported() || FSettingsForms > 0) return;
  const TSettings& settings = Settings();
  // Guarded one by one, so a key that cannot be set does not keep the other from being set.
  Guarded([&] { FGraphHotKey->SetShortCut(settings.GraphHotkey); });
  Guarded([&] { FUsageHotKey->SetShortCut(settings.UsageHotkey); });
}

// The key is taken from the sender, so one handler serves both grabbers.
void TfmMainView::HotKeyConflict(const THotKeyGrabber& sender) {
  const std::string text =
      Language().TranslateFormat("This hotkey is already in use: [%s]", {ShortCutToText(sender.ShortCut())});
  ShowTimedMessage(text);
}

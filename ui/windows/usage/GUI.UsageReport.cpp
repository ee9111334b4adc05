/*
 * Runs the usage window: a General page with two panes of figures, and pages that each hold a list
 * with a chart. Page and filter changes go through RefreshData, which reads only the current page,
 * with the filter that GetFilter takes from the menus. FIsShown holds back the handlers of the
 * date boxes, both before the first show and while code sets dates itself. The constructor leaves
 * a fill pending, and showEvent carries it out unless a refresh came first. Reset, backup and
 * restore ask for the password before anything else.
 */
#include "GUI.UsageReport.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Core.AdapterList.h"
#include "Core.Colors.h"
#include "Core.DB.h"
#include "Core.Formatter.h"
#include "Core.Lang.h"
#include "Core.Settings.h"
#include "GUI.Application.h"
#include "GUI.CommonTree.h"
#include "GUI.ComputerUsageFrame.h"
#include "GUI.GeneralUsageFrame.h"
#include "GUI.Histogram.h"
#include "GUI.PassPrompt.h"
#include "GUI.ProcessUsageFrame.h"
#include "GUI.ResetInit.h"
#include "GUI.Utils.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The day a TDateTime of 0 stands for; a value of 2 is therefore 1 January 1900. Both conversions
// below count from here.
const QDate kEpoch(1899, 12, 30);

QDate ToQDate(TDateTime value) { return kEpoch.addDays(DayNumber(value)); }
// Gives whole days without a time part, so an end date means the start of that day.
TDateTime FromQDate(const QDate& date) { return static_cast<TDateTime>(kEpoch.daysTo(date)); }

QLabel* BoldLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  // These labels also show text put together at run time, which must not be read as markup.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

QDateEdit* DateEdit(QWidget* parent, const char* name) {
  auto* edit = new QDateEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setCalendarPopup(true);
  edit->setDate(QDate::currentDate());
  return edit;
}

void SetColor(QLabel* label, TColor color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToQColor(color));
  label->setPalette(palette);
}

}  // namespace

TfmUsageReport::TfmUsageReport(TBrimletDB& db, TSettings& settings, TAdapterList& adapters, const TClock& clock,
                               QWidget* parent)
    : QWidget(parent, Qt::Window),
      pcMain(new QTabWidget(this)),
      tmGeneral(new QTimer(this)),
      FData(db, settings, clock),
      FSettings(settings),
      FAdapters(adapters),
      tbMain(new QToolBar(this)) {
  setObjectName(QStringLiteral("fmUsageReport"));
  // Comes first because the tool buttons further down take the menus made here.
  CreateActions();
  pcMain->setObjectName(QStringLiteral("pcMain"));
  // Tabs have to be added in the order of TPage, since Page and SetPage use the tab index as the
  // page value.
  pcMain->addTab(CreateGeneralPage(), Tr("General"));
  fmPerDay = new TfmGeneralUsageFrame(this);
  fmPerWeek = new TfmGeneralUsageFrame(this);
  fmPerMonth = new TfmGeneralUsageFrame(this);
  fmPerYear = new TfmGeneralUsageFrame(this);
  fmCustom = new TfmGeneralUsageFrame(this);
  fmProcess = new TfmProcessUsageFrame(this);
  fmComputer = new TfmComputerUsageFrame(this);
  pcMain->addTab(FramePage(fmPerDay), Tr("Per Day"));
  pcMain->addTab(FramePage(fmPerWeek), Tr("Per Week"));
  pcMain->addTab(FramePage(fmPerMonth), Tr("Per Month"));
  pcMain->addTab(FramePage(fmPerYear), Tr("Per Year"));

  auto* customDates = new QWidget(this);
  customDates->setObjectName(QStringLiteral("pnCustomDates"));
  deCustomDateLo = DateEdit(customDates, "deCustomDateLo");
  deCustomDateHi = DateEdit(customDates, "deCustomDateHi");
  auto* customLayout = new QHBoxLayout(customDates);
  customLayout->addWidget(new QLabel(Tr("Date From"), customDates));
  customLayout->addWidget(deCustomDateLo);
  customLayout->addWidget(new QLabel(Tr("Date To"), customDates));
  customLayout->addWidget(deCustomDateHi);
  customLayout->addStretch(1);
  pcMain->addTab(FramePage(fmCustom, customDates), Tr("Custom"));

  auto* processDates = new QWidget(this);
  processDates->setObjectName(QStringLiteral("pnProcessDates"));
  cmbProcessPeriod = new QComboBox(processDates);
  cmbProcessPeriod->setObjectName(QStringLiteral("cmbProcessPeriod"));
  // The index is passed on as the period, and 5 stands for Custom in ApplyProcessPeriod and
  // ShowApplicationsFor, so neither the order nor the count may change alone.
  cmbProcessPeriod->addItems({Tr("Today"), Tr("Yesterday"), Tr("This Week"), Tr("This Month"), Tr("This Year"), Tr("Custom")});
  deProcessDateLo = DateEdit(processDates, "deProcessDateLo");
  deProcessDateHi = DateEdit(processDates, "deProcessDateHi");
  // The box starts at Today, whose dates are computed; ApplyProcessPeriod enables the two date
  // boxes for Custom only.
  deProcessDateLo->setEnabled(false);
  deProcessDateHi->setEnabled(false);
  auto* processLayout = new QHBoxLayout(processDates);
  processLayout->addWidget(cmbProcessPeriod);
  processLayout->addWidget(new QLabel(Tr("Date From"), processDates));
  processLayout->addWidget(deProcessDateLo);
  processLayout->addWidget(new QLabel(Tr("Date To"), processDates));
  processLayout->addWidget(deProcessDateHi);
  processLayout->addStretch(1);
  tsProcessPage = FramePage(fmProcess, processDates);
  pcMain->addTab(tsProcessPage, Tr("Applications"));

  auto* computerPeriod = new QWidget(this);
  computerPeriod->setObjectName(QStringLiteral("pnComputerPeriod"));
  cmbComputerPeriod = new QComboBox(computerPeriod);
  cmbComputerPeriod->setObjectName(QStringLiteral("cmbComputerPeriod"));
  // The index goes straight to FData.Computers, so the order matters here too. There is no Custom
  // entry and hence no date boxes.
  cmbComputerPeriod->addItems({Tr("Today"), Tr("Yesterday"), Tr("This Week"), Tr("This Month"), Tr("This Year")});
  auto* computerLayout = new QHBoxLayout(computerPeriod);
  computerLayout->addWidget(cmbComputerPeriod);
  computerLayout->addStretch(1);
  tsComputerPage = FramePage(fmComputer, computerPeriod);
  pcMain->addTab(tsComputerPage, Tr("Computers"));

  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbMain->setIconSize(QSize(24, 24));
  tbDisplay = new QToolButton(tbMain);
  tbDisplay->setObjectName(QStringLiteral("tbDisplay"));
  tbDisplay->setText(Tr("Display"));
  tbDisplay->setMenu(pmDisplay);
  tbDisplay->setPopupMode(QToolButton::InstantPopup);
  tbUsers = new QToolButton(tbMain);
  tbUsers->setObjectName(QStringLiteral("tbUsers"));
  tbUsers->setText(Tr("Users"));
  tbUsers->setMenu(pmUsers);
  tbUsers->setPopupMode(QToolButton::InstantPopup);
  tbMain->addWidget(tbDisplay);
  tbMain->addWidget(tbUsers);
  tbMain->addActions({acReset, acBackup, acRestore, acExport});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tbMain);
  layout->addWidget(pcMain, 1);
  resize(760, 560);

  // Creation, in order: pane labels, frames, settings, menus, the first fill.
  UpdatePaneLabels();
  // The frames get a function and not a filter value, so a row opened later is read with the
  // filter chosen at that time.
  const auto filter = [this] { return GetFilter(); };
  const auto showApplications = [this](TDateTime from, TDateTime to) { ShowApplicationsFor(from, to); };
  const std::pair<TfmGeneralUsageFrame*, const char*> periodFrames[] = {
      {fmPerDay, "Date"}, {fmPerWeek, "Week"}, {fmPerMonth, "Month"}, {fmPerYear, "Year"}, {fmCustom, "Custom"}};
  for (const auto& [frame, title] : periodFrames) {
    frame->Initialize(Language().Translate(title), filter, FData);
    frame->OnProcessInfo = showApplications;
  }
  fmProcess->Initialize(Language().Translate("Application"), filter, FData);
  fmComputer->Initialize(Language().Translate("Computer"), filter, FData);
  // Runs before the date boxes are connected below, so loading the stored dates starts no reads.
  LoadSettings();
  BuildAdapterMenu();
  BuildUserMenu();

  // Connected only after the tabs are in place, because adding the first tab also emits
  // currentChanged, and the frames were not ready to be filled then.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] {
    Guarded([this] {
      RefreshData();
      UpdateExportAction();
      UpdateToolbar();
    });
  });
  tmGeneral->setInterval(2000);
  connect(tmGeneral, &QTimer::timeout, this, [this] {
    // Only the General page follows the traffic by itself. A refill clears the whole tree, so
    // doing this on a list page would close opened rows and lose the selection every two seconds.
    if (Page() == tsGeneral) Guarded([this] { RefreshData(); });
  });
  for (QDateEdit* edit : {deCustomDateLo, deCustomDateHi})
    connect(edit, &QDateEdit::dateChanged, this, [this] {
      if (FIsShown) Guarded([this] { FillCustom(); });
    });
  for (QDateEdit* edit : {deProcessDateLo, deProcessDateHi})
    connect(edit, &QDateEdit::dateChanged, this, [this] {
      if (FIsShown) Guarded([this] { FillApplications(); });
    });
  // The dates follow the chosen period even while the window is hidden, but the list is read only
  // once it has been shown.
  connect(cmbProcessPeriod, &QComboBox::currentIndexChanged, this, [this] {
    Guarded([this] {
      ApplyProcessPeriod();
      if (FIsShown) FillApplications();
    });
  });
  connect(cmbComputerPeriod, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { FillComputers(); }); });
  // The first index was set before the signal was connected, so the dates for Today have to be put
  // in by hand.
  ApplyProcessPeriod();
  UpdateExportAction();
  UpdateToolbar();
  // The first fill waits for the first show: a page chosen before then is the only one read.
  FIsFillPending = true;
  tmGeneral->start();
}

TfmUsageReport::~TfmUsageReport() = default;

void TfmUsageReport::CreateActions() {
  const auto action = [this](const char* name, const char* caption) {
    auto* result = new QAction(Tr(caption), this);
    result->setObjectName(QString::fromLatin1(name));
    return result;
  };
  acShowChart = action("acShowChart", "Show Chart");
  acShowChart->setCheckable(true);
  acAllHours = action("acAllHours", "All Hours");
  acOnPeak = action("acOnPeak", "Peak Hours");
  acOffPeak = action("acOffPeak", "Off-peak Hours");
  // An action group is exclusive by default, so exactly one of the three stays checked and
  // GetFilter can test them in turn.
  FHourGroup = new QActionGroup(this);
  for (QAction* hours : {acAllHours, acOnPeak, acOffPeak}) {
    hours->setCheckable(true);
    FHourGroup->addAction(hours);
    // The signal is triggered and not toggled, so SelectHours can check an action from code
    // without causing a second refresh.
    connect(hours, &QAction::triggered, this, [this] { Guarded([this] { RefreshData(); }); });
  }
  acAllHours->setChecked(true);
  acReset = action("acReset", "Reset");
  acReset->setToolTip(Tr("Reset usage data"));
  acBackup = action("acBackup", "Backup");
  acRestore = action("acRestore", "Restore");
  acExport = action("acExport", "Export");
  // Here toggled is wanted, so that LoadSettings reaches the charts as well. The frames do not
  // exist yet at this point; they must be there before the action is first changed.
  connect(acShowChart, &QAction::toggled, this, [this](bool visible) {
    for (TPage page : {tsPerDay, tsPerWeek, tsPerMonth, tsPerYear, tsCustom, tsProcess, tsComputer})
      Frame(page)->SetChartVisible(visible);
  });
  connect(acReset, &QAction::triggered, this, [this] { Guarded([this] { ResetExecute(); }); });
  connect(acBackup, &QAction::triggered, this, [this] { Guarded([this] { BackupExecute(); }); });
  connect(acRestore, &QAction::triggered, this, [this] { Guarded([this] { RestoreExecute(); }); });
  connect(acExport, &QAction::triggered, this, [this] {
    Guarded([this] {
      // The General page has no frame, so there is nothing to save from it.
      if (TfmUsageFrame* frame = Frame(Page())) frame->List().SaveToFile();
    });
  });

  pmDisplay = new QMenu(this);
  pmDisplay->setObjectName(QStringLiteral("pmDisplay"));
  pmDisplay->addAction(acShowChart);
  pmDisplay->addSeparator();
  pmDisplay->addActions({acAllHours, acOnPeak, acOffPeak});
  pmDisplay->addSeparator();
  // BuildAdapterMenu later adds one action per connection to this group and to the end of this
  // menu. Being in one group, checking any of them unchecks the others.
  FAdapterGroup = new QActionGroup(this);
  pmiAllAdapters = pmDisplay->addAction(Tr("All Connections"));
  pmiAllAdapters->setObjectName(QStringLiteral("pmiAllAdapters"));
  pmiAllAdapters->setCheckable(true);
  pmiAllAdapters->setChecked(true);
  FAdapterGroup->addAction(pmiAllAdapters);
  connect(pmiAllAdapters, &QAction::triggered, this, [this] { Guarded([this] { SelectAdapter({}); }); });

  pmUsers = new QMenu(this);
  pmUsers->setObjectName(QStringLiteral("pmUsers"));
  FUserGroup = new QActionGroup(this);
  pmiAllUsers = pmUsers->addAction(Tr("All Users Combined"));
  pmiAllUsers->setObjectName(QStringLiteral("pmiAllUsers"));
  pmiAllUsers->setCheckable(true);
  pmiAllUsers->setChecked(true);
  FUserGroup->addAction(pmiAllUsers);
  connect(pmiAllUsers, &QAction::triggered, this, [this] { Guarded([this] { SelectUser({}); }); });

  pmPaneType = new QMenu(this);
  pmPaneType->setObjectName(QStringLiteral("pmPaneType"));
  auto* paneGroup = new QActionGroup(this);
  // Each pair holds a pane mode and its caption. The mode 0xFF is no pane mode but marks where the
  // separator goes. The number of hours is put into its caption once, here: with 24 it reads "Last
  // 24 hours".
  const std::pair<uint8_t, QString> modes[] = {
      {pmToday, Tr("Today")},
      {pmThisWeek, Tr("This Week")},
      {pmThisMonth, Tr("This Month")},
      {pmThisYear, Tr("This Year")},
      {0xFF, {}},
      {pmLastHours, Tr("Last %d hours").replace(QStringLiteral("%d"), QString::number(FSettings.SlidingWindowHours))},
      {pmSession, Tr("Current session")},
      {pmSince, Tr("Since")}};
  for (const auto& [mode, caption] : modes) {
    if (mode == 0xFF) {
      pmPaneType->addSeparator();
      continue;
    }
    QAction* item = pmPaneType->addAction(caption);
    item->setCheckable(true);
    // Kept with the action so that PaneClick can find and check the entry for the pane's present
    // mode.
    item->setData(mode);
    paneGroup->addAction(item);
    // One menu serves both panes. FPaneIsLeft is read when the entry is chosen, not when it is
    // connected, so it names the pane clicked last; the mode is copied into the handler because
    // the loop variable is gone by then.
    connect(item, &QAction::triggered, this, [this, mode = mode] { Guarded([&] { SetPaneMode(FPaneIsLeft, mode); }); });
  }
}

// Builds a grid with the captions in column 0 and the left and right pane in columns 1 and 2. Row
// 2 is left free by the panes for the dividing line across all three columns.
QWidget* TfmUsageReport::CreateGeneralPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("tsGeneral"));
  auto* grid = new QGridLayout(page);
  const auto pane = [&](bool left) {
    const int column = left ? 1 : 2;
    TPaneLabels labels;
    labels.Heading = BoldLabel(page, left ? "lbLeftPane" : "lbRightPane");
    labels.Heading->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so the window watches the events of both headings and picks
    // the clicks out in eventFilter.
    labels.Heading->installEventFilter(this);
    labels.Sub = new QLabel(page);
    labels.Sub->setObjectName(QString::fromLatin1(left ? "lbLeftPaneSub" : "lbRightPaneSub"));
    labels.Sent = BoldLabel(page, left ? "lbLeftSentValue" : "lbRightSentValue");
    labels.Recv = BoldLabel(page, left ? "lbLeftRecvValue" : "lbRightRecvValue");
    labels.Total = BoldLabel(page, left ? "lbLeftTotalValue" : "lbRightTotalValue");
    for (QLabel* label : {labels.Heading, labels.Sub, labels.Sent, labels.Recv, labels.Total})
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(labels.Heading, 0, column);
    grid->addWidget(labels.Sub, 1, column);
    grid->addWidget(labels.Sent, 3, column);
    grid->addWidget(labels.Recv, 4, column);
    grid->addWidget(labels.Total, 5, column);
    return labels;
  };
  FLeft = pane(true);
  FRight = pane(false);
  auto* line = new QFrame(page);
  line->setObjectName(QStringLiteral("blTopLine"));
  line->setFrameShape(QFrame::HLine);
  grid->addWidget(line, 2, 0, 1, 3);
  grid->addWidget(BoldLabel(page, "lbSend", Tr("Sent")), 3, 0);
  grid->addWidget(BoldLabel(page, "lbRecv", Tr("Received")), 4, 0);
  grid->addWidget(BoldLabel(page, "lbBoth", Tr("Total")), 5, 0);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  // An empty row takes the spare height and keeps the figures at the top.
  grid->setRowStretch(6, 1);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(30);
  return page;
}

// The frames are created with the window as parent; adding them to the layout hands them over to
// the page. A page without its own controls on top passes no second argument.
QWidget* TfmUsageReport::FramePage(TfmUsageFrame* frame, QWidget* top) {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  if (top != nullptr) layout->addWidget(top);
  layout->addWidget(frame, 1);
  return page;
}

bool TfmUsageReport::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && (watched == FLeft.Heading || watched == FRight.Heading)) {
    PaneClick(watched == FLeft.Heading);
    // The release is used up here and does not reach the label.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfmUsageReport::PaneClick(bool left) {
  // Set before the menu opens: popup returns at once, and the choice arrives later through the
  // triggered handler, which reads this member.
  FPaneIsLeft = left;
  const uint8_t mode = left ? FSettings.GeneralLeftPane : FSettings.GeneralRightPane;
  for (QAction* item : pmPaneType->actions())
    if (!item->isSeparator() && item->data().toInt() == mode) item->setChecked(true);
  QLabel* label = left ? FLeft.Heading : FRight.Heading;
  pmPaneType->popup(label->mapToGlobal(label->rect().bottomLeft()));
}

// Changes the setting of one pane and stores it at once, without waiting for the window to close.
// The heading is updated before the figures, as RefreshData does not touch headings.
void TfmUsageReport::SetPaneMode(bool left, uint8_t mode) {
  if (mode > pmSession) mode = pmToday;
  (left ? FSettings.GeneralLeftPane : FSettings.GeneralRightPane) = mode;
  FSettings.Save(FData.DB());
  UpdatePaneLabels();
  RefreshData();
}

// Collects the current choices of the menus. When neither peak action is checked the status keeps
// its default, and an empty user or adapter name stands for all of them.
TUsageFilter TfmUsageReport::GetFilter() const {
  TUsageFilter filter;
  if (acOnPeak->isChecked())
    filter.Status = THourStatus::hsOnPeakHour;
  else if (acOffPeak->isChecked())
    filter.Status = THourStatus::hsOffPeakHour;
  filter.User = FUserFilter;
  filter.Adapter = FAdapterFilter;
  return filter;
}

// Gives null for the General page, which has no list. Callers that pass the current page must test
// for it; the loops over the list pages need not.
TfmUsageFrame* TfmUsageReport::Frame(TPage page) const {
  switch (page) {
    case tsPerDay: return fmPerDay;
    case tsPerWeek: return fmPerWeek;
    case tsPerMonth: return fmPerMonth;
    case tsPerYear: return fmPerYear;
    case tsCustom: return fmCustom;
    case tsProcess: return fmProcess;
    case tsComputer: return fmComputer;
    case tsGeneral: break;
  }
  return nullptr;
}

void TfmUsageReport::SetPage(TPage page) { pcMain->setCurrentIndex(page); }
TfmUsageReport::TPage TfmUsageReport::Page() const { return static_cast<TPage>(pcMain->currentIndex()); }

// Any status other than the two peak ones selects all hours. Checking from code does not emit
// triggered, so the refresh is called here, once.
void TfmUsageReport::SelectHours(THourStatus status) {
  (status == THourStatus::hsOnPeakHour ? acOnPeak : status == THourStatus::hsOffPeakHour ? acOffPeak : acAllHours)
      ->setChecked(true);
  RefreshData();
}

void TfmUsageReport::SelectAdapter(const std::string& name) {
  // Begins with all connections and narrows only when the name is found, so an empty or unknown
  // name ends at "All Connections" and not at an empty list.
  FAdapterFilter.clear();
  FAdapterCaption = pmiAllAdapters->text().toStdString();
  pmiAllAdapters->setChecked(true);
  // Items carry the adapter's name: the registry may be rebuilt while the window is open.
  for (const auto& item : FAdapters) {
    if (name.empty() || item->Name != name) continue;
    FAdapterFilter = item->Name;
    FAdapterCaption = item->GetCaption();
    for (QAction* action : FAdapterGroup->actions())
      if (action->data().toString().toStdString() == name) action->setChecked(true);
    // Stops at the first adapter with that name; filter, caption and menu mark then all refer to
    // the same one.
    break;
  }
  RefreshData();
}

// Unlike an adapter name, the user name is taken as given, without checking that it is in the
// menu. An empty name means all users.
void TfmUsageReport::SelectUser(const std::string& name) {
  FUserFilter = name;
  FUserCaption = name.empty() ? Language().Translate("All Users Combined") : name;
  // The entry for all users is skipped by pointer, so a user whose name equals its caption does
  // not check it by mistake.
  for (QAction* action : FUserGroup->actions())
    if (action != pmiAllUsers && action->text().toStdString() == name) action->setChecked(true);
  if (name.empty()) pmiAllUsers->setChecked(true);
  RefreshData();
}

void TfmUsageReport::SetCustomRange(TDateTime lo, TDateTime hi) {
  const bool wasShown = FIsShown;
  // Keeps the two date handlers quiet. Otherwise each changed box would start a read of its own,
  // the first with the new start and the old end.
  FIsShown = false;
  deCustomDateLo->setDate(ToQDate(lo));
  deCustomDateHi->setDate(ToQDate(hi));
  FIsShown = wasShown;
  // One read for both dates, and only if the page is open; otherwise the next change to that page
  // does it.
  if (Page() == tsCustom) FillCustom();
}

// Opens the Applications page for a range picked in one of the period frames. The dates and the
// Custom entry are set with FIsShown off, so none of them fills the list with a half-changed
// range.
void TfmUsageReport::ShowApplicationsFor(TDateTime fromDate, TDateTime toDate) {
  const bool wasShown = FIsShown;
  FIsShown = false;
  deProcessDateLo->setDate(ToQDate(fromDate));
  deProcessDateHi->setDate(ToQDate(toDate));
  // Custom makes ApplyProcessPeriod leave the dates alone; a fixed period would replace those just
  // set.
  cmbProcessPeriod->setCurrentIndex(5);
  FIsShown = wasShown;
  SetPage(tsProcess);
  ApplyProcessPeriod();
  // If the page is already open, SetPage changes nothing and sends no signal, so the list has to
  // be filled here.
  FillApplications();
}

void TfmUsageReport::BuildAdapterMenu() {
  FAdapterFilter.clear();
  FAdapterCaption = pmiAllAdapters->text().toStdString();
  for (const auto& item : FAdapters) {
    // Inactive adapters and those of the kind akApplications get no entry and so cannot be chosen
    // as a filter from the menu.
    if (!item->Active() || item->Kind == TAdapterKind::akApplications) continue;
    QAction* action = pmDisplay->addAction(Q(item->GetCaption()));
    action->setCheckable(true);
    action->setData(Q(item->Name));
    FAdapterGroup->addAction(action);
    // The name is copied into the handler, as a reference to the item could outlive it.
    connect(action, &QAction::triggered, this, [this, name = item->Name] { Guarded([&] { SelectAdapter(name); }); });
  }
}

// Adds entries after the one for all users without removing earlier ones, so it is meant to run
// once for the window.
void TfmUsageReport::BuildUserMenu() {
  FUserFilter.clear();
  FUserCaption = Language().Translate("All Users Combined");
  for (const std::string& name : FData.Users()) {
    QAction* action = pmUsers->addAction(Q(name));
    action->setCheckable(true);
    FUserGroup->addAction(action);
    connect(action, &QAction::triggered, this, [this, name] { Guarded([&] { SelectUser(name); }); });
  }
}

void TfmUsageReport::LoadSettings() {
  acShowChart->setChecked(FSettings.ShowUsageChart);
  // Checking the action sends toggled only when its state changes. If the stored setting is off,
  // the action is already off and no signal comes, so the charts are set directly as well.
  for (TPage page : {tsPerDay, tsPerWeek, tsPerMonth, tsPerYear, tsCustom, tsProcess, tsComputer})
    Frame(page)->SetChartVisible(FSettings.ShowUsageChart);
  deCustomDateLo->setDate(ToQDate(FSettings.CustomDateFrom));
  deCustomDateHi->setDate(ToQDate(FSettings.CustomDateTo));
  // The application dates are not stored with the settings; they start at today by the data's own
  // clock.
  deProcessDateLo->setDate(ToQDate(FData.Now()));
  deProcessDateHi->setDate(ToQDate(FData.Now()));
  const TColor total = BlendColors(FSettings.RecvColor, FSettings.SendColor, 50);
  for (const TPaneLabels* labels : {&FLeft, &FRight}) {
    SetColor(labels->Recv, FSettings.RecvColor);
    SetColor(labels->Sent, FSettings.SendColor);
    SetColor(labels->Total, total);
  }
  // A hidden tab keeps its index, so the match between tab index and TPage holds whichever pages
  // are shown.
  pcMain->setTabVisible(tsProcess, FSettings.TrackMode == 1);
  pcMain->setTabVisible(tsComputer, FSettings.EnablePeerSync);
}

// Writes back what LoadSettings reads from the controls: the chart switch and the custom range.
// Pane modes are stored by SetPaneMode when they change.
void TfmUsageReport::SaveSettings() {
  FSettings.ShowUsageChart = acShowChart->isChecked();
  FSettings.CustomDateFrom = FromQDate(deCustomDateLo->date());
  FSettings.CustomDateTo = FromQDate(deCustomDateHi->date());
  FSettings.Save(FData.DB());
}

void TfmUsageReport::closeEvent(QCloseEvent* event) {
  Guarded([this] { SaveSettings(); });
  // Closing a window may only hide it, and the timer would then go on reading for a General page
  // nobody sees.
  tmGeneral->stop();
  QWidget::closeEvent(event);
}

void TfmUsageReport::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FIsShown = true;
  // Only a fill still pending is done here. RefreshData clears the mark, so showing the window
  // again does not read again.
  if (FIsFillPending) Guarded([this] { RefreshData(); });
}

void TfmUsageReport::UpdatePaneLabels() {
  FLeft.Heading->setText(Q(TUsageReportData::PaneHeading(FSettings.GeneralLeftPane, FSettings.SlidingWindowHours)));
  FRight.Heading->setText(Q(TUsageReportData::PaneHeading(FSettings.GeneralRightPane, FSettings.SlidingWindowHours)));
}

void TfmUsageReport::RefreshData() {
  // Cleared before anything is read, so a read that fails is not tried again by the next show.
  FIsFillPending = false;
  // Has to stay ahead of the reads below, so that whatever it stores is in place before a page is
  // queried.
  FAdapters.Save();
  // Built from the captions as well as the filter, so SelectUser and SelectAdapter must set both
  // before they refresh.
  setWindowTitle(Q(TUsageReportData::Caption(FUserCaption, FAdapterFilter, FAdapterCaption)));
  switch (Page()) {
    case tsGeneral: UpdatePanes(); break;
    case tsPerDay: FillPeriod(*fmPerDay, FData.PerDay(GetFilter())); break;
    case tsPerWeek: FillPeriod(*fmPerWeek, FData.PerPeriod(kPeriodWeek, GetFilter())); break;
    case tsPerMonth: FillPeriod(*fmPerMonth, FData.PerPeriod(kPeriodMonth, GetFilter())); break;
    case tsPerYear: FillPeriod(*fmPerYear, FData.PerPeriod(kPeriodYear, GetFilter())); break;
    case tsCustom: FillCustom(); break;
    case tsProcess: FillApplications(); break;
    case tsComputer: FillComputers(); break;
  }
  UpdateExportAction();
}

void TfmUsageReport::UpdatePanes() {
  UpdatePane(FSettings.GeneralLeftPane, FLeft);
  UpdatePane(FSettings.GeneralRightPane, FRight);
}

void TfmUsageReport::UpdatePane(uint8_t mode, const TPaneLabels& labels) {
  // Only the session mode takes its traffic from the adapter list; the other modes hand over an
  // empty item.
  const TPaneFigures figures = FData.Pane(mode, GetFilter(), mode == pmSession ? FAdapters.GetSessionTraffic() : TUsageItem{});
  const TFormatter& formatter = Formatter();
  labels.Recv->setText(Q(formatter.FormatVolume("\u25BC", figures.Item.DataIn, 0)));
  labels.Sent->setText(Q(formatter.FormatVolume("\u25B2", figures.Item.DataOut, 0)));
  labels.Total->setText(Q(formatter.FormatVolume("", figures.Item.GetTotal(), 0)));
  labels.Sub->setText(Q(figures.SubCaption));
}

// The texts come in the order they have on the page, from top to bottom, with Sent before
// Received.
QStringList TfmUsageReport::PaneTexts(bool left) const {
  const TPaneLabels& labels = left ? FLeft : FRight;
  return {labels.Heading->text(), labels.Sub->text(), labels.Sent->text(), labels.Recv->text(), labels.Total->text()};
}

// Replaces the whole content of a frame. An empty vector is allowed and leaves just the Total row
// with zeros, which is how the callers below blank a list.
void TfmUsageReport::FillPeriod(TfmUsageFrame& frame, const std::vector<TUsageRow>& rows) {
  frame.BeginUpdate();
  for (const TUsageRow& row : rows) frame.AddRow(row.Caption, row.ChartLabel, row.Item);
  frame.EndUpdate();
}

// The rows are read before the frame is touched. If the read fails, the list is blanked so that it
// does not show figures of an earlier range under the new dates, and the error goes on to the
// caller.
void TfmUsageReport::FillCustom() {
  std::vector<TUsageRow> rows;
  try {
    rows = FData.Custom(GetFilter(), FromQDate(deCustomDateLo->date()), FromQDate(deCustomDateHi->date()));
  } catch (...) {
    FillPeriod(*fmCustom, {});
    throw;
  }
  FillPeriod(*fmCustom, rows);
}

void TfmUsageReport::ApplyProcessPeriod() {
  const int index = cmbProcessPeriod->currentIndex();
  // An index of -1, when nothing is selected, is treated like Custom, so PeriodOf is asked only
  // for 0 to 4.
  const bool isCustom = index < 0 || index >= 5;
  deProcessDateLo->setEnabled(isCustom);
  deProcessDateHi->setEnabled(isCustom);
  if (isCustom) return;
  const TPeriodRange range = FData.PeriodOf(index);
  const bool wasShown = FIsShown;
  // The dates are set by code here, so their handlers are held back; the callers fill the list
  // themselves when needed. The former value is restored, not simply true, as this also runs
  // before the first show.
  FIsShown = false;
  deProcessDateLo->setDate(ToQDate(range.FromDate));
  deProcessDateHi->setDate(ToQDate(range.ToDate));
  FIsShown = wasShown;
}

// Differs from the other fills in opening the update before the read, so each way out must pass
// EndUpdate or the model would stay in its update.
void TfmUsageReport::FillApplications() {
  const TDateTime lo = FromQDate(deProcessDateLo->date());
  const TDateTime hi = FromQDate(deProcessDateHi->date());
  fmProcess->BeginUpdate();
  try {
    for (TProcessUsageItem& element : FData.Applications(GetFilter(), lo, hi)) {
      TUsageItem item;
      // Every application row carries the whole chosen range, from which the frame decides whether
      // it opens into days or, for a single day, into hours.
      item.RangeLo = lo;
      item.RangeHi = hi;
      item.DataIn = element.DataIn;
      item.DataOut = element.DataOut;
      // Six places are kept for the chart, so "Calculator" becomes "Calcul". With an empty
      // description the label is empty too, and AddData uses the row's own text.
      const std::string label = element.FileDesc.substr(0, 6);
      fmProcess->AddData(std::make_unique<TProcessData>(element.FileDesc, element.FileName, element.Excluded, true),
                         label, item);
    }
  } catch (...) {
    // Rows added before the failure stay, with a Total row that covers just them.
    fmProcess->EndUpdate();
    throw;
  }
  fmProcess->EndUpdate();
}

// Takes only the period and no filter, which is why UpdateToolbar switches the filter menus off on
// this page. A failed read blanks the list as in FillCustom.
void TfmUsageReport::FillComputers() {
  std::vector<TUsageRow> rows;
  try {
    rows = FData.Computers(cmbComputerPeriod->currentIndex());
  } catch (...) {
    FillPeriod(*fmComputer, {});
    throw;
  }
  FillPeriod(*fmComputer, rows);
}

void TfmUsageReport::UpdateExportAction() {
  TfmUsageFrame* frame = Frame(Page());
  // A filled list always has its Total row, so a single row means no data; exporting needs at
  // least one row besides it.
  acExport->setEnabled(frame != nullptr && frame->List().TreeModel()->Root().Children.size() > 1);
}

// On the Computers page neither filters nor a reset apply. The General page has no chart to show
// or hide.
void TfmUsageReport::UpdateToolbar() {
  const bool isComputers = Page() == tsComputer;
  tbUsers->setEnabled(!isComputers);
  tbDisplay->setEnabled(!isComputers);
  acReset->setEnabled(!isComputers);
  acShowChart->setEnabled(Page() != tsGeneral);
}

// The dialog is given the caption, which is readable for all users too, while ResetTo works with
// the filter, which is empty in that case. The amounts are taken only after the dialog was
// accepted.
void TfmUsageReport::ResetExecute() {
  if (!TfmPassPrompt::CheckPassword()) return;
  TfmResetInit dialog(FUserCaption, FAdapters.GetActiveCount() > 0, this);
  if (dialog.exec() != QDialog::Accepted) return;
  ResetTo(dialog.GetBytesIn(), dialog.GetBytesOut());
}

// Does the reset without asking. It passes on the user filter only, so the chosen hours and
// connection do not limit what is reset.
void TfmUsageReport::ResetTo(uint64_t bytesIn, uint64_t bytesOut) {
  FData.Reset(FAdapters, FUserFilter, bytesIn, bytesOut);
  RefreshData();
}

void TfmUsageReport::BackupExecute() {
  if (!TfmPassPrompt::CheckPassword()) return;
  std::string fileName;
  // A cancelled dialog ends here, before any file is written.
  if (!ExecuteFileDialog(fileName, "DB3|*.DB3", "DB3", "", "", true)) return;
  BackupTo(fileName);
}

void TfmUsageReport::BackupTo(const std::string& fileName) { FData.Backup(fileName); }

void TfmUsageReport::RestoreExecute() {
  if (!TfmPassPrompt::CheckPassword()) return;
  std::string fileName;
  if (!ExecuteFileDialog(fileName, "DB3|*.DB3", "", "", "", false)) return;
  RestoreFrom(fileName);
  // Reached only if RestoreFrom did not throw, so the message never follows a failed restore.
  ShowInfoMessage(Language().Translate("Please restart the app for changes to take effect"));
}

// The current page is read again to show the restored data. The menus were built in the
// constructor and are not rebuilt here.
void TfmUsageReport::RestoreFrom(const std::string& fileName) {
  FData.Restore(fileName, FAdapters, ScreenSystemTraits());
  RefreshData();
}

/*
 * Moves settings between TSettings and the controls' state in TSettingsForm, and carries out the
 * window's immediate actions on adapters and reports. Load turns stored list values into item
 * indices, with -1 for a value no item stands for; StoreSettings writes the form back but leaves a
 * field alone when its index is -1, so an unknown stored value survives an unchanged OK. Enables
 * derives the usable controls from the form and the platform facts given at construction. The
 * presenter keeps references to the database, settings, adapters, reports and clock, which must
 * outlive it.
 */
#include "GUI.Settings.Presenter.h"

#include <algorithm>
#include <charconv>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include "Core.AdapterList.h"
#include "Core.AutoReports.h"
#include "Core.DB.h"
#include "Core.DateTime.h"
#include "Core.Lang.h"
#include "Core.ProcessTrack.Collector.h"
#include "Core.Settings.h"
#include "GUI.Graph.h"
#include "GUI.Settings.h"
#include "GUI.Taskbar.h"
#include "GUI.Utils.h"
#include "OSUtil.HotKey.h"
#include "OSUtil.h"
#include "Windows.DarkMode.h"

namespace {

std::string T(std::string_view text) { return Language().Translate(text); }

// Identity lists: the item index is the stored value.
int IndexIn(int value, int count) { return value >= 0 && value < count ? value : -1; }
// The counterpart of IndexIn: a stored DisplayFormat of 9 loads as -1, and -1 is not written back,
// so the 9 stays. An index of 2 is stored as 2.
template <typename T>
void StoreIndex(T& field, int index) {
  if (index >= 0) field = static_cast<T>(index);
}

// A decimal integer, or 0 for any other text.
uint32_t ParseRate(const std::string& text) {
  // The text must be digits alone. "250" gives 250; an empty text, " 250", "-5", "250x" and
  // "4294967296", which is too large for uint32_t, give 0.
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && rest == end && !text.empty() ? value : 0;
}

}  // namespace

// The position in the table is the item index: in kTrayClickMap the stored 10 is at index 5 and
// the stored 5 at index 6.
int TIndexMap::IndexOf(int value) const {
  for (size_t i = 0; i < FCount; ++i)
    if (FValues[i] == value) return static_cast<int>(i);
  return -1;
}

uint8_t TIndexMap::ValueAt(int index, uint8_t fallback) const {
  return index >= 0 && static_cast<size_t>(index) < FCount ? FValues[static_cast<size_t>(index)] : fallback;
}

TSettingsPlatform TSettingsPlatform::Current() {
  TSettingsPlatform platform;
  platform.ProcessCollectorAvailable = TPlatformProcessCollector::IsAvailable();
  platform.UserIsAdmin = OSUtilInstance().IsUserAdmin();
  platform.DarkModeSupported = TDarkMode::IsSupported();
  platform.Compositing = CreateTaskbarShell()->IsCompositing();
  platform.HotKeysSupported = THotKeyGrabber::IsSupported();
  return platform;
}

TSettingsPresenter::TSettingsPresenter(TBrimletDB& db, TSettings& settings, TAdapterList& adapters,
                                       TAutoReports& reports, const TClock& clock, TSettingsPlatform platform)
    : FDB(db), FSettings(settings), FAdapters(adapters), FReports(reports), FClock(clock), FPlatform(platform) {}

// The pointers are borrowed from FAdapters and dangle once it frees an item, so a kept list may be
// compared with the registered adapters later but not followed blindly.
std::vector<TAdapterItemEx*> TSettingsPresenter::MonitoredAdapters() const {
  std::vector<TAdapterItemEx*> monitored;
  for (const auto& item : FAdapters)
    if (item->Kind != TAdapterKind::akApplications && item->Active()) monitored.push_back(item.get());
  return monitored;
}

TSettingsForm TSettingsPresenter::Load() const {
  const TSettings& s = FSettings;
  TSettingsForm form;
  form.DarkMode = s.DarkMode;
  form.AutoCheck = s.EnableUpdateAutoCheck;
  form.VolumeUnit = kVolumeUnitMap.IndexOf(s.VolumeUnit);
  form.DisplayFormat = IndexIn(s.DisplayFormat, 4);
  form.TrayClick = kTrayClickMap.IndexOf(s.TrayClick);
  form.TrayHover = IndexIn(s.TrayHover, 7);
  form.GraphHotkey = s.GraphHotkey;
  form.UsageHotkey = s.UsageHotkey;
  form.TrackMode = IndexIn(s.TrackMode, 2);
  form.Monitored = MonitoredAdapters();

  form.OnPeakColor = s.OnPeakColor;
  form.OffPeakColor = s.OffPeakColor;
  form.IgnoreColor = s.IgnoreColor;
  // Week and month starts are stored from 1 and listed from 0: a stored 1 selects item 0 and a
  // stored 7 selects item 6. A stored 0 gives -1, so nothing is selected and StoreSettings leaves
  // it alone.
  form.WeekStarts = IndexIn(s.WeekStartsOn - 1, 7);
  form.MonthStarts = IndexIn(s.MonthStartsOn - 1, 31);
  form.PeerSync = s.EnablePeerSync;

  form.AlwaysOnTop = s.AlwaysOnTop;
  form.GraphTitleBar = s.GraphTitleBar;
  form.EnableOpacity = s.EnableOpacity;
  form.GraphOpacity = s.GraphOpacity;
  form.DisplayAnibars = s.DisplayAnibars;
  form.DisplayOrder = IndexIn(s.DisplayOrder, 2);
  form.DisplayUnit = IndexIn(s.DisplayUnit, 2);
  form.GraphType = IndexIn(s.LineType, 4);
  form.GraphIconKind = IndexIn(s.GraphIconKind, 6);
  form.LeftToRight = s.LeftToRight;
  form.LogScale = s.LogScale;
  form.MinuteTicks = s.MinuteTicks;
  form.FixedScale = s.FixedScale;
  form.MaxRate = std::to_string(s.FixedScaleValue);
  form.FixedRateUnit = IndexIn(s.FixedScaleUnit, 4);
  form.FontName = s.FontName;
  form.FontSize = s.FontSize;

  form.ColorScheme = s.ColorScheme;
  form.BackColor = s.BackColor;
  form.RecvColor = s.RecvColor;
  form.SendColor = s.SendColor;
  form.TextColor = s.TextColor;
  form.GradientColor = s.GradientColor;
  form.EnableGradient = s.EnableGradient;
  form.Transparent = s.Transparent;
  form.EnableBackImage = s.EnableBackImage;
  form.BackImageFileName = s.BackImageFileName;
  // Held to the range here as well as on storing, so a stored 0 is shown as 1 and OK then writes
  // 1. The list fields differ: they keep a value that is out of range.
  form.LineSize = std::clamp(s.GraphLineStep, 1, 10);

  form.NotificationEnabled = s.NotificationEnabled;
  form.NotifyCondition = IndexIn(s.NotifyCondition, 3);
  form.NotifyComparison = IndexIn(s.NotifyComparison, 2);
  form.NotifySizeValue = s.NotifySizeValue;
  form.NotifySizeUnit = IndexIn(s.NotifySizeUnit, 3);
  form.NotifyTimeValue = s.NotifyTimeValue;
  form.NotifyTimeUnit = IndexIn(s.NotifyTimeUnit, 3);
  form.NotifyTraffic = kNotifyHoursMap.IndexOf(s.NotifyHours);
  form.NotifyActions = s.NotifyActions & 0x1F;
  form.NotifyExecFile = s.NotifyExecFile;
  form.NotifyShutdown = IndexIn(s.NotifyShutdown, 4);
  return form;
}

// Dependent controls need the notification switch and the bit of their own box. Disabling does not
// clear bits: with notifications off, a ticked kEmail stays in NotifyActions, and its button comes
// back when they are switched on.
TSettingsEnables TSettingsPresenter::Enables(const TSettingsForm& form) const {
  TSettingsEnables enables;
  enables.MaxRate = form.FixedScale;
  const bool notify = form.NotificationEnabled;
  enables.NotifyGroups = notify;
  // The alert runs its program only for users who are not administrators.
  enables.NotifyExecCheck = notify && !FPlatform.UserIsAdmin;
  enables.NotifyExecFile = enables.NotifyExecCheck && (form.NotifyActions & NotifyAction::kExec) != 0;
  enables.NotifyEmailButton = notify && (form.NotifyActions & NotifyAction::kEmail) != 0;
  enables.NotifyShutdownCombo = notify && (form.NotifyActions & NotifyAction::kShutdown) != 0;
  enables.ProcessMode = FPlatform.ProcessCollectorAvailable;
  enables.DarkMode = FPlatform.DarkModeSupported;
  enables.Transparent = FPlatform.Compositing;
  enables.HotKeys = FPlatform.HotKeysSupported;
  enables.MonitoredList = form.TrackMode == 0;
  return enables;
}

void TSettingsPresenter::StoreGraphSettings(const TSettingsForm& form, TSettings& s) {
  StoreIndex(s.LineType, form.GraphType);
  s.LeftToRight = form.LeftToRight;
  s.LogScale = form.LogScale;
  s.MinuteTicks = form.MinuteTicks;
  s.FixedScale = form.FixedScale;
  s.FixedScaleValue = ParseRate(form.MaxRate);
  StoreIndex(s.FixedScaleUnit, form.FixedRateUnit);
  StoreIndex(s.DisplayOrder, form.DisplayOrder);
  StoreIndex(s.DisplayUnit, form.DisplayUnit);
  s.BackColor = form.BackColor;
  s.RecvColor = form.RecvColor;
  s.SendColor = form.SendColor;
  s.TextColor = form.TextColor;
  s.ColorScheme = form.ColorScheme;
  s.Transparent = form.Transparent;
  s.EnableGradient = form.EnableGradient;
  s.EnableBackImage = form.EnableBackImage;
  s.GradientColor = form.GradientColor;
  s.BackImageFileName = form.BackImageFileName;
  s.GraphLineStep = std::clamp(form.LineSize, 1, 10);
  s.FontName = form.FontName;
  s.FontSize = form.FontSize;
}

void TSettingsPresenter::StoreSettings(const TSettingsForm& form, const THourGrid& hours) {
  TSettings& s = FSettings;
  // Written to the database before a setting changes, so an exception here leaves FSettings as it
  // was.
  hours.SaveToDB(FDB);
  // The comparison needs the old value, so it must stay ahead of the assignment below.
  if (form.DarkMode != s.DarkMode) ShowInfoMessage(T("Please restart the app for changes to take effect"));
  s.DarkMode = form.DarkMode;

  s.EnableUpdateAutoCheck = form.AutoCheck;
  s.VolumeUnit = kVolumeUnitMap.ValueAt(form.VolumeUnit, s.VolumeUnit);
  StoreIndex(s.DisplayFormat, form.DisplayFormat);
  StoreIndex(s.TrackMode, form.TrackMode);
  s.TrayClick = kTrayClickMap.ValueAt(form.TrayClick, s.TrayClick);
  StoreIndex(s.TrayHover, form.TrayHover);
  // Takes the mode from s after StoreIndex has run: with neither radio button chosen, the stored
  // mode still decides which adapters are active.
  ApplyAdapterSelection(s.TrackMode, form.Monitored);

  s.IgnoreColor = form.IgnoreColor;
  s.OnPeakColor = form.OnPeakColor;
  s.OffPeakColor = form.OffPeakColor;
  if (form.WeekStarts >= 0) s.WeekStartsOn = form.WeekStarts + 1;
  if (form.MonthStarts >= 0) s.MonthStartsOn = form.MonthStarts + 1;
  s.EnablePeerSync = form.PeerSync;

  StoreGraphSettings(form, s);

  s.GraphHotkey = form.GraphHotkey;
  s.UsageHotkey = form.UsageHotkey;
  s.AlwaysOnTop = form.AlwaysOnTop;
  s.GraphTitleBar = form.GraphTitleBar;
  s.EnableOpacity = form.EnableOpacity;
  s.DisplayAnibars = form.DisplayAnibars;
  s.GraphOpacity = form.GraphOpacity;
  StoreIndex(s.GraphIconKind, form.GraphIconKind);

  s.NotificationEnabled = form.NotificationEnabled;
  StoreIndex(s.NotifyCondition, form.NotifyCondition);
  StoreIndex(s.NotifyComparison, form.NotifyComparison);
  s.NotifyTimeValue = form.NotifyTimeValue;
  StoreIndex(s.NotifyTimeUnit, form.NotifyTimeUnit);
  s.NotifySizeValue = form.NotifySizeValue;
  StoreIndex(s.NotifySizeUnit, form.NotifySizeUnit);
  s.NotifyHours = kNotifyHoursMap.ValueAt(form.NotifyTraffic, s.NotifyHours);
  s.NotifyActions = form.NotifyActions & 0x1F;
  s.NotifyExecFile = form.NotifyExecFile;
  StoreIndex(s.NotifyShutdown, form.NotifyShutdown);

  // Comes last so that the open graph windows apply the newly stored values. qobject_cast gives
  // null for other kinds of top-level window, which are passed over.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* graph = qobject_cast<TfmGraph*>(widget)) graph->ApplySettings();
}

void TSettingsPresenter::ApplyAdapterSelection(uint8_t trackMode, const std::vector<TAdapterItemEx*>& monitored) {
  // Compares addresses and never follows a pointer taken from monitored, because an entry may
  // point to an adapter already freed.
  const auto listed = [&monitored](const TAdapterItemEx* item) {
    return std::find(monitored.begin(), monitored.end(), item) != monitored.end();
  };
  if (trackMode == 0) {
    // Only adapters still registered: the list may name one the adapter dialog has freed since.
    for (const auto& item : FAdapters)
      if (!listed(item.get())) item->SetActive(false);
    for (const auto& item : FAdapters)
      if (listed(item.get())) item->SetActive(true);
  } else if (trackMode == 1) {
    // Applications mode ignores the list: adapters of kind akApplications are switched on and the
    // rest off. A mode other than 0 or 1 changes no flag, though the adapters are still saved.
    for (const auto& item : FAdapters) item->SetActive(item->Kind == TAdapterKind::akApplications);
  }
  FAdapters.Save();
}

void TSettingsPresenter::ResetGraphPositions() {
  // The order matters: windows are hidden, the stored places cleared, then the active ones shown,
  // so ShowGraph runs when the columns are already NULL and the lock is released. The UPDATE has
  // no WHERE and so clears inactive adapters too.
  for (const auto& item : FAdapters) item->HideGraph();
  {
    const TSQLiteLock lock(FDB);
    FDB.Exec("UPDATE ADAPTER SET GRAPH_TOP = NULL, GRAPH_LEFT = NULL, GRAPH_WIDTH = NULL, GRAPH_HEIGHT = NULL");
  }
  for (const auto& item : FAdapters)
    if (item->Active()) item->ShowGraph();
}

size_t TSettingsPresenter::ReportCount() const { return FReports.Items.size(); }

// A row past the end makes at throw std::out_of_range. The items are held by pointer, so the
// reference survives a growing list but not the removal of its report.
TAutoReport& TSettingsPresenter::Report(size_t row) const { return *FReports.Items.at(row); }

std::array<std::string, 5> TSettingsPresenter::ReportTexts(const TAutoReport& report) const {
  static constexpr const char* kOutputs[] = {"E-mail", "File", "HTTP POST"};
  static constexpr const char* kPeriods[] = {"Daily", "Weekly", "Monthly"};
  static constexpr const char* kFormats[] = {"HTML", "CSV", "TXT", "XML", "JSON"};
  const auto pick = [](const auto& texts, size_t index, bool translate) -> std::string {
    if (index >= std::size(texts)) return {};
    return translate ? T(texts[index]) : std::string(texts[index]);
  };
  return {pick(kOutputs, report.Output, true), report.Target, pick(kPeriods, report.Period, true),
          pick(kFormats, static_cast<size_t>(report.Format), false),
          FormatShortDate(report.GetPeriodStart(FSettings, DateOf(FClock.Now())))};
}

bool TSettingsPresenter::AddReport(const std::function<bool(TAutoReport&)>& edit) {
  auto report = std::make_unique<TAutoReport>();
  // DeleteReport finds the database row by this name, so it must be unique. It is set before edit
  // runs, and a report that edit turns down is destroyed without having been listed.
  report->Name = QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
  if (!edit(*report)) return false;
  FReports.Items.push_back(std::move(report));
  FReports.Save(FDB);
  return true;
}

bool TSettingsPresenter::UpdateReport(TAutoReport& report, const std::function<bool(TAutoReport&)>& edit) {
  // edit works on the live report, with no copy to go back to, so it must leave the report
  // unchanged when it returns false.
  if (!edit(report)) return false;
  FReports.Save(FDB);
  return true;
}

bool TSettingsPresenter::DeleteReport(const TAutoReport& report) {
  int changes = 0;
  {
    const TSQLiteLock lock(FDB);
    TSQLiteStatement statement(FDB, "DELETE FROM AUTOREPORT WHERE NAME = :NAME");
    FDB.BindTextByName("NAME", report.Name);
    FDB.ExecPrepared();
    // Read while the lock is held, before another statement on this connection can replace the
    // count.
    changes = FDB.GetChanges();
    statement.Close();
  }
  if (changes < 1) return false;
  auto& items = FReports.Items;
  // Matches by address and destroys the report, so the caller's reference is dead once this
  // returns true. Its name had to be bound before this point.
  std::erase_if(items, [&report](const auto& item) { return item.get() == &report; });
  return true;
}

void TSettingsPresenter::TestReport(TAutoReport& report) {
  // Qt keeps override cursors on a stack, so this one needs exactly one restore on either way out,
  // the exception path included. The restore comes before the message, which would otherwise
  // appear under the wait cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool ok = false;
  try {
    ok = report.Execute(FDB, FSettings, FClock.Now());
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  if (ok)
    ShowInfoMessage(T("The report has been run"));
  else
    ShowErrorMessage(T("Error running this report") + "\r\n\r\n" + report.ErrorText);
}

std::array<std::string, 4> DisplayFormatItems(int displayUnit) {
  static constexpr const char* kBits[] = {"kbit", "Mbit", "Gbit"};
  static constexpr const char* kBytes[] = {"KB", "MB", "GB"};
  std::array<std::string, 4> items{T("Automatic")};
  // A displayUnit of 1 selects bits; other values, -1 included, select bytes. With bits and i = 1,
  // items[2] is built from "Mbit" and "s" as "Mbit/s", each part translated by itself.
  for (size_t i = 0; i < 3; ++i) items[i + 1] = T(displayUnit == 1 ? kBits[i] : kBytes[i]) + "/" + T("s");
  return items;
}

std::vector<std::string> MonthDayItems(const std::string& languageName) {
  const bool english = languageName == "English";
  std::vector<std::string> items;
  for (int day = 1; day <= 31; ++day) {
    std::string text = std::to_string(day);
    if (english) {
      const char* suffix = "th";
      // Days 11, 12 and 13 match none of these tests and keep "th", while 21, 22, 23 and 31 follow
      // their last digit. Item i is day i + 1, the offset Load and StoreSettings use.
      if (day == 1 || day == 21 || day == 31) suffix = "st";
      else if (day == 2 || day == 22) suffix = "nd";
      else if (day == 3 || day == 23) suffix = "rd";
      text += suffix;
    }
    items.push_back(std::move(text));
  }
  return items;
}

std::string EmailCaption(const std::string& smtpAddr) {
  std::string caption = T("Send email");
  if (!smtpAddr.empty()) caption += " \xE2\x86\x92 " + smtpAddr;
  return caption;
}

int SchemeIndex(const std::vector<std::string>& names, const std::string& name) {
  // Works on a copy and changes A to Z alone, so the bytes of letters outside ASCII must match
  // exactly.
  const auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string wanted = lower(name);
  for (size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]) == wanted) return static_cast<int>(i);
  return 0;
}

// Case counts here, unlike in SchemeIndex. An empty list also gives 0, so the caller cannot tell a
// missing name from a match on the first item.
int FontIndex(const std::vector<std::string>& names, const std::string& name) {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? 0 : static_cast<int>(found - names.begin());
}

int NetSelectionIndex(uint8_t netSelection) { return netSelection <= 1 ? netSelection : -1; }

void OpenManual(const std::string& address) {
  if (address.empty()) {
    ShowInfoMessage(T("No manual address is configured."));
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

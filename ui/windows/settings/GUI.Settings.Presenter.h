#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core.Colors.h"

class TAdapterItemEx;
class TAdapterList;
class TBrimletDB;
class TClock;
class THourGrid;
struct TAutoReport;
class TAutoReports;
struct TSettings;

// A list whose item index maps to a stored value. Stored values outside the table select nothing.
class TIndexMap final {
public:
  constexpr explicit TIndexMap(std::initializer_list<uint8_t> values) : FCount(values.size()) {
    size_t i = 0;
    for (const uint8_t value : values) FValues[i++] = value;
  }
  // -1 when the value is not in the table.
  [[nodiscard]] int IndexOf(int value) const;
  // The value of item index; fallback for -1 or an index outside the table.
  [[nodiscard]] uint8_t ValueAt(int index, uint8_t fallback) const;
  [[nodiscard]] int Count() const { return static_cast<int>(FCount); }

private:
  std::array<uint8_t, 16> FValues{};
  size_t FCount;
};

// "Automatic", "Terabyte", "Gigabyte", "Megabyte", "Kilobyte", "Byte".
inline constexpr TIndexMap kVolumeUnitMap{0, 5, 1, 2, 3, 4};
// "Applications" stands after the five period items but is stored as 10.
inline constexpr TIndexMap kTrayClickMap{0, 1, 2, 3, 4, 10, 5, 6, 7, 8, 9};
// "All traffic", "Peak", "Off-peak".
inline constexpr TIndexMap kNotifyHoursMap{2, 0, 1};

// The alert's action boxes, as bits of NotifyActions.
namespace NotifyAction {
inline constexpr uint8_t kMessage = 0x01;
inline constexpr uint8_t kExec = 0x02;
inline constexpr uint8_t kShutdown = 0x04;
inline constexpr uint8_t kGraph = 0x08;
inline constexpr uint8_t kEmail = 0x10;
}  // namespace NotifyAction

// What the settings window's controls show. Indices are item indices (-1: nothing selected); the
// presenter maps them to and from the stored values.
struct TSettingsForm {
  // Main
  bool DarkMode = false;
  bool AutoCheck = false;
  int VolumeUnit = -1;
  int DisplayFormat = -1;
  int TrayClick = -1;
  int TrayHover = -1;
  uint16_t GraphHotkey = 0;
  uint16_t UsageHotkey = 0;
  int TrackMode = -1;  // 0 adapter radio button, 1 applications, -1 neither
  std::vector<TAdapterItemEx*> Monitored;  // the monitored list's adapters
  // Advanced
  TColor OnPeakColor = 0, OffPeakColor = 0, IgnoreColor = 0;
  int WeekStarts = -1;
  int MonthStarts = -1;
  bool PeerSync = false;
  // Graph
  bool AlwaysOnTop = false;
  bool GraphTitleBar = false;
  bool EnableOpacity = false;
  int GraphOpacity = 0;
  bool DisplayAnibars = false;
  int DisplayOrder = -1;
  int DisplayUnit = -1;
  int GraphType = -1;
  int GraphIconKind = -1;
  bool LeftToRight = false, LogScale = false, MinuteTicks = false, FixedScale = false;
  std::string MaxRate;
  int FixedRateUnit = -1;
  std::string FontName;
  int FontSize = 0;
  // Graph colours
  std::string ColorScheme;
  TColor BackColor = 0, RecvColor = 0, SendColor = 0, TextColor = 0, GradientColor = 0;
  bool EnableGradient = false;
  bool Transparent = false;
  bool EnableBackImage = false;
  std::string BackImageFileName;
  int LineSize = 1;
  // Notifications
  bool NotificationEnabled = false;
  int NotifyCondition = -1;
  int NotifyComparison = -1;
  uint32_t NotifySizeValue = 0;
  int NotifySizeUnit = -1;
  uint32_t NotifyTimeValue = 0;
  int NotifyTimeUnit = -1;
  int NotifyTraffic = -1;
  uint8_t NotifyActions = 0;  // NotifyAction bits of the ticked boxes
  std::string NotifyExecFile;
  int NotifyShutdown = -1;
};

// What the desktop offers, asked once when the window opens.
struct TSettingsPlatform {
  bool ProcessCollectorAvailable = false;
  bool UserIsAdmin = false;
  bool DarkModeSupported = false;
  bool Compositing = false;  // translucent windows are blended
  bool HotKeysSupported = false;
  [[nodiscard]] static TSettingsPlatform Current();
};

// Which controls the window enables for the form's state.
struct TSettingsEnables {
  bool MaxRate = false;             // and the fixed-rate unit
  bool NotifyGroups = false;        // both notification group boxes and their input controls
  bool NotifyExecCheck = false;     // "Run"
  bool NotifyExecFile = false;
  bool NotifyEmailButton = false;
  bool NotifyShutdownCombo = false;
  bool ProcessMode = false;
  bool DarkMode = false;
  bool Transparent = false;
  bool HotKeys = false;
  bool MonitoredList = false;       // and the adapter dialog's action
};

// The rules of the settings window, without widgets: loading the form from the settings, storing it
// back, the enabling rules and the immediate actions (graph positions, automatic reports).
// Main thread only.
class TSettingsPresenter final {
public:
  TSettingsPresenter(TBrimletDB& db, TSettings& settings, TAdapterList& adapters, TAutoReports& reports,
                     const TClock& clock, TSettingsPlatform platform);

  [[nodiscard]] const TSettingsPlatform& Platform() const { return FPlatform; }

  // The controls' state for the current settings. Font and scheme names are taken as stored; the
  // window matches them against its lists. Monitored: the active adapters but the applications one.
  [[nodiscard]] TSettingsForm Load() const;
  [[nodiscard]] std::vector<TAdapterItemEx*> MonitoredAdapters() const;

  [[nodiscard]] TSettingsEnables Enables(const TSettingsForm& form) const;

  // The graph's fields of form into settings; an enumeration with nothing selected keeps its field.
  static void StoreGraphSettings(const TSettingsForm& form, TSettings& settings);
  // OK and Apply: the tariff hours, then every setting in memory (the dark-mode notice first, once),
  // the adapters' active flags by the mode (saved at once), and the open graph windows. The caller
  // saves the settings and applies them.
  void StoreSettings(const TSettingsForm& form, const THourGrid& hours);

  // Hides every graph window, forgets their places and sizes, and shows the active adapters' again.
  void ResetGraphPositions();

  // The rows of the reports list, in list order.
  [[nodiscard]] size_t ReportCount() const;
  [[nodiscard]] TAutoReport& Report(size_t row) const;
  [[nodiscard]] std::array<std::string, 5> ReportTexts(const TAutoReport& report) const;
  // A new report named by a fresh GUID is shown to edit; on true it is listed and saved.
  bool AddReport(const std::function<bool(TAutoReport&)>& edit);
  bool UpdateReport(TAutoReport& report, const std::function<bool(TAutoReport&)>& edit);
  // Deletes its row; only a report that had one leaves the list. True when it left.
  bool DeleteReport(const TAutoReport& report);
  // Runs the report now and tells the user how it went.
  void TestReport(TAutoReport& report);

private:
  void ApplyAdapterSelection(uint8_t trackMode, const std::vector<TAdapterItemEx*>& monitored);

  TBrimletDB& FDB;
  TSettings& FSettings;
  TAdapterList& FAdapters;
  TAutoReports& FReports;
  const TClock& FClock;
  TSettingsPlatform FPlatform;
};

// "Automatic" and the three fixed rate units, bits or bytes per second, translated.
[[nodiscard]] std::array<std::string, 4> DisplayFormatItems(int displayUnit);
// "1st" .. "31st" in English, plain numbers in any other language.
[[nodiscard]] std::vector<std::string> MonthDayItems(const std::string& languageName);
// "Send email", and " → address" when there is one.
[[nodiscard]] std::string EmailCaption(const std::string& smtpAddr);
// The item whose text equals name, ASCII case ignored; 0 when there is none.
[[nodiscard]] int SchemeIndex(const std::vector<std::string>& names, const std::string& name);
// The item whose text equals name; 0 ("default") when there is none.
[[nodiscard]] int FontIndex(const std::vector<std::string>& names, const std::string& name);
// The radio item of NetSelection: 0 or 1, -1 for any other value.
[[nodiscard]] int NetSelectionIndex(uint8_t netSelection);
// The manual page in the browser; tells the user when no address is configured.
void OpenManual(const std::string& address);

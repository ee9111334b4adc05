#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core.Colors.h"
#include "Core.DateTime.h"
#include "Core.Formatter.h"
#include "Core.Periods.h"

class TSQLiteDBEx;

// Advanced settings, edited only in the hidden-settings dialog.
struct THidden {
  bool SmoothGraph = false;
  uint32_t MeanSamples = 0;      // seconds averaged by every displayed rate
  int32_t NumberOfDecimals = 0;  // decimals of rates; 0 for the automatic rule
  bool ThousandSeparator = false;
  uint8_t VolumeMult = 0;  // 0 divides amounts by 1024, 1 by 1000
  bool OriginAxis = false;
  int32_t GraphDataPeriod = 0;  // traffic log period in seconds
  std::string GraphDataFile;    // traffic log file; empty for none
  std::string CustomRanges;     // custom LAN address ranges

  bool operator==(const THidden&) const = default;
};

// The user's traffic quota (Core.Quota evaluates it). Values outside the ranges below are read as
// the nearest valid one.
struct TQuotaDefinition {
  uint8_t Kind = 0;     // 0 daily, 1 weekly, 2 monthly, 3 the last SlidingWindowHours hours
  uint8_t Hours = 0;    // 0 flat rate, 1 separate peak and off-peak allowances
  uint8_t Traffic = 0;  // 0 all traffic, 1 received only, 2 sent only
  uint8_t Unit = 0;     // unit of the allowances: 0 MB, 1 GB, 2 TB
  uint32_t OffPeakAllowance = 0;  // in Unit; used only when Hours is 1
  uint32_t OnPeakAllowance = 0;   // in Unit; the whole allowance of a flat quota

  bool operator==(const TQuotaDefinition&) const = default;
};

// Default ping targets of the uptime log: three public IPv4 and three IPv6 resolvers that answer
// ICMP echo, in the order pinged.
inline constexpr const char* kDefaultUptimeHosts =
    "1.1.1.1 8.8.8.8 9.9.9.9 2606:4700:4700::1111 2001:4860:4860::8888 2620:fe::fe";

// What the defaults of some keys depend on.
struct TSystemTraits {
  bool IsDarkTheme = false;
  int FirstDayOfWeek = 1;  // 1 Monday .. 7 Sunday
  int DpiX = 96;
  int DpiY = 96;
  // The desktop's theme and week start (dpi stays 96; the shell sets the screen's).
  [[nodiscard]] static TSystemTraits FromSystem();
};

// All user settings. A fresh object holds zeros, false and empty texts; Load puts the stored
// values or the defaults in. The singleton (Settings) belongs to the main thread: it alone reads and
// writes it. Other threads read SettingsSnapshot, which Load and Save of the singleton refresh.
struct TSettings final {
  bool DarkMode = false;
  bool MenuBar = false;
  bool UseDock = false;
  bool TaskBar = false;
  std::string TaskMonitor;
  bool Transparent = false;
  int32_t TaskWidth = 0;
  int32_t TaskHeight = 0;
  uint8_t TaskAnchor = 0;  // 1 left, 2 right
  TColor IgnoreColor = 0;
  TColor OnPeakColor = 0;
  TColor OffPeakColor = 0;
  uint16_t GraphHotkey = 0;  // shortcut code, 0 for none
  uint16_t UsageHotkey = 0;
  bool ClickThrough = false;
  int32_t GraphOpacity = 0;  // percent
  bool GraphTitleBar = false;
  bool EnableOpacity = false;
  bool DisplayAnibars = false;
  bool AlwaysOnTop = false;
  bool GraphIconShow = false;
  uint8_t GraphIconKind = 0;
  uint8_t DisplayOrder = 0;  // 0 received first, 1 sent first
  uint8_t LineType = 0;      // 0 histogram, 1 polyline, 2 numeric, 3 columns
  bool LeftToRight = false;
  bool LogScale = false;
  bool MinuteTicks = false;
  bool FixedScale = false;
  uint8_t FixedScaleUnit = 0;  // 0 KB, 1 MB, 2 kbit, 3 Mbit
  uint32_t FixedScaleValue = 0;
  uint8_t DisplayUnit = 0;  // 0 bytes per second, 1 bits per second
  std::string FontName;
  int32_t FontSize = 0;
  std::string ColorScheme;
  TColor BackColor = 0;
  TColor RecvColor = 0;
  TColor SendColor = 0;
  TColor TextColor = 0;
  bool EnableGradient = false;
  TColor GradientColor = 0;
  bool EnableBackImage = false;
  std::string BackImageFileName;
  int32_t GraphLineStep = 0;
  int32_t WeekStartsOn = 0;   // 1 Monday .. 7 Sunday
  int32_t MonthStartsOn = 0;  // first day of the accounting month, 1..31
  bool ShowUsageChart = false;
  uint8_t GeneralLeftPane = 0;
  uint8_t GeneralRightPane = 0;
  int32_t SlidingWindowHours = 0;
  TDateTime CustomDateFrom = 0;
  TDateTime CustomDateTo = 0;
  uint8_t TrackMode = 0;  // 0 adapters or a router, 1 applications
  uint8_t TrayClick = 0;
  uint8_t TrayHover = 0;
  bool GraphToolbar = false;
  bool EnableUptime = false;
  bool EnablePeerSync = false;
  uint8_t NetSelection = 0;
  uint8_t DisplayFormat = 0;  // rates: 0 automatic, 1 KB/kbit, 2 MB/Mbit, 3 GB/Gbit
  uint8_t VolumeUnit = 0;     // amounts: 0 automatic, 1 GB, 2 MB, 3 KB, 4 bytes, 5 TB
  std::string UserPass;       // salted hash of the application password; empty for none
  bool EnableAutoSpeedTest = false;
  int32_t AutoSpeedTestMinutes = 0;
  bool EnableUpdateAutoCheck = false;
  TDateTime UpdateLastAutoCheck = 0;  // whole day
  TQuotaDefinition Quota;
  bool QuotaNotifyEnabled = false;
  int32_t QuotaNotifyThreshold = 0;  // percent
  uint8_t QuotaReminderType = 0;
  TDateTime QuotaNextNotify = 0;
  bool NotificationEnabled = false;
  uint8_t NotifyCondition = 0;
  uint8_t NotifyComparison = 0;  // 0 more than, 1 less than
  uint8_t NotifySizeUnit = 0;    // 0 KB, 1 MB, 2 GB
  uint32_t NotifySizeValue = 0;
  uint8_t NotifyTimeUnit = 0;  // 0 seconds, 1 minutes, 2 hours
  uint32_t NotifyTimeValue = 0;
  uint8_t NotifyHours = 0;    // 0 peak, 1 off-peak, 2 all counted hours
  uint8_t NotifyActions = 0;  // bits: 1 message, 2 run, 4 shut down, 8 graph, 16 e-mail
  std::string NotifyExecFile;
  uint8_t NotifyShutdown = 0;  // 0 power off, 1 hibernate, 2 stand by, 3 restart
  std::string SmtpHost;
  std::string SmtpAddr;
  std::string SmtpUser;
  std::string SmtpPass;  // clear in memory, sealed in the database
  bool SmtpAuto = false;
  uint8_t SmtpConn = 0;
  // The built-in relay's account; nothing is built in, so the relay works only once these are set.
  std::string SmtpRelayHost;  // host[:port], port 587 by default; always STARTTLS
  std::string SmtpRelayUser;
  std::string SmtpRelayKey;  // clear in memory, sealed in the database
  std::string SmtpRelaySender;
  // Addresses of outside services; empty where none is configured.
  std::string UpdateVersionURL;   // the version file of the update check
  std::string UpdateDownloadURL;  // the download page
  std::string ProductWebPage;
  std::string ManualURL;  // the online manual that "Help" opens
  std::string SearchWebURL;  // the search site that "Search Web" asks: its address, "/search?q=" follows
  std::string UptimeHosts;  // ping targets of the uptime log, separated by blanks
  std::string SpeedTestURL;       // base address of the speed-test service; empty: none configured
  std::string SpeedTestPingHost;  // IPv4 address the speed test pings
  THidden Hidden;

  // Reads every key from CONFIG under the database lock; a missing or NULL row, or a value that
  // does not read as the key's kind, gives the key's default. Selects the stored language in
  // Language(). Throws what the database layer throws; keys read before the
  // failure keep their new values, the others their old ones.
  void Load(TSQLiteDBEx& db, const TSystemTraits& traits);
  // Writes every key in one transaction under the database lock; on failure nothing of this save
  // is stored and the error propagates. Rows of other keys stay untouched. Secrets are sealed with
  // the key file in the data folder.
  void Save(TSQLiteDBEx& db) const;

  // Stores the salted hash of password (empty removes the password).
  void SetUserPassword(std::string_view password);
  [[nodiscard]] bool HasUserPassword() const { return !UserPass.empty(); }
  // Compares in constant time; true when no password is set.
  [[nodiscard]] bool CheckUserPassword(std::string_view password) const;

  // The fixed Y-axis maximum in the current rate unit, 0 when FixedScale is off.
  [[nodiscard]] uint64_t GetFixedScale() const;
  // The fixed Y-axis maximum in bytes per second, whatever FixedScale says.
  [[nodiscard]] uint64_t GetFixedScaleBytes() const;
  // ::GetPeriodRange with WeekStartsOn and MonthStartsOn, for date (0 for today); yesterday is
  // always the day before today.
  [[nodiscard]] TPeriodRange GetPeriodRange(uint8_t kind, TDateTime date = 0) const;

  // The fields the formatter reads.
  [[nodiscard]] TFormatOptions FormatOptions() const;

  // The CONFIG keys in the order Load reads them.
  [[nodiscard]] static std::vector<std::string_view> ParamNames();

  bool operator==(const TSettings&) const = default;
};

// A formatter that reads settings at every call; settings must outlive it.
[[nodiscard]] TFormatter FormatterOf(const TSettings& settings);

// The program's settings, created on first use on the main thread.
[[nodiscard]] TSettings& Settings();
// A copy of the singleton as of its last Load or Save; safe on any thread, never null.
[[nodiscard]] std::shared_ptr<const TSettings> SettingsSnapshot();
// The main thread's formatter, over Settings().
[[nodiscard]] TFormatter& Formatter();
// GetVolumeBase of Settings().
[[nodiscard]] uint64_t GetVolumeBase();

/*
 * Moves the settings between memory and the CONFIG table, one row for each key. The table kParams
 * ties a key to its kind, field and default; Load walks it through ReadParam, Convert and Store,
 * and Save walks it through Fetch and WriteParam. The main thread edits the object from
 * Settings(), while other threads take the unchanging copy from SettingsSnapshot. That copy is
 * replaced only at the end of a Load or Save of the singleton, so an edited field stays unseen by
 * them until then.
 */
#include "Core.Settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>

#include "Core.Format.h"
#include "Core.Lang.h"
#include "Core.Secrets.h"
#include "General.SQLiteDB.h"
#include "OSUtil.h"

namespace {

// Stays null until the first call of Settings(). Comparing with it keeps other TSettings objects
// from being published when they load or save.
TSettings* gSettings = nullptr;  // the singleton once created

std::mutex gSnapshotLock;  // guards gSnapshot
// Starts with the default settings, so a thread that asks before the first Load still gets an
// object and not null.
std::shared_ptr<const TSettings> gSnapshot = std::make_shared<const TSettings>();

// The copy is made before the lock is taken, so readers wait only for a pointer swap. A reader
// that holds the old snapshot keeps it alive through its own shared_ptr.
void PublishIfSingleton(const TSettings& settings) {
  if (&settings != gSettings) return;
  auto copy = std::make_shared<const TSettings>(settings);
  std::lock_guard lock(gSnapshotLock);
  gSnapshot = std::move(copy);
}

// How a key is stored in CONFIG.PARAM_VALUE.
enum class TParamKind {
  Bool,       // INTEGER 0 or 1
  Int,        // INTEGER, read as 32 bits (narrower fields keep the low bits)
  UInt32,     // INTEGER, read as 64 bits
  Color,      // INTEGER $00BBGGRR
  Text,       // TEXT; empty as NULL
  DateTime,   // TEXT "yyyy-mm-dd", or "yyyy-mm-dd hh:nn:ss" with a time of day
  DayNumber,  // INTEGER whole days since 1899-12-30
  Password,   // TEXT salted hash; a stored clear text is hashed on reading
  Secret,     // TEXT sealed with the key file; a value that does not open is read as clear text
};

// A value in the representation of its kind: Int for Booleans, integers and colours, Real for
// dates, Text for texts.
struct TParamValue {
  // The constructors convert implicitly, but a plain int fits the first three equally well and
  // does not compile. Callers must name bool, int64_t or double, as the macros below do.
  TParamValue(bool value) : Int(value) {}
  TParamValue(int64_t value) : Int(value) {}
  TParamValue(double value) : Real(value) {}
  TParamValue(std::string value) : Text(std::move(value)) {}

  int64_t Int = 0;
  double Real = 0;
  std::string Text;
};
using TFieldRef = std::variant<bool*, uint8_t*, uint16_t*, int32_t*, uint32_t*, TDateTime*, std::string*>;

// Everything a key may live in or depend on while loading and saving.
struct TParamContext {
  // Not const, because the accessors hand out pointers through which Load writes.
  TSettings& S;
  // The language is not a member of TSettings, so its key is read into this string and then passed
  // on to Language().
  std::string Lang;  // CurrLang
  const TSystemTraits& Traits;
};

// Field and Default are plain function pointers, so they can capture nothing and take all they
// need from the context. Default runs while loading and sees the keys stored so far.
struct TParamDef {
  std::string_view Name;
  TParamKind Kind;
  TFieldRef (*Field)(TParamContext&);
  TParamValue (*Default)(const TParamContext&);
};

// Reads S.ColorScheme, so that key must stand before each colour whose default comes from here.
const TColorScheme& SchemeOf(const TParamContext& c) {
  // An unknown scheme name falls back to the theme's default scheme.
  const TColorScheme* scheme = ColorSchemes().Find(c.S.ColorScheme);
  // The default name must be one that ColorSchemes() holds, since its result is followed directly.
  return scheme ? *scheme : *ColorSchemes().Find(DefaultColorSchemeName(c.Traits.IsDarkTheme));
}

// 96 dots per inch is the unscaled size: 120 at 144 dpi becomes 180.
int64_t ScaleToDpi(int value, int dpi) { return std::lround(value * dpi / 96.0); }

// field is a path within the context, such as S.DarkMode. def lands inside a lambda, so it may use
// c and is worked out at each call, which lets dates and scheme colours be current when Load runs.
#define BRIMLET_PARAM(name, kind, field, type, def)                       \
  TParamDef {                                                              \
    name, TParamKind::kind, [](TParamContext& c) -> TFieldRef { return &c.field; }, \
        []([[maybe_unused]] const TParamContext& c) -> TParamValue { return type(def); } \
  }
// Each shorthand pairs a kind with the TParamValue constructor that fills the member Store will
// read for it. A mismatch, such as a date passed as an integer, would compile and store 0.
#define P_BOOL(name, field, def) BRIMLET_PARAM(name, Bool, field, bool, def)
#define P_INT(name, field, def) BRIMLET_PARAM(name, Int, field, int64_t, def)
#define P_UINT(name, field, def) BRIMLET_PARAM(name, UInt32, field, int64_t, def)
#define P_COLOR(name, field, def) BRIMLET_PARAM(name, Color, field, int64_t, def)
#define P_TEXT(name, field, def) BRIMLET_PARAM(name, Text, field, std::string, def)
#define P_DATE(name, field, def) BRIMLET_PARAM(name, DateTime, field, double, def)

// The keys in the order Load reads them; defaults that depend on other keys come after those.
const TParamDef kParams[] = {
    P_TEXT("CurrLang", Lang, "English"),
    P_BOOL("DarkMode", S.DarkMode, c.Traits.IsDarkTheme),
    P_BOOL("MenuBar", S.MenuBar, false),
    P_BOOL("UseDock", S.UseDock, true),
    P_BOOL("TaskBar", S.TaskBar, true),
    P_TEXT("TaskMonitor", S.TaskMonitor, ""),
    P_BOOL("Transparent", S.Transparent, true),
    P_INT("TaskWidth", S.TaskWidth, ScaleToDpi(120, c.Traits.DpiX)),
    P_INT("TaskHeight", S.TaskHeight, ScaleToDpi(60, c.Traits.DpiY)),
    P_INT("TaskAnchor", S.TaskAnchor, 2),
    P_COLOR("IgnoreColor", S.IgnoreColor, RGB(180, 180, 220)),
    P_COLOR("OnPeakColor", S.OnPeakColor, RGB(250, 220, 110)),
    P_COLOR("OffPeakColor", S.OffPeakColor, RGB(150, 220, 100)),
    P_INT("GraphHotkey", S.GraphHotkey, 0),
    P_INT("UsageHotkey", S.UsageHotkey, 0),
    P_BOOL("ClickThrough", S.ClickThrough, false),
    P_INT("GraphOpacity", S.GraphOpacity, 50),
    P_BOOL("GraphTitleBar", S.GraphTitleBar, true),
    P_BOOL("EnableOpacity", S.EnableOpacity, false),
    P_BOOL("DisplayAnibars", S.DisplayAnibars, false),
    P_BOOL("AlwaysOnTop", S.AlwaysOnTop, true),
    P_BOOL("GraphIconShow", S.GraphIconShow, false),
    P_INT("GraphIconKind", S.GraphIconKind, 0),
    P_INT("DisplayOrder", S.DisplayOrder, 1),
    P_INT("LineType", S.LineType, 1),
    P_BOOL("LeftToRight", S.LeftToRight, false),
    P_BOOL("LogScale", S.LogScale, false),
    P_BOOL("MinuteTicks", S.MinuteTicks, false),
    P_BOOL("FixedScale", S.FixedScale, false),
    P_INT("FixedScaleUnit", S.FixedScaleUnit, 3),
    P_UINT("FixedScaleValue", S.FixedScaleValue, 0),
    P_INT("DisplayUnit", S.DisplayUnit, 1),
    P_TEXT("FontName", S.FontName, "default"),
    P_INT("FontSize", S.FontSize, 0),
    P_TEXT("ColorScheme", S.ColorScheme, DefaultColorSchemeName(c.Traits.IsDarkTheme)),
    P_COLOR("BackColor", S.BackColor, SchemeOf(c).Back),
    P_COLOR("RecvColor", S.RecvColor, SchemeOf(c).Recv),
    P_COLOR("SendColor", S.SendColor, SchemeOf(c).Send),
    P_COLOR("TextColor", S.TextColor, SchemeOf(c).Text),
    P_BOOL("EnableGradient", S.EnableGradient, true),
    P_COLOR("GradientColor", S.GradientColor, GetGradientColor(c.S.BackColor)),
    P_BOOL("EnableBackImage", S.EnableBackImage, false),
    P_TEXT("BackImageFileName", S.BackImageFileName, ""),
    P_INT("GraphLineStep", S.GraphLineStep, 1),
    P_INT("WeekStartsOn", S.WeekStartsOn, c.Traits.FirstDayOfWeek),
    P_INT("MonthStartsOn", S.MonthStartsOn, 1),
    P_BOOL("ShowUsageChart", S.ShowUsageChart, false),
    P_INT("GeneralLeftPane", S.GeneralLeftPane, 0),
    P_INT("GeneralRightPane", S.GeneralRightPane, 5),
    P_INT("SlidingWindowHours", S.SlidingWindowHours, 24),
    P_DATE("CustomDateFrom", S.CustomDateFrom, Date()),
    P_DATE("CustomDateTo", S.CustomDateTo, Date()),
    P_INT("TrackMode", S.TrackMode, 0),
    P_INT("TrayClick", S.TrayClick, 0),
    P_INT("TrayHover", S.TrayHover, 0),
    P_BOOL("GraphToolbar", S.GraphToolbar, true),
    P_BOOL("EnableUptime", S.EnableUptime, false),
    P_BOOL("EnablePeerSync", S.EnablePeerSync, false),
    P_INT("NetSelection", S.NetSelection, 0),
    P_INT("DisplayFormat", S.DisplayFormat, 2),
    P_INT("VolumeUnit", S.VolumeUnit, 0),
    BRIMLET_PARAM("UserPass", Password, S.UserPass, std::string, ""),
    P_BOOL("EnableAutoSpeedTest", S.EnableAutoSpeedTest, false),
    P_INT("AutoSpeedTestMinutes", S.AutoSpeedTestMinutes, 60),
    P_BOOL("EnableUpdateAutoCheck", S.EnableUpdateAutoCheck, false),
    BRIMLET_PARAM("UpdateLastAutoCheck", DayNumber, S.UpdateLastAutoCheck, double, Date()),
    P_INT("QuotaKind", S.Quota.Kind, 0),
    P_INT("QuotaHours", S.Quota.Hours, 0),
    P_INT("QuotaTraffic", S.Quota.Traffic, 0),
    P_INT("QuotaUnit", S.Quota.Unit, 0),
    P_UINT("QuotaOnPeakAllowance", S.Quota.OnPeakAllowance, 0),
    P_UINT("QuotaOffPeakAllowance", S.Quota.OffPeakAllowance, 0),
    P_BOOL("QuotaNotifyEnabled", S.QuotaNotifyEnabled, false),
    P_INT("QuotaNotifyThreshold", S.QuotaNotifyThreshold, 75),
    P_INT("QuotaReminderType", S.QuotaReminderType, 1),
    P_DATE("QuotaNextNotify", S.QuotaNextNotify, Now()),
    P_BOOL("NotificationEnabled", S.NotificationEnabled, false),
    P_INT("NotifyCondition", S.NotifyCondition, 0),
    P_INT("NotifyComparison", S.NotifyComparison, 0),
    P_INT("NotifySizeUnit", S.NotifySizeUnit, 0),
    P_UINT("NotifySizeValue", S.NotifySizeValue, 0),
    P_INT("NotifyTimeUnit", S.NotifyTimeUnit, 0),
    P_UINT("NotifyTimeValue", S.NotifyTimeValue, 0),
    P_INT("NotifyHours", S.NotifyHours, 2),
    P_INT("NotifyActions", S.NotifyActions, 0),
    P_TEXT("NotifyExecFile", S.NotifyExecFile, ""),
    P_INT("NotifyShutdown", S.NotifyShutdown, 0),
    P_TEXT("SmtpHost", S.SmtpHost, ""),
    P_TEXT("SmtpAddr", S.SmtpAddr, ""),
    P_TEXT("SmtpUser", S.SmtpUser, ""),
    BRIMLET_PARAM("SmtpPass", Secret, S.SmtpPass, std::string, ""),
    P_BOOL("SmtpAuto", S.SmtpAuto, true),
    P_INT("SmtpConn", S.SmtpConn, 0),
    P_TEXT("SmtpRelayHost", S.SmtpRelayHost, ""),
    P_TEXT("SmtpRelayUser", S.SmtpRelayUser, ""),
    BRIMLET_PARAM("SmtpRelayKey", Secret, S.SmtpRelayKey, std::string, ""),
    P_TEXT("SmtpRelaySender", S.SmtpRelaySender, ""),
    P_TEXT("UpdateVersionURL", S.UpdateVersionURL, ""),
    P_TEXT("UpdateDownloadURL", S.UpdateDownloadURL, ""),
    P_TEXT("ProductWebPage", S.ProductWebPage, ""),
    P_TEXT("ManualURL", S.ManualURL, ""),
    P_TEXT("SearchWebURL", S.SearchWebURL, ""),
    P_TEXT("UptimeHosts", S.UptimeHosts, kDefaultUptimeHosts),
    P_TEXT("SpeedTestURL", S.SpeedTestURL, ""),
    P_TEXT("SpeedTestPingHost", S.SpeedTestPingHost, "1.1.1.1"),
    P_BOOL("ThousandSeparator", S.Hidden.ThousandSeparator, true),
    P_INT("NumberOfDecimals", S.Hidden.NumberOfDecimals, 0),
    P_INT("VolumeMult", S.Hidden.VolumeMult, 0),
    P_UINT("MeanSamples", S.Hidden.MeanSamples, 5),
    P_BOOL("SmoothGraph", S.Hidden.SmoothGraph, true),
    P_BOOL("OriginAxis", S.Hidden.OriginAxis, true),
    P_TEXT("GraphDataFile", S.Hidden.GraphDataFile, ""),
    P_INT("GraphDataPeriod", S.Hidden.GraphDataPeriod, 1),
    P_TEXT("CustomRanges", S.Hidden.CustomRanges, ""),
};

#undef P_BOOL
#undef P_INT
#undef P_UINT
#undef P_COLOR
#undef P_TEXT
#undef P_DATE
#undef BRIMLET_PARAM

// An integer or a real stored in a VARIANT column, read back through its text; nothing for other text.
std::optional<int64_t> ParseNumber(const std::string& text) {
  // Whole numbers are tried first, because a double holds only 53 bits and would round large ones.
  // Both attempts must use up the entire text: "3.7" fails the first and gives 3 by the second,
  // while "12a" fails both.
  const char* end = text.data() + text.size();
  int64_t whole = 0;
  if (const auto r = std::from_chars(text.data(), end, whole); r.ec == std::errc() && r.ptr == end) return whole;
  double real = 0;
  // The limit lies just below the largest int64_t, so the cast stays defined.
  if (const auto r = std::from_chars(text.data(), end, real); r.ec == std::errc() && r.ptr == end &&
                                                              std::isfinite(real) && std::fabs(real) < 9.2e18)
    return static_cast<int64_t>(real);
  return std::nullopt;
}

// The stored text as the kind's value, or nothing when it does not read as that kind.
std::optional<TParamValue> Convert(TParamKind kind, std::string text, const TSecretBox& box) {
  switch (kind) {
    case TParamKind::Bool:
      if (const auto n = ParseNumber(text)) return TParamValue(*n != 0);
      return std::nullopt;
    // A stored 4294967295 therefore reads as -1.
    case TParamKind::Int:
    case TParamKind::Color:
      // 32 bits, as the database layer reads an INTEGER into a 32-bit field.
      if (const auto n = ParseNumber(text)) return TParamValue(int64_t{static_cast<int32_t>(*n)});
      return std::nullopt;
    case TParamKind::UInt32:
    // Shares the parsing with UInt32 but ends up in Real, because its field is a date.
    case TParamKind::DayNumber:
      if (const auto n = ParseNumber(text))
        return kind == TParamKind::DayNumber ? TParamValue(static_cast<double>(*n)) : TParamValue(*n);
      return std::nullopt;
    case TParamKind::DateTime:
      // Text that is not a date counts as unreadable, so the key gets its default instead of
      // ending the whole load.
      try {
        return TParamValue(DbTextToDateTime(text));
      } catch (const std::invalid_argument&) {
        return std::nullopt;
      }
    case TParamKind::Text:
      return TParamValue(std::move(text));
    case TParamKind::Password:
      // A clear text is hashed in memory only; the row changes with the next Save. No password is
      // stored as NULL, which ReadParam never passes here.
      return TParamValue(IsPasswordHash(text) ? std::move(text) : HashPassword(text));
    case TParamKind::Secret:
      // Text that was never sealed passes through unchanged, and the next Save writes it sealed.
      if (auto secret = box.Open(text)) return TParamValue(std::move(*secret));
      return TParamValue(std::move(text));
  }
  return std::nullopt;
}

// The type of the field, not the kind of the key, picks the member that is read. Narrow fields
// wrap without an error: 300 stored into a uint8_t gives 44.
void Store(const TFieldRef& field, const TParamValue& value) {
  std::visit(
      [&value](auto* target) {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, bool>)
          *target = value.Int != 0;
        else if constexpr (std::is_same_v<T, TDateTime>)
          *target = value.Real;
        else if constexpr (std::is_same_v<T, std::string>)
          *target = value.Text;
        else
          *target = static_cast<T>(value.Int);  // the low bits
      },
      field);
}

// The reverse of Store. Integers widen to 64 bits, so a uint32_t above 2^31 stays positive on its
// way to WriteParam.
TParamValue Fetch(const TFieldRef& field) {
  return std::visit(
      [](auto* source) -> TParamValue {
        using T = std::remove_pointer_t<decltype(source)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, TDateTime> || std::is_same_v<T, std::string>)
          return TParamValue(*source);
        else
          return TParamValue(static_cast<int64_t>(*source));
      },
      field);
}

// Needs the SELECT that Load has prepared on db, with the key name as parameter 1. A missing row,
// a NULL and a value Convert rejects all end in fallback, so one damaged row costs only its own
// key.
TParamValue ReadParam(TSQLiteDBEx& db, const TParamDef& def, const TParamValue& fallback, const TSecretBox& box) {
  db.BindText(1, def.Name);
  std::optional<TParamValue> value;
  if (db.Step() && !db.IsNull(0)) value = Convert(def.Kind, db.GetText(0), box);
  // Comes after the text has been taken from the row and before the next key is bound, since
  // SQLite refuses to bind a statement that is still running.
  db.Reset();
  return value ? std::move(*value) : fallback;
}

// Needs the INSERT that Save has prepared, with name and value as parameters 1 and 2. Each kind
// writes the form that Convert reads back.
void WriteParam(TSQLiteDBEx& db, const TParamDef& def, const TParamValue& value, const TSecretBox& box) {
  db.BindText(1, def.Name);
  switch (def.Kind) {
    case TParamKind::Bool:
      db.BindInt(2, value.Int != 0 ? 1 : 0);
      break;
    case TParamKind::Int:
      db.BindInt(2, static_cast<int32_t>(value.Int));
      break;
    case TParamKind::UInt32:
    // Bound as 64 bits, so a UInt32 value above 2^31 is not stored as a negative number.
    case TParamKind::Color:
      db.BindInt64(2, value.Int);
      break;
    case TParamKind::DateTime: {
      const TDateTime date = value.Real;
      // Midnight is written as a date alone; both forms are read back by DbTextToDateTime.
      db.BindText(2, TimeOf(date) == 0 ? DateToDbText(date) : DateTimeToDbText(date));
      break;
    }
    case TParamKind::DayNumber:
      db.BindInt64(2, DayNumber(value.Real));
      break;
    case TParamKind::Text:
    case TParamKind::Password:
    case TParamKind::Secret: {
      const std::string& text = value.Text;
      // A NULL gives the default on the next Load, so an emptied FontName comes back as "default".
      // Testing here also keeps Seal from being called for an unset secret.
      if (text.empty())
        db.BindNull(2);
      else
        db.BindText(2, def.Kind == TParamKind::Secret ? box.Seal(text) : text);
      break;
    }
  }
  db.ExecPrepared();
}

// Units 0 and 1 count bytes in steps of 1024, units 2 and 3 count bits in steps of 1000. Any other
// unit gives 0, and with it a fixed scale of 0.
uint64_t UnitMultiplier(uint8_t unit) {
  switch (unit) {
    case 0: return 1024;
    case 1: return 1048576;
    case 2: return 1000;
    case 3: return 1000000;
    default: return 0;
  }
}

}  // namespace

// Asks the system for theme and first weekday only. DpiX and DpiY keep their initial values, so a
// caller that wants scaled window sizes sets them before Load.
TSystemTraits TSystemTraits::FromSystem() {
  const TOSUtil& os = OSUtilInstance();
  TSystemTraits traits;
  traits.IsDarkTheme = os.IsDarkTheme();
  traits.FirstDayOfWeek = os.GetFirstDayOfWeek();
  return traits;
}

void TSettings::Load(TSQLiteDBEx& db, const TSystemTraits& traits) {
  // Building the box touches no file; the key is read only when a secret is opened or sealed.
  const TSecretBox box(DefaultSecretKeyFile());
  TParamContext context{*this, Language().CurrentName(), traits};
  // Taken before the statement is prepared and held for all keys, so they come from one state of
  // the table as far as writers take the same lock.
  const TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?");
  // The order of the table counts, because each value is stored before the next default is worked
  // out. A stored ColorScheme thus decides the default of BackColor, and BackColor that of
  // GradientColor.
  for (const TParamDef& def : kParams) {
    Store(def.Field(context), ReadParam(db, def, def.Default(context), box));
    // Selected at once, as the string in the context is gone when Load returns.
    if (def.Name == "CurrLang") Language().Select(context.Lang);
  }
  statement.Close();
  // Last, so that a load ended by an exception leaves the earlier snapshot in place.
  PublishIfSingleton(*this);
}

void TSettings::Save(TSQLiteDBEx& db) const {
  const TSecretBox box(DefaultSecretKeyFile());
  TSettings copy = *this;  // the table's accessors are read-write
  // Plain traits are enough: only defaults use them, and Save never asks for one.
  const TSystemTraits traits;
  // CurrLang is written from the language now selected, not from any field of the settings.
  TParamContext context{copy, Language().CurrentName(), traits};
  const TSQLiteLock lock(db);
  // One transaction spans all keys and is committed only after the last is written, so a Seal that
  // throws midway never reaches the commit.
  TSQLiteTransaction transaction(db);
  TSQLiteStatement statement(db, "INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)");
  for (const TParamDef& def : kParams) WriteParam(db, def, Fetch(def.Field(context)), box);
  statement.Close();
  transaction.Commit();
  // After the commit, so other threads see only values that have been stored.
  PublishIfSingleton(*this);
}

// The views point at string literals in the table and stay valid for the whole run.
std::vector<std::string_view> TSettings::ParamNames() {
  std::vector<std::string_view> names;
  for (const TParamDef& def : kParams) names.push_back(def.Name);
  return names;
}

// An empty password removes the protection. Only the object changes; Save must follow to keep it.
void TSettings::SetUserPassword(std::string_view password) {
  UserPass = password.empty() ? std::string() : HashPassword(password);
}

// With no password set, whatever is entered passes.
bool TSettings::CheckUserPassword(std::string_view password) const {
  return UserPass.empty() || VerifyPassword(password, UserPass);
}

// The result is in the unit on display, bits when DisplayUnit is 1 and bytes when it is 0. Two of
// unit 1 shown as bits give 2 * 1048576 * 8 = 16777216; ten of unit 3 shown as bytes give 10000000
// / 8 = 1250000. The largest product stays below 2^55, so nothing overflows.
uint64_t TSettings::GetFixedScale() const {
  if (!FixedScale) return 0;
  const uint64_t base = uint64_t{FixedScaleValue} * UnitMultiplier(FixedScaleUnit);
  const bool isByteUnit = FixedScaleUnit <= 1;
  if (isByteUnit && DisplayUnit == 1) return base * 8;
  if (!isByteUnit && DisplayUnit == 0) return base / 8;
  return base;
}

// Gives bytes whatever DisplayUnit says, and does not look at the FixedScale switch, so a caller
// must test that itself.
uint64_t TSettings::GetFixedScaleBytes() const {
  const uint64_t base = uint64_t{FixedScaleValue} * UnitMultiplier(FixedScaleUnit);
  return FixedScaleUnit >= 2 ? base / 8 : base;
}

TPeriodRange TSettings::GetPeriodRange(uint8_t kind, TDateTime date) const {
  // A date of 0 stands for today, and yesterday is counted from today even when a date is given.
  // The leading :: is needed because the member hides the free function of the same name.
  return ::GetPeriodRange(kind, kind == kPeriodYesterday || date == 0 ? Date() : date, WeekStartsOn, MonthStartsOn);
}

TFormatOptions TSettings::FormatOptions() const {
  // Filled by position, so the order must match the members of TFormatOptions.
  return {DisplayUnit, DisplayFormat, VolumeUnit, Hidden.NumberOfDecimals, Hidden.ThousandSeparator, Hidden.VolumeMult};
}

TFormatter FormatterOf(const TSettings& settings) {
  // The lambda holds a reference and builds fresh options each time it is called, so it picks up
  // later changes to settings.
  return TFormatter([&settings] { return settings.FormatOptions(); });
}

TSettings& Settings() {
  static TSettings settings;
  // Runs once, on the first call. Whoever loads through Settings() has thus registered the object
  // before PublishIfSingleton compares addresses.
  [[maybe_unused]] static const bool registered = (gSettings = &settings, true);
  return settings;
}

// Hands out shared ownership, so a caller may keep reading one consistent set while a newer one is
// published. Ask again to see changes.
std::shared_ptr<const TSettings> SettingsSnapshot() {
  std::lock_guard lock(gSnapshotLock);
  return gSnapshot;
}

TFormatter& Formatter() {
  // Settings() is completed while this object is being built, so it is destroyed after it and the
  // reference inside stays valid to the end.
  static TFormatter formatter = FormatterOf(Settings());
  return formatter;
}

uint64_t GetVolumeBase() { return Formatter().GetVolumeBase(); }

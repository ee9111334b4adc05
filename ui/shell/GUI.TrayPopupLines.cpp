/*
 * Supplies the text and colours of the tray popups as callbacks chosen by kind. TrayPopupContent
 * pairs a line provider with its line count and, for periods and applications, a prepare step
 * whose result reaches the provider as a std::any context. A refresh prepares once and then asks
 * for the lines by index, while the rates and session providers read the adapter list directly.
 * SetTrayPopupContent hands these callbacks to a popup; TrayPopupText runs the same sequence
 * itself to build a tooltip. Stored period totals are cached between refreshes, one entry per
 * period kind.
 */
#include "GUI.TrayPopupLines.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.Lang.h"
#include "Core.Periods.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"

namespace {

constexpr const char* kDown = "\u25BC";
constexpr const char* kUp = "\u25B2";
constexpr const char* kSum = "\u2211";

// A copy of what the lines need, so sorting and drawing can go on after the process tracker's lock
// is released.
struct TAppRate {
  std::string Description;
  uint64_t In = 0;
  uint64_t Out = 0;
};

// index is the first or second line of a pair; DisplayOrder 1 puts the sent line first.
bool IsSentLine(int index, int first) { return (index == first) == (Settings().DisplayOrder == 1); }

// The pair's line: the received or the sent value, in its colour.
void PairLine(TLineInfo& line, int index, int first, uint64_t in, uint64_t out,
              std::string (*format)(std::string_view, uint64_t)) {
  const TSettings& settings = Settings();
  const bool sent = IsSentLine(index, first);
  line.Text = format(sent ? kUp : kDown, sent ? out : in);
  line.Color = sent ? settings.SendColor : settings.RecvColor;
}

// Speed and Volume share one signature, so PairLine can take either as a plain function pointer.
std::string Speed(std::string_view prefix, uint64_t value) { return Formatter().FormatSpeed(prefix, value, 0); }
std::string Volume(std::string_view prefix, uint64_t value) { return Formatter().FormatVolume(prefix, value, 0); }

// Any kind other than today or week counts as the month, so callers must pass period kinds only.
uint8_t PeriodOfKind(int kind) {
  switch (kind) {
    case kTrayPopupToday: return kPeriodDay;
    case kTrayPopupWeek: return kPeriodWeek;
    default: return kPeriodMonth;
  }
}

void RatesLine(const std::any&, TLineInfo& line, int index) {
  if (index > 1) return;
  const TAdapterListEx& adapters = GetAdapterList();
  const uint32_t mean = Settings().Hidden.MeanSamples;
  PairLine(line, index, 0, adapters.InAggregate.GetMean(mean), adapters.OutAggregate.GetMean(mean), Speed);
}

void SessionLine(const std::any&, TLineInfo& line, int index) {
  const TAdapterListEx& adapters = GetAdapterList();
  const TUsageItem session = adapters.GetSessionTraffic();
  if (index < 2) return PairLine(line, index, 0, session.DataIn, session.DataOut, Volume);
  line.Color = Settings().TextColor;
  if (index == 2) line.Text = Volume(kSum, session.GetTotal());
  if (index == 3)
    line.Text = Formatter().FormatDuration(static_cast<int32_t>(SecondsBetween(Now(), adapters.SessionStart)));
}

// What the stored rows summed to, kept while the database is unchanged: a period's query reads every
// hour of it, and the popups refresh once a second while the rows change once a minute.
struct TStoredTotals {
  // Compared for identity only, never dereferenced. An address can be reused after a reopen, which
  // is why the file name is part of the key too.
  const void* Connection = nullptr;
  std::string FileName;
  int64_t Changes = -1;      // this connection's writes
  int64_t DataVersion = -1;  // other connections' commits
  TDateTime FromDate = 0, ToDate = 0;
  TUsageItem Totals;
};

TUsageItem StoredTotals(TBrimletDB& db, const TPeriodRange& range, int kind) {
  static std::array<TStoredTotals, 3> cache;
  // Kinds 2 to 4 map to entries 0 to 2, so kind must be a period kind and the three constants must
  // stay consecutive.
  TStoredTotals& entry = cache[static_cast<size_t>(kind - kTrayPopupToday)];
  const TSQLiteLock lock(db);
  int64_t changes = 0, dataVersion = 0;
  {
    // SQLite's data_version does not move for this connection's own writes and total_changes()
    // counts nothing else, so both are needed to notice every change.
    TSQLiteStatement statement(db, "SELECT total_changes(), data_version FROM pragma_data_version");
    if (db.Step()) {
      changes = db.GetInt64(0);
      dataVersion = db.GetInt64(1);
    }
    statement.Close();
  }
  // The dates are compared as well because the range moves on at midnight even when no row has
  // changed.
  if (entry.Connection == db.Handle() && entry.FileName == db.FileName() && entry.Changes == changes &&
      entry.DataVersion == dataVersion && entry.FromDate == range.FromDate && entry.ToDate == range.ToDate)
    return entry.Totals;
  // Built aside and moved in only after the query returns. If the query throws, the old entry
  // keeps its old key and the next call queries again.
  TStoredTotals fresh{db.Handle(), db.FileName(), changes, dataVersion, range.FromDate, range.ToDate, {}};
  fresh.Totals = db.GetUsageTotals(THourStatus::hsIgnoreHour, "", range.FromDate, range.ToDate, "");
  entry = std::move(fresh);
  return entry.Totals;
}

TUsageItem PeriodTotals(int kind) {
  const TPeriodRange range = Settings().GetPeriodRange(PeriodOfKind(kind));
  TUsageItem totals = StoredTotals(DB(), range, kind);
  // Added to the returned copy, not to the cache entry; otherwise each refresh would count the
  // pending traffic again.
  totals.AddItem(GetAdapterList().GetPendingTraffic());  // the minute not yet saved
  return totals;
}

void PeriodLine(const std::any& context, TLineInfo& line, int index) {
  // The cast throws std::bad_any_cast for any other content, so this provider must stay paired
  // with PeriodTotals in TrayPopupContent.
  const auto& totals = std::any_cast<const TUsageItem&>(context);
  if (index < 2) return PairLine(line, index, 0, totals.DataIn, totals.DataOut, Volume);
  line.Text = Volume(kSum, totals.GetTotal());
  line.Color = Settings().TextColor;
}

// The three busiest applications by their current rates; idle ones are left out.
std::vector<TAppRate> BusiestApplications() {
  const uint32_t mean = Settings().Hidden.MeanSamples;
  std::vector<TAppRate> rates;
  {
    const TProcessTrackLock lock(ProcessTracker());
    for (const auto& [pid, process] : lock.Dict()) {
      int64_t in = 0, out = 0;
      process->GetRates(in, out, mean);
      // Rates are signed here. An application with -5 in and 200 out stays in the list as 0 and
      // 200; without the clamp the -5 would turn into a huge unsigned number.
      if (in <= 0 && out <= 0) continue;
      rates.push_back({process->Description, static_cast<uint64_t>(std::max<int64_t>(in, 0)),
                       static_cast<uint64_t>(std::max<int64_t>(out, 0))});
    }
  }
  // Only the front of the list needs sorting. With two applications kept is 2, so the sort's
  // middle iterator stays within the vector.
  const size_t kept = std::min<size_t>(rates.size(), 3);
  std::partial_sort(rates.begin(), rates.begin() + static_cast<ptrdiff_t>(kept), rates.end(),
                    [](const TAppRate& a, const TAppRate& b) { return a.In + a.Out > b.In + b.Out; });
  rates.resize(kept);
  return rates;
}

void ApplicationLine(const std::any& context, TLineInfo& line, int index) {
  const auto& rates = std::any_cast<const std::vector<TAppRate>&>(context);
  // Each application takes three lines: its description, then the pair. Index 4 is application 1,
  // part 1, the first line of its pair. With fewer than three applications the remaining lines are
  // left untouched.
  const size_t app = static_cast<size_t>(index / 3);
  const int part = index % 3;
  if (app >= rates.size()) return;
  if (part == 0) {
    line.Text = rates[app].Description;
    line.Color = Settings().TextColor;
    return;
  }
  PairLine(line, part, 1, rates[app].In, rates[app].Out, Speed);
  // Set only on the last of an application's three lines, to divide it from the next.
  line.Separator = part == 2;
}

}  // namespace

std::string TrayPopupTitle(int kind) {
  switch (kind) {
    case kTrayPopupRates: return Language().Translate("Current transfer rate");
    case kTrayPopupSession: return Language().Translate("Session traffic");
    case kTrayPopupApplications: return Language().Translate("Applications");
    case kTrayPopupToday:
    case kTrayPopupWeek:
    case kTrayPopupMonth: return Settings().GetPeriodRange(PeriodOfKind(kind)).Caption;
    default: return {};
  }
}

TTrayPopupContent TrayPopupContent(int kind) {
  switch (kind) {
    case kTrayPopupRates: return {2, RatesLine, {}};
    case kTrayPopupSession: return {4, SessionLine, {}};
    case kTrayPopupToday:
    case kTrayPopupWeek:
    case kTrayPopupMonth: return {3, PeriodLine, [kind] { return std::any(PeriodTotals(kind)); }};
    case kTrayPopupApplications: return {9, ApplicationLine, [] { return std::any(BusiestApplications()); }};
    default: return {};
  }
}

void SetTrayPopupContent(TPopupInfo& popup, int kind, const std::string& title) {
  // An unknown kind yields empty callbacks and no lines, but the title is still set.
  TTrayPopupContent content = TrayPopupContent(kind);
  popup.Title = title;
  popup.OnGetLine = std::move(content.OnGetLine);
  popup.OnPrepare = std::move(content.OnPrepare);
  popup.SetLineCount(content.LineCount);
}

int TrayHoverKind(int trayHover, int trackMode) {
  // Settings 1 to 5 are the kinds 0 to 4 shifted by one, so 3 shows today. Setting 6 shows the
  // applications only when trackMode is 1.
  if (trayHover >= 1 && trayHover <= 5) return trayHover - 1;
  if (trayHover == 6 && trackMode == 1) return kTrayPopupApplications;
  return -1;
}

std::string TrayPopupText(int kind) {
  TTrayPopupContent content = TrayPopupContent(kind);
  if (!content.OnGetLine) return {};
  std::string text = TrayPopupTitle(kind);
  // Kinds without a prepare step get an empty context, which their providers ignore.
  const std::any context = content.OnPrepare ? content.OnPrepare() : std::any();
  TLineInfo line;
  for (int i = 0; i < content.LineCount; ++i) {
    // One line object serves all indexes and a provider may return without touching it, as
    // ApplicationLine does past the last application. Without the reset the previous line would be
    // repeated.
    line.Reset();
    content.OnGetLine(context, line, i);
    if (!line.Text.empty()) text.append("\n").append(line.Text);
  }
  return text;
}

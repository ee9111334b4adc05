/*
 * Checks the lines that the tray popups and tooltips show for known traffic. The fixture sets the
 * clock, the settings, a small usage database and one adapter; Lines then fills a popup with
 * SetTrayPopupContent and refreshes it once. These stores are shared by the process, so the
 * destructor empties them for the next test. Expected texts come from the same Formatter, which
 * leaves amounts, order and colours as the things under test.
 */
#include "GUI.TrayPopupLines.h"

#include <QApplication>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.ProcessTrack.h"
#include "Core.Settings.h"
#include "TestSupport.h"

namespace {

const std::string kDown = "\u25BC", kUp = "\u25B2", kSum = "\u2211";

// Wednesday 11 March 2026 with usage today, earlier this week, earlier this month and last month,
// and an adapter with the current minute's amounts not yet saved.
class TTrayPopupLinesTest : public TBrimletTest {
protected:
  // The clock is set before the body runs, so whatever the body sets up already sees 11 March as
  // today.
  TTrayPopupLinesTest() : FClock(EncodeDateTime(2026, 3, 11, 10, 30, 0)) {
    TSettings& settings = Settings();
    settings = TSettings();
    settings.WeekStartsOn = 1;
    settings.MonthStartsOn = 1;
    // Three different colours, so a line's colour tells whether it was treated as received, sent
    // or total.
    settings.RecvColor = 0x800000;
    settings.SendColor = 0x008000;
    settings.TextColor = 0x000001;
    {
      TBrimletDB& db = DB();
      const TSQLiteLock lock(db);
      db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1)");
      db.Exec("INSERT INTO USER (NAME) VALUES ('someone')");
      // Day, hour, bytes in and bytes out. The amounts double from row to row, so any total shows
      // exactly which rows went into it.
      for (const char* row : {"'2026-03-11', 9, 1000, 100", "'2026-03-09', 22, 2000, 200", "'2026-03-02', 0, 4000, 400",
                              "'2026-02-28', 12, 8000, 800"})
        db.Exec(std::string("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) SELECT A.ID, U.ID, ") +
                row + " FROM ADAPTER A, USER U");
    }
    auto item = std::make_unique<TAdapterItemEx>();
    item->Name = "eth0";
    item->Description = "Wired";
    // The list takes ownership and item is null after the move, so the remaining values are set
    // through the returned reference.
    TAdapterItemEx& added = GetAdapterList().Add(std::move(item));
    added.SetActive(true);
    added.PendingIn = 10;
    added.PendingOut = 1;
  }
  ~TTrayPopupLinesTest() override {
    GetAdapterList().Clear();
    ProcessTracker().Clear();
    FreeDB();
  }

  // Returns a copy, because the popup info that owns the lines is gone when the function ends.
  static std::vector<TLineInfo> Lines(int kind) {
    TPopupInfo info(nullptr);
    SetTrayPopupContent(info, kind, TrayPopupTitle(kind));
    info.Refresh();
    return info.Lines;
  }
  static std::string Volume(const std::string& prefix, uint64_t bytes) {
    return Formatter().FormatVolume(prefix, bytes, 0);
  }

private:
  TScopedClock FClock;
};

TEST_F(TTrayPopupLinesTest, PeriodPopupsAddTheUnsavedMinuteToTheStoredTotals) {
  struct TRow {
    int Kind;
    uint64_t In, Out;
  };
  // Each period adds older rows to the pending 10: 1000 + 10 = 1010 today, 2000 more for the week
  // and 4000 more for the month. The 8000 of 28 February must stay out of all three.
  for (const TRow& row : {TRow{kTrayPopupToday, 1010, 101}, TRow{kTrayPopupWeek, 3010, 301},
                          TRow{kTrayPopupMonth, 7010, 701}}) {
    SCOPED_TRACE(row.Kind);
    const std::vector<TLineInfo> lines = Lines(row.Kind);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Text, Volume(kDown, row.In));
    EXPECT_EQ(lines[0].Color, 0x800000u);
    EXPECT_EQ(lines[1].Text, Volume(kUp, row.Out));
    EXPECT_EQ(lines[1].Color, 0x008000u);
    EXPECT_EQ(lines[2].Text, Volume(kSum, row.In + row.Out));
    EXPECT_EQ(lines[2].Color, 0x000001u);
  }
  EXPECT_EQ(TrayPopupTitle(kTrayPopupToday), Settings().GetPeriodRange(0).Caption);
  EXPECT_FALSE(TrayPopupTitle(kTrayPopupMonth).empty());
}

TEST_F(TTrayPopupLinesTest, PeriodPopupsFollowRowsWrittenByThisOrAnotherConnection) {
  // This first read matters: a total kept from it would show up as a stale value in the reads
  // after each change.
  EXPECT_EQ(Lines(kTrayPopupToday)[0].Text, Volume(kDown, 1010));
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    db.Exec("UPDATE USAGE SET DATA_IN = DATA_IN + 5000 WHERE DAY = '2026-03-11'");
  }
  EXPECT_EQ(Lines(kTrayPopupToday)[0].Text, Volume(kDown, 6010));
  // A second connection to the same file changes the data without going through DB(). With today's
  // row at 0, the pending 10 is all that remains, and the week keeps 2000 + 10.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DB().FileName().c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "UPDATE USAGE SET DATA_IN = 0 WHERE DAY = '2026-03-11'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(Lines(kTrayPopupToday)[0].Text, Volume(kDown, 10));
  EXPECT_EQ(Lines(kTrayPopupWeek)[0].Text, Volume(kDown, 2010));
}

TEST_F(TTrayPopupLinesTest, DisplayOrderOneStartsEveryPairWithTheSentLine) {
  Settings().DisplayOrder = 1;
  GetAdapterList()[0].SessionIn = 5000;
  GetAdapterList()[0].SessionOut = 70;
  for (int kind : {kTrayPopupRates, kTrayPopupSession, kTrayPopupToday}) {
    SCOPED_TRACE(kind);
    const std::vector<TLineInfo> lines = Lines(kind);
    EXPECT_TRUE(lines[0].Text.starts_with(kUp)) << lines[0].Text;
    EXPECT_EQ(lines[0].Color, 0x008000u);
    EXPECT_TRUE(lines[1].Text.starts_with(kDown)) << lines[1].Text;
  }
  EXPECT_EQ(Lines(kTrayPopupToday)[0].Text, Volume(kUp, 101));
  // The session amounts are shown as they stand: the pending 1 that makes today's 100 into 101 is
  // not added to the 70.
  EXPECT_EQ(Lines(kTrayPopupSession)[0].Text, Volume(kUp, 70));
}

TEST_F(TTrayPopupLinesTest, RatesAndSessionComeFromTheRegistry) {
  TAdapterListEx& adapters = GetAdapterList();
  // The mean covers two samples: (300 + 500) / 2 = 400, leaving out the older 100. The other
  // direction has a single sample and the missing one counts as zero: 40 / 2 = 20.
  Settings().Hidden.MeanSamples = 2;
  for (uint64_t sample : {100u, 300u, 500u}) adapters.InAggregate.Push(sample);
  adapters.OutAggregate.Push(40);
  std::vector<TLineInfo> lines = Lines(kTrayPopupRates);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, Formatter().FormatSpeed(kDown, 400, 0));  // the newest two
  EXPECT_EQ(lines[1].Text, Formatter().FormatSpeed(kUp, 20, 0));

  // Right after the start: nothing moved, a few seconds passed.
  adapters.SessionStart = Now() - 3 / 86400.0;
  lines = Lines(kTrayPopupSession);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Text, Volume(kDown, 0));
  EXPECT_EQ(lines[2].Text, Volume(kSum, 0));
  // A TDateTime counts days, so 3 / 86400 is three seconds, and the fixed clock keeps the
  // difference exact.
  EXPECT_EQ(lines[3].Text, "00:03");
  EXPECT_EQ(lines[3].Color, 0x000001u);
}

TEST_F(TTrayPopupLinesTest, OneBusyApplicationFillsThreeLinesAndLeavesSix) {
  {
    // The block ends before Lines is called, so the tracker is unlocked again when the popup reads
    // it.
    const TProcessTrackLock lock(ProcessTracker());
    for (uint32_t pid : {10u, 20u}) {
      auto process = std::make_unique<TProcessItem>();
      process->PID = pid;
      process->Description = pid == 10 ? "browser" : "idle daemon";
      auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
      if (pid == 10) {
        connection->InMeter.Add(3000);
        connection->OutMeter.Add(600);
      }
      // Shift has to follow Add: the 3000 bytes counted before it are what the popup shows as the
      // speed.
      connection->InMeter.Shift();
      connection->OutMeter.Shift();
      process->Connections.emplace(1, std::move(connection));
      lock.Dict().emplace(pid, std::move(process));
    }
  }
  const std::vector<TLineInfo> lines = Lines(kTrayPopupApplications);
  // There is room for three applications of three lines each: name, received, sent. The idle
  // process takes no place, so the last six lines stay blank.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].Text, "browser");
  EXPECT_EQ(lines[1].Text, Formatter().FormatSpeed(kDown, 3000, 0));
  EXPECT_EQ(lines[2].Text, Formatter().FormatSpeed(kUp, 600, 0));
  EXPECT_TRUE(lines[2].Separator);
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(lines[i].Text, "") << i;
}

TEST_F(TTrayPopupLinesTest, TheHoverSettingPicksTheTooltipsLines) {
  // The first argument is the setting and -1 means no lines. For setting 6 the second argument
  // decides: 0 gives none, 1 gives the applications.
  EXPECT_EQ(TrayHoverKind(0, 1), -1);
  EXPECT_EQ(TrayHoverKind(3, 0), kTrayPopupToday);
  EXPECT_EQ(TrayHoverKind(6, 0), -1);
  EXPECT_EQ(TrayHoverKind(6, 1), kTrayPopupApplications);
  EXPECT_EQ(TrayPopupText(kTrayPopupToday), TrayPopupTitle(kTrayPopupToday) + "\n" + Volume(kDown, 1010) + "\n" +
                                                Volume(kUp, 101) + "\n" + Volume(kSum, 1111));
  // No process is tracked here, so the blank lines are dropped and the title stands alone without
  // a line break.
  EXPECT_EQ(TrayPopupText(kTrayPopupApplications), TrayPopupTitle(kTrayPopupApplications));
}

}  // namespace

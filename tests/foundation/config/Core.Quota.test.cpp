/*
 * Runs TQuota over usage rows in the fixture's database and checks its usage totals, allowances,
 * percentages, reminder and texts. Each test adds rows, writes a definition into the program's
 * shared settings with Define, and then asks a newly built TQuota for the result, so a definition
 * has to be in place before Quota() is called. The amounts in the rows are mostly powers of ten,
 * so a total shows by its digits which rows were counted.
 */
#include "Core.Quota.h"

#include <string>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.Settings.h"
#include "UsageFixture.support.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Now is Tuesday 5 March 2024, 14:30; weeks start on Monday, accounting months on the 1st.
class TQuotaTest : public TUsageFixture {
protected:
  // The definition lives in the program-wide settings, so it is zeroed before and after each test
  // to keep one test's quota from reaching the next.
  TQuotaTest() { Define(0, 0, 0, 0, 0); }
  ~TQuotaTest() override { Define(0, 0, 0, 0, 0); }

  static void Define(uint8_t kind, uint8_t hours, uint8_t traffic, uint8_t unit, uint32_t onPeak,
                     uint32_t offPeak = 0) {
    // A reference into the shared settings: the fields written here are what the next Quota() call
    // is built from.
    TQuotaDefinition& quota = Settings().Quota;
    quota.Kind = kind;
    quota.Hours = hours;
    quota.Traffic = traffic;
    quota.Unit = unit;
    quota.OnPeakAllowance = onPeak;
    quota.OffPeakAllowance = offPeak;
  }
  // The program's quota over the program's settings and database.
  static TQuota Quota() { return TQuota(Settings().Quota, DB(), Settings()); }
};

TEST_F(TQuotaTest, UsageCoversThePeriodOfEachKind) {
  AddRow("2024-03-01", 10, "eth0", "alice", 1);          // this month, last week (Friday)
  AddRow("2024-03-04", 10, "wlan0", "O'Brien", 100);     // this week (Monday)
  AddRow("2024-03-04", 13, "eth0", "alice", 10000);      // 25.5 hours ago
  AddRow("2024-03-05", 0, "eth0", "alice", 1000000);     // today, off-peak
  AddRow("2024-03-05", 14, "eth0", "O'Brien", 100000000);  // today, peak
  AddRow("2024-02-29", 10, "eth0", "alice", 5000000000);   // last month
  // From Tuesday 14:30, 24 hours reach back to Monday 14:30, so the Monday 13:00 row falls outside
  // the window.
  Settings().SlidingWindowHours = 24;
  struct {
    const char* name;
    uint8_t kind;
    uint64_t onPeakUsed;
  } const rows[] = {
      {"daily", 0, 101000000},
      {"weekly", 1, 101010100},
      {"monthly", 2, 101010101},
      {"last 24 hours", 3, 101000000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Hours 0 is the flat rate, which adds peak and off-peak rows together under OnPeak and leaves
    // OffPeak at zero.
    Define(row.kind, 0, 0, 0, 1);
    const TQuotaAmounts used = Quota().GetUsage();
    // A row counts its amount once as received and ten times as sent, hence 11. For the weekly
    // kind the rows from Monday on give 100 + 10000 + 1000000 + 100000000 = 101010100, without
    // Friday's 1.
    EXPECT_EQ(used.OnPeak, row.onPeakUsed * 11);  // both directions
    EXPECT_EQ(used.OffPeak, 0u);
  }
  // 48 hours reach back to Sunday 14:30: both Monday rows now count and Friday's still does not,
  // which gives the same sum as the weekly kind.
  Settings().SlidingWindowHours = 48;
  Define(3, 0, 0, 0, 1);
  EXPECT_EQ(Quota().GetUsage().OnPeak, 101010100u * 11);
}

TEST_F(TQuotaTest, DirectionAndTariffHoursPickTheAmounts) {
  AddRow("2024-03-05", 0, "eth0", "alice", 1);      // off-peak
  AddRow("2024-03-05", 10, "eth0", "alice", 100);   // peak
  // Marks Tuesday 11:00 as ignored. Its 10000 must be missing from each total: flat, all traffic
  // is (1 + 100) * 11 = 1111, while downloads give 101 and uploads 1010.
  SetHourStatus(2, 11, "I");
  AddRow("2024-03-05", 11, "wlan0", "alice", 10000);  // ignored
  struct {
    const char* name;
    uint8_t hours, traffic;
    uint64_t onPeak, offPeak;
  } const rows[] = {
      {"flat, all traffic", 0, 0, 1111, 0},
      {"flat, downloads only", 0, 1, 101, 0},
      {"flat, uploads only", 0, 2, 1010, 0},
      {"peak and off-peak, all traffic", 1, 0, 1100, 11},
      {"peak and off-peak, uploads only", 1, 2, 1000, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Define(0, row.hours, row.traffic, 0, 1, 1);
    const TQuotaAmounts used = Quota().GetUsage();
    EXPECT_EQ(used.OnPeak, row.onPeak);
    EXPECT_EQ(used.OffPeak, row.offPeak);
  }
}

TEST_F(TQuotaTest, UsageRunsWhileTheCallerHoldsTheDatabaseLock) {
  AddRow("2024-03-05", 10, "eth0", "alice", 100);
  Define(0, 0, 1, 0, 1);
  const TSQLiteLock lock(DB());
  EXPECT_EQ(Quota().GetUsage().OnPeak, 100u);
  // Still 1 after the call: GetUsage gives back whatever lock it takes itself and leaves the
  // caller's lock held.
  EXPECT_EQ(DB().LockCount(), 1);
}

TEST_F(TQuotaTest, AllowancesScaleWithTheUnitAndVolumeBase) {
  // VolumeMult 0 selects steps of 1024 and 1 selects steps of 1000, so 7 of unit 0 is 7000000
  // bytes at the end of this test.
  Settings().Hidden.VolumeMult = 0;
  Define(0, 1, 0, 1, 50, 3);
  EXPECT_EQ(Quota().GetAllowance().OnPeak, 50 * kMiB * 1024);
  EXPECT_EQ(Quota().GetAllowance().OffPeak, 3 * kMiB * 1024);
  Define(0, 0, 0, 2, 4000000000u);
  EXPECT_EQ(Quota().GetAllowance().OnPeak, 4000000000ull * kMiB * kMiB);  // 64-bit arithmetic
  Settings().Hidden.VolumeMult = 1;
  Define(0, 0, 0, 0, 7);
  EXPECT_EQ(Quota().GetAllowance().OnPeak, 7000000u);
}

TEST_F(TQuotaTest, CheckUsageGivesRoundedPercentagesAndTheReminder) {
  Settings().Hidden.VolumeMult = 0;
  AddRow("2024-03-05", 10, "eth0", "alice", 536870912);  // peak: half a GiB received
  AddRow("2024-03-05", 1, "eth0", "alice", 9437184);     // off-peak: 9 MiB received
  struct {
    const char* name;
    uint8_t hours, unit;
    uint32_t onPeak, offPeak;
    int32_t threshold;
    const char* text;
    bool isDue;
  } const rows[] = {
      {"1 GB flat: peak and off-peak received, sending never counts", 0, 1, 1, 0, 75, "51%", false},
      {"reaching the threshold", 0, 1, 1, 0, 51, "51%", true},
      {"a zero allowance is always full", 0, 0, 0, 0, 100, "100%", true},
      {"peak and off-peak", 1, 0, 1280, 10, 75, "40% peak / 90% off-peak", true},
      {"neither reaches it", 1, 0, 1280, 100, 50, "40% peak / 9% off-peak", false},
      {"a zero off-peak allowance", 1, 0, 1280, 0, 100, "40% peak / 100% off-peak", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Traffic 1 counts received bytes. Flat: 512 MiB + 9 MiB of 1 GiB is 50.88%, shown as 51%.
    // Split: 512 of 1280 MiB is 40%, and 9 of 10 MiB is 90%.
    Define(0, row.hours, 1, row.unit, row.onPeak, row.offPeak);
    Settings().QuotaNotifyThreshold = row.threshold;
    const TQuotaCheck check = Quota().CheckUsage();
    EXPECT_EQ(check.Text, row.text);
    // The rounded percentage is what meets the threshold, and equality is enough: 50.88% is due at
    // 51. With split hours one tariff reaching it is sufficient, as 90% off-peak does at 75.
    EXPECT_EQ(check.IsReminderDue, row.isDue);
  }
}

TEST_F(TQuotaTest, DescribesTheQuotaAndItsPeriod) {
  Settings().SlidingWindowHours = 24;
  // A flat rate names one allowance; the On/Off-peak definition below joins both, as in 5/7 TB.
  Define(2, 0, 0, 1, 50);
  EXPECT_EQ(Quota().GetDescription(), "Type: Monthly, Hours: Flat rate, Traffic: All traffic, 50 GB");
  EXPECT_EQ(Quota().GetPeriodText(), "Mar 01 - Mar 31");
  Define(3, 1, 2, 2, 5, 7);
  EXPECT_EQ(Quota().GetDescription(), "Type: Last 24 hours, Hours: On/Off-peak, Traffic: Uploads only, 5/7 TB");
  EXPECT_EQ(Quota().GetPeriodText(), "Last 24 hours");
  Define(1, 0, 1, 0, 1);
  EXPECT_EQ(Quota().GetPeriodText(), "Mar 04 - Mar 10");
  Define(0, 0, 1, 0, 1);
  EXPECT_EQ(Quota().GetPeriodText(), "Today");
}

}  // namespace

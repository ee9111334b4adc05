/*
 * Checks how the adapter list is saved, loaded, summed up and tied to its graph windows, without
 * real interfaces. Tests put pending amounts on items by hand, Save turns them into rows dated by
 * the test clock, and Query reads the tables back as text for comparison. The process tracker is
 * shared by the whole program, so the test that fills it clears it before and after.
 */
#include "Core.AdapterList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.ProcessTrack.h"
#include "OSUtil.h"
#include "TestSupport.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

// Every row of a query over the database file, each column as text.
TRows Query(const std::string& sql, int columns) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  TRows rows;
  TSQLiteStatement statement(db, sql);
  while (db.Step()) {
    std::vector<std::string> row;
    // Reads exactly as many fields as the caller names, so columns has to match the SELECT list.
    for (int column = 0; column < columns; ++column) row.push_back(db.GetText(column));
    rows.push_back(std::move(row));
  }
  statement.Close();
  return rows;
}

void Exec(const std::string& sql) {
  TBrimletDB& db = DB();
  const TSQLiteLock lock(db);
  db.Exec(sql);
}

// Ordered by id, the rows come back in the order in which they were first inserted, so a row that
// is only added to keeps its place.
constexpr const char* kUsageQuery =
    "SELECT ADAPTER.NAME, USER.NAME, DAY, HOUR, DATA_IN, DATA_OUT FROM USAGE "
    "JOIN ADAPTER ON ADAPTER.ID = ADAPTER_ID JOIN USER ON USER.ID = USER_ID ORDER BY USAGE.ID";

class TAdapterListTest : public TBrimletTest {
protected:
  TAdapterListTest() : FUser(OSUtilInstance().GetUserName()), FClock(EncodeDateTime(2026, 3, 4, 10, 15, 0)) {
    (void)DB();  // opened before any test clock runs
  }
  ~TAdapterListTest() override { FreeDB(); }

  // Builds an item of the default kind, which is stored as 0. Tests keep the returned reference
  // while they add further items; that works because the list holds pointers, so the items
  // themselves don't move.
  TAdapterItemEx& AddLocal(const std::string& name, bool active, int64_t pendingIn, int64_t pendingOut) {
    auto item = std::make_unique<TAdapterItemEx>();
    item->Name = name;
    item->Description = name + " caption";
    auto& added = FList.Add(std::move(item));
    added.SetActive(active);
    added.SetPending(pendingIn, pendingOut);
    return added;
  }

  const std::string FUser;
  TScopedClock FClock;
  TAdapterList FList;
};

TEST_F(TAdapterListTest, SaveWritesAdaptersUserAndHourlyUsageRowByRow) {
  AddLocal("eth0", true, 1000, 200);
  AddLocal("wlan0", false, 50, 5);  // inactive and without a row: not stored
  AddLocal("usb0", true, 0, 0);     // active, nothing pending: a row but no usage
  FList.Save();

  EXPECT_EQ(Query("SELECT NAME, DESC, KIND, ACTIVE, LAST_SEEN FROM ADAPTER ORDER BY ID", 5),
            (TRows{{"eth0", "eth0 caption", "0", "1", "2026-03-04 10:15:00"},
                   {"usb0", "usb0 caption", "0", "1", "2026-03-04 10:15:00"}}));
  EXPECT_EQ(Query("SELECT NAME FROM USER", 1), (TRows{{FUser}}));
  EXPECT_EQ(Query(kUsageQuery, 6), (TRows{{"eth0", FUser, "2026-03-04", "10", "1000", "200"}}));
  EXPECT_EQ(FList.GetPendingTraffic().GetTotal(), 0u);
  EXPECT_EQ(FList[1].PendingIn, 0);  // inactive items are cleared too

  // The same hour adds to the row; a new hour starts one; the row of another user stays apart.
  Exec("INSERT INTO USER (NAME) VALUES ('zz-other')");
  FList[0].SetPending(1, 2);
  // Still hour 10, so the amounts join the existing row: 1000 + 1 = 1001 in and 200 + 2 = 202 out.
  FClock.Set(EncodeDateTime(2026, 3, 4, 10, 59, 59));
  FList.Save();
  FList[0].SetPending(30, 40);
  FList[1].SetActive(true);
  FList[1].SetPending(7, 8);
  FClock.Set(EncodeDateTime(2026, 3, 5, 0, 0, 30));  // the last minute of the day lands in hour 0
  FList.Save();

  EXPECT_EQ(Query(kUsageQuery, 6), (TRows{{"eth0", FUser, "2026-03-04", "10", "1001", "202"},
                                          {"eth0", FUser, "2026-03-05", "0", "30", "40"},
                                          {"wlan0", FUser, "2026-03-05", "0", "7", "8"}}));
  // The second and third Save found the user's row again instead of adding another.
  EXPECT_EQ(Query("SELECT NAME FROM USER ORDER BY ID", 1), (TRows{{FUser}, {"zz-other"}}));
  // An active adapter gets a new LAST_SEEN even when it had no traffic to store.
  EXPECT_EQ(Query("SELECT LAST_SEEN FROM ADAPTER WHERE NAME = 'usb0'", 1), (TRows{{"2026-03-05 00:00:30"}}));
}

TEST_F(TAdapterListTest, AFailedSaveKeepsThePendingAmountsForTheNextOne) {
  AddLocal("eth0", true, 1000, 200);
  // Makes the insert of the usage row fail, so that Save hits an error with part of its work done.
  Exec("CREATE TRIGGER NO_USAGE BEFORE INSERT ON USAGE BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  EXPECT_THROW(FList.Save(), ESQLiteException);
  EXPECT_EQ(FList[0].PendingIn, 1000);
  EXPECT_TRUE(Query("SELECT NAME FROM ADAPTER", 1).empty());  // rolled back as a whole

  Exec("DROP TRIGGER NO_USAGE");
  // Adds to the 1000 that the failed Save left in place, hence 1005 in the row below.
  FList[0].PendingIn += 5;  // the next minute's traffic
  FList.Save();
  EXPECT_EQ(Query(kUsageQuery, 6), (TRows{{"eth0", FUser, "2026-03-04", "10", "1005", "200"}}));
}

// A process of the tracker with one connection per pair of pending amounts.
void TrackProcess(uint32_t pid, const std::string& path, std::vector<std::pair<int64_t, int64_t>> amounts,
                  uint64_t lastActivity = TrackTickCount()) {
  // Held until the process is in the dictionary, since the tracker may only be touched under its
  // lock.
  const TProcessTrackLock lock(ProcessTracker());
  auto process = std::make_unique<TProcessItem>();
  process->PID = pid;
  process->Path = path;
  // The part after the last slash. Without a slash rfind gives npos, and npos + 1 wraps to 0, so
  // an empty path yields an empty description instead of an exception.
  process->Description = path.substr(path.rfind('/') + 1);
  uint64_t id = 0;
  for (const auto& [in, out] : amounts) {
    auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
    connection->PendingIn = in;
    connection->PendingOut = out;
    connection->LastActivity = lastActivity;
    // Ids start at 1, which is why the test below finds the first connection under at(1).
    process->Connections[++id] = std::move(connection);
  }
  lock.Dict()[pid] = std::move(process);
}

constexpr const char* kProcessUsageQuery =
    "SELECT FILE_NAME, FILE_DESC, DATA_IN, DATA_OUT FROM PROCESS_USAGE JOIN PROCESS ON PROCESS.ID = PROCESS_ID "
    "ORDER BY FILE_NAME";

TEST_F(TAdapterListTest, SaveWritesTheApplicationsAndTheirSumWithoutExcludedOnes) {
  ProcessTracker().Clear();
  auto& applications = AddLocal(kApplicationsAdapterName, false, 0, 0);
  applications.Kind = TAdapterKind::akApplications;
  FList.Save();  // inactive: no rows, the tracker is left alone
  TrackProcess(1, "/usr/bin/a", {{100, 10}, {1, 2}});
  TrackProcess(2, "/usr/bin/b", {{50, 5}});
  TrackProcess(3, "", {{7, 7}});                      // no path: not stored
  TrackProcess(4, "/usr/bin/idle", {{0, 0}}, 1);      // idle for long: dropped by the sweep
  FList.Save();
  EXPECT_TRUE(Query(kProcessUsageQuery, 4).empty());
  // Lock() keeps the tracker locked after the comparison, so Unlock() must follow before Save
  // needs it again.
  EXPECT_EQ(ProcessTracker().Lock().size(), 4u);
  ProcessTracker().Unlock();

  Exec("INSERT INTO PROCESS (FILE_NAME, FILE_DESC, EXCLUDED) VALUES ('/usr/bin/b', 'b', 1)");
  applications.SetActive(true);
  applications.SetPending(999, 999);  // the device's own amounts never reach USAGE
  FList.Save();
  // The amounts of a's two connections are added: 100 + 1 = 101 and 10 + 2 = 12. The excluded b
  // still gets its own row, and idle is stored with zeros before the sweep drops it.
  EXPECT_EQ(Query(kProcessUsageQuery, 4), (TRows{{"/usr/bin/a", "a", "101", "12"},
                                                 {"/usr/bin/b", "b", "50", "5"},
                                                 {"/usr/bin/idle", "idle", "0", "0"}}));
  // Only a counts here. The 50 and 5 of the excluded b are left out, and so are the 7 and 7 of the
  // process without a path.
  EXPECT_EQ(Query(kUsageQuery, 6), (TRows{{kApplicationsAdapterName, FUser, "2026-03-04", "10", "101", "12"}}));
  {
    const TProcessTrackLock lock(ProcessTracker());
    // Pids 1, 2 and 3 remain. The one without a path had its amounts cleared like the others,
    // though nothing was stored for it.
    EXPECT_EQ(lock.Dict().size(), 3u);  // the idle process is gone
    int64_t in = 0;
    int64_t out = 0;
    for (const auto& [pid, process] : lock.Dict()) {
      process->GetPendingTraffic(in, out);
      EXPECT_EQ(in + out, 0) << pid;
    }
    lock.Dict().at(1)->Connections.at(1)->PendingIn = 9;
  }

  // A failed save keeps the applications' amounts too.
  Exec("CREATE TRIGGER NO_PROCESS_USAGE BEFORE UPDATE ON PROCESS_USAGE BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The row of a for this hour already exists, so Save updates it, and that is what the trigger
  // stops.
  EXPECT_THROW(FList.Save(), ESQLiteException);
  Exec("DROP TRIGGER NO_PROCESS_USAGE");
  FList.Save();
  // The 9 bytes survived the failure and were added once: 101 + 9 = 110.
  EXPECT_EQ(Query(kUsageQuery, 6), (TRows{{kApplicationsAdapterName, FUser, "2026-03-04", "10", "110", "12"}}));
  ProcessTracker().Clear();
}

// Advances one second on every reading.
class TTickingClock final : public TClock {
public:
  // FNext is declared first and so is set before SetClock installs this object. SetClock returns
  // the clock used until then, which the destructor puts back.
  explicit TTickingClock(TDateTime start) : FNext(start), FPrevious(SetClock(this)) {}
  ~TTickingClock() override { SetClock(FPrevious); }
  // A copy would restore the previous clock a second time, at the wrong moment.
  TTickingClock(const TTickingClock&) = delete;
  TTickingClock& operator=(const TTickingClock&) = delete;
  TDateTime Now() const override {
    // Hands out the current value and then moves on, so the first reading is exactly the start
    // time. FNext is mutable because Now is const.
    const TDateTime now = FNext;
    FNext += kOneSecond;
    return now;
  }

private:
  mutable TDateTime FNext;
  const TClock* FPrevious;
};

TEST_F(TAdapterListTest, OneSaveReadsTheClockOnceSoAllItsRowsShareOneHour) {
  AddLocal("eth0", true, 10, 20);
  {
    // Starts on the last second of hour 10. A second reading within Save would give 11:00:00 and
    // show up as hour 11 in a row.
    const TTickingClock clock(EncodeDateTime(2026, 3, 4, 10, 59, 59));
    FList.Save();
  }
  EXPECT_EQ(Query("SELECT LAST_SEEN FROM ADAPTER", 1), (TRows{{"2026-03-04 10:59:59"}}));
  EXPECT_EQ(Query(kUsageQuery, 6), (TRows{{"eth0", FUser, "2026-03-04", "10", "10", "20"}}));
}

TEST_F(TAdapterListTest, LoadRestoresTableOrderAndAddsTheApplicationsAdapterOnce) {
  Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('wlan0', 0, 'Wireless', 0), ('eth0', 0, 'Wired', 1)");
  FList.Load();
  ASSERT_EQ(FList.Count(), 3u);
  // wlan0 comes first because it was inserted first; the list sorts neither by name nor by
  // activity.
  EXPECT_EQ(FList[0].Name, "wlan0");
  EXPECT_FALSE(FList[0].Active());
  EXPECT_EQ(FList[1].Description, "Wired");
  EXPECT_TRUE(FList[1].Active());
  EXPECT_EQ(FList[2].Name, kApplicationsAdapterName);
  EXPECT_EQ(FList[2].Kind, TAdapterKind::akApplications);
  EXPECT_FALSE(FList[2].Active());

  FList.Save();  // the inactive applications adapter gets no row
  // Loading again replaces the items instead of appending to them, and the applications adapter is
  // added anew because the table has no row for it.
  FList.Load();
  EXPECT_EQ(FList.Count(), 3u);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ADAPTER", 1), (TRows{{"2"}}));
}

TEST_F(TAdapterListTest, TheAggregateSumsActiveAdaptersOnly) {
  auto& eth0 = AddLocal("eth0", true, 0, 0);
  auto& wlan0 = AddLocal("wlan0", true, 0, 0);
  auto& idle = AddLocal("usb0", false, 0, 0);
  // The first reading of each item only sets the baseline; the second one counts.
  eth0.Update(100, 100, 1, 1);
  eth0.Update(300, 150, 2, 2);
  wlan0.Update(100, 100, 1, 1);
  wlan0.Update(110, 101, 2, 2);
  idle.Update(100, 100, 1, 1);
  idle.Update(9000, 9000, 2, 2);
  FList.RebuildAggregate();
  // In: 300 - 100 from eth0 plus 110 - 100 from wlan0 is 210. Out: 50 + 1 is 51. The 8900 of the
  // inactive usb0 is missing from both.
  EXPECT_EQ(FList.InAggregate.GetSample(0), 210u);
  EXPECT_EQ(FList.OutAggregate.GetSample(0), 51u);
  // Two seconds were sampled. Count follows the length of the histories and is not added up over
  // adapters.
  EXPECT_EQ(FList.InAggregate.Count, 2);
  EXPECT_EQ(FList.GetSessionTraffic().DataIn, 210u);
  EXPECT_EQ(FList.GetActiveCount(), 2);
}

// The ui's side of a graph window: it reports its own destruction.
class TFakeGraph final : public TAdapterGraph {
public:
  // Construction and destruction move the caller's counter, so alive is the number of windows that
  // exist right now.
  explicit TFakeGraph(int& alive) : FAlive(alive) { ++FAlive; }
  ~TFakeGraph() override { --FAlive; }
  void BringToFront() override { ++Raised; }
  int Raised = 0;

private:
  int& FAlive;
};

TEST_F(TAdapterListTest, GraphWindowsComeAndGoWithOneChangeEventEach) {
  TAdapterListEx list;
  int alive = 0;
  int changes = 0;
  list.OnGraphChange = [&changes](TAdapterItemEx&) { ++changes; };
  list.GraphFactory = [&alive](TAdapterItemEx&) { return std::make_unique<TFakeGraph>(alive); };
  auto& item = list.Add(std::make_unique<TAdapterItemEx>());
  item.SetActive(true);
  item.ShowGraph();
  item.ShowGraph();  // already open: brought to the front
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(list.IsAnyGraphVisible());

  item.GraphClosed();  // the user closed it
  // The item owns the window, and GraphClosed destroys it as well as reporting the change.
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(item.IsGraphVisible());

  item.ShowGraph();
  item.SetActive(false);  // deactivation closes it
  EXPECT_EQ(alive, 0);
  // One event for each real change: opened, closed by the user, opened again, closed by the
  // deactivation. The repeated ShowGraph added none.
  EXPECT_EQ(changes, 4);
}

}  // namespace

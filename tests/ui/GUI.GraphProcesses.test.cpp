/*
 * Checks traffic rates per process at two levels: the list that ranks processes by rate, and the
 * view that shows them in columns. Both tests fill a TProcessTrack through AddProcess and then
 * refresh from it. For the view, ApplySettings decides which direction's column stands first.
 */
#include "GUI.GraphProcesses.h"

#include <gtest/gtest.h>

#include <QHeaderView>

#include "Core.ProcessTrack.h"
#include "Core.Settings.h"

namespace {

// One process with a second of traffic behind it, so its mean rate is the amounts over the samples.
void AddProcess(TProcessTrack& track, uint32_t pid, const std::string& name, int64_t in, int64_t out, bool excluded = false) {
  // Held until the function returns, because the dictionary is reached through the lock and the
  // entry goes in last.
  const TProcessTrackLock lock(track);
  auto process = std::make_unique<TProcessItem>();
  process->PID = pid;
  process->Path = "/usr/bin/" + name;
  process->Description = name;
  process->Excluded = excluded;
  auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
  connection->AddTraffic(in, out);
  int64_t taken = 0;
  // Ends the second, so the amounts just added count as a finished sample. Neither value is used
  // here, so one variable serves for both.
  connection->TakeSecond(taken, taken);
  process->Connections[1] = std::move(connection);
  lock.Dict()[pid] = std::move(process);
}

TEST(TProcessRateListTest, BusiestFirstWithoutExcludedAndIdleApplications) {
  TProcessTrack track;
  AddProcess(track, 1, "small", 100, 0);
  AddProcess(track, 2, "hidden", 5000, 5000, true);
  AddProcess(track, 3, "idle", 0, 0);
  AddProcess(track, 4, "busy", 10, 290);
  AddProcess(track, 5, "tie", 50, 50);
  TProcessRateList list;
  // With one sample the rates equal the amounts: busy totals 10 + 290 = 300, small and tie 100
  // each. Hidden would lead with 10000 if it were not excluded.
  list.Refresh(track, 1);
  std::vector<std::string> names;
  for (const auto& item : list.Items()) names.push_back(item.Description);
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "small", "tie"}));
  EXPECT_EQ(list.Items()[0].InRate, 10);
  EXPECT_EQ(list.Items()[0].OutRate, 290);
  EXPECT_EQ(list.Items()[0].Path, "/usr/bin/busy");
  EXPECT_EQ(list.Items()[0].PID, 4u);

  // Refreshing the same list again must replace the earlier rows, not add to them.
  TProcessTrack empty;
  list.Refresh(empty, 1);
  EXPECT_TRUE(list.Items().empty());
}

TEST(TProcessesTest, RatesShowWithArrowsAndUploadComesFirstWithDisplayOrderOne) {
  TProcessTrack track;
  AddProcess(track, 7, "Browser", 2048, 1024);
  TProcesses list(nullptr);
  // A copy, so the display order set below does not reach the shared settings.
  TSettings settings = Settings();
  settings.DisplayOrder = 0;
  list.ApplySettings(settings);
  list.RefreshProcesses(track);
  ASSERT_EQ(list.model()->rowCount(), 1);
  EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("Browser"));
  EXPECT_TRUE(list.model()->index(0, 1).data().toString().startsWith(QStringLiteral("\u25BC ")));
  EXPECT_TRUE(list.model()->index(0, 2).data().toString().startsWith(QStringLiteral("\u25B2 ")));
  EXPECT_LT(list.header()->visualIndex(1), list.header()->visualIndex(2));
  settings.DisplayOrder = 1;
  list.ApplySettings(settings);
  EXPECT_EQ(list.header()->visualIndex(0), 0);
  // visualIndex takes the model's column number, so the header sections move while the data keeps
  // its columns.
  EXPECT_LT(list.header()->visualIndex(2), list.header()->visualIndex(1));
  list.ApplySettings(settings);  // applied again, the order stays
  EXPECT_LT(list.header()->visualIndex(2), list.header()->visualIndex(1));
}

}  // namespace

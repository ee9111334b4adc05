/*
 * Two peer sync instances run on the two ends of a network pair, each in its own namespace, and
 * usage stored by one must reach the other. The main form works on the global database inside the
 * first namespace, while the remote instance works on a seeded database and is enabled inside the
 * second. The setting reaches the form only through ApplySettings, which has to switch the sync
 * both on and off.
 */
#include "GUI.MainView.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Core.AdapterList.h"
#include "Core.DB.h"
#include "Core.PeerSync.h"
#include "Core.Settings.h"
#include "TestNetNs.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TMainViewPeerSyncTest : public TBrimletTest {
protected:
  // Runs after the test body's view is gone, so clearing the shared registry, database and
  // settings takes nothing from a live form.
  ~TMainViewPeerSyncTest() override {
    GetAdapterList().Clear();
    FreeDB();
    Settings() = TSettings();
  }
};

// TOTAL gives 0.0, not NULL, when no row matches, so there is a row to read even before the peer
// is known, and the polling loop can compare with 0.
int64_t PeerIn(TBrimletDB& db, const std::string& name) {
  TSQLiteLock lock(db);
  TSQLiteStatement statement(db, "SELECT TOTAL(DATA_IN) FROM PEER_USAGE JOIN PEER ON PEER_ID = ID WHERE NAME = :NAME");
  db.BindTextByName("NAME", name);
  EXPECT_TRUE(db.Step());
  const auto total = static_cast<int64_t>(db.GetDouble(0));
  statement.Close();
  return total;
}

// The form runs peer sync while its setting is on: another instance's usage reaches the
// Computers page's table.
TEST_F(TMainViewPeerSyncTest, ApplyingTheSettingStartsAndStopsPeerSync) {
  TVethPair pair;
  const TEnterNetNs inside(pair.A().Ns);
  TBrimletDB remoteDB((TempPath() / "remote.db3").string());
  {
    TSQLiteLock lock(remoteDB);
    remoteDB.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('eth0', 0, 'Wired', 1)");
    remoteDB.Exec("INSERT INTO USER (NAME) VALUES ('ann')");
    TSQLiteStatement statement(remoteDB, "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                         "VALUES (1, 1, :DAY, 9, 4096, 512)");
    remoteDB.BindDateByName("DAY", Date());
    remoteDB.ExecPrepared();
    statement.Close();
  }
  TPeerSync remote(remoteDB, {kPeerPort, "remote"});

  TfmMainView view;
  ASSERT_TRUE(view.Started());
  EXPECT_FALSE(view.PeerSync().Enabled());  // off by default
  Settings().EnablePeerSync = true;
  view.ApplySettings();
  EXPECT_TRUE(view.PeerSync().Enabled());
  RunInNetNs(pair.B().Ns, [&] { remote.SetEnabled(true); });  // announces at once
  // Waits at most 500 times 20 ms, about ten seconds, and stops as soon as an amount arrives.
  for (int i = 0; i < 500 && PeerIn(DB(), "remote") == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(PeerIn(DB(), "remote"), 4096);

  Settings().EnablePeerSync = false;
  view.ApplySettings();
  EXPECT_FALSE(view.PeerSync().Enabled());
  remote.SetEnabled(false);
}

}  // namespace

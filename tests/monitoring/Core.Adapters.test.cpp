/*
 * Pins down how raw counter readings become traffic, and how an adapter item looks after the
 * device behind it. The first tests feed readings straight into an item, where each result depends
 * on the reading before. The device tests install a factory for fake devices, activate an item so
 * that it makes one, and then steer that device through the static pointer Last.
 */
#include "Core.Adapters.h"

#include <atomic>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "TestSupport.h"

namespace {

// A fall in the counter is either a 32-bit wrap, whose difference is taken modulo 2^32, or a
// restart, which counts as 0. The cases sit close to the limits that tell the two apart.
TEST(CounterDeltaTest, FollowsTheWrapRule) {
  struct TCase {
    const char* Name;
    uint32_t Old;
    uint32_t New;
    uint32_t Delta;
  };
  // For the wrap from the top, 296 are left up to 2^32 and 500 follow, which makes 796. In the
  // last wrap it is 1294967296 + 2147483646 = 3442450942.
  const TCase cases[] = {
      {"growth", 1000, 1500, 500},
      {"wrap from the top", 4294967000u, 500, 796},
      {"fall from below 2^31 is no wrap", 2147483000u, 100, 0},
      {"fall to 2^31 - 1 is no wrap", 3000000000u, 2147483647u, 0},
      {"fall to just below 2^31 - 1 wraps", 3000000000u, 2147483646u, 3442450942u},
      {"equal", 77, 77, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(CounterDelta(row.Old, row.New), row.Delta);
  }
}

TEST(TAdapterItemTest, CountsAReadingOnlyAgainstANonZeroBaselineAndGrowingPackets) {
  struct TStep {
    const char* Name;
    TAdapterCounters Reading;
    uint64_t In;  // samples pushed
    uint64_t Out;
  };
  // The rows run in order on one item, so moving one changes the results after it. In the third,
  // received packets go from 11 to 5 and the 300 octets are dropped, while sent still counts 2700
  // - 2600 = 100. In the last, 450 - 400 = 50 come in, and the fall from 400 to 10 counts as 0.
  const TStep steps[] = {
      {"first reading is the baseline", {1000, 2000, 10, 20}, 0, 0},
      {"both directions count", {1500, 2600, 11, 21}, 500, 600},
      {"received packets fell: only sent counts", {1800, 2700, 5, 22}, 0, 100},
      {"zero reading stores the zeros", {0, 0, 0, 0}, 0, 0},
      {"after a zero reading: baseline again", {400, 400, 6, 23}, 0, 0},
      {"sent octets fell from below 2^31: no wrap", {450, 10, 7, 24}, 50, 0},
  };
  TAdapterItem item;
  int64_t pendingIn = 0;
  int64_t pendingOut = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    item.Update(step.Reading);
    // Pending and session amounts build up over the steps, to 550 in and 700 out, while slot 0
    // holds the latest sample alone.
    pendingIn += static_cast<int64_t>(step.In);
    pendingOut += static_cast<int64_t>(step.Out);
    EXPECT_EQ(item.InHistory.GetSample(0), step.In);
    EXPECT_EQ(item.OutHistory.GetSample(0), step.Out);
    EXPECT_EQ(item.PendingIn, pendingIn);
    EXPECT_EQ(item.PendingOut, pendingOut);
    EXPECT_EQ(item.SessionIn, pendingIn);
    EXPECT_EQ(item.LastInOctets, step.Reading.InOctets);
    EXPECT_EQ(item.LastInPackets, step.Reading.InPackets);
  }
  // Readings that count nothing push a 0 too, so the history moves on by one slot per reading.
  EXPECT_EQ(item.InHistory.Count, static_cast<int32_t>(std::size(steps)));

  // Only brings the counter close to 2^32; the next reading falls to 500 and gives 296 + 500.
  item.Update(4294967000u, 0, 8, 25);
  item.Update(500, 0, 9, 26);
  EXPECT_EQ(item.InHistory.GetSample(0), 796u);  // a real wrap between two readings

  item.Reset();
  EXPECT_EQ(item.PendingIn, 0);
  EXPECT_EQ(item.SessionOut, 0);
  EXPECT_EQ(item.LastInOctets, 0u);
  EXPECT_EQ(item.InHistory.Count, 0);
  EXPECT_EQ(item.InHistory.Pushes, 0u);
  item.Update(600, 0, 10, 0);
  EXPECT_EQ(item.PendingIn, 0);  // the reading after a reset is a baseline
}

TEST(TAdapterItemTest, SkippedSecondAdvancesTheHistoriesWithoutTouchingCounters) {
  TAdapterItem item;
  item.Update(1000, 1000, 1, 1);
  item.Update(1300, 1100, 2, 2);
  // The stored counter stays at 1300, so traffic of the skipped second is not lost: a next reading
  // of 1500 would count 200.
  item.SkipSample();
  EXPECT_EQ(item.InHistory.GetSample(0), 0u);
  EXPECT_EQ(item.InHistory.GetSample(1), 300u);
  EXPECT_EQ(item.PendingIn, 300);
  EXPECT_EQ(item.LastInOctets, 1300u);
}

// A device whose counters and configuration the test sets; it counts its lives.
class TFakeDevice final : public TAdapterDevice {
public:
  static inline std::atomic<int> Alive{0};
  static inline std::atomic<int> Made{0};
  // The newest living device. Items create their devices through the factory, so this is how a
  // test gets at one; it is null once that device is gone.
  static inline TFakeDevice* Last = nullptr;

  TFakeDevice() {
    ++Alive;
    ++Made;
    Last = this;
  }
  ~TFakeDevice() override {
    --Alive;
    // An older device that dies later must not wipe the pointer to a newer one.
    if (Last == this) Last = nullptr;
  }

  void SetConfig(const std::string& text) override { Config = text; }
  std::string GetConfig() const override { return Config; }
  void StartPolling() override { Started = true; }
  void ResetCounters() override { Counters.InOctets = Counters.OutOctets = 0; }
  TAdapterCounters GetCounters() const override { return Counters; }
  bool IsError() const override { return Error; }
  std::string ToString() const override { return "fake " + Config; }

  std::string Config;
  TAdapterCounters Counters;
  bool Started = false;
  bool Error = false;
};

class TAdapterDeviceTest : public TBrimletTest {
protected:
  TAdapterDeviceTest() {
    // Statics outlive a single test, so the count starts again for each one.
    TFakeDevice::Made = 0;
    SetDeviceFactory([](TAdapterKind) { return std::make_unique<TFakeDevice>(); });
  }
  ~TAdapterDeviceTest() override {
    SetDeviceFactory(nullptr);
    FreeDB();
  }
};

TEST_F(TAdapterDeviceTest, ADeviceLivesExactlyWhileARemoteItemIsActive) {
  TAdapterItem router;
  router.Kind = TAdapterKind::akSNMP;
  // A remote item's name is its device configuration as JSON. Activation passes it to the new
  // device, as the check of Config below shows.
  router.Name = R"({"target":"192.0.2.1"})";
  router.SetActive(true);
  router.SetActive(true);  // unchanged: no second device
  ASSERT_EQ(TFakeDevice::Made, 1);
  ASSERT_NE(TFakeDevice::Last, nullptr);
  EXPECT_TRUE(TFakeDevice::Last->Started);
  EXPECT_EQ(TFakeDevice::Last->Config, router.Name);

  TFakeDevice::Last->Error = true;
  EXPECT_TRUE(router.IsError());
  // Destroys the device, so Last is null from here on and must not be followed.
  router.SetActive(false);
  EXPECT_EQ(TFakeDevice::Alive, 0);
  EXPECT_EQ(router.Device(), nullptr);

  TAdapterItem local;
  local.SetActive(true);
  EXPECT_EQ(TFakeDevice::Made, 1);  // local interfaces need no device
  EXPECT_FALSE(local.IsError());
}

TEST_F(TAdapterDeviceTest, ARemoteItemWithoutADeviceToRunShowsAnError) {
  // Takes away the fixture's factory, so activation has nothing to create a device with.
  SetDeviceFactory(nullptr);
  TAdapterItem router;
  router.Kind = TAdapterKind::akUPnP;
  router.SetActive(true);
  EXPECT_TRUE(router.IsError());
  router.UpdateFromDevice();
  // Even without a device a sample is pushed, which keeps this history in step with those of the
  // other adapters.
  EXPECT_EQ(router.InHistory.Count, 1);
}

TEST_F(TAdapterDeviceTest, AChangedDeviceConfigurationRenamesTheRowOnce) {
  TBrimletDB& db = DB();
  {
    const TSQLiteLock lock(db);
    db.Exec("INSERT INTO ADAPTER (NAME, KIND, DESC, ACTIVE) VALUES ('{\"udn\":\"old\"}', 2, 'Router', 1)");
    db.Exec("CREATE TABLE RENAMES (OLD TEXT, NEW TEXT)");
    // Fires whenever an UPDATE sets NAME, even to the value it already has, so a needless second
    // write would be logged as well.
    db.Exec("CREATE TRIGGER LOG_RENAME AFTER UPDATE OF NAME ON ADAPTER BEGIN "
            "INSERT INTO RENAMES VALUES (old.NAME, new.NAME); END");
  }
  TAdapterItem router;
  router.Kind = TAdapterKind::akUPnP;
  router.Name = R"({"udn":"old"})";
  router.SetActive(true);
  // The first reading is the baseline. The next gives 400 - 100 = 300 in and 150 - 100 = 50 out,
  // and the third repeats the same counters and adds nothing.
  TFakeDevice::Last->Counters = {100, 100, 1, 1};
  router.UpdateFromDevice();
  TFakeDevice::Last->Config = R"({"udn":"new"})";
  TFakeDevice::Last->Counters = {400, 150, 2, 2};
  router.UpdateFromDevice();
  router.UpdateFromDevice();

  EXPECT_EQ(router.Name, R"({"udn":"new"})");
  EXPECT_EQ(router.PendingIn, 300);
  EXPECT_EQ(router.PendingOut, 50);
  const TSQLiteLock lock(db);
  db.GetTable("SELECT OLD, NEW FROM RENAMES");
  // Cells 0 and 1 are the column headings, so the first logged rename is in cells 2 and 3, and
  // cell 4 would begin a second one.
  EXPECT_EQ(db.GetTableCell(2), R"({"udn":"old"})");
  EXPECT_EQ(db.GetTableCell(3), R"({"udn":"new"})");
  EXPECT_EQ(db.GetTableCell(4), "");  // exactly one rename
  db.FreeTable();
}

TEST_F(TAdapterDeviceTest, TheApplicationsCaptionIsTranslatedNotItsDescription) {
  TAdapterItem applications;
  applications.Kind = TAdapterKind::akApplications;
  applications.Description = "Stored text";
  // The caption for this kind comes from the program's own text; the stored description is
  // ignored.
  EXPECT_EQ(applications.GetCaption(), "Applications");
  TAdapterItem local;
  local.Description = "eth0";
  EXPECT_EQ(local.GetCaption(), "eth0");
}

TEST_F(TAdapterDeviceTest, ResetZeroesTheCountersOfAnActiveDevice) {
  TAdapterItem applications;
  applications.Kind = TAdapterKind::akApplications;
  applications.Name = kApplicationsAdapterName;
  applications.SetActive(true);
  // Set on the device directly, without an Update, so the zeros below can only come from Reset
  // passing the call on to the device.
  TFakeDevice::Last->Counters = {5000, 6000, 0, 0};
  applications.Reset();
  EXPECT_EQ(TFakeDevice::Last->Counters.InOctets, 0u);
  EXPECT_EQ(TFakeDevice::Last->Counters.OutOctets, 0u);
}

}  // namespace

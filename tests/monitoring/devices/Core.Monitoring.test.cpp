/*
 * Checks the device layer without a network: the JSON form of the settings, the polling loop, the
 * per-application device and the device factory. Scripted devices and a fake collector stand in
 * for the outside world, and the tests steer them through atomics while a polling thread runs.
 * Time is measured in finished polls: a test changes the script, waits for the poll count to move
 * on and then looks at counters and the error flag. The process tests share one track between test
 * and polling thread, guarded by its lock.
 */
#include "Core.Monitoring.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "Core.Secrets.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TConfigTest : public TBrimletTest {
protected:
  TSecretBox FBox{TempPath() / "key"};
};

TEST_F(TConfigTest, SnmpV2TextHasFixedOrderAndSealedCommunity) {
  TSNMPConfig config(&FBox);
  // The quote in the name shows that values are escaped on writing and restored on reading.
  config.WanIfName = "eth\"0";
  config.CommInfo.Target = "198.18.0.2";
  config.CommInfo.Version = 2;
  config.CommInfo.Community = "s3cret";
  const std::string text = config.SaveToJSON();
  // The comparison stops at the v1: marker because sealed text follows it; the next check only
  // demands that the clear community is not in there.
  const std::string prefix = R"({"wanifname":"eth\"0","target":"198.18.0.2","version":2,"community":"v1:)";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(config.SaveToJSON(), text);  // stable while unchanged

  TSNMPConfig loaded(&FBox);
  loaded.LoadFromJSON(text);
  EXPECT_EQ(loaded.CommInfo.Community, "s3cret");
  EXPECT_EQ(loaded.WanIfName, "eth\"0");
  EXPECT_EQ(loaded.SaveToJSON(), text);  // the text it was read from is written back
  // Changing a secret has to invalidate the remembered text, or the old community would be written
  // back.
  loaded.CommInfo.Community = "other";
  EXPECT_NE(loaded.SaveToJSON(), text);
}

TEST_F(TConfigTest, SnmpV3RoundTripAndOldClearPasswords) {
  TSNMPConfig config(&FBox);
  config.LoadFromJSON(R"({"wanifname":"wan","target":"r","version":3,"username":"u","authpass":"clear",)"
                      R"("privpass":"","authpriv":2,"authtype":1,"privtype":4})");
  EXPECT_EQ(config.CommInfo.AuthPass, "clear");  // does not open: an older clear value
  EXPECT_EQ(config.CommInfo.PrivPass, "");
  // The text has neither a community nor a repetition count, so both keep their defaults.
  EXPECT_EQ(config.CommInfo.Community, "public");
  EXPECT_EQ(config.CommInfo.MaxRepetitions, 50);
  const std::string text = config.SaveToJSON();
  EXPECT_EQ(text.find("clear"), std::string::npos);
  // An empty password is written as an empty string and not sealed, so it is still recognisable as
  // unset.
  EXPECT_NE(text.find(R"("privpass":"","authpriv":2,"authtype":1,"privtype":4})"), std::string::npos);
  TSNMPConfig again(&FBox);
  again.LoadFromJSON(text);
  EXPECT_EQ(again.CommInfo.AuthPass, "clear");
  EXPECT_EQ(again.CommInfo.UserName, "u");
  EXPECT_EQ(again.SaveToJSON(), text);
}

TEST_F(TConfigTest, BadTextKeepsValues) {
  TSNMPConfig snmp(&FBox);
  snmp.WanIfName = "keep";
  TUPnPConfig upnp;
  upnp.Udn = "uuid:1";
  // Nothing, broken JSON, and two texts that are valid JSON but not an object: none of them may
  // touch a field.
  for (const char* text : {"", "not json", "[1,2]", "\"text\""}) {
    snmp.LoadFromJSON(text);
    upnp.LoadFromJSON(text);
  }
  EXPECT_EQ(snmp.WanIfName, "keep");
  EXPECT_EQ(upnp.Udn, "uuid:1");
  upnp.FriendlyName = "Router ü";
  EXPECT_EQ(upnp.SaveToJSON(), "{\"udn\":\"uuid:1\",\"name\":\"Router ü\"}");
  // An object, in contrast, is taken over in full: the missing udn and the name of the wrong type
  // both become empty, replacing the earlier values.
  upnp.LoadFromJSON(R"({"name":5})");
  EXPECT_EQ(upnp.Udn, "");
  EXPECT_EQ(upnp.FriendlyName, "");
}

// A device whose polls follow a script.
class TScriptDevice final : public TRemoteDevice {
public:
  // Polling must end here and not in the base destructor: by then Update of this class is gone
  // while the thread could still call it.
  ~TScriptDevice() override { StopPolling(); }
  void SetConfig(const std::string&) override {}
  [[nodiscard]] std::string GetConfig() const override { return {}; }
  std::atomic<int> Mode{0};  // 0 answers, 1 no answer, 2 throws
  std::atomic<int> SleepMs{0};

protected:
  bool Update() override {
    // Stretches the poll itself, which is how a test makes one last longer than the polling
    // interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs.load()));
    if (Mode == 2) throw std::runtime_error("down");
    if (Mode == 1) return false;
    SetCounters(7, 8);
    SetPackets(1, 2);
    return true;
  }
};

// Tests change the script right after a poll was counted, so the next count belongs to a poll made
// under the new mode.
bool WaitPolls(const TRemoteDevice& device, uint64_t count, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (device.PollCount() < count)
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(5ms);
  return true;
}

TEST(TRemoteDeviceTest, ErrorsAndMisses) {
  TScriptDevice device;
  device.StartPolling();
  ASSERT_TRUE(WaitPolls(device, 1, 2s));
  EXPECT_EQ(device.GetCounters().InOctets, 7u);
  EXPECT_FALSE(device.IsError());
  device.Mode = 2;
  ASSERT_TRUE(WaitPolls(device, 2, 2s));
  EXPECT_TRUE(device.IsError());
  // A poll that throws sets the octet counters to zero and raises the flag at once, unlike an
  // unanswered poll, which leaves them as they were.
  EXPECT_EQ(device.GetCounters().InOctets, 0u);
  EXPECT_EQ(device.GetCounters().InPackets, 1u);  // packet counters untouched
  device.Mode = 0;
  ASSERT_TRUE(WaitPolls(device, 3, 2s));
  EXPECT_FALSE(device.IsError());
  device.Mode = 1;  // counters freeze, error only after five misses
  // Poll 3 was the last one answered, so polls 4 to 7 are four misses and the flag must still be
  // down; poll 8 is the fifth and raises it.
  ASSERT_TRUE(WaitPolls(device, 7, 6s));
  EXPECT_FALSE(device.IsError());
  EXPECT_EQ(device.GetCounters().InOctets, 7u);
  ASSERT_TRUE(WaitPolls(device, 8, 2s));
  EXPECT_TRUE(device.IsError());
}

TEST(TRemoteDeviceTest, SlowPollIsFollowedAtOnceAndStopInterruptsTheWait) {
  auto device = std::make_unique<TScriptDevice>();
  device->SleepMs = 1300;
  const auto start = std::chrono::steady_clock::now();
  device->StartPolling();
  ASSERT_TRUE(WaitPolls(*device, 2, 4s));
  // Two polls take 2600 ms. A full second of waiting between them would make 3600 ms, so the limit
  // tells the two cases apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);  // no wait after a 1300 ms poll
  device->SleepMs = 0;
  // The third poll may have started with the old 1300 ms, hence the long limit. Later polls take
  // no time, so the thread is then mostly waiting between polls, and that is the wait the reset
  // has to cut short.
  ASSERT_TRUE(WaitPolls(*device, 3, 3s));
  const auto freeing = std::chrono::steady_clock::now();
  device.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - freeing, 200ms);
}

class TFakeCollector final : public TProcessCollector {
public:
  explicit TFakeCollector(TProcessTrack& track) : FTrack(track) {}
  void Update() override {
    const TProcessTrackLock lock(FTrack);
    for (auto& [pid, process] : lock.Dict())
      for (auto& [id, connection] : process->Connections)
        connection->Update(connection->LastRawIn + 100, connection->LastRawOut + 10);
  }

private:
  TProcessTrack& FTrack;
};

class TProcessDeviceTest : public TBrimletTest {
protected:
  // Opens the database before any polling thread can be the first to ask for it.
  TProcessDeviceTest() { (void)DB(); }
  ~TProcessDeviceTest() override { FreeDB(); }

  void AddProcess(uint32_t pid, const std::string& path) {
    const TProcessTrackLock lock(FTrack);
    auto process = std::make_unique<TProcessItem>();
    process->PID = pid;
    process->Path = path;
    auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
    // Sets the starting totals at zero, so the collector's first step counts as a full 100 and 10
    // bytes.
    connection->Update(0, 0);
    process->Connections[pid * 10ull] = std::move(connection);
    lock.Dict()[pid] = std::move(process);
  }

  TProcessTrack FTrack;
  std::atomic<bool> FPrimary{true};
};

TEST_F(TProcessDeviceTest, SumsNonExcludedApplications) {
  {
    TBrimletDB& db = DB();
    const TSQLiteLock lock(db);
    // Only b has a row, marked as excluded; a has none and must be counted all the same.
    db.Exec("INSERT INTO PROCESS (FILE_NAME, FILE_DESC, EXCLUDED) VALUES ('/usr/bin/b', 'b', 1)");
  }
  int created = 0;
  TProcessDevice device([this] { return FPrimary.load(); },
                        [&] {
                          ++created;
                          return std::make_unique<TFakeCollector>(FTrack);
                        },
                        &FTrack);
  // FPrimary is true from the start, so the constructor already asked for the collector, before
  // any poll.
  EXPECT_EQ(created, 1);
  AddProcess(1, "/usr/bin/a");
  AddProcess(2, "/usr/bin/b");
  device.SetConfig(kApplicationsAdapterName);
  EXPECT_EQ(device.GetConfig(), kApplicationsAdapterName);
  device.StartPolling();
  ASSERT_TRUE(WaitPolls(device, 2, 3s));
  // One copy serves all the checks because polling goes on: after three counted steps it holds 300
  // in and 30 out, and two separate reads could mix different steps.
  const TAdapterCounters counters = device.GetCounters();
  EXPECT_EQ(counters.InOctets % 100, 0u);
  EXPECT_EQ(counters.InOctets / 100, counters.OutOctets / 10);  // only /usr/bin/a counts
  EXPECT_GE(counters.InOctets, 100u);
  EXPECT_FALSE(device.IsError());
  {
    const TProcessTrackLock lock(FTrack);
    // The flag in the table has reached the tracked item, although AddProcess never set it.
    EXPECT_TRUE(lock.Dict().at(2)->Excluded);
    EXPECT_FALSE(lock.Dict().at(1)->Excluded);
  }
  device.ResetCounters();
  {
    const TProcessTrackLock lock(FTrack);
    EXPECT_EQ(lock.Dict().size(), 2u);  // connections stay
    EXPECT_EQ(lock.Dict().at(1)->Connections.begin()->second->PendingIn, 0);
  }
}

TEST_F(TProcessDeviceTest, SecondaryInstanceCreatesTheCollectorOnceItIsPrimary) {
  FPrimary = false;
  int created = 0;
  TProcessDevice device([this] { return FPrimary.load(); },
                        [&]() -> std::unique_ptr<TProcessCollector> {
                          ++created;
                          return nullptr;  // no library
                        },
                        &FTrack);
  device.StartPolling();
  ASSERT_TRUE(WaitPolls(device, 1, 2s));
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(device.IsError());
  FPrimary = true;
  ASSERT_TRUE(WaitPolls(device, 3, 3s));
  // Polls 2 and 3 both ran as primary, yet the factory was called once: a null result is
  // remembered and not asked for again.
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(device.IsError());  // no collector: in error every second
}

TEST(TDeviceFactoryTest, ItemsGetRegisteredDevices) {
  struct TNamed final : TRemoteDevice {
    // Needed for the same reason as in TScriptDevice: the thread calls an Update that lives in
    // this type.
    ~TNamed() override { StopPolling(); }
    void SetConfig(const std::string& text) override { Text = text; }
    [[nodiscard]] std::string GetConfig() const override { return Text; }
    bool Update() override { return true; }
    std::string Text;
  };
  RegisterRemoteDevice(TAdapterKind::akUPnP, [] { return std::make_unique<TNamed>(); });
  InstallDeviceFactory();
  TAdapterItem item;
  item.Kind = TAdapterKind::akUPnP;
  item.Name = R"({"udn":"u","name":"n"})";
  // Activation creates the device through the factory and hands it the item's Name as its
  // settings.
  item.SetActive(true);
  ASSERT_NE(item.Device(), nullptr);
  EXPECT_EQ(item.Device()->GetConfig(), item.Name);
  TAdapterItem snmp;
  snmp.Kind = TAdapterKind::akSNMP;
  snmp.SetActive(true);
  EXPECT_NE(dynamic_cast<TSNMPDevice*>(snmp.Device()), nullptr) << "built in";
  // The factory outlives this test, so it is emptied to keep other tests from getting TNamed
  // devices.
  SetDeviceFactory({});
}

}  // namespace

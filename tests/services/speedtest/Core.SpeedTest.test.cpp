/*
 * Tests the speed measurement from the bottom up: the stream that sorts transferred bytes into
 * bins, then a single test against a local service, then the process-wide object that adds
 * listeners and stores a row. Callbacks arrive on other threads and write to atomics, which the
 * test thread polls with WaitUntil. A run has a fixed order: options are set before the object is
 * fetched, readiness is awaited, then Start is called and the finish awaited. The process-wide
 * object, its options provider and the database outlive a test body, so the fixture's destructor
 * clears them.
 */
#include "Core.SpeedTest.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Core.DB.h"
#include "General.SQLiteDB.h"
#include "TestSpeedService.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t kMiB = 1048576;

// Polls on the calling thread every 5 ms. The predicate is tested before the clock, so a condition
// that already holds passes even with a limit of zero. A timeout returns false without one more
// look at the predicate.
template <class TPredicate>
bool WaitUntil(TPredicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Takes the database lock for the whole statement, so a caller calls it before taking the lock
// itself. COUNT(*) gives one row even for an empty table, which is why the result of Step is not
// looked at.
int CountRows(TSQLiteDBEx& db) {
  TSQLiteLock lock(db);
  db.Prepare("SELECT COUNT(*) FROM SPEEDTEST");
  (void)db.Step();
  const int count = db.GetInt(0);
  db.CloseStatement();
  return count;
}

using TBehaviour = TTestSpeedService::TBehaviour;
// Starts from the default behaviour and changes only what the edit touches, so a test names just
// the setting it depends on and can build the value inside the constructor call.
template <class TEdit>
TBehaviour With(TEdit edit) {
  TBehaviour behaviour;
  edit(behaviour);
  return behaviour;
}

}  // namespace

TEST(TNullStreamTest, BinsAverageAndMaximum) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, int64_t>> Samples;  // tick, bytes
    std::vector<uint64_t> Bins;
    int64_t Average, Maximum;
    std::vector<int64_t> Told;  // totals passed to OnSample
  };
  // A bin stays open up to and including 1000 ms: ticks 0, 500 and 1000 share one bin, and a
  // single bin yields zeros. Tick 1001 opens the next, and 1500 still falls into it because the
  // bin's start has moved along. The average is the sum over the number of bins, (100 + 60) / 2 =
  // 80 and (300 + 300 + 30) / 3 = 210. OnSample gets a bin's total only when the next bin opens,
  // so the newest total is in Bins but not in Told.
  const TCase cases[] = {
      {"one bin measures nothing", {{0, 100}, {500, 100}, {1000, 100}}, {300}, 0, 0, {}},
      {"a sample after more than a second opens a bin", {{0, 100}, {1001, 50}, {1500, 10}}, {100, 60}, 80, 100, {100}},
      {"the partial newest bin counts", {{10, 300}, {1100, 300}, {2200, 30}}, {300, 300, 30}, 210, 300, {300, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int64_t> told;
    // The first argument is the permission asked on writing, here granted throughout; the second
    // receives the closed bins' totals.
    TNullStream stream([] { return true; }, [&](int64_t bytes) { told.push_back(bytes); });
    for (const auto& [tick, bytes] : c.Samples) stream.Sample(bytes, tick);
    EXPECT_EQ(stream.Bins(), c.Bins);
    EXPECT_EQ(stream.GetAverage(), c.Average);
    EXPECT_EQ(stream.GetMaximum(), c.Maximum);
    EXPECT_EQ(told, c.Told);
  }
}

// The same stream serves as download sink and upload source: writing only counts bytes, reading
// delivers zeros up to the set size.
TEST(TNullStreamTest, CountsRefusesAndCannotSeek) {
  bool go = true;
  TNullStream stream([&] { return go; }, {});
  // Filled with ones so that the zeros written by Read can be told from bytes it left alone.
  char buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(stream.Write(buffer, 8), 8u);
  EXPECT_EQ(stream.Size(), 8);
  stream.SetPosition(0);
  stream.SetSize(5);
  // Eight bytes are asked for but the size is 5, so indexes 0 to 4 become zero and index 5 keeps
  // its 1.
  EXPECT_EQ(stream.Read(buffer, 8), 5u);  // an upload body ends at its size
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(buffer[5], 1);
  go = false;
  // A write count of 0 is how the stream refuses data once its predicate turns false.
  EXPECT_EQ(stream.Write(buffer, 8), 0u);
  EXPECT_THROW(stream.Seek(0, 0), ENullStream);
  // An empty predicate counts as a refusal, not as permission.
  TNullStream unbound({}, {});
  EXPECT_EQ(unbound.Write(buffer, 8), 0u);
}

class TSpeedTestTest : public TBrimletTest {
protected:
  TSpeedTestTest() : FCerts(TempPath()) {}
  // Runs after the test body's locals are gone. The process-wide object goes first because it
  // writes its result to the database, which is freed last. Clearing the options in between drops
  // a provider that holds references to those locals.
  ~TSpeedTestTest() override {
    FreeAutoSpeedTest();
    SetAutoSpeedTestOptions({});
    FreeDB();
  }

  // Fast series: each pass of a transfer takes over a second at the server's pace, so it measures.
  TSpeedTestOptions Options(const TTestSpeedService& service) const {
    // With this first size the service sees a first pass of 2 MiB. At 1 MiB per second that lasts
    // about two seconds, which passes the 1000 ms limit and ends the series after one pass, and
    // also fills more than the single bin that would measure nothing.
    TSpeedTestOptions options;
    options.BaseURL = service.BaseURL();
    options.CAFile = FCerts.CAFile;
    options.PingAddress = "127.0.0.1";
    options.FirstSize = kMiB;
    options.PassLimitMs = 1000;
    options.PassPauseMs = 50;
    options.SendBufferBytes = 64 * 1024;
    return options;
  }

  TTestCertificates FCerts;
};

// Runs only the first stage, fetching the service data: it ends in either OnReady or OnError, and
// a failed fetch must also leave the test finished.
TEST_F(TSpeedTestTest, ServiceData) {
  struct TCase {
    const char* Name;
    std::string Meta, Locations;
    bool Ready;
    std::string Location, Country, Error;
  };
  // Blanks between brackets are valid JSON, so nothing but the length can make this reply fail.
  const std::string big(kMaxServiceReply + 10, ' ');
  // The code in colo is looked up in the list of locations by iata. Without a match the code
  // itself becomes the location and the country stays empty. A missing clientIp fails the whole
  // fetch, since the address is part of the result.
  const TCase cases[] = {
      {"data centre found ignoring case", R"({"colo":"FRA","clientIp":"203.0.113.7","asOrganization":"Example Net"})",
       R"([{"iata":"AMS","city":"Amsterdam"},{"iata":"fra","city":"Frankfurt","cca2":"DE"}])", true, "Frankfurt", "DE",
       ""},
      {"unknown data centre answers its code", R"({"colo":"FRA","clientIp":"203.0.113.7"})", "[]", true, "FRA", "", ""},
      {"no public address", R"({"colo":"FRA"})", "[]", false, "", "", "did not tell"},
      {"malformed reply", R"({"colo":)", "[]", false, "", "", "parse"},
      {"oversized reply", "[" + big + "]", "[]", false, "", "", "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestSpeedService service(FCerts, With([&](TBehaviour& b) { b.Meta = c.Meta; b.Locations = c.Locations; }));
    TSpeedTest test(Options(service));
    std::atomic<int> ready = 0, error = 0;
    test.OnReady = [&](TSpeedTest&) { ++ready; };
    test.OnError = [&](TSpeedTest&) { ++error; };
    test.Launch();
    // Waits for either outcome, so a wrong one fails at the comparison below instead of running
    // into the time limit.
    ASSERT_TRUE(WaitUntil([&] { return ready + error > 0; }));
    EXPECT_EQ(ready == 1, c.Ready);
    if (c.Ready) {
      EXPECT_EQ(test.ClientIP(), "203.0.113.7");
      EXPECT_EQ(test.GetLocation(), c.Location);
      EXPECT_EQ(test.CountryCode(), c.Country);
    } else {
      EXPECT_NE(test.ErrorText().find(c.Error), std::string::npos) << test.ErrorText();
      EXPECT_TRUE(WaitUntil([&] { return test.Finished(); }));
    }
  }

  // Default options name no service. The failure still comes through OnError after Launch, the
  // same way as a network failure.
  TSpeedTest unset(TSpeedTestOptions{});
  std::atomic<bool> failed = false;
  unset.OnError = [&](TSpeedTest&) { failed = true; };
  unset.Launch();
  ASSERT_TRUE(WaitUntil([&] { return failed.load(); }));
  EXPECT_EQ(unset.ErrorText(), "No speed-test service is configured");
}

// The whole cycle through the singleton: a pass taking the limit ends the series, the result is
// stored once, and a second start while running changes nothing.
TEST_F(TSpeedTestTest, FinishedTestIsStoredOnce) {
  TTestSpeedService service(FCerts, With([&](TBehaviour& b) { b.PaceBytesPerSecond = kMiB; }));
  // The byte counts booked by the transfers are added up here, to be compared with what the
  // service saw.
  std::atomic<uint64_t> bookedIn = 0, bookedOut = 0;
  // The provider has to be in place before GetAutoSpeedTest, which creates the object and begins
  // fetching at once.
  SetAutoSpeedTestOptions([&] {
    TSpeedTestOptions options = Options(service);
    options.BookOwnTraffic = [&](uint64_t in, uint64_t out) { bookedIn += in, bookedOut += out; };
    return options;
  });
  TAutoSpeedTest& test = GetAutoSpeedTest();
  std::atomic<int> finished = 0, started = 0;
  (void)test.FinishListeners.Add([&](TAutoSpeedTest&) { ++finished; });
  (void)test.StartListeners.Add([&](TAutoSpeedTest&) { ++started; });
  // Asks for the state instead of listening for the event, as the fetch is already running and
  // could be done before a listener is added.
  ASSERT_TRUE(WaitUntil([&] { return test.IsReady(); }));
  test.Start();
  // The second call must be ignored; otherwise started would reach 2 and the service would see
  // further passes.
  test.Start();
  EXPECT_TRUE(test.Running());
  ASSERT_TRUE(WaitUntil([&] { return finished > 0; }, 20s));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(test.Stored());
  EXPECT_TRUE(test.IsReady());
  // One entry stands for one pass, so this checks both the size and that the series ended after
  // the first.
  EXPECT_EQ(service.Uploads(), (std::vector<int64_t>{2 * kMiB}));
  EXPECT_EQ(service.Downloads(), (std::vector<int64_t>{2 * kMiB}));
  EXPECT_EQ(bookedIn, 2u * kMiB);  // each byte booked once
  EXPECT_EQ(bookedOut, 2u * kMiB);

  TSQLiteDBEx& db = DB();
  // Counted before the lock below is taken, because CountRows takes it too.
  EXPECT_EQ(CountRows(db), 1);
  TSQLiteLock lock(db);
  db.Prepare("SELECT * FROM SPEEDTEST");
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetTextByName("IP_ADDRESS"), "203.0.113.7");
  EXPECT_EQ(db.GetTextByName("LOCATION"), "Frankfurt");
  EXPECT_EQ(db.GetTextByName("ISP_NAME"), "Example Net");
  EXPECT_GT(db.GetIntByName("PING"), 0);
  // The server's pace is 1 MiB per second, so the fullest one-second bin should hold about that
  // much; 10 percent is left for timing.
  EXPECT_NEAR(static_cast<double>(db.GetInt64ByName("MAX_IN")), 1.0 * kMiB, 0.1 * kMiB);
  EXPECT_LE(db.GetInt64ByName("AVG_IN"), db.GetInt64ByName("MAX_IN"));
  EXPECT_GT(db.GetInt64ByName("AVG_OUT"), 0);
  db.CloseStatement();
}

// A refused upload gives zero speeds but does not end the test: the download still runs and is
// measured, and OnFinished still comes.
TEST_F(TSpeedTestTest, RefusedUploadFails) {
  // At 3 MiB per second a 2 MiB pass would take about 0.67 s, below the pass limit, so the time
  // limit alone would not explain a series of one upload.
  TTestSpeedService service(FCerts, With([&](TBehaviour& b) { b.UploadStatus = 403; b.PaceBytesPerSecond = 3 * kMiB; }));
  TSpeedTest test(Options(service));
  // Starting at -1 separates a reported zero from a callback that never came.
  std::atomic<int64_t> up1 = -1, up2 = -1, down = -1;
  std::atomic<int> ready = 0, finished = 0;
  test.OnReady = [&](TSpeedTest&) { ++ready; };
  test.OnUpload = [&](TSpeedTest&, int64_t v1, int64_t v2) { up1 = v1, up2 = v2; };
  test.OnDownload = [&](TSpeedTest&, int64_t v1, int64_t) { down = v1; };
  test.OnFinished = [&](TSpeedTest&) { ++finished; };
  test.Launch();
  ASSERT_TRUE(WaitUntil([&] { return ready > 0; }));
  test.Start();
  ASSERT_TRUE(WaitUntil([&] { return finished > 0; }, 20s));
  EXPECT_EQ(up1, 0);
  EXPECT_EQ(up2, 0);
  EXPECT_GT(down, 0);
  EXPECT_EQ(service.Uploads().size(), 1u);  // the series ends on the refusal
}

// The upload comes before the download, so cancelling in the first phase must leave no download
// request and no stored row, while the finish listeners are still called.
TEST_F(TSpeedTestTest, CancelDuringUploadSkipsDownload) {
  TTestSpeedService service(FCerts, With([&](TBehaviour& b) { b.PaceBytesPerSecond = kMiB; }));
  SetAutoSpeedTestOptions([&] { return Options(service); });
  TAutoSpeedTest& test = GetAutoSpeedTest();
  std::atomic<int> finished = 0;
  (void)test.FinishListeners.Add([&](TAutoSpeedTest&) { ++finished; });
  ASSERT_TRUE(WaitUntil([&] { return test.IsReady(); }));
  test.Start();
  ASSERT_TRUE(WaitUntil([&] { return test.Phase() == TSpeedTest::phUpload; }));
  // Lets the transfer get under way. The 2 MiB pass needs about two seconds, so some 1.7 s remain,
  // and finishing within one second shows that it was cut off rather than left to run out.
  std::this_thread::sleep_for(300ms);
  const auto cancelled = std::chrono::steady_clock::now();
  test.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return finished > 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  EXPECT_TRUE(test.Cancelled());
  EXPECT_FALSE(test.Stored());
  EXPECT_TRUE(service.Downloads().empty());
  EXPECT_EQ(CountRows(DB()), 0);
}

// A server that takes the request and never answers holds neither a cancel nor the end of the object.
TEST_F(TSpeedTestTest, StalledServerIsLeftAtOnce) {
  {
    TTestSpeedService service(FCerts, With([&](TBehaviour& b) { b.StallPaths = {"/__down"}; }));
    auto options = Options(service);
    options.PingFactory = {};
    TSpeedTest test(options);
    std::atomic<int> finished = 0, ready = 0;
    test.OnReady = [&](TSpeedTest&) { ++ready; };
    test.OnDownload = [&](TSpeedTest&, int64_t, int64_t) {};
    test.OnFinished = [&](TSpeedTest&) { ++finished; };
    test.Launch();
    ASSERT_TRUE(WaitUntil([&] { return ready > 0; }));
    test.Start();
    ASSERT_TRUE(WaitUntil([&] { return !service.Downloads().empty() || test.Phase() == TSpeedTest::phDownload; }));
    // The phase can change before the request is sent; the pause gives it time to reach the server
    // and stall there.
    std::this_thread::sleep_for(300ms);
    const auto cancelled = std::chrono::steady_clock::now();
    test.Cancel();
    ASSERT_TRUE(WaitUntil([&] { return finished > 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  }
  TTestSpeedService service(FCerts, With([&](TBehaviour& b) { b.StallPaths = {"/meta"}; }));
  // Held by pointer so that the destructor can be run at a chosen moment and timed while the fetch
  // is still waiting for an answer.
  auto test = std::make_unique<TSpeedTest>(Options(service));
  test->Launch();
  ASSERT_TRUE(WaitUntil([&] { return service.Connections() > 0; }));
  std::this_thread::sleep_for(300ms);
  const auto freed = std::chrono::steady_clock::now();
  test.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - freed, 1s);
}

// The interval tick replaces only an object whose fetch failed; a restart empties the listener lists.
TEST_F(TSpeedTestTest, IntervalTickReplacesOnlyFailedObject) {
  TTestSpeedService stalled(FCerts, With([&](TBehaviour& b) { b.StallPaths = {"/meta"}; }));
  TTestSpeedService broken(FCerts, With([&](TBehaviour& b) { b.Meta = R"({"colo":"FRA"})"; }));
  // The provider captures this pointer by reference, so changing it redirects the next object
  // created without setting the options again.
  const TTestSpeedService* current = &stalled;
  SetAutoSpeedTestOptions([&] { return Options(*current); });

  TAutoSpeedTest* first = &GetAutoSpeedTest();
  (void)first->ReadyListeners.Add([](TAutoSpeedTest&) {});
  // The fetch is stalled, neither ready nor failed, so the tick must keep the same object along
  // with its listener.
  TryAutoSpeedTest();
  EXPECT_EQ(&GetAutoSpeedTest(), first);  // still fetching
  EXPECT_EQ(GetAutoSpeedTest().ReadyListeners.Count(), 1u);

  current = &broken;
  RestartAutoSpeedTest();
  // The listener count serves as the mark of a new object. Comparing addresses would prove nothing
  // here, as a new object may be given the freed one's memory.
  EXPECT_EQ(GetAutoSpeedTest().ReadyListeners.Count(), 0u);
  std::atomic<int> errors = 0;
  (void)GetAutoSpeedTest().ErrorListeners.Add([&](TAutoSpeedTest&) { ++errors; });
  ASSERT_TRUE(WaitUntil([&] { return GetAutoSpeedTest().Failed(); }));
  EXPECT_EQ(errors, 1);
  // The extra listener raises the count above zero, so that finding zero after the tick means the
  // failed object was replaced.
  TAutoSpeedTest* failed = &GetAutoSpeedTest();
  (void)failed->ErrorListeners.Add([](TAutoSpeedTest&) {});
  TryAutoSpeedTest();
  EXPECT_EQ(GetAutoSpeedTest().ErrorListeners.Count(), 0u);  // a new object
}

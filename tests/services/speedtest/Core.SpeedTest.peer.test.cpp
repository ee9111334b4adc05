#include "Core.SpeedTest.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "TestNetNs.h"
#include "TestProcess.h"
#include "TestSpeedService.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

void Shape(const TNetNs& ns, const std::string& device, int mbit) {
  RunInNetNs(ns, [&] {
    TChildProcess tc({"/usr/sbin/tc", "qdisc", "replace", "dev", device, "root", "tbf", "rate",
                      std::to_string(mbit) + "mbit", "burst", "256kb", "latency", "50ms"});
    ASSERT_EQ(tc.Wait(10s), 0);
  });
}

class TSpeedTestPeerTest : public TBrimletTest {};

// Both directions of a link held by a token bucket measure its rate: the fastest second of the
// largest pass is within 5% of it. The series doubles until a pass takes the (shortened) limit.
TEST_F(TSpeedTestPeerTest, ShapedLinkIsMeasured) {
  const TTestCertificates certs(TempPath());
  const TVethPair pair;
  std::unique_ptr<TTestSpeedService> service;
  RunInNetNs(pair.B().Ns, [&] { service = std::make_unique<TTestSpeedService>(certs, TTestSpeedService::TBehaviour{}, pair.B().IPv4); });
  constexpr int64_t kMiB = 1048576;
  struct TCase {
    int Mbit;
    std::vector<int64_t> Sizes;
  };
  const TCase cases[] = {{200, {16 * kMiB, 32 * kMiB, 64 * kMiB}}, {50, {16 * kMiB}}};
  for (const auto& [mbit, sizes] : cases) {
    SCOPED_TRACE(std::to_string(mbit) + " Mbit/s");
    const size_t downloads = service->Downloads().size(), uploads = service->Uploads().size();
    Shape(pair.A().Ns, pair.A().Interface, mbit);
    Shape(pair.B().Ns, pair.B().Interface, mbit);
    TSpeedTestOptions options;
    options.BaseURL = service->BaseURL();
    options.CAFile = certs.CAFile;
    options.PingAddress = pair.B().IPv4;
    options.FirstSize = 8 * kMiB;
    options.PassLimitMs = 2500;
    options.PassPauseMs = 200;
    std::atomic<int64_t> ping = 0, maxOut = 0, maxIn = 0, avgOut = 0, avgIn = 0;
    std::atomic<bool> finished = false, ready = false;
    std::unique_ptr<TSpeedTest> test;
    RunInNetNs(pair.A().Ns, [&] {
      test = std::make_unique<TSpeedTest>(options);
      test->OnReady = [&](TSpeedTest&) { ready = true; };
      test->OnPing = [&](TSpeedTest&, int64_t v1, int64_t) { ping = v1; };
      test->OnUpload = [&](TSpeedTest&, int64_t v1, int64_t v2) { avgOut = v1, maxOut = v2; };
      test->OnDownload = [&](TSpeedTest&, int64_t v1, int64_t v2) { avgIn = v1, maxIn = v2; };
      test->OnFinished = [&](TSpeedTest&) { finished = true; };
      test->Launch();
    });
    for (int i = 0; i < 500 && !ready; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ready);
    test->Start();
    for (int i = 0; i < 6000 && !finished; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(finished);
    const double rate = mbit * 1e6 / 8;
    EXPECT_NEAR(static_cast<double>(maxIn), rate, rate * 0.05);
    EXPECT_NEAR(static_cast<double>(maxOut), rate, rate * 0.05);
    EXPECT_GT(avgIn, 0);
    EXPECT_LE(avgIn, maxIn);
    EXPECT_GT(avgOut, 0);
    EXPECT_GE(ping, 1);
    const auto down = service->Downloads(), up = service->Uploads();
    EXPECT_EQ(std::vector<int64_t>(down.begin() + static_cast<ptrdiff_t>(downloads), down.end()), sizes);
    EXPECT_EQ(std::vector<int64_t>(up.begin() + static_cast<ptrdiff_t>(uploads), up.end()), sizes);
    test.reset();
  }
  service.reset();
}

}  // namespace

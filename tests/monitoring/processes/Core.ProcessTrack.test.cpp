/*
 * Tests the bookkeeping behind process tracking without a driver or sockets. Connections turn
 * running totals into pending growth, which is taken out second by second, and the tracker's sweep
 * clears pending amounts and drops what has gone idle. The clock is passed in as a number of
 * milliseconds, so ageing is tested without waiting. The last tests cover the parser for custom
 * address ranges, which replaces its list only when the whole text is valid.
 */
#include "Core.ProcessTrack.h"

#include <gtest/gtest.h>

namespace {

TEST(TConnectionItemTest, BooksGrowthOfTheDriverTotals) {
  TConnectionItem connection(nullptr, {});
  // The first update only sets the base, here zero, so the 1000 in the first step is booked in
  // full.
  connection.Update(0, 0, 1);
  struct TStep {
    int64_t Raw;
    int64_t Booked;
  };
  int64_t pending = 0;
  // Totals that fall from 1500 to 1200 book nothing, but 1200 becomes the new base, so 1300 then
  // books 100. Keeping 1500 as the base would lose that growth.
  for (const TStep step : {TStep{1000, 1000}, TStep{1500, 500}, TStep{1200, 0}, TStep{1300, 100}}) {
    connection.Update(step.Raw, step.Raw / 2, 2);
    pending += step.Booked;
    EXPECT_EQ(connection.PendingIn, pending) << step.Raw;
  }
  EXPECT_EQ(connection.PendingOut, 800);  // 500, 250, 0, 50
  int64_t in = 0;
  int64_t out = 0;
  connection.TakeSecond(in, out);
  EXPECT_EQ(in, 1600);
  EXPECT_EQ(out, 800);
  connection.TakeSecond(in, out);
  EXPECT_EQ(in, 0);
  // The two seconds taken were 1600 and 0 bytes, so the average over two seconds is 800.
  EXPECT_EQ(connection.GetInRate(2), 800);
}

TEST(TConnectionItemTest, FirstUpdateOnlyRecordsTheBase) {
  TConnectionItem connection(nullptr, {});
  connection.Update(5000, 7000, 1);
  EXPECT_EQ(connection.PendingIn, 0);
  EXPECT_EQ(connection.PendingOut, 0);
  EXPECT_TRUE(connection.HasNewTotals(5001, 7000));
  // A total that fell from 7000 to 6000 isn't news; only growth is.
  EXPECT_FALSE(connection.HasNewTotals(5000, 6000));
}

TEST(TConnectionItemTest, StaleAfter60000Ms) {
  TConnectionItem connection(nullptr, {});
  EXPECT_FALSE(connection.IsStale(1'000'000));  // never updated
  connection.Update(0, 0, 1000);
  EXPECT_FALSE(connection.IsStale(1000 + 59'999));
  EXPECT_TRUE(connection.IsStale(1000 + 60'000));
}

TEST(TProcessTrackTest, SweepClearsPendingAndDropsIdleConnectionsAndProcesses) {
  TProcessTrack track;
  {
    const TProcessTrackLock lock(track);
    for (uint32_t pid : {1u, 2u}) {
      auto process = std::make_unique<TProcessItem>();
      for (uint64_t id : {1ull, 2ull}) {
        auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{});
        connection->Update(0, 0, 100);
        // Only connection 1 of process 1 is active late. At the sweep at 60,100 it has been idle
        // for 10,100 ms, while the others reach exactly 60,000 and are stale.
        connection->AddTraffic(10, 20, pid == 1 && id == 1 ? 50'000 : 100);
        process->Connections[id] = std::move(connection);
      }
      lock.Dict()[pid] = std::move(process);
    }
    int64_t in = 0;
    int64_t out = 0;
    lock.Dict()[1]->GetPendingTraffic(in, out);
    EXPECT_EQ(in, 20);
    EXPECT_EQ(out, 40);
    // Called while this thread already holds the tracker's lock. Process 2 loses both connections
    // and goes with them; process 1 stays with one, whose pending amount is reset.
    track.Sweep(60'100);
    ASSERT_EQ(lock.Dict().size(), 1u);
    const auto& connections = lock.Dict().at(1)->Connections;
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.at(1)->PendingIn, 0);
  }
  track.Clear();
  EXPECT_TRUE(track.Lock().empty());
  track.Unlock();
}

TIPAddr Addr(const char* text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

TEST(TCustomRangesTest, ParsesPrefixesAndRanges) {
  TCustomRanges ranges;
  // Spaces around items and around the dash are ignored, and IPv4 and IPv6 ranges can share one
  // list.
  ranges.Parse(" 10.0.0.0/8, 192.168.1.10 - 192.168.1.20,fd00::/8 ", false);
  ASSERT_EQ(ranges.Ranges().size(), 3u);
  EXPECT_TRUE(ranges.HasRanges());
  EXPECT_EQ(IPAddrToStr(ranges.Ranges()[0].Last), "10.255.255.255");
  EXPECT_EQ(IPAddrToStr(ranges.Ranges()[2].First), "fd00::");
  for (const char* inside : {"10.1.2.3", "192.168.1.10", "192.168.1.20", "fdff::1"})
    EXPECT_TRUE(ranges.Contains(Addr(inside))) << inside;
  for (const char* outside : {"11.0.0.0", "192.168.1.21", "fe00::", "198.51.100.1"})
    EXPECT_FALSE(ranges.Contains(Addr(outside))) << outside;
  // Blank text is valid and empties the list.
  ranges.Parse("  ", false);
  EXPECT_FALSE(ranges.HasRanges());
}

TEST(TCustomRangesTest, RejectsBadItemsNamingThem) {
  TCustomRanges ranges;
  ranges.Parse("10.0.0.0/8", false);
  // Covers prefixes that are too long, negative, missing or zero, a range that runs backwards or
  // mixes address families, a lone address, and text that isn't an address or has characters left
  // over.
  for (const char* item : {"10.0.0.0/33", "10.0.0.0/-1", "192.168.1.20-192.168.1.10", "::/129", "10.0.0.0/", "10.0.0.0",
                           "10.0.0.1-fd00::1", "zz/8", "10.0.0.0/8x", "0.0.0.0/0"}) {
    try {
      // The good item in front would stay behind if the parser stored ranges as it went.
      ranges.Parse(std::string("172.16.0.0/12, ") + item, false);
      ADD_FAILURE() << item;
    } catch (const ERangeError& error) {
      EXPECT_EQ(error.what(), std::string("Erroneus string: ") + item);
    }
  }
  ASSERT_EQ(ranges.Ranges().size(), 1u);  // a failed parse changes nothing
  ranges.Parse("1.2.3.4/32", true);
  EXPECT_EQ(IPAddrToStr(ranges.Ranges()[0].First), "10.0.0.0");  // check only
}

}  // namespace

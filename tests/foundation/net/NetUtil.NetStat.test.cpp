/*
 * Feeds fixed rows to the connection table and checks what it keeps, how it orders them and how
 * rows compare and hash. A subclass supplies the rows in place of a system query, so the filters,
 * the sort and the endpoint texts work on known input. Settings such as SortMode and StateMask are
 * changed between refreshes, and each takes effect with the next Refresh.
 */
#include "NetUtil.NetStat.h"

#include <gtest/gtest.h>

namespace {

TIPAddr Addr(const char* text) {
  TIPAddr addr;
  EXPECT_TRUE(StrToIPAddr(text, addr)) << text;
  return addr;
}

TNetStatItem Row(uint8_t protocol, uint8_t state, const char* local, uint16_t localPort, const char* remote,
                 uint16_t remotePort, uint32_t pid, const char* name) {
  // The path follows from the name: "a" gives "/usr/bin/a", and an empty name gives an empty path,
  // as for a socket whose process is unknown.
  return {Addr(local), Addr(remote), localPort, remotePort, protocol, state, pid, name,
          *name ? std::string("/usr/bin/") + name : std::string()};
}

// A table whose collector adds the given rows in order.
class TFixedNetStat final : public TNetStat {
public:
  explicit TFixedNetStat(std::vector<TNetStatItem> rows) : FRows(std::move(rows)) {}

private:
  void Collect() override {
    // The rows stay in FRows and are added afresh on each Refresh, so a change in the result comes
    // from the settings alone.
    for (const auto& row : FRows) Add(row);
  }
  std::vector<TNetStatItem> FRows;
};

std::vector<std::string> Endpoints(const TNetStat& table) {
  std::vector<std::string> texts;
  // UDP rows have an empty state name, so their text ends in a space, as in "[::]:53 ".
  for (const auto& item : table.Items()) texts.push_back(item.GetLocalEndpoint() + " " + item.GetStateName());
  return texts;
}

TEST(TNetStatTest, FiltersDropPortZeroLoopbackUnnamedAndMaskedStates) {
  TFixedNetStat table({
      Row(kProtocolTCP, tsListening, "127.0.0.1", 80, "0.0.0.0", 0, 1, "a"),    // loopback
      Row(kProtocolTCP, tsEstablished, "10.0.0.1", 80, "::1", 5, 1, "a"),       // loopback remote
      Row(kProtocolTCP, tsListening, "0.0.0.0", 0, "0.0.0.0", 0, 1, "a"),       // no local port
      Row(kProtocolTCP, tsListening, "0.0.0.0", 80, "0.0.0.0", 0, 1, "a"),
      Row(kProtocolTCP, tsEstablished, "10.0.0.1", 81, "10.0.0.2", 9, 1, "a"),
      Row(kProtocolTCP, tsTimeWait, "10.0.0.1", 82, "10.0.0.2", 9, 0, ""),     // unnamed
      Row(kProtocolTCP, tsCloseWait, "10.0.0.1", 83, "10.0.0.2", 9, 1, "a"),
      Row(kProtocolUDP, tsNone, "::", 53, "::", 0, 1, "a"),
  });
  // Under mode 2 port 83 in CLOSE_WAIT comes before port 82 in TIME_WAIT, so the state outranks
  // the port.
  table.SortMode = 2;
  table.Refresh();
  EXPECT_EQ(Endpoints(table), (std::vector<std::string>{"0.0.0.0:80 LISTENING", "10.0.0.1:81 ESTABLISHED",
                                                        "10.0.0.1:83 CLOSE_WAIT", "10.0.0.1:82 TIME_WAIT",
                                                        "[::]:53 "}));
  // 36 is 32 + 4, one bit for each state let through. The port 83 row has a name, so only the mask
  // can drop it; port 82 fails both conditions.
  table.StateMask = 36;  // listening and established; UDP always stays
  table.HideUnnamed = true;
  table.Refresh();
  EXPECT_EQ(Endpoints(table),
            (std::vector<std::string>{"0.0.0.0:80 LISTENING", "10.0.0.1:81 ESTABLISHED", "[::]:53 "}));
  // The UDP row was given "::" and port 0 as its remote end, which is shown as "*:*".
  EXPECT_EQ(table[2].GetRemoteEndpoint(), "*:*");
  EXPECT_EQ(table[1].GetRemoteEndpoint(), "10.0.0.2:9");
}

TEST(TNetStatTest, SortsByTheModeKeyThenProtocolStateAndEndpoints) {
  // Five rows share PID 7 and one name, so only the later keys can order them. The two that differ
  // just in remote port are given as 2, then 1, to show that the input order is not what decides.
  const std::vector<TNetStatItem> rows = {
      Row(kProtocolUDP, tsNone, "10.0.0.1", 5, "0.0.0.0", 0, 7, "Code.exe"),
      Row(kProtocolTCP, tsEstablished, "10.0.0.1", 5, "10.0.0.9", 2, 7, "Code.exe"),
      Row(kProtocolTCP, tsEstablished, "10.0.0.1", 5, "10.0.0.9", 1, 7, "Code.exe"),
      Row(kProtocolTCP, tsListening, "::", 5, "::", 0, 7, "Code.exe"),
      Row(kProtocolTCP, tsListening, "0.0.0.0", 5, "0.0.0.0", 0, 7, "Code.exe"),
      Row(kProtocolTCP, tsListening, "0.0.0.0", 9, "0.0.0.0", 0, 9, "chrome.exe"),
      Row(kProtocolTCP, tsListening, "0.0.0.0", 8, "0.0.0.0", 0, 3, "chrome"),
      Row(kProtocolTCP, tsListening, "0.0.0.0", 6, "0.0.0.0", 0, 8, "code.exe"),
  };
  TFixedNetStat table(rows);
  table.SortMode = 1;
  table.Refresh();
  std::vector<std::string> order;
  for (const auto& item : table.Items())
    order.push_back(item.ProcessName + " " + item.GetLocalEndpoint() + " " + item.GetRemoteEndpoint());
  EXPECT_EQ(order, (std::vector<std::string>{
                       "chrome 0.0.0.0:8 0.0.0.0:0",  // a prefix sorts first
                       "chrome.exe 0.0.0.0:9 0.0.0.0:0",
                       "Code.exe 0.0.0.0:5 0.0.0.0:0",  // case-insensitive
                       "code.exe 0.0.0.0:6 0.0.0.0:0",  // the same name to the sort: the next keys decide
                       "Code.exe [::]:5 [::]:0",
                       "Code.exe 10.0.0.1:5 10.0.0.9:1",
                       "Code.exe 10.0.0.1:5 10.0.0.9:2",
                       "Code.exe 10.0.0.1:5 *:*",  // UDP after TCP
                   }));
  // Mode 0 orders by PID: 3 and 9 are the lowest and highest given.
  table.SortMode = 0;
  table.Refresh();
  EXPECT_EQ(table[0].PID, 3u);
  EXPECT_EQ(table[table.Count() - 1].PID, 9u);
}

TEST(TNetStatTest, RowsEqualOnEveryFieldHashAlikeAndNameCaseMatters) {
  const TNetStatItem row = Row(kProtocolTCP, tsEstablished, "fe80::1", 443, "10.0.0.2", 9, 42, "app");
  TNetStatItem copy = row;
  EXPECT_EQ(copy, row);
  EXPECT_EQ(copy.GetHashCode(), row.GetHashCode());
  // The sort ignores case, but equality and the hash do not, so "App" and "app" are different rows
  // here.
  copy.ProcessName = "App";
  EXPECT_NE(copy, row);
  EXPECT_NE(copy.GetHashCode(), row.GetHashCode());
  copy = row;
  copy.PID = 43;
  EXPECT_NE(copy.GetHashCode(), row.GetHashCode());
  EXPECT_EQ(row.GetLocalEndpoint(), "[fe80::1]:443");
}

}  // namespace
